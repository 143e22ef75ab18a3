/*
 * The C API from a C99 program, against the tamsel command: every filter on
 * both paths from many threads at once, each with its own handles, must
 * give the bytes that the command writes to its PNG; the catalogue's JSON
 * and the failures' statuses and messages must be the command's.
 *
 *   capi_from_c TAMSEL_COMMAND BUNDLE_FOLDER WORK_FOLDER
 */
#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <png.h>
#include <pthread.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "tamsel/tamsel.h"

/* Sends the same work through the C API and the command and compares pixels, texts and statuses.
   main opens one bundle and makes one input picture; checkCatalogue fills `cases` from the
   bundle's JSON, runCommandOnEveryFilter adds the command's pictures, and the later checks,
   threads included, only read that table. The order matters: in.png, which later command runs take
   as input, is written only by runCommandOnEveryFilter. A failed check is counted and the run goes
   on, so one run can report several; the count decides the exit status at the end. */
extern char** environ;

/* kMostFilters is the capacity of `cases` and of the name arrays in checkCatalogue; stringsOf
   stops there, so a bundle with more filters needs a larger value for the rest to be checked. */
enum { kWidth = 45, kHeight = 38, kThreads = 8, kMostFilters = 16, kRounds = 2 };

static const char* command;
static const char* bundleFolder;
static const char* workFolder;
/* Guarded by failureLock while the threads of checkThreads run; main reads it without the lock,
   after they have been joined. */
static int failures;
static pthread_mutex_t failureLock = PTHREAD_MUTEX_INITIALIZER;

/* Counts each failure but prints only the first 20, so one broken filter cannot flood the output.
   The lock is held over the three writes to keep messages from different threads apart. It
   returns, so callers must cope with what failed. */
static void fail(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  pthread_mutex_lock(&failureLock);
  if (++failures <= 20) {
    fprintf(stderr, "FAILED: ");
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
  }
  pthread_mutex_unlock(&failureLock);
  va_end(arguments);
}

/* Gives zeroed memory or ends the program, so callers need no check. A size of 0 becomes 1,
   because calloc may return NULL for an empty block and that would look like running out. */
static void* allocate(size_t bytes) {
  void* memory = calloc(1, bytes ? bytes : 1);
  if (!memory) {
    fprintf(stderr, "out of memory\n");
    exit(2);
  }
  return memory;
}

static char* pathIn(const char* name) {
  /* The 2 extra bytes are for the slash and the terminating null; the caller frees the path. */
  char* path = allocate(strlen(workFolder) + strlen(name) + 2);
  sprintf(path, "%s/%s", workFolder, name);
  return path;
}

/* Returns NULL only when the file cannot be opened; the caller frees the result. A null is added
   so that text can be used as a string, while *size lets binary files that contain nulls be
   compared in full. */
static char* readWhole(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  if (!file) return NULL;
  fseek(file, 0, SEEK_END);
  const long length = ftell(file);
  fseek(file, 0, SEEK_SET);
  char* text = allocate((size_t)length + 1);
  const size_t got = fread(text, 1, (size_t)length, file);
  fclose(file);
  text[got] = '\0';
  if (size) *size = got;
  return text;
}

/* The command's run: its exit status, and its standard output and error
   (each without a final newline), which the caller frees. */
typedef struct {
  /* -1 when the command could not be started or did not exit normally, for example after a signal;
     exit statuses run from 0 to 255, so it cannot be mistaken for one. */
  int status;
  char* out;
  char* err;
} CommandRun;

/* Takes off one newline at most, so a text ending in two still differs from one ending in none. */
static void chopNewline(char* text) {
  const size_t length = strlen(text);
  if (length && text[length - 1] == '\n') text[length - 1] = '\0';
}

/* The list must end with (char*)NULL: a bare NULL may be an int, which a variadic call would not
   pass as a pointer. The array has room for 29 arguments after `first`, besides the command and
   the final NULL. The output goes through two fixed file names, so two runs must not overlap; the
   threads of this program do not call it. */
