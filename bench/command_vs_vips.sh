#!/usr/bin/env bash
# The whole command against libvips, PNG in and PNG out: `tamsel apply shadow
# IN OUT` and bench/vips_shadow (the same drop shadow on libvips) run
# alternately on 4K RGBA PNGs, at one thread and at all of them, each run
# timed (wall clock) and its peak RSS read from GNU time. Prints the medians,
# their ranges, the ratio tamsel / libvips and both peak RSS as markdown
# table rows, with the CPU model, nproc, the date and the commit.
#
#   bench/command_vs_vips.sh [--runs N] [--input FILE.png]... [--vips-shadow PATH] [TAMSEL]
#
# TAMSEL: the tamsel binary (else $TAMSEL, else build/dev/bin/tamsel). The
# libvips program: --vips-shadow or $VIPS_SHADOW, else the vips_shadow beside
# tamsel (the bench build's), else bench/vips_shadow.c compiled here. RUNS:
# runs of each (default 7). Without --input, two inputs are made with
# Debian's Python and Pillow: "logo", the demo's sample scaled up on a
# transparent ground, and "photo", a photo-like texture cut out by a rounded
# rectangle.
# bench/setup-peers.sh installs libvips and GNU time.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-7}
inputs=()
tamsel=${TAMSEL:-}
vips_shadow=${VIPS_SHADOW:-}
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --input) inputs+=("$(realpath "$2")"); shift 2 ;;
    --vips-shadow) vips_shadow=$2; shift 2 ;;
    -h | --help) awk 'NR > 1 && !/^#/ {exit} NR > 1 {print}' "$0"; exit 0 ;;
    *) tamsel=$1; shift ;;
  esac
