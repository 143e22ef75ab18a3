#!/usr/bin/env bash
# Remakes docs/gimp-gegl-operation.png: GIMP 2.10's GEGL Operation dialog on
# Drop Shadow (tamsel:shadow), blur 6 and offset 8, previewed on the demo's
# sample. GIMP runs on a virtual screen with a home of its own, the module
# copied into that home's GEGL plug-in folder as the README says. Takes about
# half a minute; neither the tests nor CI run it.
#
# Needs a build with the GEGL module (argument: its folder, build/release by
# default) and these Debian packages, which this script does not install and
# which neither scripts/setup.sh nor the tests need: xvfb, gimp,
# gtk2-engines-pixbuf (GIMP's theme), xdotool, imagemagick, and optionally
# optipng. Made with Debian 12's GIMP 2.10.34 and GEGL 0.4.42; the menu
# positions below are theirs, so look at the picture after a change of either.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
output=docs/gimp-gegl-operation.png
# Drop Shadow's place in the dialog's list of operations, counted from the top.
drop_shadow_position=8

for command in Xvfb gimp xdotool import; do
  command -v "$command" >/dev/null || {
    echo "gimp-screenshot: '$command' is missing (Debian: xvfb gimp xdotool imagemagick)" >&2
    exit 1
  }
done
compgen -G "/usr/lib/*/gtk-2.0/2.10.0/engines/libpixmap.so" >/dev/null ||
  echo "gimp-screenshot: gtk2-engines-pixbuf seems missing; GIMP's theme will look plain" >&2
module=$build/gegl-0.4/tamsel-gegl.so
[[ -f $module ]] || {
  echo "gimp-screenshot: $module is missing; build first (GEGL's development files needed)" >&2
  exit 1
}

work=$(mktemp -d)
xvfb_pid=
gimp_pid=
finish() {
  [[ -z $gimp_pid ]] || kill "$gimp_pid" 2>/dev/null || true
  [[ -z $xvfb_pid ]] || kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

# Waits up to 60 seconds for a visible window whose name matches $1.
window_named() {
  local found
  for _ in $(seq 120); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
    [[ -z $found ]] || {
      echo "$found"
      return
    }
    sleep 0.5
  done
  echo "gimp-screenshot: no window named '$1' after 60 s" >&2
  exit 1
}

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
unset GEGL_PATH
mkdir -p "$XDG_DATA_HOME/gegl-0.4/plug-ins"
cp "$module" "$XDG_DATA_HOME/gegl-0.4/plug-ins/"
"$build/bin/tamsel" demo "$work/demo" >/dev/null
cp "$work/demo/sample.png" "$work/sample.png"

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 50); do
  [[ ! -s $work/display ]] || break
  sleep 0.1
done
[[ -s $work/display ]] || {
  echo "gimp-screenshot: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
}
DISPLAY=:$(cat "$work/display")
export DISPLAY

gimp --no-splash --no-fonts "$work/sample.png" >"$work/gimp.log" 2>&1 &
gimp_pid=$!
image_window=$(window_named ' – GIMP$')
# No window manager: place the windows and give the keyboard to them by hand.
xdotool windowmove "$image_window" 0 0 windowsize "$image_window" 1280 800
sleep 2
xdotool windowfocus "$image_window"
xdotool key 2 # zoom 2:1
sleep 1
# Pan the picture left (middle-button drag) to leave the dialog room beside it.
xdotool mousemove 300 650 mousedown 2 mousemove 200 650 mousemove 90 650 mouseup 2
xdotool key alt+t g # Tools > GEGL Operation...
dialog=$(window_named '^GEGL Operation$')
xdotool windowmove "$dialog" 660 110
sleep 1
eval "$(xdotool getwindowgeometry --shell "$dialog")"
xdotool windowfocus "$dialog"
xdotool mousemove $((X + 180)) $((Y + 60)) click 1 # the list of operations
sleep 1
xdotool key Home
for _ in $(seq "$drop_shadow_position"); do xdotool key Down; done
xdotool key Return
sleep 2
# Types $3 into the number of the slider at $1,$2 within the dialog.
set_slider() {
  xdotool windowfocus "$dialog"
  xdotool mousemove $((X + $1)) $((Y + $2)) click 1
  sleep 0.5
  xdotool key ctrl+a
  xdotool type "$3"
  xdotool key Tab
  sleep 1
}
set_slider 345 221 6 # Blur
set_slider 345 322 8 # Offset
# The keyboard back to the image, so that the dialog draws no focus ring.
xdotool windowfocus "$image_window"
xdotool mousemove 1200 700
sleep 4 # the preview
import -window root "$work/screen.png"
cp "$work/screen.png" "$output"
command -v optipng >/dev/null && optipng -quiet -o5 "$output"
echo "gimp-screenshot: wrote $output"