static CommandRun runCommand(const char* first, ...) {
  const char* arguments[32] = {command, first};
  int count = 2;
  va_list rest;
  va_start(rest, first);
  for (const char* argument; (argument = va_arg(rest, const char*)) != NULL;) arguments[count++] = argument;
  va_end(rest);
  arguments[count] = NULL;

  char* outPath = pathIn("command.out");
  char* errPath = pathIn("command.err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  /* Files rather than pipes, so the child cannot block on a full pipe while waitpid waits for it.
     O_TRUNC drops the text of the run before. */
  posix_spawn_file_actions_addopen(&actions, 1, outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  CommandRun run = {-1, NULL, NULL};
  pid_t child;
  /* posix_spawn takes `command` as a path and does not search PATH. The cast only fits its
     signature; the strings are not changed. */
  if (posix_spawn(&child, command, &actions, NULL, (char* const*)arguments, environ) == 0) {
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = readWhole(outPath, NULL);
  run.err = readWhole(errPath, NULL);
  /* An output file that cannot be opened becomes an empty string, so callers may compare and free
     both texts without a check. */
  if (!run.out) run.out = allocate(1);
  if (!run.err) run.err = allocate(1);
  chopNewline(run.out);
  chopNewline(run.err);
  free(outPath);
  free(errPath);
  return run;
}

static void freeRun(CommandRun* run) {
  free(run->out);
  free(run->err);
}

/* Straight RGBA, as PNG files hold it. */
typedef struct {
  uint32_t width, height;
  uint8_t* pixels;
} Image;

/* If the file cannot be opened as a PNG, pixels stays NULL, which sameImage takes as a difference
   and free accepts. */
static Image readPng(const char* path) {
  Image image = {0, 0, NULL};
  png_image png;
  memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path)) {
    fail("cannot read %s: %s", path, png.message);
    return image;
  }
  /* Set between the two calls: the first fills in the file's own format, and the second converts
     to the one found here, so each PNG arrives as 8-bit RGBA. The row stride of 0 means rows
     without padding. */
  png.format = PNG_FORMAT_RGBA;
  image.width = png.width;
  image.height = png.height;
  image.pixels = allocate(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, NULL, image.pixels, 0, NULL)) fail("cannot read %s: %s", path, png.message);
  return image;
}

static void writePng(const char* path, const Image* image) {
  png_image png;
  memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image->width;
  png.height = image->height;
  png.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&png, path, 0, image->pixels, 0, NULL)) fail("cannot write %s: %s", path, png.message);
}

/* A shape of every alpha, over colours that premultiplying rounds. */
static Image makeInput(void) {
  Image image = {kWidth, kHeight, allocate((size_t)kWidth * kHeight * 4)};
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t* pixel = image.pixels + ((size_t)y * kWidth + x) * 4;
      /* A rectangle of 25 x 21 pixels that stays clear of all four edges, leaving room around it
         for effects that spread outwards. */
      const int inside = x >= 9 && x < 34 && y >= 8 && y < 29;
      /* Red wraps past 255: at x = 7, y = 0 it is 259, stored as 3. Green falls to 15 in the last
         row and blue rises to 222 in the last column, so those two do not wrap. */
      pixel[0] = (uint8_t)(37 * x + 11 * y);
      pixel[1] = (uint8_t)(200 - 5 * y);
      pixel[2] = (uint8_t)(90 + 3 * x);
      /* Inside, alpha goes from 255 down to 138 in steps of 3; at (9, 8) the sum is 17, which
         gives 255 - 51 = 204. Outside, about one pixel in five has alpha 60, as at (0, 0), and the
         others are fully transparent but keep their colours. */
      pixel[3] = inside ? (uint8_t)(255 - 3 * ((x + y) % 40)) : (uint8_t)(((x * 7 + y * 3) % 5 == 0) ? 60 : 0);
    }
  return image;
}

/* The expected picture's own size sets how much is compared, so `pixels` must hold that many
   pixels in rows without padding. A picture that could not be read equals nothing. */
static int sameImage(const Image* expected, const uint8_t* pixels) {
  return expected->pixels && memcmp(expected->pixels, pixels, (size_t)expected->width * expected->height * 4) == 0;
}

/* The filters that the bundle lists, with what the command made of each. */
typedef struct {
  /* 64 bytes with the null, the same limit as in stringsOf, so copying a name here does not cut
     it. */
  char className[64];
  char alias[64];
  Image image;  /* tamsel apply ALIAS in.png out.png */
  Image bitmap; /* ... --path bitmap --resolution 2 --snapshot */
  Image bitmapSnapshot;
} FilterCase;

/* Filled before the threads start and not changed while they run, so they read it without a lock. */
static FilterCase cases[kMostFilters];
static int caseCount;
static Image input;
/* One handle for the whole run; the threads make their filters from it at the same time. */
static tamsel_bundle* bundle;

