"""Tamsel's image effects on numpy arrays and PIL images.

Eight effects, each a filter named by class name or alias: drop shadow
(``"shadow"``), inner shadow, reflection, glass, plastic, shine, outer glow
and inner glow::

    import numpy as np
    import tamsel

    image = np.zeros((64, 64, 4), np.uint8)
    image[16:48, 16:48] = (200, 40, 40, 255)
    result = tamsel.apply("shadow", image, inputOffset=6, inputAngle="315deg")

The package drives libtamsel's C API, which loads the plug-in bundle as the
``tamsel`` command does: the pixels are those that ``tamsel apply`` writes
to its PNG, and each failure raises :class:`TamselError` with the command's
exit status and message. Pixels are computed with the GIL released, so
threads of Python run effects in parallel. :mod:`tamsel.dask` applies a
filter to many files on a Dask cluster.
"""

from __future__ import annotations

import enum
import json
import os
import threading
from typing import TYPE_CHECKING, Any, Literal, Mapping, Optional, Tuple, Union, overload

import numpy as np

from . import _capi

if TYPE_CHECKING:
    import PIL.Image

__all__ = [
    "Status",
    "TamselError",
    "apply",
    "apply_file",
    "describe",
    "filters",
    "load",
    "set_threads",
    "threads",
    "version",
]

#: What a parameter may be set to: a number (angles in radians), a boolean,
#: a colour as (r, g, b) or (r, g, b, a) from 0 to 1, or text in the
#: command's value syntax ("270deg", "#ff8000", "0.2,0.4,1", "true").
ParameterValue = Union[float, int, bool, str, Tuple[float, ...]]

#: What :func:`apply` takes: an array of shape (height, width, 4), dtype
#: uint8, of any strides, or a PIL image.
ImageInput = Union[np.ndarray, "PIL.Image.Image"]


class Status(enum.IntEnum):
    """The ``tamsel`` command's exit statuses."""

    DONE = 0
    FILE_ERROR = 1  #: a file missing, unreadable, not a PNG or not writable; memory
    USAGE_ERROR = 2  #: an unknown filter or key, a value of the wrong kind, a bad argument
    LIBRARY_EXCEPTION = 3  #: the library raised its named exception
    BUNDLE_ERROR = 4  #: the bundle cannot be found or loaded


class TamselError(Exception):
    """A failure, with the command's exit status and the line it prints.

    ``status`` is a :class:`Status`; ``str(error)`` is the message, such as
    ``"unknown filter 'blur' (see 'tamsel list')"`` or, for
    ``Status.LIBRARY_EXCEPTION``, ``"PCBitmapContextCreateException: <reason>"``.
    """

    def __init__(self, status: int, message: str) -> None:
        super().__init__(message)
        self.status = Status(status)
        self.message = message

    def __reduce__(self):
        return (TamselError, (int(self.status), self.message))

    def __repr__(self) -> str:
        return f"TamselError({self.status.name}, {self.message!r})"


def _check(status: int) -> None:
    if status != Status.DONE:
        raise TamselError(status, _capi.last_error().decode("utf-8", "replace"))


def _usage(message: str) -> TamselError:
    return TamselError(Status.USAGE_ERROR, message)


class _Bundle:
    """An open bundle; closed when the last reference goes."""

    def __init__(self, folder: Optional[str]) -> None:
        handle = _capi.ctypes.c_void_p()
        encoded = None if folder is None else os.fsencode(folder)
        _check(_capi.bundle_open(encoded, _capi.ctypes.byref(handle)))
        self.handle = handle

    def __del__(self) -> None:
        if getattr(self, "handle", None) and _capi is not None:
            _capi.bundle_close(self.handle)


_bundle: Optional[_Bundle] = None
_bundle_lock = threading.Lock()


