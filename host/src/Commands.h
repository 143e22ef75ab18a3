// The command's verbs. Each returns the exit status, printing what it must;
// a failure that ends the whole command is thrown as Failure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Sdk.h"
#include "tamsel/sdk/ImageFiles.h"
#include "tamsel/sdk/Session.h"
#include "tamsel/sdk/Status.h"

namespace tamsel::host {

// Options shared by every command that loads the bundle: --bundle DIR and
// --translations FILE.
using CommonOptions = SessionOptions;

ExitStatus runList(const CommonOptions& common, bool json);
ExitStatus runDescribe(const CommonOptions& common, const std::string& filter, bool json);

struct ApplyOptions {
  // Class names or aliases joined by "+", applied in that order; empty
  // with --preset, whose effects then make the chain.
  std::string filter;
  // Files and key=value settings, in the order given. The last
  // `literalOperands` came after "--" and are files whatever they hold.
  std::vector<std::string> operands;
  std::size_t literalOperands = 0;
  std::string path = "image";              // --path image|bitmap
  bool pathGiven = false;                  // whether --path was on the command line
  std::optional<std::string> resolution;   // --resolution R
  std::optional<std::string> snapshot;     // --snapshot FILE
  std::optional<std::string> outDir;       // --out-dir D
  std::optional<unsigned> jobs;            // -j N
  std::optional<std::string> memoryLimit;  // --memory-limit SIZE
  std::optional<std::string> threads;      // --threads N
  std::optional<std::string> extend;       // --extend auto|N|none
  std::optional<std::string> format;       // --format png|jpeg|webp
  std::optional<std::string> quality;      // --quality Q
  std::optional<std::string> background;   // --background COLOUR
  std::optional<std::string> preset;       // --preset FILE
  std::optional<std::string> savePreset;   // --save-preset FILE
  std::optional<std::string> compression;  // --compression fast|default|small
  bool timings = false;                    // --timings
};
ExitStatus runApply(const CommonOptions& common, const ApplyOptions& options);

// The value of a thread count option (apply's --threads, serve's
// --effect-threads): a whole number from 1 to kTamselMaxThreadCount; anything
// else is a usage failure naming `option`.
std::size_t threadCountOption(const std::string& text, const std::string& option = "--threads");

// `tamsel apply` on one input held in memory: `options` as the command line
// gives them but with no file names among the operands; `input` is read by
// its content in place of IN, and the result is the bytes that the command
// writes to standard output.
std::string applyInMemory(const Session& session, const ApplyOptions& options, InputFile input);

ExitStatus runDemo(const CommonOptions& common, const std::string& folder);
// The sample that the demo draws and applies every filter to.
RgbaImage drawDemoSample();

struct ServeOptions {
  std::string host = "127.0.0.1";            // --host ADDRESS
  int port = 8808;                           // --port P; 0 picks a free one
  std::optional<unsigned> threads;           // --threads N: requests served at once
  std::optional<std::string> maxUpload;      // --max-upload SIZE
  std::optional<std::string> memoryLimit;    // --memory-limit SIZE
  std::optional<std::string> effectThreads;  // --effect-threads N
};
// Serves the page and its interface until SIGINT, SIGTERM or SIGHUP.
ExitStatus runServe(const CommonOptions& common, const ServeOptions& options);

// runServe in the serve module, which exports it under this name.
using ServeEntry = int (*)(const CommonOptions& common, const ServeOptions& options);
inline constexpr const char* kServeEntryName = "tamselRunServe";
// Loads the serve module and runs runServe there.
ExitStatus runServeModule(const CommonOptions& common, const ServeOptions& options);

}  // namespace tamsel::host
