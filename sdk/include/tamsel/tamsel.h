/*
 * tamsel.h: the Tamsel image effects from C (C99), in libtamsel.
 *
 * A program opens the bundle once, makes a filter by class name or alias,
 * sets its parameters by key and applies it to 8-bit RGBA pixels in its own
 * memory, or to PNG files. The library loads the bundle as the tamsel
 * command does and reports failures as the command does:
 *
 *   - every call that can fail returns a tamsel_status, the command's exit
 *     status for that failure;
 *   - tamsel_last_error() then gives the line that the command prints for
 *     it, less the command's "tamsel: " prefix, such as
 *     "unknown filter 'blur' (see 'tamsel list')" or, for
 *     TAMSEL_LIBRARY_EXCEPTION, "PCBitmapContextCreateException: <reason>".
 *
 * Threads: a filter serves one call at a time; use one filter per thread.
 * Separate filters may be used on separate threads at once, and a bundle
 * may be shared by every thread. Messages are kept per thread. Each call
 * spreads its pixel work over up to tamsel_get_threads() threads of the
 * library's own, which the calls of every thread share; the results are
 * the same bytes whatever the number.
 *
 * Pixels are 8-bit RGBA, red first, the top row first, `stride` bytes from
 * one row to the next (at least width * 4). By default they are straight
 * (not premultiplied), as PNG files hold them: the input is premultiplied
 * as p = round(c * a / 255) and the result converted back as
 * c = min(255, round(p * 255 / a)), a pixel of alpha 0 becoming 0, 0, 0, 0;
 * these are the bytes that `tamsel apply` writes to its PNG.
 * TAMSEL_PREMULTIPLIED takes and gives premultiplied pixels unchanged.
 */
#ifndef TAMSEL_TAMSEL_H
#define TAMSEL_TAMSEL_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define TAMSEL_API __attribute__((visibility("default")))
#else
#define TAMSEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The command's exit statuses. */
typedef enum tamsel_status {
  TAMSEL_DONE = 0,
  /* a file missing, unreadable, not a PNG or not writable; pixels beyond
     the pixel memory limit or the memory the system gives */
  TAMSEL_FILE_ERROR = 1,
  /* an unknown filter or key, a value of the wrong kind, an argument out of
     its domain (a null pointer, a stride too small, a resolution not above 0) */
  TAMSEL_USAGE_ERROR = 2,
  /* the library raised its named exception */
  TAMSEL_LIBRARY_EXCEPTION = 3,
  /* the bundle cannot be found or loaded, or its registration answers false */
  TAMSEL_BUNDLE_ERROR = 4
} tamsel_status;

/* Flags of the apply calls. */
#define TAMSEL_PREMULTIPLIED 1u /* input and results are premultiplied RGBA */

/* The two ways a host gets a filter's result. */
typedef enum tamsel_path {
  /* outputImage, rendered over the input's extent */
  TAMSEL_PATH_IMAGE = 0,
  /* the input in an RGBA bitmap, repainted by newDrawnBackdoorInContext */
  TAMSEL_PATH_BITMAP = 1
} tamsel_path;

typedef struct tamsel_bundle tamsel_bundle;
typedef struct tamsel_filter tamsel_filter;

/* The message of this thread's last call that returned a status: "" after
   success. Valid until this thread's next call. Never null. */
TAMSEL_API const char* tamsel_last_error(void);

/* The library's version, such as "0.1.0". */
TAMSEL_API const char* tamsel_version(void);

/* The threads that one call may use, the calling thread among them: at
   first $TAMSEL_THREADS (a whole number from 1), else the number of cores,
   as for `tamsel apply --threads`. */
TAMSEL_API size_t tamsel_get_threads(void);

/* Sets that number for every thread's calls, from 1 to 256; 0 restores the
   number at first. Above 256 is TAMSEL_USAGE_ERROR, the number unchanged. */
TAMSEL_API tamsel_status tamsel_set_threads(size_t threads);

/* Opens and registers the bundle in `folder`, or, when `folder` is null,
   the first of: $TAMSEL_BUNDLE; the bundle of the tree that libtamsel lies
   in (an install prefix's lib/tamsel/Tamsel.bundle, or the build tree's);
   beside the running program; under the install prefix. On success
   `*bundle` is the new handle, else null. */
TAMSEL_API tamsel_status tamsel_bundle_open(const char* folder, tamsel_bundle** bundle);

/* Releases the handle. Filters made from it stay usable; the bundle is
   unloaded when the last of them is freed. Null is allowed. */
