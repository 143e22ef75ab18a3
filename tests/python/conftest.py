"""What the tamsel package's tests share: the command to compare with, PNG
files in and out, and one local Dask cluster of two worker processes.

ctest runs them with PYTHONPATH naming the built package and with
TAMSEL_COMMAND, TAMSEL_BUNDLE and TAMSEL_README set."""

import os
import subprocess
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

COMMAND = os.environ["TAMSEL_COMMAND"]
BUNDLE = os.environ["TAMSEL_BUNDLE"]
README = Path(os.environ["TAMSEL_README"])


class Run:
    def __init__(self, completed: subprocess.CompletedProcess) -> None:
        self.status = completed.returncode
        self.out = completed.stdout
        self.err = completed.stderr

    @property
    def message(self) -> str:
        """The line on standard error, less the command's prefix."""
        line = self.err.rstrip("\n")
        return line[len("tamsel: ") :] if line.startswith("tamsel: ") else line


def tamsel_command(*arguments, cwd=None) -> Run:
    return Run(subprocess.run([COMMAND, *map(str, arguments)], cwd=cwd, capture_output=True, text=True))


def write_png(path, pixels: np.ndarray) -> None:
    Image.fromarray(pixels, "RGBA").save(path)


def read_png(path) -> np.ndarray:
    with Image.open(path) as image:
        assert image.mode == "RGBA"
        return np.asarray(image).copy()


def sample(height: int, width: int, seed: int = 7) -> np.ndarray:
    """A shape of every alpha over colours that premultiplying rounds: an
    opaque-ish rectangle with ragged alpha, and scattered faint pixels."""
    generator = np.random.default_rng(seed)
    pixels = generator.integers(0, 256, (height, width, 4), dtype=np.uint8)
    alpha = np.zeros((height, width), np.uint8)
    alpha[height // 5 : height * 4 // 5, width // 5 : width * 4 // 5] = 255
    alpha = np.where(generator.random((height, width)) < 0.15, generator.integers(0, 256, (height, width)), alpha)
    pixels[..., 3] = alpha
    return pixels


@pytest.fixture(scope="session")
def cluster():
    from dask.distributed import Client, LocalCluster

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as local:
        with Client(local) as client:
            yield local, client
