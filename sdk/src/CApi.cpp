// The C API: handles over the SDK's session and filters, every failure
// turned into the command's status and message at the boundary.
#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <new>

#include "tamsel/sdk/Catalog.h"
#include "tamsel/sdk/Parameters.h"
#include "tamsel/sdk/PendingFile.h"
#include "tamsel/sdk/Reach.h"
#include "tamsel/sdk/Render.h"
#include "tamsel/sdk/RenderFile.h"
#include "tamsel/sdk/Session.h"
#include "tamsel/tamsel.h"

namespace fs = std::filesystem;
using namespace tamsel::sdk;

// Filters take their own share of the session, so deleting this handle drops just one share. The
// JSON is built once at opening and not changed afterwards, which lets threads read it together
// and keeps handed-out pointers valid until the handle is closed.
struct tamsel_bundle {
  std::shared_ptr<const Session> session;
  std::string filtersJson;
};

struct tamsel_filter {
  // First, so that it goes last: the bundle stays loaded while the filter
  // object that it made lives.
  std::shared_ptr<const Session> session;
  // Borrowed from the session, whose share above keeps it valid.
  const FilterEntry* entry = nullptr;
  tamsel::Ref<CIFilter> filter;
  // Fetched once when the filter is made; the setters look up a key's kind here.
  tamsel::Ref<tamsel::Dictionary> attributes;
  // Empty until the first request for the description, then kept, so that the pointer given to the
  // caller stays good.
  std::string describeJson;
};

namespace {

// The message of this thread's last call; `current` falls back to a fixed
// text when the message itself cannot be stored.
thread_local std::string lastMessage;
// Points either into lastMessage or at a string literal, so it can be returned at any time without
// a null check.
thread_local const char* currentMessage = "";

// Copying the text may itself run out of memory, and an exception leaving a noexcept function
// would end the program. The pointer is taken again after each assignment because the string may
// have moved its buffer.
void setMessage(const char* text) noexcept {
  try {
    lastMessage = text;
    currentMessage = lastMessage.c_str();
  } catch (...) {
    currentMessage = "not enough memory";
  }
}

Failure usage(const std::string& message) { return Failure(ExitStatus::Usage, message); }

// Runs `work`, turning whatever it throws into a status and this thread's
// message, as the command's main turns them into its exit status and line.
template <class Work>
tamsel_status guarded(Work&& work) noexcept {
  try {
    work();
    // Success also replaces the message, so an old failure's text does not outlast a later call
    // that worked.
    setMessage("");
    return TAMSEL_DONE;
  } catch (const Failure& failure) {
    setMessage(failure.what());
    // The cast depends on ExitStatus and tamsel_status using the same numbers; a change to one
    // must be made in the other.
    return static_cast<tamsel_status>(failure.status());
  } catch (const NSException& exception) {
    // Joining name and reason allocates and may throw inside this handler; the fallback then uses
    // the exception's own text.
    try {
      setMessage((exception.name() + ": " + exception.reason()).c_str());
    } catch (...) {
      setMessage(exception.what());
    }
    return TAMSEL_LIBRARY_EXCEPTION;
  } catch (const std::bad_alloc&) {
    setMessage("not enough memory");
    return TAMSEL_FILE_ERROR;
  } catch (const std::exception& exception) {
    setMessage(exception.what());
    return TAMSEL_FILE_ERROR;
  } catch (...) {
    // The last resort for types outside the standard hierarchy: nothing thrown may cross into a C
    // caller.
    setMessage("an unknown error");
    return TAMSEL_FILE_ERROR;
  }
}

// Turns a null handle into a usage failure before it is dereferenced, so it must be called inside
// guarded. Handle is deduced with its const, so one template serves both const and mutable
// handles.
template <class Handle>
Handle& handle(Handle* pointer, const char* what) {
  if (!pointer) throw usage(std::string("no ") + what + " (a null handle)");
  return *pointer;
}

// The same check for C strings; building a std::string or path from null would be undefined.
const char* text(const char* pointer, const char* what) {
  if (!pointer) throw usage(std::string("no ") + what + " (a null pointer)");
  return pointer;
}

// The folder that libtamsel was loaded from.
fs::path libraryFolder() {
  // Asks the dynamic loader which file holds the address of tamsel_version, a function of this
  // library, rather than which program is running.
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&tamsel_version), &info) == 0 || !info.dli_fname) return {};
  std::error_code error;
  // Resolving symbolic links matters because the library is often reached through a link, and the
  // bundle lies relative to the real file. An empty result makes bundlesBesideLibrary offer no
  // candidates.
  const auto library = fs::canonical(info.dli_fname, error);
  return error ? fs::path() : library.parent_path();
}

