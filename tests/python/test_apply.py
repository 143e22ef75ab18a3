"""tamsel.apply and its company against the tamsel command: the same pixels
for every filter on both paths, any strides, PIL images, and each failure
with the command's status and message."""

import sys
import threading

import numpy as np
import pytest
from PIL import Image

import tamsel
from conftest import read_png, sample, tamsel_command, write_png

ALIASES = [entry["alias"] for entry in tamsel.filters()]


@pytest.fixture
def input_png(tmp_path):
    pixels = sample(29, 37)
    path = tmp_path / "in.png"
    write_png(path, pixels)
    return pixels, path


def test_the_catalogue_is_the_commands():
    import json

    assert tamsel.filters() == json.loads(tamsel_command("list", "--json").out)
    assert len(ALIASES) == 8
    for alias in ALIASES:
        assert tamsel.describe(alias) == json.loads(tamsel_command("describe", alias, "--json").out)


@pytest.mark.parametrize("alias", ALIASES)
def test_every_filter_on_both_paths_gives_the_commands_png(alias, input_png, tmp_path):
    pixels, path = input_png
    out, before = tmp_path / "out.png", tmp_path / "before.png"

    run = tamsel_command("apply", alias, path, out)
    assert run.status == 0, run.err
    assert np.array_equal(tamsel.apply(alias, pixels), read_png(out))

    run = tamsel_command("apply", alias, path, out, "--path", "bitmap", "--resolution", "1.5", "--snapshot", before)
    assert run.status == 0, run.err
    result, snapshot = tamsel.apply(alias, pixels, path="bitmap", resolution=1.5, snapshot=True)
    assert np.array_equal(result, read_png(out))
    assert np.array_equal(snapshot, read_png(before))
    assert result.dtype == np.uint8 and result.shape == pixels.shape


def test_parameters_of_every_kind_as_on_the_command_line(input_png, tmp_path):
    pixels, path = input_png
    out = tmp_path / "out.png"
    settings = [
        ("shadow", {"inputOffset": 5, "inputAngle": "300deg", "inputColor": (0.2, 0, 0.4, 0.75),
                    "inputClipShadow": False},
         ["inputOffset=5", "inputAngle=300deg", "inputColor=0.2,0,0.4,0.75", "inputClipShadow=false"]),
        ("outer-glow", {"inputColor": "#ff8000", "inputSize": np.float32(12.5)},
         ["inputColor=#ff8000", "inputSize=12.5"]),
        ("inner-shadow", {"inputAngle": 0.5, "inputColor": [1, 0, 0], "inputHideOriginal": True},
         ["inputAngle=0.5", "inputColor=1,0,0", "inputHideOriginal=true"]),
    ]
    for alias, parameters, arguments in settings:
        run = tamsel_command("apply", alias, path, out, *arguments)
        assert run.status == 0, run.err
        assert np.array_equal(tamsel.apply(alias, pixels, **parameters), read_png(out)), alias


def test_arrays_of_any_strides(tmp_path):
    big = sample(60, 80, seed=3)
    views = {
        "every other row and column": big[1::2, ::3],
        "columns flipped": big[:20, ::-1],
        "Fortran order": np.asfortranarray(big[:25, :30]),
        "rows wider than the pixels": big[5:30, 10:50],
    }
    for what, view in views.items():
        kept = view.copy()
        contiguous = np.ascontiguousarray(view)
        for path in ("image", "bitmap"):
            assert np.array_equal(tamsel.apply("glass", view, path=path), tamsel.apply("glass", contiguous, path=path)), what
        assert np.array_equal(view, kept), what


def test_a_pil_image_in_gives_a_pil_image_out(tmp_path):
    rgb = Image.fromarray(sample(24, 32, seed=5)[..., :3], "RGB")
    path, out = tmp_path / "in.png", tmp_path / "out.png"
    rgb.save(path)
    run = tamsel_command("apply", "inner-glow", path, out, "inputSize=6")
    assert run.status == 0, run.err

    result = tamsel.apply("inner-glow", rgb, inputSize=6)
    assert isinstance(result, Image.Image) and result.mode == "RGBA" and result.size == rgb.size
    assert np.array_equal(np.asarray(result), read_png(out))