/* The string value that follows each "key": in `json`, in order. */
static int stringsOf(const char* json, const char* key, char values[][64], int most) {
  char pattern[80];
  /* Looks for the exact spelling with one space after the colon, as in "alias": "shadow". JSON
     spaced otherwise would give no matches, and checkCatalogue would report too few filters. */
  snprintf(pattern, sizeof pattern, "\"%s\": \"", key);
  int count = 0;
  for (const char* at = strstr(json, pattern); at && count < most; at = strstr(at, pattern)) {
    /* Stepping past the key puts `at` on the value and also makes the next strstr go on from there
       instead of finding the same match again. */
    at += strlen(pattern);
    const char* end = strchr(at, '"');
    /* A value without a closing quote, or too long to fit with its null, ends the scan. The count
       then comes out short, which the caller can notice. Escapes are not decoded; the first quote
       ends the value. */
    if (!end || (size_t)(end - at) >= 64) break;
    memcpy(values[count], at, (size_t)(end - at));
    values[count][end - at] = '\0';
    ++count;
  }
  return count;
}

/* Falls back to the first entry after recording the failure, so the caller can always use the
   result. That entry exists even if no filter was listed; its pixels are then NULL and match
   nothing. */
static const FilterCase* caseNamed(const char* alias) {
  for (int i = 0; i < caseCount; ++i)
    if (strcmp(cases[i].alias, alias) == 0) return &cases[i];
  fail("no filter %s", alias);
  return &cases[0];
}

static void expectStatus(tamsel_status status, tamsel_status expected, const char* what) {
  if (status != expected) fail("%s: status %d, not %d (%s)", what, (int)status, (int)expected, tamsel_last_error());
}

/* The C API's message must be the line that the command printed, less its
   "tamsel: " prefix. */
static void expectCommandMessage(const CommandRun* run, int status, const char* what) {
  /* tamsel_last_error must still hold the message under test, since a later successful call
     empties it. The command can be run beforehand, as it is a separate process. */
  if (run->status != status) fail("%s: the command exited %d, not %d: %s", what, run->status, status, run->err);
  const char* line = strncmp(run->err, "tamsel: ", 8) == 0 ? run->err + 8 : run->err;
  if (strcmp(line, tamsel_last_error()) != 0)
    fail("%s: the message is \"%s\", the command's \"%s\"", what, tamsel_last_error(), line);
}

static void checkCatalogue(void) {
  const char* json = NULL;
  expectStatus(tamsel_bundle_filters_json(bundle, &json), TAMSEL_DONE, "filters_json");
  CommandRun list = runCommand("list", "--json", "--bundle", bundleFolder, (char*)NULL);
  if (!json || strcmp(json, list.out) != 0) fail("filters_json differs from tamsel list --json:\n%s", json);
  freeRun(&list);

  char classes[kMostFilters][64], aliases[kMostFilters][64];
  /* Classes and aliases are paired by position, the i-th with the i-th, so each filter must have
     both. Equal counts are the check for that, and fewer than 8 filters also counts as a failure. */
  caseCount = stringsOf(json, "class", classes, kMostFilters);
  if (caseCount < 8 || stringsOf(json, "alias", aliases, kMostFilters) != caseCount)
    fail("the bundle lists %d filters", caseCount);
  for (int i = 0; i < caseCount; ++i) {
    snprintf(cases[i].className, sizeof cases[i].className, "%s", classes[i]);
    snprintf(cases[i].alias, sizeof cases[i].alias, "%s", aliases[i]);

    tamsel_filter* filter = NULL;
    /* Here the handle is made from the alias, while applyEveryFilter uses the class name, so both
       spellings are tried for each filter. */
    expectStatus(tamsel_filter_new(bundle, cases[i].alias, &filter), TAMSEL_DONE, cases[i].alias);
    if (!filter) continue;
    if (strcmp(tamsel_filter_class_name(filter), cases[i].className) != 0)
      fail("%s makes %s", cases[i].alias, tamsel_filter_class_name(filter));
    const char* described = NULL;
    expectStatus(tamsel_filter_describe_json(filter, &described), TAMSEL_DONE, "describe_json");
    CommandRun describe = runCommand("describe", cases[i].className, "--json", "--bundle", bundleFolder, (char*)NULL);
    if (!described || strcmp(described, describe.out) != 0)
      fail("describe_json of %s differs from tamsel describe --json", cases[i].className);
    freeRun(&describe);
    tamsel_filter_free(filter);
  }
}

