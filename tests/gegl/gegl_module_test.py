"""The GEGL module through the gegl command: its operations, their
properties, and pixels equal to the tamsel command's on the same input.

usage: gegl_module_test.py TAMSEL GEGL GEGL_PATH WORK_DIR CHECK

GEGL_PATH names the module's folder and GEGL's own: the gegl command
searches no other folder when it is set.
"""
import os
import re
import subprocess
import sys

import numpy as np
from PIL import Image, ImageDraw

TAMSEL, GEGL, GEGL_PATH, WORK = sys.argv[1:5]
ALIASES = ["shadow", "inner-shadow", "reflection", "outer-glow", "inner-glow", "glass", "plastic", "shine"]

# Per effect, one setting beside the defaults: the gegl property and the
# command's key=value for it (angles in degrees there, radians here).
SETTINGS = {
    "shadow": (["blur=8", "angle=315", "offset=5.5", "clip-shadow=false", "color=#ff000080"],
               ["inputBlur=8", "inputAngle=315deg", "inputOffset=5.5", "inputClipShadow=false",
                "inputColor=#ff000080"]),
    "inner-shadow": (["blur=6", "angle=45", "offset=4"], ["inputBlur=6", "inputAngle=45deg", "inputOffset=4"]),
    "reflection": (["height=20", "spacing=3", "opacity=0.6"],
                   ["inputHeight=20", "inputSpacing=3", "inputOpacity=0.6"]),
    "outer-glow": (["size=9", "color=#00c0ff"], ["inputSize=9", "inputColor=#00c0ff"]),
    "inner-glow": (["size=3", "hide-original=true"], ["inputSize=3", "inputHideOriginal=true"]),
    "glass": (["curve=0.2", "flip-curve=true", "horizon=0.4"],
              ["inputCurve=0.2", "inputFlipCurve=true", "inputHorizon=0.4"]),
    "plastic": (["horizon=0.8", "color=#ffffff99"], ["inputHorizon=0.8", "inputColor=#ffffff99"]),
    "shine": (["angle=30", "horizon=0.3"], ["inputAngle=30deg", "inputHorizon=0.3"]),
}


def environment():
    env = dict(os.environ, GEGL_PATH=GEGL_PATH, BABL_TOLERANCE="0")
    env.pop("GEGL_SWAP", None)
    return env


def run(command):
    result = subprocess.run(command, env=environment(), capture_output=True, text=True, errors="replace", timeout=300)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result.stdout


def fixture(path):
    """Content with straight alpha and a transparent margin: an opaque
    rounded square, a half-transparent disc overlapping it."""
    image = Image.new("RGBA", (72, 56), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.rounded_rectangle((14, 10, 50, 40), radius=7, fill=(40, 120, 200, 255))
    disc = Image.new("RGBA", image.size, (0, 0, 0, 0))
    ImageDraw.Draw(disc).ellipse((36, 22, 60, 46), fill=(230, 60, 20, 140))
    image = Image.alpha_composite(image, disc)
    image.save(path)


def pixels(path):
    """RGBA bytes. gegl writes 16-bit PNGs, which PIL reads as their high
    bytes: exact for values that came from 8 bits (v · 257)."""
    image = Image.open(path)
    if image.mode in ("RGBA", "RGB"):
        return np.asarray(image.convert("RGBA"))
    raise SystemExit(f"{path}: unexpected mode {image.mode}")


def check_list():
    listed = run([GEGL, "--list-all"]).split()
    missing = [alias for alias in ALIASES if "tamsel:" + alias not in listed]
    if missing:
        sys.exit(f"gegl --list-all lacks {missing}")


def check_info():
    info = run([GEGL, "--info", "tamsel:shadow"])
    expected = {
        "angle": r"\[gdouble\] Angle, in degrees \(range 0 to 360, slider 0 to 360\) \(default:\s+270\.0+\)",
        "blur": r"\[gdouble\] Blur \(range 0 to inf, slider 0 to 100\) \(default: 3\.0+\)",
        "offset": r"\[gdouble\] Offset \(range 0 to inf, slider 0 to 100\) \(default: 3\.0+\)",
        "clip-shadow": r"\[gboolean\] .* \(default: TRUE\)",
        "hide-original": r"\[gboolean\] .* \(default: FALSE\)",
        "color": r"\[GeglColor\] Color \(default: sRGB 0, 0, 0, 0\.5\)",
    }
    for name, pattern in expected.items():
        if not re.search(r"^" + re.escape(name) + r"\s+" + pattern, info, re.MULTILINE):
            sys.exit(f"gegl --info tamsel:shadow: no '{name}' matching {pattern!r} in:\n{info}")
    if "title                Drop Shadow" not in info:
        sys.exit(f"gegl --info tamsel:shadow: not titled Drop Shadow:\n{info}")


def gegl_apply(source, target, operations):
    run([GEGL, source, "-o", target, "--"] + operations)


def compare(name, got, want):
    if got.shape != want.shape:
        sys.exit(f"{name}: gegl wrote {got.shape[1]} × {got.shape[0]}, tamsel {want.shape[1]} × {want.shape[0]}")
    differ = np.argwhere(np.any(got != want, axis=2))
    if len(differ):
        y, x = differ[0]
        sys.exit(f"{name}: {len(differ)} pixels differ, first at ({x}, {y}): gegl {got[y, x]}, tamsel {want[y, x]}")


def check_pixels():
    source = os.path.join(WORK, "in.png")
    fixture(source)
    for alias in ALIASES:
        for label, (properties, keys) in (("defaults", ([], [])), ("set", SETTINGS[alias])):
            name = f"{alias} at {label}"
            got = os.path.join(WORK, f"{alias}-{label}-gegl.png")
            want = os.path.join(WORK, f"{alias}-{label}-tamsel.png")
            gegl_apply(source, got, [f"tamsel:{alias}"] + properties)
            run([TAMSEL, "apply", alias, source, want, "--extend", "auto"] + keys)
            compare(name, pixels(got), pixels(want))


def check_graph():
    """Two of our operations around GEGL's blur equal the three steps one
    after another."""
    source = os.path.join(WORK, "in.png")
    fixture(source)
    steps = [["tamsel:outer-glow", "size=4"], ["gegl:gaussian-blur", "std-dev-x=2", "std-dev-y=2"],
             ["tamsel:shadow", "blur=5"]]
    chained = os.path.join(WORK, "graph-chained.png")
    gegl_apply(source, chained, [word for step in steps for word in step])
    previous = source
    for i, step in enumerate(steps):
        target = os.path.join(WORK, f"graph-step{i}.png")
        gegl_apply(previous, target, step)
        previous = target
    compare("outer-glow, gaussian-blur, shadow", pixels(chained), pixels(previous))


os.makedirs(WORK, exist_ok=True)
{"list": check_list, "info": check_info, "pixels": check_pixels, "graph": check_graph}[sys.argv[5]]()