def test_premultiplied_pixels_in_and_out(input_png):
    pixels, _ = input_png
    alpha = pixels[..., 3:].astype(np.uint32)
    premultiplied = pixels.copy()
    premultiplied[..., :3] = (2 * pixels[..., :3].astype(np.uint32) * alpha + 255) // 510
    result = tamsel.apply("shine", premultiplied, premultiplied=True).astype(np.uint32)
    a = result[..., 3:]
    straight = np.where(a == 0, 0, np.minimum(255, (2 * result[..., :3] * 255 + a) // np.maximum(2 * a, 1)))
    expected = tamsel.apply("shine", pixels)
    assert np.array_equal(straight.astype(np.uint8), expected[..., :3])
    assert np.array_equal(a[..., 0].astype(np.uint8), expected[..., 3])


def test_apply_file_writes_the_commands_bytes(input_png, tmp_path):
    _, path = input_png
    theirs, ours = tmp_path / "theirs.png", tmp_path / "ours.png"
    assert tamsel_command("apply", "reflection", path, theirs, "--path", "bitmap").status == 0
    tamsel.apply_file("reflection", path, ours, path="bitmap")
    assert ours.read_bytes() == theirs.read_bytes()


def test_each_failure_carries_the_commands_status_and_message(input_png, tmp_path):
    pixels, path = input_png
    out = tmp_path / "out.png"
    broken = tmp_path / "broken.png"
    broken.write_bytes(b"\x89PNG\r\n\x1a\n and then nothing that a PNG holds")
    cases = [
        (lambda: tamsel.apply("blur", pixels), ["apply", "blur", path, out]),
        (lambda: tamsel.apply("shadow", pixels, inputNothing=1), ["apply", "shadow", path, out, "inputNothing=1"]),
        (lambda: tamsel.apply("shadow", pixels, inputBlur="soft"), ["apply", "shadow", path, out, "inputBlur=soft"]),
        (lambda: tamsel.apply("shadow", pixels, inputBlur=1e6), ["apply", "shadow", path, out, "inputBlur=1e6"]),
        (lambda: tamsel.apply("shadow", pixels, path="bitmap", inputBlur=1e6),
         ["apply", "shadow", path, out, "--path", "bitmap", "inputBlur=1e6"]),
        (lambda: tamsel.apply_file("shadow", tmp_path / "missing.png", out),
         ["apply", "shadow", tmp_path / "missing.png", out]),
        (lambda: tamsel.apply_file("shadow", broken, out), ["apply", "shadow", broken, out]),
        (lambda: tamsel.load(tmp_path / "nowhere"), ["list", "--bundle", tmp_path / "nowhere"]),
    ]
    statuses = set()
    for call, arguments in cases:
        run = tamsel_command(*arguments)
        with pytest.raises(tamsel.TamselError) as raised:
            call()
        assert raised.value.status == run.status, arguments
        assert str(raised.value) == run.message, arguments
        statuses.add(run.status)
    assert statuses == {1, 2, 3, 4}


def test_values_and_images_that_the_command_line_cannot_spell():
    pixels = sample(8, 8)
    cases = [
        (lambda: tamsel.apply("shadow", pixels, inputColor=3), "inputColor expects a colour"),
        (lambda: tamsel.apply("shadow", pixels, inputBlur=True), "inputBlur expects a number, not a boolean"),
        (lambda: tamsel.apply("shadow", pixels, inputColor=(1, 0)), "inputColor: a colour has 3 or 4 components"),
        (lambda: tamsel.apply("shadow", pixels, inputBlur=None), "inputBlur: a NoneType is none of"),
        (lambda: tamsel.apply("shadow", pixels[..., :3]), "the image must be an array of shape (height, width, 4)"),
        (lambda: tamsel.apply("shadow", pixels.astype(np.float32)), "and dtype uint8"),
        (lambda: tamsel.apply("shadow", pixels[:0]), "an image of 8 × 0 pixels holds none"),
        (lambda: tamsel.apply("shadow", pixels, path="canvas"), "the path is 'image' or 'bitmap'"),
        (lambda: tamsel.apply("shadow", pixels, resolution=2), "resolution applies to path='bitmap' only"),
        (lambda: tamsel.apply("shadow", pixels, path="bitmap", resolution=0), "the resolution must be a finite"),
    ]
    for call, message in cases:
        with pytest.raises(tamsel.TamselError) as raised:
            call()
        assert raised.value.status == tamsel.Status.USAGE_ERROR
        assert message in str(raised.value)


def test_errors_survive_pickling():
    import pickle

    error = pickle.loads(pickle.dumps(tamsel.TamselError(3, "PCBitmapContextCreateException: why")))
    assert error.status is tamsel.Status.LIBRARY_EXCEPTION and str(error) == "PCBitmapContextCreateException: why"


def test_other_python_threads_run_while_pixels_are_computed():
    """The GIL is released during a call. With a switch interval far longer
    than the test, the GIL changes hands only where a thread lets it go: the
    main thread, woken as the worker enters the call, can run only if the
    call released it, and then sees the call unfinished. A call that kept
    the GIL would return and end its thread first."""
    image = sample(1024, 1024)
    expected = tamsel.apply("shadow", image, inputBlur=12)
    outcome = {}
    entering = threading.Event()

    def work():
        entering.set()
        outcome["pixels"] = tamsel.apply("shadow", image, inputBlur=12)
        outcome["finished"] = True

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        entering.wait()
        ran_during_the_call = "finished" not in outcome
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert ran_during_the_call, "the call kept the GIL until it returned"
    assert np.array_equal(outcome["pixels"], expected)


def test_the_number_of_threads_round_trips_and_leaves_the_pixels_alone():
    initial = tamsel.threads()
    assert initial >= 1
    pixels = sample(203, 151)
    try:
        tamsel.set_threads(1)
        assert tamsel.threads() == 1
        alone = tamsel.apply("outer-glow", pixels, inputSize=20)
        tamsel.set_threads(15)
        assert tamsel.threads() == 15
        assert np.array_equal(tamsel.apply("outer-glow", pixels, inputSize=20), alone)
        for wrong in (257, -1, 2.5, "4"):
            with pytest.raises(tamsel.TamselError) as raised:
                tamsel.set_threads(wrong)
            assert raised.value.status == tamsel.Status.USAGE_ERROR
        assert tamsel.threads() == 15
    finally:
        tamsel.set_threads(0)
    assert tamsel.threads() == initial
