// The tamsel command: a reference host that loads the Tamsel bundle and
// applies its filters to image files.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstring>
#include <iostream>

#include "Commands.h"
#include "tamsel/sdk/PendingFile.h"
#include "tamsel/sdk/Suggest.h"
#include "tamsel/sdk/TemporaryFiles.h"

namespace {

using tamsel::host::ExitStatus;

constexpr const char* kApplyFooter = R"(Forms:
  tamsel apply FILTER[+FILTER...] IN OUT [KEY=VALUE ...] [OPTIONS]
  tamsel apply FILTER[+FILTER...] --out-dir DIR IN ... [KEY=VALUE ...] [OPTIONS]
  tamsel apply --preset FILE IN OUT [KEY=VALUE ...] [OPTIONS]
IN and OUT are PNG, JPEG or WebP files, or "-" for standard input and output.
A chain applies its filters in order; a key may name its filter: shadow.inputBlur=8.

Values, by the parameter's kind (see tamsel describe FILTER):
  number   as the C locale reads it: 3, -0.5, 2.5e-1, inf, nan
  angle    radians, or degrees with "deg": 4.712 or 270deg
  boolean  true, false, 1 or 0
  colour   r,g,b or r,g,b,a from 0 to 1 (alpha 1 when left out), #rgb, #rgba,
           #rrggbb, #rrggbbaa, rgb(255, 128, 0), rgba(255 128 0 / 50%), or a CSS
           colour name such as orange or transparent
Arguments after "--" are file names, even when they hold "=".
JPEG has no alpha: the result is composited over --background (white unless
given) before it is written.

Examples:
  tamsel apply shadow in.png out.png inputOffset=8 inputAngle=315deg --extend auto
  tamsel apply outer-glow in.png out.png inputColor=#ff8000 inputSize=12
  tamsel apply shadow+outer-glow photo.jpg out.webp shadow.inputBlur=8 --extend auto
  cat in.png | tamsel apply shine - - > out.png
  tamsel apply glass --path bitmap --snapshot before.png in.png out.png
  tamsel apply shine --out-dir shiny/ *.png -j 4)";

constexpr const char* kMainFooter = R"(Exit status: 0 done; 1 an input or output file failed; 2 usage; 3 the library
raised its named exception; 4 the bundle could not be found or loaded.
The bundle is found from --bundle DIR, else $TAMSEL_BUNDLE, else beside the
command, else under the install prefix.)";

void addCommonOptions(CLI::App& command, tamsel::host::CommonOptions& common) {
  command.add_option("--bundle", common.bundle, "The Tamsel.bundle folder to load")->option_text("DIR");
  command.add_option("--translations", common.translations, "JSON object of English display names to translations")
      ->option_text("FILE");
}

// Where apply's operands after "--" start: they are file names whatever
// they hold, so they bypass the parser, which would read them as settings.
int separatorOfApply(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "apply") != 0) return argc;
  for (int i = 2; i < argc; ++i)
    if (std::strcmp(argv[i], "--") == 0) return i;
  return argc;
}

// The names of the commands, in the order that --help lists them.
std::string commandNames(const CLI::App& app) {
  std::string names;
  for (const auto* command : app.get_subcommands([](const CLI::App*) { return true; }))
    names += (names.empty() ? "" : ", ") + command->get_name();
  return names;
}

// For the first long option that no command knows: the nearest that one does.
std::string suggestOption(const CLI::App& app, int argc, char** argv) {
  std::vector<std::string> known;
  const auto addOptions = [&](const CLI::App& command) {
    for (const auto* option : command.get_options())
      for (const auto& name : option->get_lnames()) known.push_back("--" + name);
  };
  addOptions(app);
  for (const auto* command : app.get_subcommands([](const CLI::App*) { return true; })) addOptions(*command);
  for (int i = 1; i < separatorOfApply(argc, argv); ++i) {
    std::string argument = argv[i];
    if (!argument.starts_with("--") || argument == "--") continue;
    argument = argument.substr(0, argument.find('='));
    if (std::find(known.begin(), known.end(), argument) == known.end()) return tamsel::sdk::didYouMean(argument, known);
  }
  return {};
}

// A first argument that is neither an option nor a command, which the
// parser would report as a missing command.
bool namesNoCommand(const CLI::App& app, int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return false;
  const auto commands = app.get_subcommands([&](const CLI::App* command) { return command->check_name(argv[1]); });
  return commands.empty();
}

int report(const tamsel::host::Failure& failure) {
  // The library's named exception is reported as it stands: "<name>: <reason>".
  if (failure.status() == ExitStatus::LibraryException)
    std::cerr << failure.what() << '\n';
  else
    std::cerr << "tamsel: " << failure.what() << '\n';
  return static_cast<int>(failure.status());
}

}  // namespace

