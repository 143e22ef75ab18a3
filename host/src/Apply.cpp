// `tamsel apply`: one filter, set up from its defaults and the command
// line's key=value settings, applied to one file or to a batch.
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "Commands.h"
#include "tamsel/sdk/Parameters.h"
#include "tamsel/sdk/PendingFile.h"
#include "tamsel/sdk/RenderFile.h"
#include "tamsel/sdk/ValueSyntax.h"

namespace tamsel::host {

namespace fs = std::filesystem;

namespace {

struct Setting {
  std::string key;
  tamsel::Value value;
};

struct Request {
  ResultPath path = ResultPath::Image;
  double resolution = 1.0;
  std::vector<fs::path> files;
  std::vector<std::pair<std::string, std::string>> settings;  // key, value text
  std::optional<std::size_t> memoryLimit;                     // bytes
};

Failure usage(const std::string& message) { return Failure(ExitStatus::Usage, message); }

// Checks everything that needs no bundle: operands, options and how they
// combine.
Request readRequest(const ApplyOptions& options) {
  Request request;
  request.path = options.path == "bitmap" ? ResultPath::Bitmap : ResultPath::Image;
  const bool batch = options.outDir.has_value();
  if (options.resolution) {
    if (request.path == ResultPath::Image) throw usage("--resolution applies to --path bitmap only");
    const auto resolution = parseNumber(*options.resolution);
    if (!resolution || !std::isfinite(*resolution) || *resolution <= 0)
      throw usage("--resolution expects a finite number above 0, not '" + *options.resolution + "'");
    request.resolution = *resolution;
  }
  if (options.snapshot && request.path == ResultPath::Image) throw usage("--snapshot applies to --path bitmap only");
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

  const std::size_t firstLiteral = options.operands.size() - options.literalOperands;
  for (std::size_t i = 0; i < options.operands.size(); ++i) {
    const auto& operand = options.operands[i];
    const auto equals = operand.find('=');
    if (i < firstLiteral && equals != std::string::npos)
      request.settings.emplace_back(operand.substr(0, equals), operand.substr(equals + 1));
    else
      request.files.emplace_back(operand);
  }

  if (!batch && request.files.size() != 2)
    throw usage("apply takes one input and one output file (or --out-dir DIR and inputs); got " +
                std::to_string(request.files.size()) + " file names");
  if (options.snapshot && nameOneFile(*options.snapshot, request.files[1]))
    throw usage("--snapshot '" + *options.snapshot + "' names the output file '" + request.files[1].string() + "'");
  if (batch && request.files.empty()) throw usage("apply --out-dir needs at least one input file");
  if (batch) {
    std::map<fs::path, fs::path> byName;
    for (const auto& file : request.files) {
      const auto [existing, added] = byName.emplace(file.filename(), file);
      if (!added)
        throw usage("'" + existing->second.string() + "' and '" + file.string() + "' would both write '" +
                    (fs::path(*options.outDir) / file.filename()).string() + "'");
    }
  }
  return request;
}

// The settings as values of the kinds that the filter's descriptions give.
std::vector<Setting> readSettings(const Request& request, CIFilter& filter, const FilterEntry& filterEntry) {
  const auto attributes = filter.customAttributes();
  std::vector<Setting> settings;
  for (const auto& [key, text] : request.settings)
    settings.push_back({key, parameterValue(*attributes, filterEntry, key, text)});
  return settings;
}

void configure(CIFilter& filter, const std::vector<Setting>& settings) {
  filter.setDefaults();
  for (const auto& setting : settings) filter.setValue(setting.value, setting.key);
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

ExitStatus runBatch(const Session& session, const FilterEntry& entry, const Request& request,
                    const std::vector<Setting>& settings, const fs::path& outDir, unsigned jobs) {
  std::error_code error;
  fs::create_directories(outDir, error);
  if (error)
    throw Failure(ExitStatus::InputOutput, "cannot make the folder '" + outDir.string() + "': " + error.message());

  // One filter object per worker: a filter serves one call at a time.
  const std::size_t workers = std::min<std::size_t>(jobs, request.files.size());
  std::vector<Ref<CIFilter>> filters;
  for (std::size_t i = 0; i < workers; ++i) {
    filters.push_back(session.bundle().makeFilter(entry));
    configure(*filters.back(), settings);
  }

  std::vector<ExitStatus> statuses(request.files.size(), ExitStatus::Done);
  std::atomic<std::size_t> next{0};
  BatchReport report(request.files.size());
  auto work = [&](CIFilter& filter) {
    for (std::size_t index; (index = next++) < request.files.size();) {
      const auto& input = request.files[index];
      try {
        renderFile(session.bundle(), filter, input, outDir / input.filename(), std::nullopt, request.path,
                   request.resolution);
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
    std::vector<std::jthread> threads;
    for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work, std::ref(*filters[i]));
    work(*filters[0]);
  }
  ExitStatus status = ExitStatus::Done;
  for (const auto fileStatus : statuses) status = worse(status, fileStatus);
  return status;
}

}  // namespace

ExitStatus runApply(const CommonOptions& common, const ApplyOptions& options) {
  const auto request = readRequest(options);
  if (request.memoryLimit) TamselSetPixelMemoryLimit(*request.memoryLimit);
  const Session session(common);
  const auto& entry = session.filterNamed(options.filter);
  auto filter = session.bundle().makeFilter(entry);
  const auto settings = readSettings(request, *filter, entry);

  if (options.outDir) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return runBatch(session, entry, request, settings, *options.outDir, options.jobs.value_or(cores));
  }
  configure(*filter, settings);
  std::optional<fs::path> snapshot;
  if (options.snapshot) snapshot = *options.snapshot;
  renderFile(session.bundle(), *filter, request.files[0], request.files[1], snapshot, request.path, request.resolution);
  return ExitStatus::Done;
}

}  // namespace tamsel::host
