"""tamsel.apply from Python against the C API's call that it makes, on a
4K drop shadow: what the package adds (a filter made and set per call, the
array checks, the result's fresh array) over the C call into a filter made
once and a result buffer reused. Not run by CI:

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_apply_bench.py

Both are timed in the same run, interleaved, with one numpy copy of the
image between them as the yardstick ("copies"); medians of the rounds."""

import ctypes
import statistics
import time

import numpy as np

import tamsel
from tamsel import _capi

WIDTH, HEIGHT, ROUNDS = 3840, 2160, 15


def sample() -> np.ndarray:
    """An opaque ellipse on a transparent ground, straight RGBA."""
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    inside = ((x - WIDTH / 2) / (WIDTH * 0.35)) ** 2 + ((y - HEIGHT / 2) / (HEIGHT * 0.35)) ** 2 <= 1
    image = np.zeros((HEIGHT, WIDTH, 4), np.uint8)
    image[inside] = (220, 120, 40, 255)
    return image


def main() -> None:
    image = sample()
    output = np.empty_like(image)
    copy = np.empty_like(image)

    tamsel.filters()  # loads the bundle
    handle = ctypes.c_void_p()
    bundle = tamsel._current_bundle()
    assert _capi.filter_new(bundle.handle, b"shadow", ctypes.byref(handle)) == 0

    def c_call() -> None:
        status = _capi.filter_apply_image(
            handle, WIDTH, HEIGHT, image.ctypes.data, WIDTH * 4, output.ctypes.data, WIDTH * 4, 0
        )
        assert status == 0, _capi.last_error()

    def python_call() -> None:
        tamsel.apply("shadow", image)

    def one_copy() -> None:
        np.copyto(copy, image)

    def timed(work) -> float:
        start = time.perf_counter()
        work()
        return time.perf_counter() - start

    for work in (c_call, python_call, one_copy):
        work()
    c_times, python_times, copy_times = [], [], []
    for _ in range(ROUNDS):
        copy_times.append(timed(one_copy))
        c_times.append(timed(c_call))
        python_times.append(timed(python_call))
    _capi.filter_free(handle)

    c_ms = statistics.median(c_times) * 1e3
    python_ms = statistics.median(python_times) * 1e3
    copy_ms = statistics.median(copy_times) * 1e3
    ratios = sorted(p / c for p, c in zip(python_times, c_times))
    print(f"{WIDTH} x {HEIGHT} drop shadow at its defaults, image path, {ROUNDS} rounds")
    print(f"one copy of the image:  {copy_ms:7.2f} ms")
    print(f"C API call:             {c_ms:7.2f} ms  ({c_ms / copy_ms:.1f} copies)")
    print(f"tamsel.apply:           {python_ms:7.2f} ms  ({python_ms / copy_ms:.1f} copies)")
    print(f"overhead: {100 * (python_ms / c_ms - 1):+.1f} % of the C call "
          f"(round by round: {100 * (ratios[0] - 1):+.1f} % to {100 * (ratios[-1] - 1):+.1f} %)")


if __name__ == "__main__":
    main()