// The bundles of the tree that libtamsel lies in: its install prefix's, and
// the build tree's.
std::vector<fs::path> bundlesBesideLibrary() {
  const auto folder = libraryFolder();
  if (folder.empty()) return {};
  fs::path prefix = folder;
  // Climbs one level for each component of the library folder, whatever their names: "lib" climbs
  // one, while "lib/x86_64-linux-gnu" would climb two.
  for ([[maybe_unused]] const auto& component : fs::path(TAMSEL_INSTALL_LIBDIR)) prefix = prefix.parent_path();
  return {prefix / TAMSEL_INSTALL_BUNDLE_DIR, folder / TAMSEL_BUILD_BUNDLE_FROM_LIBRARY};
}

// Decides how much of the search to settle here. A folder from the caller, or one found beside the
// library, is passed on as if it had been named; empty options leave the choice to the session's
// own search.
SessionOptions sessionOptions(const char* folder) {
  if (folder) return {std::string(folder), std::nullopt};
  // Must come before the loop, or a bundle beside the library would win over the variable. The
  // empty options let the ordinary search read the variable itself.
  if (const char* environment = std::getenv("TAMSEL_BUNDLE"); environment && *environment) return {};
  for (const auto& candidate : bundlesBesideLibrary()) {
    std::error_code ignored;
    if (fs::is_regular_file(candidate / kTamselBundleDescriptionFile, ignored)) return {candidate.string(), {}};
  }
  return {};  // the command's search: beside the program, then the install prefix
}

// Pixels in the caller's memory, premultiplied as they are copied when they
// are straight.
class BufferPixels final : public PixelSource {
public:
  // Borrows the caller's memory without copying or checking it; checkImage must have passed first,
  // and the memory must outlive this object, which the apply calls keep on their own stack.
  BufferPixels(std::uint32_t width, std::uint32_t height, const std::uint8_t* data, std::size_t stride,
               bool premultiplied)
      : width_(width), height_(height), data_(data), stride_(stride), premultiplied_(premultiplied) {}
  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  std::string name() const override { return "the image"; }
  // The two strides are independent, so padding after either image's pixels is neither read nor
  // written.
  void writeInto(std::uint8_t* pixels, std::size_t rowBytes) override {
    // Widened before multiplying: in 32 bits a width of 1073741824 times 4 would wrap to 0.
    const std::size_t bytes = std::size_t{width_} * 4;
    for (std::uint32_t y = 0; y < height_; ++y) {
      const std::uint8_t* in = data_ + stride_ * y;
      std::uint8_t* out = pixels + rowBytes * y;
      if (premultiplied_) {
        std::memcpy(out, in, bytes);
        continue;
      }
      for (std::size_t i = 0; i < bytes; i += 4) {
        const std::uint8_t alpha = in[i + 3];
        // What premultiply gives for opaque pixels, without the arithmetic.
        if (alpha == 255) {
          std::memcpy(out + i, in + i, 4);
          continue;
        }
        // Alpha itself is copied unscaled. By the header's formula, 200 at alpha 128 becomes
        // round(200 * 128 / 255) = 100.
        for (int c = 0; c < 3; ++c) out[i + c] = premultiply(in[i + c], alpha);
        out[i + 3] = alpha;
      }
    }
  }

private:
  std::uint32_t width_, height_;
  const std::uint8_t* data_;
  std::size_t stride_;
  bool premultiplied_;
};

// A width of 100 needs a stride of at least 400, so 399 is refused. The buffer's real length
// cannot be seen from here: the caller must supply stride * (height - 1) + width * 4 bytes.
void checkBuffer(const void* pixels, std::size_t stride, std::uint32_t width, const char* what) {
  if (!pixels) throw usage(std::string("no ") + what + " buffer (a null pointer)");
  if (stride < std::size_t{width} * 4)
    throw usage(std::string("the ") + what + " stride of " + std::to_string(stride) + " bytes is below " +
                std::to_string(std::size_t{width} * 4) + ", the width's 4 bytes a pixel");
}