/* What the command writes for every filter on both paths. */
static void runCommandOnEveryFilter(void) {
  char* in = pathIn("in.png");
  char* out = pathIn("out.png");
  char* snapshot = pathIn("snapshot.png");
  /* Stays in the work folder, where the checks of settings, failures and reach use it again
     without writing it. */
  writePng(in, &input);
  for (int i = 0; i < caseCount; ++i) {
    CommandRun run = runCommand("apply", cases[i].alias, in, out, "--bundle", bundleFolder, (char*)NULL);
    if (run.status != 0) fail("tamsel apply %s: %s", cases[i].alias, run.err);
    /* Read at once, because the next run writes to the same out.png. */
    cases[i].image = readPng(out);
    freeRun(&run);
    /* Path, resolution and snapshot must match the tamsel_filter_apply_bitmap call in
       applyEveryFilter, which passes 2.0; a change to one needs the same change to the other. */
    run = runCommand("apply", cases[i].alias, in, out, "--path", "bitmap", "--resolution", "2", "--snapshot", snapshot,
                     "--bundle", bundleFolder, (char*)NULL);
    if (run.status != 0) fail("tamsel apply %s --path bitmap: %s", cases[i].alias, run.err);
    cases[i].bitmap = readPng(out);
    cases[i].bitmapSnapshot = readPng(snapshot);
    freeRun(&run);
  }
  free(in);
  free(out);
  free(snapshot);
}

/* Each thread runs every case, starting at its own, with filters of its
   own; the input is read through a stride wider than its rows. */
static void* applyEveryFilter(void* argument) {
  const int first = *(const int*)argument;
  /* 45 * 4 + 12 = 192 bytes per row, of which the last 12 are padding that allocate left at zero.
     Code that took the rows as packed would read shifted pixels from the second row on. */
  const size_t stride = (size_t)kWidth * 4 + 12;
  const size_t bytes = (size_t)kWidth * kHeight * 4;
  uint8_t* padded = allocate(stride * kHeight);
  for (uint32_t y = 0; y < kHeight; ++y) memcpy(padded + stride * y, input.pixels + (size_t)kWidth * 4 * y, kWidth * 4);
  uint8_t* output = allocate(bytes);
  uint8_t* snapshot = allocate(bytes);

  for (int n = 0; n < caseCount; ++n) {
    /* With 10 filters, thread 3 would run 3 to 9 and then 0 to 2. The threads thus begin on
       different filters as long as there are at least kThreads of them. */
    const FilterCase* c = &cases[(first + n) % caseCount];
    tamsel_filter* filter = NULL;
    if (tamsel_filter_new(bundle, c->className, &filter) != TAMSEL_DONE) {
      fail("tamsel_filter_new %s: %s", c->className, tamsel_last_error());
      continue;
    }
    /* The second round uses the same handle, so anything the first one left behind in the filter
       would show as other bytes. */
    for (int round = 0; round < kRounds; ++round) {
      /* Overwrites the previous result, so pixels that the call fails to write cannot pass as
         correct by being left over from before. */
      memset(output, 0xAB, bytes);
      if (tamsel_filter_apply_image(filter, kWidth, kHeight, padded, stride, output, kWidth * 4, 0) != TAMSEL_DONE)
        fail("image path of %s: %s", c->alias, tamsel_last_error());
      else if (!sameImage(&c->image, output))
        fail("image path of %s: not the command's bytes (round %d)", c->alias, round);

      /* The same buffer served the image path just above, so it is filled again before the bitmap
         path writes to it. */
      memset(output, 0xAB, bytes);
      memset(snapshot, 0xAB, bytes);
      if (tamsel_filter_apply_bitmap(filter, kWidth, kHeight, padded, stride, output, kWidth * 4, snapshot, kWidth * 4,
                                     2.0, 0) != TAMSEL_DONE)
        fail("bitmap path of %s: %s", c->alias, tamsel_last_error());
      else if (!sameImage(&c->bitmap, output) || !sameImage(&c->bitmapSnapshot, snapshot))
        fail("bitmap path of %s: not the command's bytes (round %d)", c->alias, round);
    }
    tamsel_filter_free(filter);
  }
  free(padded);
  free(output);
  free(snapshot);
  return NULL;
}

static void checkThreads(void) {
  pthread_t threads[kThreads];
  int firsts[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    /* Each thread gets the address of its own element; the address of i would let a thread see a
       later value. The array outlives the threads because they are joined before this function
       returns. */
    firsts[i] = i;
    if (pthread_create(&threads[i], NULL, applyEveryFilter, &firsts[i]) != 0) fail("cannot start a thread");
  }
  for (int i = 0; i < kThreads; ++i) pthread_join(threads[i], NULL);
}

/* The number of threads: set, read back, restored; out of range refused;
   the same pixels at one thread and at fifteen. */