done
tamsel=$(realpath "${tamsel:-$repo/build/dev/bin/tamsel}")
for program in "$tamsel" /usr/bin/time; do
  [[ -x $program ]] || { echo "command_vs_vips: $program is missing (bench/setup-peers.sh installs GNU time)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# vips_shadow: as given, else beside tamsel, else built here.
if [[ -z $vips_shadow ]]; then
  vips_shadow=$(dirname "$tamsel")/vips_shadow
  if [[ ! -x $vips_shadow ]]; then
    vips_shadow=$work/vips_shadow
    # shellcheck disable=SC2046 # pkg-config's flags are words
    cc -O2 -Wall -Wextra -o "$vips_shadow" "$repo/bench/vips_shadow.c" $(pkg-config --cflags --libs vips)
  fi
fi
[[ -x $vips_shadow ]] || { echo "command_vs_vips: $vips_shadow is missing" >&2; exit 1; }

if ((${#inputs[@]} == 0)); then
  "$tamsel" demo "$work/demo" >/dev/null
  /usr/bin/python3 - "$work/demo/sample.png" "$work" <<'EOF'
import random, sys
from PIL import Image, ImageChops, ImageDraw, ImageFilter

width, height = 3840, 2160
sample, work = sys.argv[1], sys.argv[2]

# The demo's sample, scaled to the frame's height, on a transparent ground.
shape = Image.open(sample).convert("RGBA")
scaled = shape.resize((shape.width * height // shape.height, height), Image.LANCZOS)
logo = Image.new("RGBA", (width, height), (0, 0, 0, 0))
logo.paste(scaled, ((width - scaled.width) // 2, 0))
logo.save(f"{work}/logo.png")

# Smooth colour fields with fine grain, like a photograph, cut out by an
# anti-aliased rounded rectangle.
random.seed(1)
channels = []
for channel in range(3):
    field = Image.effect_noise((width // 64, height // 64), 80).resize((width, height), Image.BICUBIC)
    grain = Image.effect_noise((width, height), 12)
    channels.append(ImageChops.add(field, grain, scale=1.0, offset=-128))
photo = Image.merge("RGB", channels).filter(ImageFilter.GaussianBlur(1))
cut = Image.new("L", (width * 2, height * 2), 0)
ImageDraw.Draw(cut).rounded_rectangle((400, 400, width * 2 - 400, height * 2 - 400), radius=300, fill=255)
photo.putalpha(cut.resize((width, height), Image.LANCZOS))
photo.save(f"{work}/photo.png")
EOF
  inputs=("$work/logo.png" "$work/photo.png")
fi

apply_threads=()
"$tamsel" apply --help | grep -q -- '--threads' && apply_threads=(--threads)

# One run of "$@" with the thread count $1: its wall time (ms) and peak RSS (KiB).
measure() {
  local threads=$1; shift
  local start end
  start=$(date +%s%N)
  TAMSEL_THREADS=$threads VIPS_CONCURRENCY=$threads /usr/bin/time -v -o "$work/time" "$@" >/dev/null
  end=$(date +%s%N)
  echo "$(((end - start) / 1000000)) $(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time")"
}

# median, min and max of the numbers on standard input
stats() { sort -n | awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR]}'; }

cores=$(nproc)
commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
cpu=$(lscpu | awk -F': *' '/^Model name/ {print $2; exit}')
echo "Whole command against libvips: $(date -u +%Y-%m-%d), commit $commit, $cpu, nproc $cores, $runs runs each"
if ((${#apply_threads[@]})); then
  threading="tamsel apply --threads N"
else
  threading="this tamsel has no --threads: its rows run at its default"
fi
echo "tamsel: $("$tamsel" --version) ($tamsel), $threading; VIPS_CONCURRENCY=N; libvips $(pkg-config --modversion vips 2>/dev/null || echo '?')"
echo
echo "| input | threads | tamsel ms, median (range) | libvips ms, median (range) | tamsel / libvips | peak RSS MiB, tamsel / libvips | output KiB, tamsel / libvips |"
echo "|---|---|---|---|---|---|---|"
for input in "${inputs[@]}"; do
  name=$(basename "$input" .png)
  for threads in 1 "$cores"; do
    : >"$work/tamsel.txt"
    : >"$work/vips.txt"
    tamsel_command=("$tamsel" apply shadow "$input" "$work/tamsel.png")
    ((${#apply_threads[@]})) && tamsel_command+=(--threads "$threads")
    for ((run = 1; run <= runs; run++)); do
      # Alternate which goes first, so that a drift of the machine weighs on both.
      if ((run % 2)); then
        measure "$threads" "${tamsel_command[@]}" >>"$work/tamsel.txt"
        measure "$threads" "$vips_shadow" "$input" "$work/vips.png" >>"$work/vips.txt"
      else
        measure "$threads" "$vips_shadow" "$input" "$work/vips.png" >>"$work/vips.txt"
        measure "$threads" "${tamsel_command[@]}" >>"$work/tamsel.txt"
      fi
    done
    read -r tm tlo thi < <(cut -d' ' -f1 "$work/tamsel.txt" | stats)
    read -r vm vlo vhi < <(cut -d' ' -f1 "$work/vips.txt" | stats)
    read -r trss _ _ < <(cut -d' ' -f2 "$work/tamsel.txt" | stats)
    read -r vrss _ _ < <(cut -d' ' -f2 "$work/vips.txt" | stats)
    awk -v name="$name" -v threads="$threads" -v tm="$tm" -v tlo="$tlo" -v thi="$thi" -v vm="$vm" -v vlo="$vlo" \
      -v vhi="$vhi" -v trss="$trss" -v vrss="$vrss" -v tsize="$(stat -c %s "$work/tamsel.png")" \
      -v vsize="$(stat -c %s "$work/vips.png")" 'BEGIN {
        printf "| %s | %d | %d (%d–%d) | %d (%d–%d) | %.2f | %.0f / %.0f | %.0f / %.0f |\n",
          name, threads, tm, tlo, thi, vm, vlo, vhi, tm / vm, trss / 1024, vrss / 1024, tsize / 1024, vsize / 1024
      }'
  done
done
