// `tamsel apply`: a chain of filters, each set up from its defaults, a
// preset and the command line's key=value settings, applied to one file (or
// standard input) or to a batch.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "Commands.h"
#include "MemoryStream.h"
#include "tamsel/sdk/ImageFiles.h"
#include "tamsel/sdk/PendingFile.h"
#include "tamsel/sdk/Preset.h"
#include "tamsel/sdk/Reach.h"
#include "tamsel/sdk/Render.h"
#include "tamsel/sdk/Suggest.h"
#include "tamsel/sdk/ValueSyntax.h"

namespace tamsel::host {

namespace fs = std::filesystem;

namespace {

// The name that stands for standard input or output.
constexpr std::string_view kStandardStream = "-";

bool isStandardStream(const fs::path& file) { return file == kStandardStream; }

enum class ExtendMode { None, Auto, Pixels };

struct Request {
  ResultPath path = ResultPath::Image;
  double resolution = 1.0;
  std::vector<fs::path> files;
  std::vector<std::pair<std::string, std::string>> settings;  // key, value text
  std::optional<std::size_t> memoryLimit;                     // bytes
  std::optional<std::size_t> threads;
  ExtendMode extend = ExtendMode::None;
  std::uint32_t extendPixels = 0;
  std::optional<ImageFormat> format;
  std::optional<int> quality;
  std::array<double, 3> background{1, 1, 1};
  std::optional<PngCompression> compression;
  bool timings = false;
};

Failure usage(const std::string& message) { return Failure(ExitStatus::Usage, message); }

void warn(const std::string& message) { std::cerr << "tamsel: warning: " << message << std::endl; }

// The format that `output` is written in.
ImageFormat outputFormat(const Request& request, const fs::path& output) {
  if (request.format) return *request.format;
  if (isStandardStream(output)) return ImageFormat::Png;
  return imageFormatOfPath(output).value_or(ImageFormat::Png);
}

// Where a batch writes `input`'s result: under its name in `outDir`, with
// the extension of --format when the name's own says another format.
fs::path batchOutput(const Request& request, const fs::path& outDir, const fs::path& input) {
  fs::path name = input.filename();
  if (request.format && imageFormatOfPath(name) != request.format)
    name.replace_extension(imageFormatExtension(*request.format));
  return outDir / name;
}

std::optional<ExtendMode> extendModeOf(const std::string& text, std::uint32_t* pixels) {
  if (text == "none") return ExtendMode::None;
  if (text == "auto") return ExtendMode::Auto;
  if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const unsigned long value = std::stoul(text);
  if (value > kTamselMaxBitmapSide) return std::nullopt;
  *pixels = static_cast<std::uint32_t>(value);
  return ExtendMode::Pixels;
}

// Checks everything that needs no bundle: operands, options and how they
// combine.
Request readRequest(const ApplyOptions& options) {
  Request request;
  request.path = options.path == "bitmap" ? ResultPath::Bitmap : ResultPath::Image;
  const bool batch = options.outDir.has_value();
  // A preset may hold bitmap-path effects: its options are checked once it is read.
  const bool pathKnown = !options.preset || options.pathGiven;
  if (options.resolution) {
    if (pathKnown && request.path == ResultPath::Image) throw usage("--resolution applies to --path bitmap only");
    const auto resolution = parseNumber(*options.resolution);
    if (!resolution || !std::isfinite(*resolution) || *resolution <= 0)
      throw usage("--resolution expects a finite number above 0, not '" + *options.resolution + "'");
    request.resolution = *resolution;
  }
  if (options.snapshot && pathKnown && request.path == ResultPath::Image)
    throw usage("--snapshot applies to --path bitmap only");
  if (options.snapshot && batch) throw usage("--snapshot does not apply to a batch (--out-dir)");
  if (options.jobs && !batch) throw usage("-j applies to a batch (--out-dir) only");
  if (options.jobs && *options.jobs == 0) throw usage("-j expects at least 1 worker");
  if (options.memoryLimit) {
    std::size_t bytes = 0;
    if (!TamselParsePixelMemorySize(options.memoryLimit->c_str(), &bytes) || bytes == 0)
      throw usage("--memory-limit expects a size above 0 in bytes, or with K, M, G or T (such as 512M), not '" +
                  *options.memoryLimit + "'");
    request.memoryLimit = bytes;
  }
  if (options.threads) request.threads = threadCountOption(*options.threads);
  if (options.extend) {
    const auto mode = extendModeOf(*options.extend, &request.extendPixels);
    if (!mode)
      throw usage("--extend expects auto, none or a number of pixels from 0 to " +
                  std::to_string(kTamselMaxBitmapSide) + ", not '" + *options.extend + "'");
    request.extend = *mode;
  }
  if (options.format) {
    request.format = imageFormatNamed(*options.format);
    if (!request.format) throw usage("--format expects png, jpeg or webp, not '" + *options.format + "'");
  }
  if (options.quality) {
    const auto quality = parseNumber(*options.quality);
    if (!quality || *quality != std::floor(*quality) || *quality < 0 || *quality > 100)
      throw usage("--quality expects a whole number from 0 to 100, not '" + *options.quality + "'");
    request.quality = static_cast<int>(*quality);
  }
  if (options.compression) {
    request.compression = pngCompressionNamed(*options.compression);
    if (!request.compression)
      throw usage("--compression expects fast, default or small, not '" + *options.compression + "'");
  }
  request.timings = options.timings;
  if (options.background) {
    const auto color = parseValue(*options.background, ValueKind::Color);
    if (!color)
      throw usage("--background expects " + std::string(describeValueKind(ValueKind::Color)) + ", not '" +
                  *options.background + "'");
    if (const auto warning = colorRangeWarning(*options.background))
      warn("--background " + *options.background + ": " + *warning);
    const CIColor& background = *color->colorValue();
    request.background = {background.red(), background.green(), background.blue()};
  }

  const std::size_t firstLiteral = options.operands.size() - options.literalOperands;
  for (std::size_t i = 0; i < options.operands.size(); ++i) {
    const auto& operand = options.operands[i];
    const auto equals = operand.find('=');
    if (i < firstLiteral && equals != std::string::npos)
      request.settings.emplace_back(operand.substr(0, equals), operand.substr(equals + 1));
    else
      request.files.emplace_back(operand);
  }

  // --save-preset alone writes the preset and applies nothing.
  const bool saveOnly = options.savePreset && request.files.empty() && !batch;
  if (!batch && !saveOnly && request.files.size() != 2)
    throw usage("apply takes one input and one output file (or --out-dir DIR and inputs); got " +
                std::to_string(request.files.size()) + " file names");
  if (options.snapshot && !saveOnly) {
    const fs::path snapshot(*options.snapshot);
    if (isStandardStream(snapshot) && isStandardStream(request.files[1]))
      throw usage("--snapshot and the output cannot both be standard output ('-')");
    if (!isStandardStream(snapshot) && !isStandardStream(request.files[1]) && nameOneFile(snapshot, request.files[1]))
      throw usage("--snapshot '" + *options.snapshot + "' names the output file '" + request.files[1].string() + "'");
  }
  if (options.savePreset && isStandardStream(*options.savePreset))
    throw usage("--save-preset writes a file, not standard output ('-')");
  if (batch && request.files.empty()) throw usage("apply --out-dir needs at least one input file");
  if (batch) {
    std::map<fs::path, fs::path> byName;
    for (const auto& file : request.files) {
      if (isStandardStream(file)) throw usage("a batch (--out-dir) cannot read standard input ('-')");
      const auto output = batchOutput(request, *options.outDir, file);
      const auto [existing, added] = byName.emplace(output, file);
      if (!added)
        throw usage("'" + existing->second.string() + "' and '" + file.string() + "' would both write '" +
                    output.string() + "'");
    }
  }
  if (request.quality && !batch && !saveOnly && outputFormat(request, request.files[1]) == ImageFormat::Png)
    throw usage("--quality applies to JPEG and WebP output only");
  if (request.quality && batch && request.format == ImageFormat::Png)
    throw usage("--quality applies to JPEG and WebP output only");
  if (request.compression && !batch && !saveOnly && outputFormat(request, request.files[1]) != ImageFormat::Png)
    throw usage("--compression applies to PNG output only");
  if (request.compression && batch && request.format && request.format != ImageFormat::Png)
    throw usage("--compression applies to PNG output only");
  return request;
}

// The chain that the filter argument names, each effect on --path.
std::vector<Effect> chainOfArgument(const Session& session, const std::string& argument, ResultPath path) {
  std::vector<Effect> effects;
  std::size_t start = 0;
  while (true) {
    const auto plus = argument.find('+', start);
    const auto name = argument.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    Effect effect;
    effect.entry = &session.filterNamed(name);
    effect.path = path;
    effects.push_back(std::move(effect));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return effects;
}

std::string chainName(const std::vector<Effect>& effects) {
  std::string name;
  for (const auto& effect : effects) name += (name.empty() ? "" : "+") + effect.entry->alias;
  return name;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// The parameter keys that each effect's filter describes.
std::vector<std::vector<std::string>> parameterKeys(const Session& session, const std::vector<Effect>& effects) {
  std::vector<std::vector<std::string>> keys;
  for (const auto& effect : effects) {
    keys.emplace_back();
    const auto attributes = session.bundle().makeFilter(*effect.entry)->customAttributes();
    for (const auto& [key, description] : attributes->entries())
      if (description.dictionaryValue()) keys.back().push_back(key);
  }
  return keys;
}

// Adds the command line's settings to the effects they name: a key
// qualified by an alias or class name ("shadow.inputBlur") goes to that
// effect, an unqualified one to the one effect that has it.
void addSettings(const Session& session, const Request& request, std::vector<Effect>& effects) {
  const auto keys = parameterKeys(session, effects);
  const auto has = [&](std::size_t index, const std::string& key) {
    return std::find(keys[index].begin(), keys[index].end(), key) != keys[index].end();
  };
  for (const auto& [written, text] : request.settings) {
    std::string key = written;
    std::vector<std::size_t> targets;
    if (const auto dot = written.find('.'); dot != std::string::npos) {
      const auto qualifier = written.substr(0, dot);
      key = written.substr(dot + 1);
      for (std::size_t i = 0; i < effects.size(); ++i)
        if (sameIgnoringCase(qualifier, effects[i].entry->alias) ||
            sameIgnoringCase(qualifier, effects[i].entry->className))
          targets.push_back(i);
      if (targets.empty()) {
        std::vector<std::string> names;
        for (const auto& effect : effects) names.push_back(effect.entry->alias);
        throw usage("'" + qualifier + "' in '" + written + "' is no filter of the chain " + chainName(effects) +
                    didYouMean(qualifier, names));
      }
      if (targets.size() > 1)
        throw usage("'" + qualifier + "' in '" + written + "' names more than one filter of the chain " +
                    chainName(effects));
      if (!has(targets[0], key)) {
        const auto& entry = *effects[targets[0]].entry;
        throw usage(entry.className + " has no parameter '" + key + "' (see 'tamsel describe " + entry.alias + "')" +
                    didYouMean(key, keys[targets[0]]));
      }
    } else {
      for (std::size_t i = 0; i < effects.size(); ++i)
        if (has(i, key)) targets.push_back(i);
      if (targets.empty()) {
        std::vector<std::string> all;
        for (const auto& list : keys) all.insert(all.end(), list.begin(), list.end());
        if (effects.size() == 1)
          throw usage(effects[0].entry->className + " has no parameter '" + key + "' (see 'tamsel describe " +
                      effects[0].entry->alias + "')" + didYouMean(key, all));
        throw usage("no filter of the chain " + chainName(effects) + " has a parameter '" + key + "'" +
                    didYouMean(key, all));
      }
      if (targets.size() > 1) {
        std::string names, qualified;
        for (std::size_t i = 0; i < targets.size(); ++i) {
          const auto& alias = effects[targets[i]].entry->alias;
          const char* separator = i == 0 ? "" : i + 1 == targets.size() ? " and " : ", ";
          names += separator + alias;
          qualified += (i == 0 ? "" : i + 1 == targets.size() ? " or " : ", ") + alias + "." + key;
        }
        throw usage(key + " is a parameter of " + names + "; name the filter: " + qualified);
      }
    }
    Effect& effect = effects[targets[0]];
    const auto attributes = session.bundle().makeFilter(*effect.entry)->customAttributes();
    const auto kind = valueKindOf(*attributes->get(key).dictionaryValue());
    auto value = parseValue(text, kind);
    if (!value) throw usage(key + " expects " + std::string(describeValueKind(kind)) + ", not '" + text + "'");
    if (kind == ValueKind::Color)
      if (const auto warning = colorRangeWarning(text)) warn(written + "=" + text + ": " + *warning);
    effect.settings.emplace_back(key, std::move(*value));
  }
}

// The effects' filters, made and set up: one set serves one input at a time.
std::vector<Ref<CIFilter>> makeFilters(const Session& session, const std::vector<Effect>& effects) {
  std::vector<Ref<CIFilter>> filters;
  for (const auto& effect : effects) {
    auto filter = session.bundle().makeFilter(*effect.entry);
    filter->setDefaults();
    for (const auto& [key, value] : effect.settings) filter->setValue(value, key);
    filters.push_back(std::move(filter));
  }
  return filters;
}

using Clock = std::chrono::steady_clock;

// Where one input's time went, for --timings.
struct StageTimes {
  Clock::duration read{}, effect{}, write{};
};

// "read 61.2 ms, effect 19.8 ms, write 40.1 ms, peak 96 MiB": the peak is
// the whole process's resident memory so far.
std::string timingsLine(const StageTimes& times) {
  const auto ms = [](Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", std::chrono::duration<double, std::milli>(d).count());
    return std::string(text);
  };
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return "read " + ms(times.read) + ", effect " + ms(times.effect) + ", write " + ms(times.write) + ", peak " +
         std::to_string((usage.ru_maxrss + 1023) / 1024) + " MiB";
}

// A 64-bit FNV-1a hash of the rows of an image, eight bytes at a step, to
// tell whether an effect left its input as it was without keeping a copy of
// it.
class RowHash {
public:
  void add(const std::uint8_t* bytes, std::size_t size) {
    std::size_t i = 0;
    for (std::uint64_t word; i + 8 <= size; i += 8) {
      std::memcpy(&word, bytes + i, 8);
      value_ = (value_ ^ word) * 0x100000001b3ull;
    }
    for (; i < size; ++i) value_ = (value_ ^ bytes[i]) * 0x100000001b3ull;
  }
  std::uint64_t value() const { return value_; }

private:
  std::uint64_t value_ = 0xcbf29ce484222325ull;
};

// Row by row, as PaddedSource hashes what it writes.
std::uint64_t hashOf(const RgbaRows& image) {
  RowHash hash;
  for (std::uint32_t y = 0; y < image.height; ++y) hash.add(image.row(y), image.rowBytes());
  return hash.value();
}

// `input` with transparent margins around it, and the hash of what it wrote.
class PaddedSource final : public PixelSource {
public:
  PaddedSource(PixelSource& input, const Margins& margins)
      : input_(input),
        left_(static_cast<std::uint32_t>(margins.left)),
        right_(static_cast<std::uint32_t>(margins.right)),
        top_(static_cast<std::uint32_t>(margins.top)),
        bottom_(static_cast<std::uint32_t>(margins.bottom)) {}
  std::uint32_t width() const override { return input_.width() + left_ + right_; }
  std::uint32_t height() const override { return input_.height() + top_ + bottom_; }
  std::string name() const override { return input_.name(); }
  void writeInto(std::uint8_t* pixels, std::size_t rowBytes) override {
    const auto start = Clock::now();
    const std::size_t bytes = std::size_t{width()} * 4;
    for (std::uint32_t y = 0; y < height(); ++y) {
      std::uint8_t* row = pixels + rowBytes * y;
      if (y < top_ || y >= top_ + input_.height()) {
        std::memset(row, 0, bytes);
      } else {
        std::memset(row, 0, std::size_t{left_} * 4);
        std::memset(row + (std::size_t{left_} + input_.width()) * 4, 0, std::size_t{right_} * 4);
      }
    }
    input_.writeInto(pixels + rowBytes * top_ + std::size_t{left_} * 4, rowBytes);
    for (std::uint32_t y = 0; y < height(); ++y) hash_.add(pixels + rowBytes * y, bytes);
    readTime_ += Clock::now() - start;
  }
  std::uint64_t hash() const { return hash_.value(); }
  // The time spent in writeInto: reading the input's rows.
  Clock::duration readTime() const { return readTime_; }

private:
  PixelSource& input_;
  std::uint32_t left_, right_, top_, bottom_;
  RowHash hash_;
  Clock::duration readTime_{};
};

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The margins that --extend asks for around `input`, checked against the
// drawing service's limits and the pixel memory limit.
Margins marginsFor(const Request& request, const std::vector<Effect>& effects, std::vector<Ref<CIFilter>>& filters,
                   const PixelSource& input) {
  Margins margins;
  if (request.extend == ExtendMode::None) return margins;
  if (request.extend == ExtendMode::Pixels) {
    const double n = request.extendPixels;
    margins = {n, n, n, n};
  } else {
    for (std::size_t i = 0; i < effects.size(); ++i) {
      const double height = input.height() + margins.top + margins.bottom;
      const double resolution = effects[i].path == ResultPath::Bitmap ? request.resolution : 1.0;
      margins += reachOf(effects[i].entry->className, *filters[i], height, resolution);
    }
    if (!margins.finite())
      throw usage("--extend auto: the reach of " + chainName(effects) +
                  " is not finite with these parameters; give --extend N");
  }
  const double width = input.width() + margins.left + margins.right;
  const double height = input.height() + margins.top + margins.bottom;
  const double bytes = width * height * 4;
  const double limit = static_cast<double>(TamselGetPixelMemoryLimit());
  const auto size = std::to_string(static_cast<std::uint64_t>(std::min(width, 1e18))) + " × " +
                    std::to_string(static_cast<std::uint64_t>(std::min(height, 1e18)));
  if (width > kTamselMaxBitmapSide || height > kTamselMaxBitmapSide || bytes > kTamselMaxBitmapBytes)
    throw usage("--extend: " + input.name() + " extended to " + size + " pixels is too large for the drawing service");
  if (bytes > limit)
    throw usage("--extend: " + input.name() + " extended to " + size + " pixels needs " +
                std::to_string(static_cast<std::uint64_t>(std::ceil(bytes / kMiB))) +
                " MiB, beyond the pixel memory limit of " + std::to_string(TamselGetPixelMemoryLimit() / kMiB) +
                " MiB (see --memory-limit)");
  return margins;
}

std::unique_ptr<PixelSource> openInput(const fs::path& input) {
  if (isStandardStream(input)) return openImage(readInputStream(stdin, std::string(kStandardStream)), std::nullopt);
  return openImage(input);
}

// An output file, or standard output.
class Output {
public:
  explicit Output(const fs::path& target) : target_(target) {
    if (!isStandardStream(target)) file_.emplace(target);
  }
  std::FILE* stream() const { return file_ ? file_->stream() : stdout; }
  std::string name() const { return target_.string(); }
  PendingFile* pending() { return file_ ? &*file_ : nullptr; }

private:
  fs::path target_;
  std::optional<PendingFile> file_;
};

// Renders `source` through the chain, warning of an effect that lands
// wholly outside the image.
Rendering renderChain(const Bundle& bundle, std::vector<Ref<CIFilter>>& filters, const std::vector<Effect>& effects,
                      const Request& request, PixelSource& source, StageTimes* times = nullptr) {
  const auto start = Clock::now();
  const Margins margins = marginsFor(request, effects, filters, source);
  PaddedSource padded(source, margins);

  Rendering rendering;
  std::uint64_t inputHash = 0;
  for (std::size_t i = 0; i < effects.size(); ++i) {
    const double resolution = effects[i].path == ResultPath::Bitmap ? request.resolution : 1.0;
    if (i == 0) {
      rendering = render(bundle, *filters[0], padded, effects[0].path, resolution);
      inputHash = padded.hash();
    } else {
      const RenderedImage previous = std::move(rendering.result);
      inputHash = hashOf(previous.rows());
      ImagePixels pixels(previous.rows(), source.name());
      rendering = render(bundle, *filters[i], pixels, effects[i].path, resolution);
    }
    if (request.extend == ExtendMode::None && hashOf(rendering.result.rows()) == inputHash &&
        !reachOf(effects[i].entry->className, *filters[i], rendering.result.rows().height, resolution).empty())
      warn(source.name() + ": " + effects[i].entry->alias +
           " lands wholly outside the image, so nothing of it is in the output (--extend auto makes room for it)");
  }
  if (times) {
    times->read += padded.readTime();
    times->effect += Clock::now() - start - padded.readTime();
  }
  return rendering;
}

// Reads, renders and writes one input. The targets are checked and their
// temporary files made before the work; every output is complete before
// any replaces its target.
void applyToFile(const Bundle& bundle, std::vector<Ref<CIFilter>>& filters, const std::vector<Effect>& effects,
                 const Request& request, const fs::path& input, const fs::path& output,
                 const std::optional<fs::path>& snapshot) {
  Output result(output);
  std::optional<Output> snapshotFile;
  if (snapshot) snapshotFile.emplace(*snapshot);
  StageTimes times;
  auto start = Clock::now();
  const auto source = openInput(input);
  times.read = Clock::now() - start;
  const Rendering rendering = renderChain(bundle, filters, effects, request, *source, &times);

  EncodeOptions encoding{outputFormat(request, output), request.quality, request.background,
                         request.compression.value_or(PngCompression::Default)};
  start = Clock::now();
  writeImage(result.stream(), rendering.result.rows(), encoding, result.name());
  times.write = Clock::now() - start;
  const auto report = [&] {
    // One write, so that a batch's workers do not interleave their lines.
    if (request.timings)
      std::cerr << ("tamsel: timings: " + input.string() + ": " + timingsLine(times) + "\n") << std::flush;
  };
  if (!snapshotFile) {
    if (result.pending()) result.pending()->commit();
    report();
    return;
  }
  encoding.format = snapshot && imageFormatOfPath(*snapshot) ? *imageFormatOfPath(*snapshot) : encoding.format;
  writeImage(snapshotFile->stream(), rendering.snapshot.rows(), encoding, snapshotFile->name());
  // The snapshot first: should the output then fail, the snapshot is put
  // back, and should that fail too, the earlier output is still there.
  if (snapshotFile->pending() && result.pending())
    PendingFile::commitTogether({snapshotFile->pending(), result.pending()});
  else if (snapshotFile->pending())
    snapshotFile->pending()->commit();
  else if (result.pending())
    result.pending()->commit();
  report();
}

// Failures of one file of a batch, printed as they come; a progress line
// below them on a terminal.
class BatchReport {
public:
  explicit BatchReport(std::size_t total) : total_(total), terminal_(isatty(STDERR_FILENO)) {}

  void failed(const fs::path& input, const Failure& failure) {
    std::lock_guard lock(mutex_);
    clearProgress();
    std::cerr << "tamsel: " << input.string() << ": " << failure.what() << std::endl;
    showProgress();
  }
  void finished() {
    std::lock_guard lock(mutex_);
    ++done_;
    showProgress();
  }
  ~BatchReport() {
    std::lock_guard lock(mutex_);
    clearProgress();
  }

private:
  void clearProgress() {
    if (terminal_) std::cerr << "\r\033[K" << std::flush;
  }
  void showProgress() {
    if (terminal_) std::cerr << "\rtamsel: " << done_ << "/" << total_ << " done" << std::flush;
  }

  std::mutex mutex_;
  std::size_t done_ = 0;
  const std::size_t total_;
  const bool terminal_;
};

// The platform's threads that the calling thread's calls may use, for as
// long as it lives.
class CallingThreadShare {
public:
  explicit CallingThreadShare(std::size_t threads) : previous_(TamselSetCallingThreadThreadCount(threads)) {}
  CallingThreadShare(const CallingThreadShare&) = delete;
  CallingThreadShare& operator=(const CallingThreadShare&) = delete;
  ~CallingThreadShare() { TamselSetCallingThreadThreadCount(previous_); }

private:
  std::size_t previous_;
};

ExitStatus runBatch(const Session& session, const std::vector<Effect>& effects, const Request& request,
                    const fs::path& outDir, unsigned jobs) {
  std::error_code error;
  fs::create_directories(outDir, error);
  if (error)
    throw Failure(ExitStatus::InputOutput, "cannot make the folder '" + outDir.string() + "': " + error.message());

  // One set of filter objects per worker: a filter serves one call at a time.
  const std::size_t workers = std::min<std::size_t>(jobs, request.files.size());
  std::vector<std::vector<Ref<CIFilter>>> filters;
  for (std::size_t i = 0; i < workers; ++i) filters.push_back(makeFilters(session, effects));

  std::vector<ExitStatus> statuses(request.files.size(), ExitStatus::Done);
  std::atomic<std::size_t> next{0};
  BatchReport report(request.files.size());
  const std::size_t threads = TamselGetThreadCount();
  auto work = [&](std::size_t worker) {
    // The workers split the threads between them rather than each taking all.
    const std::size_t share = threads / workers + (worker < threads % workers ? 1 : 0);
    const CallingThreadShare threadShare(std::max<std::size_t>(1, share));
    const KeepingBuffersBetweenInputs keepBuffers;
    auto& workerFilters = filters[worker];
    for (std::size_t index; (index = next++) < request.files.size();) {
      const auto& input = request.files[index];
      try {
        applyToFile(session.bundle(), workerFilters, effects, request, input, batchOutput(request, outDir, input),
                    std::nullopt);
      } catch (const Failure& failure) {
        statuses[index] = failure.status();
        report.failed(input, failure);
      } catch (const std::exception& exception) {
        statuses[index] = ExitStatus::InputOutput;
        report.failed(input, Failure(ExitStatus::InputOutput, exception.what()));
      }
      report.finished();
    }
  };
  {
    std::vector<std::jthread> workerThreads;
    for (std::size_t i = 1; i < workers; ++i) workerThreads.emplace_back(work, i);
    work(0);
  }
  ExitStatus status = ExitStatus::Done;
  for (const auto fileStatus : statuses) status = worse(status, fileStatus);
  return status;
}

void savePreset(const std::vector<Effect>& effects, const fs::path& file) {
  PendingFile preset(file);
  const auto text = presetJson(effects);
  if (std::fwrite(text.data(), 1, text.size(), preset.stream()) != text.size() || std::fflush(preset.stream()) != 0)
    throw Failure(ExitStatus::InputOutput, "cannot write '" + file.string() + "': " + std::strerror(errno));
  preset.commit();
}

// The chain of `options` with its settings, checked against the options
// that only some chains take.
std::vector<Effect> effectsOf(const Session& session, const ApplyOptions& options, const Request& request) {
  auto effects =
      options.preset ? readPreset(session, *options.preset) : chainOfArgument(session, options.filter, request.path);
  if (options.preset && options.pathGiven)
    for (auto& effect : effects) effect.path = request.path;
  addSettings(session, request, effects);

  const bool anyBitmap = std::any_of(effects.begin(), effects.end(),
                                     [](const Effect& effect) { return effect.path == ResultPath::Bitmap; });
  if (options.resolution && !anyBitmap) throw usage("--resolution applies to --path bitmap only");
  if (options.snapshot && !anyBitmap) throw usage("--snapshot applies to --path bitmap only");
  if (options.snapshot && effects.size() > 1) throw usage("--snapshot applies to a single filter, not a chain");
  return effects;
}

}  // namespace

std::size_t threadCountOption(const std::string& text, const std::string& option) {
  const auto threads = parseNumber(text);
  if (!threads || *threads != std::floor(*threads) || *threads < 1 ||
      *threads > static_cast<double>(kTamselMaxThreadCount))
    throw usage(option + " expects a whole number from 1 to " + std::to_string(kTamselMaxThreadCount) + ", not '" +
                text + "'");
  return static_cast<std::size_t>(*threads);
}

ExitStatus runApply(const CommonOptions& common, const ApplyOptions& given) {
  ApplyOptions options = given;
  // With a preset the first operand is no filter.
  if (options.preset && !options.filter.empty()) {
    options.operands.insert(options.operands.begin(), options.filter);
    options.filter.clear();
  }
  if (!options.preset && options.filter.empty()) throw usage("filter is required (see tamsel --help)");
  const auto request = readRequest(options);
  if (request.memoryLimit) TamselSetPixelMemoryLimit(*request.memoryLimit);
  if (request.threads) TamselSetThreadCount(*request.threads);
  const Session session(common);
  const auto effects = effectsOf(session, options, request);

  if (options.savePreset) {
    savePreset(effects, *options.savePreset);
    if (request.files.empty() && !options.outDir) return ExitStatus::Done;
  }
  if (options.outDir) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return runBatch(session, effects, request, *options.outDir, options.jobs.value_or(cores));
  }
  auto filters = makeFilters(session, effects);
  std::optional<fs::path> snapshot;
  if (options.snapshot) snapshot = *options.snapshot;
  applyToFile(session.bundle(), filters, effects, request, request.files[0], request.files[1], snapshot);
  return ExitStatus::Done;
}

std::string applyInMemory(const Session& session, const ApplyOptions& given, InputFile input) {
  // The input and the output take the places of standard input and output.
  ApplyOptions options = given;
  options.operands.insert(options.operands.end(), {std::string(kStandardStream), std::string(kStandardStream)});
  options.literalOperands += 2;
  const auto request = readRequest(options);
  const auto effects = effectsOf(session, options, request);
  auto filters = makeFilters(session, effects);
  const auto source = openImage(std::move(input), ImageFormat::Png);
  const Rendering rendering = renderChain(session.bundle(), filters, effects, request, *source);

  MemoryStream output;
  const EncodeOptions encoding{outputFormat(request, request.files[1]), request.quality, request.background,
                               request.compression.value_or(PngCompression::Default)};
  writeImage(output.stream(), rendering.result.rows(), encoding, "the result");
  return output.take();
}

}  // namespace tamsel::host
