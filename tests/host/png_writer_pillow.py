"""Pillow reads every PNG that host_png_writer wrote to the pixels that
libpng read from it (kept beside it as NAME.rgba): python3 THIS FOLDER."""

import pathlib
import sys

from PIL import Image

folder = pathlib.Path(sys.argv[1])
expected = sorted(folder.glob("*.rgba"))
if not expected:
    sys.exit(f"no files in {folder}: run host_png_writer first")
failures = []
for rgba in expected:
    with Image.open(rgba.with_suffix(".png")) as image:
        image.load()
        if image.mode != "RGBA" or image.tobytes() != rgba.read_bytes():
            failures.append(f"{rgba.stem}.png: Pillow reads {image.mode} pixels other than libpng's")
print("\n".join(failures) or f"Pillow reads all {len(expected)} files as libpng does")
sys.exit(1 if failures else 0)