void checkImage(std::uint32_t width, std::uint32_t height, const std::uint8_t* input, std::size_t inputStride,
                std::uint8_t* output, std::size_t outputStride) {
  // Checked first because a width of 0 would let a stride of 0 pass the buffer checks.
  if (width == 0 || height == 0)
    throw usage("an image of " + std::to_string(width) + " × " + std::to_string(height) + " pixels holds none");
  checkBuffer(input, inputStride, width, "input");
  checkBuffer(output, outputStride, width, "output");
}

void checkResolution(double resolution) {
  // The finite test is needed beside the comparison, since NaN <= 0 is false and infinity is above
  // 0.
  if (!std::isfinite(resolution) || resolution <= 0)
    throw usage("the resolution must be a finite number above 0, not " + std::to_string(resolution));
}

// A rendering's premultiplied pixels into the caller's buffer, straight
// unless asked otherwise, as the PNG writer converts them.
void writeOut(const RgbaRows& image, std::uint32_t width, std::uint32_t height, std::uint8_t* out, std::size_t stride,
              bool premultiplied) {
  // The caller's buffer was sized for the input, so a result of other dimensions is refused before
  // a single byte is written.
  if (image.width != width || image.height != height)
    throw Failure(ExitStatus::InputOutput, "the result is " + std::to_string(image.width) + " × " +
                                               std::to_string(image.height) + " pixels, not the input's " +
                                               std::to_string(width) + " × " + std::to_string(height));
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* in = image.row(y);
    std::uint8_t* row = out + stride * y;
    if (premultiplied) {
      std::memcpy(row, in, image.rowBytes());
      continue;
    }
    for (std::size_t i = 0; i < image.rowBytes(); i += 4) {
      const std::uint8_t alpha = in[i + 3];
      // What unpremultiply gives for opaque pixels, without dividing.
      if (alpha == 255) {
        std::memcpy(row + i, in + i, 4);
        continue;
      }
      // Rounding makes the round trip inexact for translucent pixels: the 100 that came from 200
      // at alpha 128 goes back as round(100 * 255 / 128) = 199. Callers who chain filters can
      // avoid this loss with TAMSEL_PREMULTIPLIED.
      for (int c = 0; c < 3; ++c) row[i + c] = unpremultiply(in[i + c], alpha);
      row[i + 3] = alpha;
    }
  }
}

// The shared body of the typed setters. `accepts` tells which kinds the value may serve, and
// `given` is the phrase for it in the error message. It is a plain function pointer, so the
// lambdas passed in must capture nothing.
template <class Value>
void setParameter(tamsel_filter* filter, const char* key, bool (*accepts)(ValueKind), const char* given,
                  Value&& value) {
  auto& f = handle(filter, "filter");
  const std::string name = text(key, "key");
  const auto kind = parameterKind(*f.attributes, *f.entry, name);
  // Tested before setValue, so a refused value leaves the parameter as it was.
  if (!accepts(kind)) throw wrongKind(name, kind, given);
  f.filter->setValue(std::forward<Value>(value), name);
}

}  // namespace