static void checkThreadCount(void) {
  /* Nothing before this point sets the count, so this is the default that setting 0 must bring
     back at the end. */
  const size_t initial = tamsel_get_threads();
  if (initial < 1) fail("%zu threads at first", initial);
  expectStatus(tamsel_set_threads(3), TAMSEL_DONE, "3 threads");
  if (tamsel_get_threads() != 3) fail("%zu threads after setting 3", tamsel_get_threads());
  /* One past the upper limit. The refusal must name the range and the value, and must leave the 3
     set before in force. */
  expectStatus(tamsel_set_threads(257), TAMSEL_USAGE_ERROR, "257 threads");
  if (strcmp(tamsel_last_error(), "the number of threads must be 0 (the default) or from 1 to 256, not 257") != 0)
    fail("257 threads: %s", tamsel_last_error());
  if (tamsel_get_threads() != 3) fail("%zu threads after a refused count", tamsel_get_threads());

  tamsel_filter* filter = NULL;
  expectStatus(tamsel_filter_new(bundle, "outer-glow", &filter), TAMSEL_DONE, "new outer-glow");
  uint8_t* alone = allocate((size_t)kWidth * kHeight * 4);
  uint8_t* shared = allocate((size_t)kWidth * kHeight * 4);
  /* The same picture is filtered with one thread and with fifteen; the bytes must agree, so the
     result may not depend on how the work is shared out. */
  expectStatus(tamsel_set_threads(1), TAMSEL_DONE, "1 thread");
  expectStatus(tamsel_filter_apply_image(filter, kWidth, kHeight, input.pixels, kWidth * 4, alone, kWidth * 4, 0),
               TAMSEL_DONE, "apply at 1 thread");
  expectStatus(tamsel_set_threads(15), TAMSEL_DONE, "15 threads");
  expectStatus(tamsel_filter_apply_image(filter, kWidth, kHeight, input.pixels, kWidth * 4, shared, kWidth * 4, 0),
               TAMSEL_DONE, "apply at 15 threads");
  if (memcmp(alone, shared, (size_t)kWidth * kHeight * 4) != 0) fail("other pixels at 15 threads than at 1");
  tamsel_filter_free(filter);
  free(alone);
  free(shared);

  /* Puts the default back, so the checks that follow do not run with fifteen threads. */
  expectStatus(tamsel_set_threads(0), TAMSEL_DONE, "the default");
  if (tamsel_get_threads() != initial) fail("%zu threads after restoring %zu", tamsel_get_threads(), initial);
}

/* Every setter, against the same settings on the command line; then the
   premultiplied flag and the file call, in place. */
