"""Writes COUNT 3840 x 2160 RGBA PNGs into FOLDER for the command's benchmarks:
an opaque ellipse over the upper middle, shaded, with some noise, on a
transparent ground; each file shifted a little so that no two are alike.

    /usr/bin/python3 bench/make_4k_inputs.py FOLDER [COUNT]
"""

import os
import sys

import numpy as np
from PIL import Image


def image(index: int) -> Image.Image:
    height, width = 2160, 3840
    rows, columns = np.mgrid[0:height, 0:width].astype(np.float32)
    centre_row, centre_column = 0.42 * height + 7 * index, 0.5 * width - 11 * index
    inside = ((rows - centre_row) / (0.3 * height)) ** 2 + ((columns - centre_column) / (0.35 * width)) ** 2
    alpha = np.clip((1 - inside) * 40, 0, 1)
    rng = np.random.default_rng(index)
    noise = rng.integers(0, 4, (height, width), dtype=np.uint8)
    pixels = np.empty((height, width, 4), np.uint8)
    pixels[..., 0] = (columns * 255 / width).astype(np.uint8) ^ noise
    pixels[..., 1] = (rows * 255 / height).astype(np.uint8)
    pixels[..., 2] = 128 + noise
    pixels[..., 3] = (alpha * 255).astype(np.uint8)
    return Image.fromarray(pixels, "RGBA")


def main() -> None:
    folder = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    os.makedirs(folder, exist_ok=True)
    for index in range(count):
        image(index).save(os.path.join(folder, f"input-{index:02}.png"), compress_level=6)


if __name__ == "__main__":
    main()