extern "C" {

// Stays outside guarded, which would clear the very message being asked for.
const char* tamsel_last_error(void) { return currentMessage; }

const char* tamsel_version(void) { return TAMSEL_VERSION; }

size_t tamsel_get_threads(void) { return TamselGetThreadCount(); }

// Zero passes the check and goes through as the request for the default. An excessive number
// throws before the setter is reached, which is what leaves the count unchanged.
tamsel_status tamsel_set_threads(size_t threads) {
  return guarded([&] {
    if (threads > kTamselMaxThreadCount)
      throw usage("the number of threads must be 0 (the default) or from 1 to " +
                  std::to_string(kTamselMaxThreadCount) + ", not " + std::to_string(threads));
    TamselSetThreadCount(threads);
  });
}

tamsel_status tamsel_bundle_open(const char* folder, tamsel_bundle** bundle) {
  // Cleared before anything can fail, so that the caller sees null after every failure; the null
  // test for the place itself waits until guarded can report it.
  if (bundle) *bundle = nullptr;
  return guarded([&] {
    if (!bundle) throw usage("no place for the bundle's handle (a null pointer)");
    // Held by a unique_ptr until the last step, so a failure in the session or the JSON frees the
    // half-made handle; ownership passes to the caller only at release.
    auto opened = std::make_unique<tamsel_bundle>();
    opened->session = std::make_shared<const Session>(sessionOptions(folder));
    opened->filtersJson = filtersJson(*opened->session);
    *bundle = opened.release();
  });
}

// Deleting null does nothing. The session itself goes when the last filter sharing it has been
// freed.
void tamsel_bundle_close(tamsel_bundle* bundle) { delete bundle; }

// Hands out a pointer into the handle's own string: the caller must not free it, nor use it after
// closing the bundle.
tamsel_status tamsel_bundle_filters_json(const tamsel_bundle* bundle, const char** json) {
  if (json) *json = nullptr;
  return guarded([&] {
    const auto& b = handle(bundle, "bundle");
    if (!json) throw usage("no place for the JSON (a null pointer)");
    *json = b.filtersJson.c_str();
  });
}

// Follows the same pattern as opening a bundle: clear the place, build under a unique_ptr, release
// last.
tamsel_status tamsel_filter_new(const tamsel_bundle* bundle, const char* name, tamsel_filter** filter) {
  if (filter) *filter = nullptr;
  return guarded([&] {
    const auto& b = handle(bundle, "bundle");
    if (!filter) throw usage("no place for the filter's handle (a null pointer)");
    auto made = std::make_unique<tamsel_filter>();
    // Taken before the entry and the filter, both of which depend on the session staying alive. If
    // a later step throws, members are destroyed in reverse, so the filter object goes before this
    // share.
    made->session = b.session;
    made->entry = &b.session->filterNamed(text(name, "filter name"));
    made->filter = b.session->bundle().makeFilter(*made->entry);
    // Done here so that parameters the caller does not set have their default values at the first
    // apply.
    made->filter->setDefaults();
    made->attributes = made->filter->customAttributes();
    *filter = made.release();
  });
}

void tamsel_filter_free(tamsel_filter* filter) { delete filter; }

// Returns no status and so leaves the thread's message alone; a null filter gives an empty string.
const char* tamsel_filter_class_name(const tamsel_filter* filter) {
  return filter ? filter->entry->className.c_str() : "";
}

tamsel_status tamsel_filter_describe_json(tamsel_filter* filter, const char** json) {
  if (json) *json = nullptr;
  return guarded([&] {
    auto& f = handle(filter, "filter");
    if (!json) throw usage("no place for the JSON (a null pointer)");
    // Built from the session and the entry, not from the filter's current values, so setting
    // parameters does not make the kept text stale.
    if (f.describeJson.empty()) f.describeJson = describeJson(*f.session, *f.entry);
    *json = f.describeJson.c_str();
  });
}

tamsel_status tamsel_filter_reset(tamsel_filter* filter) {
  // Acts on the filter object alone; the attributes and any description already handed out stay as
  // they are.
  return guarded([&] { handle(filter, "filter").filter->setDefaults(); });
}

tamsel_status tamsel_filter_set_number(tamsel_filter* filter, const char* key, double value) {
  return guarded([&] {
    setParameter(
        filter, key, [](ValueKind kind) { return kind == ValueKind::Number || kind == ValueKind::Angle; }, "a number",
        tamsel::Value::number(value));
  });
}

tamsel_status tamsel_filter_set_boolean(tamsel_filter* filter, const char* key, int value) {
  return guarded([&] {
    setParameter(
        filter, key, [](ValueKind kind) { return kind == ValueKind::Boolean; }, "a boolean",
        tamsel::Value::boolean(value != 0));
  });
}

tamsel_status tamsel_filter_set_color(tamsel_filter* filter, const char* key, double red, double green, double blue,
                                      double alpha) {
  return guarded([&] {
    setParameter(
        filter, key, [](ValueKind kind) { return kind == ValueKind::Color; }, "a colour",
        tamsel::Value(CIColor::colorWithRed(red, green, blue, alpha)));
  });
}

// Here the key's kind decides how the text is read, whereas the typed setters check a ready value
// against it. "270deg" thus works for an angle key but not for a number key. Reading finishes
// before setValue runs, so bad text changes nothing.
tamsel_status tamsel_filter_set_text(tamsel_filter* filter, const char* key, const char* value) {
  return guarded([&] {
    auto& f = handle(filter, "filter");
    const std::string name = text(key, "key");
    f.filter->setValue(parameterValue(*f.attributes, *f.entry, name, text(value, "value")), name);
  });
}

tamsel_status tamsel_filter_reach(tamsel_filter* filter, uint32_t height, double* left, double* right, double* top,
                                  double* bottom) {
  return guarded([&] {
    auto& f = handle(filter, "filter");
    if (!left || !right || !top || !bottom) throw usage("no place for the reach (a null pointer)");
    // Computed in full before the four places are written, so a failure leaves the caller's
    // variables untouched.
    const auto reach = reachOf(f.entry->className, *f.filter, height, 1.0);
    *left = reach.left;
    *right = reach.right;
    *top = reach.top;
    *bottom = reach.bottom;
  });
}

tamsel_status tamsel_filter_apply_image(tamsel_filter* filter, uint32_t width, uint32_t height, const uint8_t* input,
                                        size_t input_stride, uint8_t* output, size_t output_stride, unsigned flags) {
  return guarded([&] {
    auto& f = handle(filter, "filter");
    checkImage(width, height, input, input_stride, output, output_stride);
    const bool premultiplied = (flags & TAMSEL_PREMULTIPLIED) != 0;
    BufferPixels pixels(width, height, input, input_stride, premultiplied);
    // Rendering is finished before writeOut touches the output, which is why the caller may pass
    // the same buffer as input and output.
    const auto rendering = render(f.session->bundle(), *f.filter, pixels, ResultPath::Image, 1.0);
    writeOut(rendering.result.rows(), width, height, output, output_stride, premultiplied);
  });
}

tamsel_status tamsel_filter_apply_bitmap(tamsel_filter* filter, uint32_t width, uint32_t height, const uint8_t* input,
                                         size_t input_stride, uint8_t* output, size_t output_stride, uint8_t* snapshot,
                                         size_t snapshot_stride, double resolution, unsigned flags) {
  return guarded([&] {
    auto& f = handle(filter, "filter");
    checkImage(width, height, input, input_stride, output, output_stride);
    // The snapshot's stride is looked at only when a buffer is given; without one its value does
    // not matter.
    if (snapshot) checkBuffer(snapshot, snapshot_stride, width, "snapshot");
    checkResolution(resolution);
    const bool premultiplied = (flags & TAMSEL_PREMULTIPLIED) != 0;
    BufferPixels pixels(width, height, input, input_stride, premultiplied);
    const auto rendering = render(f.session->bundle(), *f.filter, pixels, ResultPath::Bitmap, resolution);
    writeOut(rendering.result.rows(), width, height, output, output_stride, premultiplied);
    // Taken from the rendering's own rows and not from the caller's input, which the line above
    // may already have overwritten.
    if (snapshot) writeOut(rendering.snapshot.rows(), width, height, snapshot, snapshot_stride, premultiplied);
  });
}

tamsel_status tamsel_filter_apply_file(tamsel_filter* filter, tamsel_path path, double resolution, const char* input,
                                       const char* output, const char* snapshot) {
  return guarded([&] {
    auto& f = handle(filter, "filter");
    const fs::path inputFile = text(input, "input file");
    const fs::path outputFile = text(output, "output file");
    // A C caller can pass any integer as an enum, so other values are turned away here; the choice
    // below would otherwise treat them as the image path.
    if (path != TAMSEL_PATH_IMAGE && path != TAMSEL_PATH_BITMAP)
      throw usage("the path must be TAMSEL_PATH_IMAGE or TAMSEL_PATH_BITMAP, not " + std::to_string(path));
    const auto resultPath = path == TAMSEL_PATH_BITMAP ? ResultPath::Bitmap : ResultPath::Image;
    // The image path skips this check and passes 1.0 further down, so a resolution of 0 is
    // acceptable there.
    if (resultPath == ResultPath::Bitmap) checkResolution(resolution);
    std::optional<fs::path> snapshotFile;
    if (snapshot) {
      if (resultPath == ResultPath::Image) throw usage("a snapshot applies to the bitmap path only");
      // Both results are renamed into place when complete, so with one shared name the later would
      // replace the earlier. The test comes before rendering, while no file has been written.
      if (nameOneFile(snapshot, outputFile))
        throw usage("the snapshot '" + std::string(snapshot) + "' names the output file '" + outputFile.string() + "'");
      snapshotFile = snapshot;
    }
    renderFile(f.session->bundle(), *f.filter, inputFile, outputFile, snapshotFile, resultPath,
               resultPath == ResultPath::Bitmap ? resolution : 1.0);
  });
}

}  // extern "C"
