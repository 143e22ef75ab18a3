"""libtamsel's C API (``tamsel/tamsel.h``) through ctypes.

Each call is a foreign call of a ``ctypes.CDLL``, which releases the GIL
while it runs, so that threads of Python compute pixels in parallel.
"""

import ctypes
import os

from ._library import LIBRARY

_library_path = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY))
lib = ctypes.CDLL(_library_path)

_status = ctypes.c_int
_handle = ctypes.c_void_p
_text = ctypes.c_char_p
_pixels = ctypes.c_void_p
_size = ctypes.c_size_t
_u32 = ctypes.c_uint32
_double = ctypes.c_double

PREMULTIPLIED = 1
PATH_IMAGE = 0
PATH_BITMAP = 1


def _declare(name, restype, *argtypes):
    function = getattr(lib, name)
    function.restype = restype
    function.argtypes = list(argtypes)
    return function


last_error = _declare("tamsel_last_error", _text)
version = _declare("tamsel_version", _text)
get_threads = _declare("tamsel_get_threads", _size)
set_threads = _declare("tamsel_set_threads", _status, _size)
bundle_open = _declare("tamsel_bundle_open", _status, _text, ctypes.POINTER(_handle))
bundle_close = _declare("tamsel_bundle_close", None, _handle)
bundle_filters_json = _declare("tamsel_bundle_filters_json", _status, _handle, ctypes.POINTER(_text))
filter_new = _declare("tamsel_filter_new", _status, _handle, _text, ctypes.POINTER(_handle))
filter_free = _declare("tamsel_filter_free", None, _handle)
filter_describe_json = _declare("tamsel_filter_describe_json", _status, _handle, ctypes.POINTER(_text))
filter_set_number = _declare("tamsel_filter_set_number", _status, _handle, _text, _double)
filter_set_boolean = _declare("tamsel_filter_set_boolean", _status, _handle, _text, ctypes.c_int)
filter_set_color = _declare("tamsel_filter_set_color", _status, _handle, _text, _double, _double, _double, _double)
filter_set_text = _declare("tamsel_filter_set_text", _status, _handle, _text, _text)
filter_apply_image = _declare(
    "tamsel_filter_apply_image", _status, _handle, _u32, _u32, _pixels, _size, _pixels, _size, ctypes.c_uint
)
filter_apply_bitmap = _declare(
    "tamsel_filter_apply_bitmap",
    _status,
    _handle,
    _u32,
    _u32,
    _pixels,
    _size,
    _pixels,
    _size,
    _pixels,
    _size,
    _double,
    ctypes.c_uint,
)
filter_apply_file = _declare("tamsel_filter_apply_file", _status, _handle, ctypes.c_int, _double, _text, _text, _text)