def load(folder: Optional[Union[str, os.PathLike]] = None) -> None:
    """Loads the bundle that every later call uses.

    ``folder`` is a ``Tamsel.bundle`` folder. Without it, the bundle is
    found as the C API finds it: ``$TAMSEL_BUNDLE``, else the bundle
    installed (or built) beside libtamsel, else the command's places. The
    first call that needs a bundle loads the default one when this was not
    called. Raises :class:`TamselError` (``Status.BUNDLE_ERROR``).
    """
    global _bundle
    opened = _Bundle(None if folder is None else os.fspath(folder))
    with _bundle_lock:
        _bundle = opened


def _current_bundle() -> _Bundle:
    global _bundle
    with _bundle_lock:
        if _bundle is None:
            _bundle = _Bundle(None)
        return _bundle


class _Filter:
    """One filter object, for one call at a time; freed on leaving ``with``."""

    def __init__(self, name: str) -> None:
        if not isinstance(name, str):
            raise _usage(f"a filter is named by a string, not {type(name).__name__}")
        self.bundle = _current_bundle()
        handle = _capi.ctypes.c_void_p()
        _check(_capi.filter_new(self.bundle.handle, name.encode(), _capi.ctypes.byref(handle)))
        self.handle = handle

    def __enter__(self) -> "_Filter":
        return self

    def __exit__(self, *exception: Any) -> None:
        _capi.filter_free(self.handle)
        self.handle = None

    def set(self, key: str, value: ParameterValue) -> None:
        encoded = key.encode()
        if isinstance(value, (bool, np.bool_)):
            _check(_capi.filter_set_boolean(self.handle, encoded, int(bool(value))))
        elif isinstance(value, (int, float, np.integer, np.floating)):
            _check(_capi.filter_set_number(self.handle, encoded, float(value)))
        elif isinstance(value, str):
            _check(_capi.filter_set_text(self.handle, encoded, value.encode()))
        elif isinstance(value, (tuple, list, np.ndarray)):
            components = [float(component) for component in value]
            if len(components) == 3:
                components.append(1.0)
            if len(components) != 4:
                raise _usage(f"{key}: a colour has 3 or 4 components, not {len(components)}")
            _check(_capi.filter_set_color(self.handle, encoded, *components))
        else:
            raise _usage(
                f"{key}: a {type(value).__name__} is none of a number, a boolean, a colour tuple or text"
            )

    def configure(self, parameters: Mapping[str, ParameterValue]) -> None:
        for key, value in parameters.items():
            self.set(key, value)


def _check_path(path: str, resolution: float, snapshot: Any) -> None:
    if path not in ("image", "bitmap"):
        raise _usage(f"the path is 'image' or 'bitmap', not {path!r}")
    if path == "image" and resolution != 1.0:
        raise _usage("resolution applies to path='bitmap' only")
    if path == "image" and snapshot:
        raise _usage("snapshot applies to path='bitmap' only")


def _check_settings(name: str, path: str, resolution: float, parameters: Mapping[str, ParameterValue]) -> None:
    """Raises what the filter's name, the options and the parameters would
    raise for any image."""
    _check_path(path, resolution, None)
    with _Filter(name) as made:
        made.configure(parameters)


def version() -> str:
    """The library's version, such as ``"0.1.0"``."""
    return _capi.version().decode()


def threads() -> int:
    """The threads that one call may use, the calling thread among them.

    At first ``$TAMSEL_THREADS``, else the number of cores, as for
    ``tamsel apply --threads``.
    """
    return int(_capi.get_threads())


def set_threads(count: int) -> None:
    """Sets the threads that every call may use, from 1 to 256; 0 restores the number at first.

    The results are the same pixels whatever the number. Anything else
    raises :class:`TamselError` with ``Status.USAGE_ERROR``.
    """
    if isinstance(count, bool) or not isinstance(count, int) or count < 0:
        raise _usage(f"the number of threads must be 0 (the default) or from 1 to 256, not {count!r}")
    _check(_capi.set_threads(count))


