"""Writes the PNG encoder's bench inputs into the folder given: a photo-like
4K RGBA image (smooth gradients, texture and noise, a soft-edged alpha) and
a flat 4K logo (a few solid shapes on a transparent ground). Not run by CI:

    /usr/bin/python3 bench/png_inputs.py DIR"""

import sys

import numpy as np
from PIL import Image

WIDTH, HEIGHT = 3840, 2160


def photo() -> Image.Image:
    rng = np.random.default_rng(7)
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float32)
    coarse = rng.random((HEIGHT // 64 + 2, WIDTH // 64 + 2, 3)).astype(np.float32)
    smooth = np.asarray(Image.fromarray((coarse * 255).astype(np.uint8)).resize((WIDTH, HEIGHT), Image.BICUBIC),
                        np.float32)
    texture = 20 * np.sin(x / 7.0)[..., None] * np.cos(y / 11.0)[..., None]
    noise = rng.normal(0, 6, (HEIGHT, WIDTH, 3))
    rgb = np.clip(smooth * 0.8 + texture + noise + 20, 0, 255).astype(np.uint8)
    distance = np.hypot((x - WIDTH / 2) / (WIDTH * 0.45), (y - HEIGHT / 2) / (HEIGHT * 0.45))
    alpha = np.clip((1.1 - distance) * 600, 0, 255).astype(np.uint8)
    return Image.fromarray(np.dstack([rgb, alpha]), "RGBA")


def logo() -> Image.Image:
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    image = np.zeros((HEIGHT, WIDTH, 4), np.uint8)
    ring = np.abs(np.hypot(x - 1300, y - 1080) - 600) < 120
    image[ring] = (20, 90, 200, 255)
    image[(abs(x - 2600) < 500) & (abs(y - 1080) < 300)] = (240, 160, 0, 255)
    image[(abs(x - 2600) < 200) & (abs(y - 1080) < 100)] = (255, 255, 255, 255)
    return Image.fromarray(image, "RGBA")


if __name__ == "__main__":
    photo().save(f"{sys.argv[1]}/photo.png")
    logo().save(f"{sys.argv[1]}/logo.png")