static void checkSettingsAndFlags(void) {
  char* in = pathIn("in.png");
  char* out = pathIn("set.png");
  /* The four settings are repeated below, one through each kind of setter; the values in both
     places must stay the same. */
  CommandRun run =
      runCommand("apply", "shadow", in, out, "inputOffset=5", "inputAngle=300deg", "inputColor=0.2,0,0.4,0.75",
                 "inputClipShadow=false", "--bundle", bundleFolder, (char*)NULL);
  if (run.status != 0) fail("tamsel apply shadow with settings: %s", run.err);
  freeRun(&run);
  Image expected = readPng(out);

  tamsel_filter* filter = NULL;
  expectStatus(tamsel_filter_new(bundle, "PCShadowEffectFilter", &filter), TAMSEL_DONE, "new shadow");
  expectStatus(tamsel_filter_set_number(filter, "inputOffset", 5), TAMSEL_DONE, "set_number");
  expectStatus(tamsel_filter_set_text(filter, "inputAngle", "300deg"), TAMSEL_DONE, "set_text");
  expectStatus(tamsel_filter_set_color(filter, "inputColor", 0.2, 0, 0.4, 0.75), TAMSEL_DONE, "set_color");
  expectStatus(tamsel_filter_set_boolean(filter, "inputClipShadow", 0), TAMSEL_DONE, "set_boolean");
  const size_t bytes = (size_t)kWidth * kHeight * 4;
  uint8_t* pixels = allocate(bytes);
  /* A copy, because the calls below write over their own input, and later checks still need
     `input` unchanged. */
  memcpy(pixels, input.pixels, bytes);
  /* Source and destination are the same buffer with the same stride, so the filter must not lose
     input pixels that it still needs as it writes. */
  expectStatus(tamsel_filter_apply_image(filter, kWidth, kHeight, pixels, kWidth * 4, pixels, kWidth * 4, 0),
               TAMSEL_DONE, "apply with settings, in place");
  if (!sameImage(&expected, pixels)) fail("the setters did not give the command's result");

  /* Premultiplied in and out: the same result once converted as PNG
     files are. */
  for (size_t i = 0; i < bytes; i += 4)
    for (int c = 0; c < 3; ++c) pixels[i + c] = (uint8_t)((2u * input.pixels[i + c] * input.pixels[i + 3] + 255) / 510);
  /* `pixels` still held the previous result, so alpha is taken afresh from the input too. The
     colours above are rounded to the nearest value: 200 at alpha 60 gives (24000 + 255) / 510 =
     47. */
  for (size_t i = 0; i < bytes; i += 4) pixels[i + 3] = input.pixels[i + 3];
  expectStatus(
      tamsel_filter_apply_image(filter, kWidth, kHeight, pixels, kWidth * 4, pixels, kWidth * 4, TAMSEL_PREMULTIPLIED),
      TAMSEL_DONE, "apply premultiplied");
  for (size_t i = 0; i < bytes; i += 4) {
    const unsigned alpha = pixels[i + 3];
    for (int c = 0; c < 3; ++c) {
      /* The reverse, also rounded to the nearest: 47 at alpha 60 gives (23970 + 60) / 120 = 200.
         Alpha 0 gives 0, which avoids dividing by zero. */
      const unsigned straight = alpha ? (2u * pixels[i + c] * 255 + alpha) / (2 * alpha) : 0;
      /* A colour larger than its alpha would come out above 255 and wrap in the cast, so it is
         capped first. */
      pixels[i + c] = (uint8_t)(straight > 255 ? 255 : straight);
    }
  }
  if (!sameImage(&expected, pixels)) fail("premultiplied pixels did not give the command's result");

  /* Files: the very bytes of the command's output. */
  char* fileOut = pathIn("file.png");
  expectStatus(tamsel_filter_apply_file(filter, TAMSEL_PATH_IMAGE, 1.0, in, fileOut, NULL), TAMSEL_DONE, "apply_file");
  size_t ours = 0, theirs = 0;
  char* ourBytes = readWhole(fileOut, &ours);
  /* set.png is still the command's output with the four settings. Whole files are compared, so the
     PNG encoding has to agree as well as the pixels. */
  char* theirBytes = readWhole(out, &theirs);
  if (!ourBytes || !theirBytes || ours != theirs || memcmp(ourBytes, theirBytes, ours) != 0)
    fail("apply_file did not write the command's file");
  expectStatus(tamsel_filter_reset(filter), TAMSEL_DONE, "reset");
  expectStatus(tamsel_filter_apply_file(filter, TAMSEL_PATH_IMAGE, 1.0, in, fileOut, NULL), TAMSEL_DONE, "apply_file");
  Image reset = readPng(fileOut);
  /* The handle had all four settings changed, so matching the command's plain run of shadow shows
     that reset cleared them. */
  if (!sameImage(&caseNamed("shadow")->image, reset.pixels)) fail("reset did not bring back the defaults");

  free(ourBytes);
  free(theirBytes);
  free(reset.pixels);
  free(fileOut);
  free(pixels);
  free(expected.pixels);
  tamsel_filter_free(filter);
  free(in);
  free(out);
}