def filters() -> list:
    """The bundle's filters, as ``tamsel list --json`` prints them.

    A list of dicts with ``"class"`` (``"PCShadowEffectFilter"``),
    ``"alias"`` (``"shadow"``), ``"displayName"`` (``"Drop Shadow"``) and
    ``"category"``, in the bundle's order.
    """
    text = _capi.ctypes.c_char_p()
    _check(_capi.bundle_filters_json(_current_bundle().handle, _capi.ctypes.byref(text)))
    return json.loads(text.value)


def describe(name: str) -> dict:
    """A filter's parameters, as ``tamsel describe NAME --json`` prints them.

    One dict per parameter key (``"inputBlur"``), each keyed by attribute
    constant names: ``"kCIAttributeDefault"``, ``"kCIAttributeMin"``,
    ``"kCIAttributeType"`` (``"kCIAttributeTypeAngle"``, ...) and so on;
    colours as lists of four numbers.
    """
    with _Filter(name) as made:
        text = _capi.ctypes.c_char_p()
        _check(_capi.filter_describe_json(made.handle, _capi.ctypes.byref(text)))
        return json.loads(text.value)


def _pil_image_class():
    try:
        from PIL import Image
    except ImportError:
        return None
    return Image.Image


def _rgba_array(image: Any) -> np.ndarray:
    array = np.asarray(image)
    if array.ndim != 3 or array.shape[2] != 4 or array.dtype != np.uint8:
        raise _usage(
            f"the image must be an array of shape (height, width, 4) and dtype uint8, "
            f"not of shape {array.shape} and dtype {array.dtype}"
        )
    if array.shape[0] == 0 or array.shape[1] == 0:
        raise _usage(f"an image of {array.shape[1]} × {array.shape[0]} pixels holds none")
    return array


def _rows(array: np.ndarray) -> Tuple[np.ndarray, int]:
    """The array (or a copy) whose pixels lie 4 bytes apart in rows that lie
    a positive stride apart, as the C API takes them, and that stride."""
    height, width, _ = array.shape
    row, pixel, channel = array.strides
    if channel == 1 and pixel == 4 and (height == 1 or row >= width * 4):
        return array, row if height > 1 else width * 4
    copy = np.ascontiguousarray(array)
    return copy, width * 4