int main(int argc, char** argv) {
  const mode_t mask = umask(0);
  umask(mask);
  tamsel::host::PendingFile::setCreationMode(0666 & ~mask);
  tamsel::host::removeTemporariesOnSignals();
  // Standard output closed early (`tamsel apply ... - | head`) is a failed
  // write, reported and cleaned up like any other, not the end of the process.
  std::signal(SIGPIPE, SIG_IGN);

  CLI::App app(
      "Applies the Tamsel image effects to PNG, JPEG and WebP files, loading the Tamsel bundle as an image editor "
      "would.",
      "tamsel");
  app.require_subcommand(1);
  app.footer(kMainFooter);
  constexpr const char* kVersion = "tamsel " TAMSEL_VERSION;
  app.set_version_flag("--version", kVersion, "Print the version and exit");

  tamsel::host::CommonOptions common;
  bool json = false;

  auto* list = app.add_subcommand("list", "List the bundle's filters: class name, alias, display name, category");
  list->add_flag("--json", json, "An array of objects with \"class\", \"alias\", \"displayName\" and \"category\"");
  addCommonOptions(*list, common);

  std::string describedFilter;
  auto* describe = app.add_subcommand("describe", "Describe a filter's parameters");
  describe->add_option("filter", describedFilter, "Class name or alias, e.g. PCShadowEffectFilter or shadow")
      ->required();
  describe->add_flag("--json", json, "One object per parameter key, keyed by attribute constant names");
  addCommonOptions(*describe, common);

  tamsel::host::ApplyOptions apply;
  unsigned jobs = 0;
  auto* applyCommand =
      app.add_subcommand("apply", "Apply a filter or a chain to an image file, or to many with --out-dir");
  applyCommand->add_option("filter", apply.filter, "Class names or aliases joined by +, applied in that order");
  applyCommand->add_option("operands", apply.operands, "Input and output files, and KEY=VALUE parameter settings");
  auto* pathOption =
      applyCommand
          ->add_option("--path", apply.path, "Result path: image (outputImage) or bitmap (newDrawnBackdoorInContext)")
          ->check(CLI::IsMember({"image", "bitmap"}))
          ->default_str("image");
  auto* resolution =
      applyCommand->add_option("--resolution", "Resolution of the bitmap path (default 1)")->option_text("R");
  auto* snapshot =
      applyCommand->add_option("--snapshot", "Bitmap path: also save the returned snapshot")->option_text("FILE");
  auto* outDir = applyCommand->add_option("--out-dir", "Batch: write each result under its input's name in DIR")
                     ->option_text("DIR");
  auto* jobsOption =
      applyCommand->add_option("-j,--jobs", jobs, "Batch workers (default: the number of cores)")->option_text("N");
  auto* memoryLimit = applyCommand
                          ->add_option("--memory-limit",
                                       "Pixel memory that each input's run may hold at once, in bytes or with K, M, G "
                                       "or T (default: $TAMSEL_MEMORY_LIMIT, else 1G)")
                          ->option_text("SIZE");
  auto* threads =
      applyCommand
          ->add_option(
              "--threads",
              "Threads for each image, shared by reading, the effects and writing; a batch splits them between "
              "its workers (default: $TAMSEL_THREADS, else the number of cores)")
          ->option_text("N");
  auto* extend = applyCommand
                     ->add_option("--extend",
                                  "Room around the input for the effect: auto (what the effect can reach), N pixels "
                                  "on every side, or none; the output is the extended size (default none)")
                     ->option_text("auto|N|none");
  auto* format = applyCommand->add_option("--format", "Output format (default: by the output's extension, else png)")
                     ->option_text("png|jpeg|webp");
  auto* quality =
      applyCommand
          ->add_option("--quality", "Lossy quality, 0 to 100: JPEG (default 90); WebP is lossy with it, else lossless")
          ->option_text("Q");
  auto* compression =
      applyCommand
          ->add_option("--compression",
                       "PNG output: fast (largest files), default, or small (smallest, slowest); see the README")
          ->option_text("fast|default|small");
  auto* background =
      applyCommand->add_option("--background", "JPEG output: the colour under the result (default white)")
          ->option_text("COLOUR");
  auto* preset =
      applyCommand->add_option("--preset", "Read the chain and its settings from a JSON preset")->option_text("FILE");
  auto* savePreset =
      applyCommand->add_option("--save-preset", "Write the chain and settings of this command line as a JSON preset")
          ->option_text("FILE");
  applyCommand->add_flag("--timings", apply.timings,
                         "Print on standard error each input's time to read, apply and write, and the peak memory");
  addCommonOptions(*applyCommand, common);
  applyCommand->footer(kApplyFooter);

  std::string demoFolder = "demo-out";
  auto* demo = app.add_subcommand(
      "demo", "Draw a sample, apply every filter on both paths, and write the results and a contact sheet");
  demo->add_option("folder", demoFolder, "Where to write (default demo-out)");
  addCommonOptions(*demo, common);

  tamsel::host::ServeOptions serve;
  auto* serveCommand =
      app.add_subcommand("serve", "Serve a page that tunes any filter live in a browser, and its HTTP interface");
  serveCommand->add_option("--port", serve.port, "Port to listen on; 0 picks a free one (default 8808)")
      ->option_text("P");
  serveCommand
      ->add_option("--host", serve.host,
                   "Address to listen on (default 127.0.0.1, this machine only: the page has no authentication)")
      ->option_text("ADDRESS");
  auto* serveThreads =
      serveCommand->add_option("--threads", "Requests served at once (default: the cores, at least 4, at most 8)")
          ->option_text("N");
  auto* serveEffectThreads =
      serveCommand
          ->add_option("--effect-threads",
                       "Threads that each request's effect may use, shared by the requests, as --threads of apply "
                       "(default: $TAMSEL_THREADS, else the number of cores)")
          ->option_text("N");
  auto* maxUpload =
      serveCommand
          ->add_option("--max-upload", "Largest image body accepted, in bytes or with K, M, G or T (default 256M)")
          ->option_text("SIZE");
  auto* serveMemoryLimit =
      serveCommand
          ->add_option("--memory-limit",
                       "Pixel memory that each request may hold at once, as for apply; the server may hold it once "
                       "for each of --threads")
          ->option_text("SIZE");
  addCommonOptions(*serveCommand, common);

  auto* version = app.add_subcommand("version", "Print the version");

  try {
    app.parse(separatorOfApply(argc, argv), argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
    if (namesNoCommand(app, argc, argv)) {
      std::cerr << "tamsel: '" << argv[1] << "' is not a command; the commands are: " << commandNames(app) << '\n';
      return static_cast<int>(ExitStatus::Usage);
    }
    std::cerr << "tamsel: " << error.what() << " (see tamsel --help)" << suggestOption(app, argc, argv) << "\n";
    return static_cast<int>(ExitStatus::Usage);
  }

  if (*version) {
    std::cout << kVersion << '\n';
    return static_cast<int>(ExitStatus::Done);
  }
  try {
    if (*list) return static_cast<int>(tamsel::host::runList(common, json));
    if (*describe) return static_cast<int>(tamsel::host::runDescribe(common, describedFilter, json));
    if (*demo) return static_cast<int>(tamsel::host::runDemo(common, demoFolder));
    if (*serveCommand) {
      if (serveThreads->count()) serve.threads = serveThreads->as<unsigned>();
      if (serveEffectThreads->count()) serve.effectThreads = serveEffectThreads->as<std::string>();
      if (maxUpload->count()) serve.maxUpload = maxUpload->as<std::string>();
      if (serveMemoryLimit->count()) serve.memoryLimit = serveMemoryLimit->as<std::string>();
      return static_cast<int>(tamsel::host::runServeModule(common, serve));
    }
    if (resolution->count()) apply.resolution = resolution->as<std::string>();
    if (snapshot->count()) apply.snapshot = snapshot->as<std::string>();
    if (outDir->count()) apply.outDir = outDir->as<std::string>();
    if (jobsOption->count()) apply.jobs = jobs;
    if (memoryLimit->count()) apply.memoryLimit = memoryLimit->as<std::string>();
    apply.pathGiven = pathOption->count() > 0;
    for (auto [option, field] : {std::pair{extend, &apply.extend},
                                 {format, &apply.format},
                                 {quality, &apply.quality},
                                 {threads, &apply.threads},
                                 {background, &apply.background},
                                 {compression, &apply.compression},
                                 {preset, &apply.preset},
                                 {savePreset, &apply.savePreset}})
      if (option->count()) *field = option->as<std::string>();
    for (int i = separatorOfApply(argc, argv) + 1; i < argc; ++i, ++apply.literalOperands)
      apply.operands.emplace_back(argv[i]);
    return static_cast<int>(tamsel::host::runApply(common, apply));
  } catch (const tamsel::host::Failure& failure) {
    return report(failure);
  } catch (const NSException& exception) {
    std::cerr << exception.name() << ": " << exception.reason() << '\n';
    return static_cast<int>(ExitStatus::LibraryException);
  } catch (const std::exception& exception) {
    std::cerr << "tamsel: " << exception.what() << '\n';
    return static_cast<int>(ExitStatus::InputOutput);
  }
}