/* Each failure: the command's status, and its line as the message. */
static void checkFailures(void) {
  char* in = pathIn("in.png");
  char* out = pathIn("failed.png");
  char* missing = pathIn("missing.png");
  char* nowhere = pathIn("nowhere");
  tamsel_filter* filter = NULL;

  CommandRun run = runCommand("apply", "blur", in, out, "--bundle", bundleFolder, (char*)NULL);
  expectStatus(tamsel_filter_new(bundle, "blur", &filter), TAMSEL_USAGE_ERROR, "unknown filter");
  /* `filter` began as NULL, so any other value here was set by the failed call. */
  if (filter) fail("a handle for an unknown filter");
  /* Each kind of failure pairs a status with the command's exit status: 2 for usage errors, 3 for
     the library's exception, 1 for files and 4 for the bundle. */
  expectCommandMessage(&run, 2, "unknown filter");
  freeRun(&run);

  expectStatus(tamsel_filter_new(bundle, "shadow", &filter), TAMSEL_DONE, "new shadow");
  run = runCommand("apply", "shadow", in, out, "inputNothing=1", "--bundle", bundleFolder, (char*)NULL);
  expectStatus(tamsel_filter_set_number(filter, "inputNothing", 1), TAMSEL_USAGE_ERROR, "unknown key");
  expectCommandMessage(&run, 2, "unknown key");
  freeRun(&run);

  run = runCommand("apply", "shadow", in, out, "inputColor=reddish", "--bundle", bundleFolder, (char*)NULL);
  expectStatus(tamsel_filter_set_text(filter, "inputColor", "reddish"), TAMSEL_USAGE_ERROR, "text of the wrong kind");
  expectCommandMessage(&run, 2, "text of the wrong kind");
  freeRun(&run);
  expectStatus(tamsel_filter_set_boolean(filter, "inputBlur", 1), TAMSEL_USAGE_ERROR, "a boolean for a number");
  /* The command takes its settings as text, so a setter of the wrong type has no run to compare
     with, and the message is spelled out here. */
  if (strcmp(tamsel_last_error(), "inputBlur expects a number, not a boolean") != 0)
    fail("a boolean for a number: %s", tamsel_last_error());
  expectStatus(tamsel_filter_set_number(filter, "inputColor", 1), TAMSEL_USAGE_ERROR, "a number for a colour");
  expectStatus(tamsel_filter_set_color(filter, "inputHideOriginal", 1, 1, 1, 1), TAMSEL_USAGE_ERROR,
               "a colour for a boolean");

  run = runCommand("apply", "shadow", in, out, "inputBlur=1e6", "--bundle", bundleFolder, (char*)NULL);
  /* The setter accepts the value; the failure comes only when the filter is applied. The command
     does both in one run and exits with 3. */
  expectStatus(tamsel_filter_set_number(filter, "inputBlur", 1e6), TAMSEL_DONE, "a huge blur");
  uint8_t* pixels = allocate((size_t)kWidth * kHeight * 4);
  expectStatus(tamsel_filter_apply_image(filter, kWidth, kHeight, input.pixels, kWidth * 4, pixels, kWidth * 4, 0),
               TAMSEL_LIBRARY_EXCEPTION, "the named exception");
  expectCommandMessage(&run, 3, "the named exception");
  freeRun(&run);
  /* Drops the huge blur, which would otherwise also make the last apply on this handle fail. */
  expectStatus(tamsel_filter_reset(filter), TAMSEL_DONE, "reset");

  run = runCommand("apply", "shadow", missing, out, "--bundle", bundleFolder, (char*)NULL);
  expectStatus(tamsel_filter_apply_file(filter, TAMSEL_PATH_IMAGE, 1.0, missing, out, NULL), TAMSEL_FILE_ERROR,
               "a missing file");
  expectCommandMessage(&run, 1, "a missing file");
  freeRun(&run);

  expectStatus(tamsel_filter_apply_bitmap(filter, kWidth, kHeight, input.pixels, kWidth * 4, pixels, kWidth * 4, NULL,
                                          0, 0.0, 0),
               TAMSEL_USAGE_ERROR, "a resolution of 0");
  /* 90 bytes per row, where 45 RGBA pixels need 180. */
  expectStatus(tamsel_filter_apply_image(filter, kWidth, kHeight, input.pixels, kWidth * 2, pixels, kWidth * 4, 0),
               TAMSEL_USAGE_ERROR, "a stride too small");
  expectStatus(tamsel_filter_apply_image(NULL, kWidth, kHeight, input.pixels, kWidth * 4, pixels, kWidth * 4, 0),
               TAMSEL_USAGE_ERROR, "no filter");
  /* Shows that the handle still works after the refused calls. The message must be read right
     after this success, which has to leave it empty. */
  expectStatus(tamsel_filter_apply_image(filter, kWidth, kHeight, input.pixels, kWidth * 4, pixels, kWidth * 4, 0),
               TAMSEL_DONE, "after the failures");
  if (strcmp(tamsel_last_error(), "") != 0) fail("a message after success: %s", tamsel_last_error());
  tamsel_filter_free(filter);

  tamsel_bundle* none = NULL;
  run = runCommand("list", "--bundle", nowhere, (char*)NULL);
  expectStatus(tamsel_bundle_open(nowhere, &none), TAMSEL_BUNDLE_ERROR, "no bundle there");
  if (none) fail("a handle for a missing bundle");
  expectCommandMessage(&run, 4, "no bundle there");
  freeRun(&run);

  free(pixels);
  free(in);
  free(out);
  free(missing);
  free(nowhere);
}