@overload
def apply(
    name: str,
    image: np.ndarray,
    *,
    path: str = ...,
    resolution: float = ...,
    premultiplied: bool = ...,
    snapshot: Literal[False] = ...,
    **parameters: ParameterValue,
) -> np.ndarray: ...
@overload
def apply(
    name: str,
    image: np.ndarray,
    *,
    path: str = ...,
    resolution: float = ...,
    premultiplied: bool = ...,
    snapshot: Literal[True],
    **parameters: ParameterValue,
) -> Tuple[np.ndarray, np.ndarray]: ...
@overload
def apply(
    name: str,
    image: "PIL.Image.Image",
    *,
    path: str = ...,
    resolution: float = ...,
    premultiplied: bool = ...,
    snapshot: Literal[False] = ...,
    **parameters: ParameterValue,
) -> "PIL.Image.Image": ...
@overload
def apply(
    name: str,
    image: "PIL.Image.Image",
    *,
    path: str = ...,
    resolution: float = ...,
    premultiplied: bool = ...,
    snapshot: Literal[True],
    **parameters: ParameterValue,
) -> Tuple["PIL.Image.Image", "PIL.Image.Image"]: ...
def apply(
    name: str,
    image: ImageInput,
    *,
    path: str = "image",
    resolution: float = 1.0,
    premultiplied: bool = False,
    snapshot: bool = False,
    **parameters: ParameterValue,
) -> Any:
    """Applies the filter ``name`` to ``image`` and returns the result.

    ``name``: a class name (``"PCShadowEffectFilter"``) or alias
    (``"shadow"``). ``image``: an array of shape (height, width, 4) and
    dtype uint8, RGBA with the top row first, of any strides (views and
    non-contiguous arrays work); or a ``PIL.Image``, converted to RGBA,
    when a ``PIL.Image`` comes back.

    ``path``: ``"image"`` (the filter's outputImage over the image's
    extent) or ``"bitmap"`` (the image in a bitmap, repainted by the host's
    bitmap path at ``resolution``, finite and above 0). ``premultiplied``:
    the input is premultiplied RGBA and so is the result; by default both
    are straight, as in PNG files, and the result is what ``tamsel apply``
    writes. ``snapshot``: on the bitmap path, return ``(result, snapshot)``,
    the snapshot being what the bitmap held before the filter drew.

    ``parameters``: set by key after the defaults, as
    ``inputBlur=8``, ``inputHideOriginal=True``, ``inputColor=(1, 0.5, 0)``
    or ``"#ff800080"``, ``inputAngle=4.71`` (radians) or ``"270deg"``.

    Returns a new ``numpy.ndarray`` of the input's shape, dtype uint8 (or
    a ``PIL.Image``). Raises :class:`TamselError` with the command's status
    and message. The GIL is released while the pixels are computed.
    """
    pil_class = _pil_image_class()
    from_pil = pil_class is not None and isinstance(image, pil_class)
    _check_path(path, resolution, snapshot)

    array = _rgba_array(image.convert("RGBA") if from_pil else image)
    source, stride = _rows(array)
    height, width, _ = source.shape
    result = np.empty((height, width, 4), np.uint8)
    before = np.empty((height, width, 4), np.uint8) if snapshot else None
    flags = _capi.PREMULTIPLIED if premultiplied else 0

    with _Filter(name) as made:
        made.configure(parameters)
        if path == "image":
            status = _capi.filter_apply_image(
                made.handle, width, height, source.ctypes.data, stride, result.ctypes.data, width * 4, flags
            )
        else:
            status = _capi.filter_apply_bitmap(
                made.handle,
                width,
                height,
                source.ctypes.data,
                stride,
                result.ctypes.data,
                width * 4,
                before.ctypes.data if before is not None else None,
                width * 4,
                float(resolution),
                flags,
            )
        _check(status)

    if from_pil:
        from PIL import Image

        result = Image.fromarray(result, "RGBA")
        before = Image.fromarray(before, "RGBA") if before is not None else None
    return (result, before) if snapshot else result


def apply_file(
    name: str,
    input: Union[str, os.PathLike],
    output: Union[str, os.PathLike],
    *,
    path: str = "image",
    resolution: float = 1.0,
    snapshot: Optional[Union[str, os.PathLike]] = None,
    **parameters: ParameterValue,
) -> None:
    """Applies the filter ``name`` to the PNG file ``input`` and writes
    ``output`` (and on the bitmap path ``snapshot``) as ``tamsel apply``
    reads and writes them: the same bytes, each output written beside its
    target under a temporary name and renamed over it when complete.
    Raises :class:`TamselError`; a file that cannot be read or written is
    ``Status.FILE_ERROR`` with the command's message."""
    _check_path(path, resolution, snapshot)
    with _Filter(name) as made:
        made.configure(parameters)
        _check(
            _capi.filter_apply_file(
                made.handle,
                _capi.PATH_BITMAP if path == "bitmap" else _capi.PATH_IMAGE,
                float(resolution),
                os.fsencode(input),
                os.fsencode(output),
                None if snapshot is None else os.fsencode(snapshot),
            )
        )


def __getattr__(attribute: str) -> Any:
    # tamsel.dask is imported when first used, so that `import tamsel`
    # needs no Dask.
    if attribute == "dask":
        import importlib

        return importlib.import_module(".dask", __name__)
    raise AttributeError(f"module 'tamsel' has no attribute {attribute!r}")