TAMSEL_API void tamsel_bundle_close(tamsel_bundle* bundle);

/* The bundle's filters as `tamsel list --json` prints them (without its
   final newline): an array of objects with "class", "alias",
   "displayName" and "category". The text belongs to the bundle. */
TAMSEL_API tamsel_status tamsel_bundle_filters_json(const tamsel_bundle* bundle, const char** json);

/* A new filter of the class named by class name ("PCShadowEffectFilter")
   or alias ("shadow"), at its defaults. On success `*filter` is the new
   handle, else null. */
TAMSEL_API tamsel_status tamsel_filter_new(const tamsel_bundle* bundle, const char* name, tamsel_filter** filter);

/* Frees the filter. Null is allowed. */
TAMSEL_API void tamsel_filter_free(tamsel_filter* filter);

/* The filter's class name, such as "PCShadowEffectFilter"; never null. */
TAMSEL_API const char* tamsel_filter_class_name(const tamsel_filter* filter);

/* The filter's parameters as `tamsel describe --json` prints them (without
   its final newline). The text belongs to the filter. */
TAMSEL_API tamsel_status tamsel_filter_describe_json(tamsel_filter* filter, const char** json);

/* Sets every parameter back to its default. */
TAMSEL_API tamsel_status tamsel_filter_reset(tamsel_filter* filter);

/* Set a parameter by key. A key that the filter's description lacks, or a
   value of another kind than the key's, is TAMSEL_USAGE_ERROR; values are
   passed on as given, also outside the ranges that the description shows.
   Numbers serve the number and angle kinds (angles in radians). */
TAMSEL_API tamsel_status tamsel_filter_set_number(tamsel_filter* filter, const char* key, double value);
TAMSEL_API tamsel_status tamsel_filter_set_boolean(tamsel_filter* filter, const char* key, int value);
TAMSEL_API tamsel_status tamsel_filter_set_color(tamsel_filter* filter, const char* key, double red, double green,
                                                 double blue, double alpha);
/* `text` in the command's value syntax for the key's kind: numbers as the C
   locale reads them, angles in radians or as "270deg", booleans as true,
   false, 1 or 0, colours as "r,g,b[,a]" from 0 to 1 or "#rrggbb[aa]". */
TAMSEL_API tamsel_status tamsel_filter_set_text(tamsel_filter* filter, const char* key, const char* text);

/* How far the filter, as its parameters stand, can draw beyond its
   content on an image of `height` rows on the image path: whole pixels on
   each side (top the first row), the room that `tamsel apply --extend auto`
   leaves. A side may be infinite or NaN when a parameter makes it so. */
TAMSEL_API tamsel_status tamsel_filter_reach(tamsel_filter* filter, uint32_t height, double* left, double* right,
                                             double* top, double* bottom);

/* The image path: `input` of width x height pixels set as inputImage, and
   its outputImage written into `output`, a buffer of the same size (which
   may be `input` itself). `flags`: 0 or TAMSEL_PREMULTIPLIED. */
TAMSEL_API tamsel_status tamsel_filter_apply_image(tamsel_filter* filter, uint32_t width, uint32_t height,
                                                   const uint8_t* input, size_t input_stride, uint8_t* output,
                                                   size_t output_stride, unsigned flags);

/* The host-bitmap path: `input` copied into an RGBA bitmap of the plug-in's
   layout, repainted by newDrawnBackdoorInContext at `resolution` (finite,
   above 0; 1 for one pixel per point), and the bitmap written into
   `output`. When `snapshot` is not null, the snapshot that the filter
   returns (what the bitmap held before) is written there, a buffer of the
   same size with its own stride. */
TAMSEL_API tamsel_status tamsel_filter_apply_bitmap(tamsel_filter* filter, uint32_t width, uint32_t height,
                                                    const uint8_t* input, size_t input_stride, uint8_t* output,
                                                    size_t output_stride, uint8_t* snapshot, size_t snapshot_stride,
                                                    double resolution, unsigned flags);

/* A PNG file in, a PNG file out, as `tamsel apply` reads and writes them
   (8-bit RGBA, straight): `output` (and on the bitmap path `snapshot`,
   when not null) written under a temporary name beside it and renamed over
   it when complete. `resolution` serves the bitmap path only. */
TAMSEL_API tamsel_status tamsel_filter_apply_file(tamsel_filter* filter, tamsel_path path, double resolution,
                                                  const char* input, const char* output, const char* snapshot);

#ifdef __cplusplus
}
#endif

#endif /* TAMSEL_TAMSEL_H */