/* The reach: the room that the command's --extend auto leaves. */
static void checkReach(void) {
  /* Each row holds a filter's alias and two settings as key=value. The command gets them whole;
     the loop over k splits them for set_text, so each one needs an equals sign. */
  static const char* const settings[][3] = {
      {"shadow", "inputBlur=8", "inputAngle=300deg"},
      {"reflection", "inputHeight=20", "inputSpacing=3"},
      {"glass", "inputCurve=0.2", "inputHorizon=0.4"},
  };
  char* in = pathIn("in.png");
  char* out = pathIn("extended.png");
  for (size_t i = 0; i < sizeof settings / sizeof settings[0]; ++i) {
    CommandRun run = runCommand("apply", settings[i][0], in, out, settings[i][1], settings[i][2], "--extend", "auto",
                                "--bundle", bundleFolder, (char*)NULL);
    if (run.status != 0) fail("tamsel apply %s --extend auto: %s", settings[i][0], run.err);
    freeRun(&run);
    Image extended = readPng(out);
    tamsel_filter* filter = NULL;
    /* Impossible as a reach, so a side that the call did not fill in shows up in the sizes below. */
    double left = -1, right = -1, top = -1, bottom = -1;
    expectStatus(tamsel_filter_new(bundle, settings[i][0], &filter), TAMSEL_DONE, "new for the reach");
    for (int k = 1; k < 3; ++k) {
      char key[64];
      const char* value = strchr(settings[i][k], '=');
      /* For "inputBlur=8" the equals sign is at offset 9, so nine characters are copied as the key
         and value + 1 points at "8". */
      snprintf(key, sizeof key, "%.*s", (int)(value - settings[i][k]), settings[i][k]);
      expectStatus(tamsel_filter_set_text(filter, key, value + 1), TAMSEL_DONE, "set_text for the reach");
    }
    expectStatus(tamsel_filter_reach(filter, kHeight, &left, &right, &top, &bottom), TAMSEL_DONE, "reach");
    /* The sums are doubles compared exactly, so the reach must account for each added row and
       column: 10 on the left and 12 on the right of the 45 columns would need a width of 67. */
    if (extended.width != kWidth + left + right || extended.height != kHeight + top + bottom)
      fail("%s: a reach of %g, %g, %g, %g around %d x %d, but --extend auto wrote %u x %u", settings[i][0], left, right,
           top, bottom, kWidth, kHeight, (unsigned)extended.width, (unsigned)extended.height);
    /* Leaves out only the place for `right`; the call must refuse this instead of filling in the
       other three. */
    expectStatus(tamsel_filter_reach(filter, kHeight, &left, NULL, &top, &bottom), TAMSEL_USAGE_ERROR,
                 "reach without a place for it");
    tamsel_filter_free(filter);
    free(extended.pixels);
  }
  free(in);
  free(out);
}

int main(int argc, char** argv) {
  /* Exit status 2 also stands for running out of memory; failed checks and a bundle that does not
     open give 1. */
  if (argc != 4) {
    fprintf(stderr, "usage: capi_from_c TAMSEL_COMMAND BUNDLE_FOLDER WORK_FOLDER\n");
    return 2;
  }
  command = argv[1];
  bundleFolder = argv[2];
  workFolder = argv[3];
  /* The result is not looked at, since mkdir also fails when the folder is already there from an
     earlier run. */
  mkdir(workFolder, 0755);
  input = makeInput();

  /* Each check needs the bundle, so the run ends here instead of being counted through fail. */
  if (tamsel_bundle_open(bundleFolder, &bundle) != TAMSEL_DONE) {
    fprintf(stderr, "FAILED: cannot open the bundle: %s\n", tamsel_last_error());
    return 1;
  }
  checkCatalogue();
  runCommandOnEveryFilter();
  checkThreads();
  checkThreadCount();
  checkSettingsAndFlags();
  checkFailures();
  checkReach();

  /* Filters outlive the handle of the bundle that made them. */
  tamsel_filter* survivor = NULL;
  expectStatus(tamsel_filter_new(bundle, "glass", &survivor), TAMSEL_DONE, "new glass");
  tamsel_bundle_close(bundle);
  uint8_t* pixels = allocate((size_t)kWidth * kHeight * 4);
  /* Only the status is checked here, not the pixels: the point is that the filter still runs once
     the bundle's handle is closed. */
  expectStatus(tamsel_filter_apply_image(survivor, kWidth, kHeight, input.pixels, kWidth * 4, pixels, kWidth * 4, 0),
               TAMSEL_DONE, "a filter after its bundle's handle closed");
  tamsel_filter_free(survivor);
  free(pixels);

  /* Entries whose pictures could not be read hold NULL, which free ignores. */
  for (int i = 0; i < caseCount; ++i) {
    free(cases[i].image.pixels);
    free(cases[i].bitmap.pixels);
    free(cases[i].bitmapSnapshot.pixels);
  }
  free(input.pixels);
  if (failures) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  printf("every filter on both paths from %d threads gave the command's bytes\n", kThreads);
  return 0;
}
