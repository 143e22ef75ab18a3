/* The drop shadow as libvips makes it, PNG in and PNG out, to time against
 * `tamsel apply shadow`: the content's alpha blurred by a Gaussian of
 * σ = blur / 2, moved by the offset, tinted by the shadow's colour, and the
 * content composited over it, on a canvas of the input's size. The defaults
 * are the drop shadow's: blur 3, offset 3 straight down, black at half
 * opacity. libvips' threads: VIPS_CONCURRENCY (else all cores).
 *
 *   vips_shadow IN.png OUT.png [BLUR [DX DY [OPACITY]]]
 */
#include <stdio.h>
#include <stdlib.h>
#include <vips/vips.h>

static double numberArgument(int argc, char** argv, int index, double fallback) {
  return index < argc ? atof(argv[index]) : fallback;
}

/* Writes `in` with its shadow to `out`; 0 on success. */
static int dropShadow(const char* in, const char* out, double blur, int dx, int dy, double opacity) {
  const double colour[3] = {0, 0, 0};
  VipsObject* scope = VIPS_OBJECT(vips_image_new());
  VipsImage** t = (VipsImage**)vips_object_local_array(scope, 10);
  int failed = !(t[0] = vips_image_new_from_file(in, "access", VIPS_ACCESS_SEQUENTIAL, NULL)) ||
               vips_colourspace(t[0], &t[1], VIPS_INTERPRETATION_sRGB, NULL);
  if (!failed && !vips_image_hasalpha(t[1])) {
    failed = vips_addalpha(t[1], &t[2], NULL);
  } else if (!failed) {
    failed = vips_copy(t[1], &t[2], NULL);
  }
  failed = failed || vips_extract_band(t[2], &t[3], 3, NULL) || vips_gaussblur(t[3], &t[4], blur / 2, NULL) ||
           vips_embed(t[4], &t[5], dx, dy, t[2]->Xsize, t[2]->Ysize, NULL) ||
           vips_linear1(t[5], &t[6], opacity, 0, "uchar", TRUE, NULL) ||
           !(t[7] = vips_image_new_from_image(t[6], colour, 3)) || vips_bandjoin2(t[7], t[6], &t[8], NULL) ||
           vips_copy(t[8], &t[9], "interpretation", VIPS_INTERPRETATION_sRGB, NULL);
  VipsImage* composed = NULL;
  failed = failed || vips_composite2(t[9], t[2], &composed, VIPS_BLEND_MODE_OVER, NULL);
  failed = failed || vips_image_write_to_file(composed, out, NULL);
  if (composed) g_object_unref(composed);
  g_object_unref(scope);
  return failed;
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 7 || argc == 5) {
    fprintf(stderr, "usage: %s IN.png OUT.png [BLUR [DX DY [OPACITY]]]\n", argv[0]);
    return 2;
  }
  if (VIPS_INIT(argv[0])) vips_error_exit(NULL);
  const double blur = numberArgument(argc, argv, 3, 3);
  const int dx = (int)numberArgument(argc, argv, 4, 0);
  const int dy = (int)numberArgument(argc, argv, 5, 3);
  const double opacity = numberArgument(argc, argv, 6, 0.5);
  if (dropShadow(argv[1], argv[2], blur, dx, dy, opacity)) vips_error_exit("vips_shadow");
  vips_shutdown();
  return 0;
}
