// `tamsel serve` lives in a module of its own, loaded only to serve, so that
// the HTTP library and the TLS libraries under it (which set themselves up
// as they load) take no memory of any other command.
#include <dlfcn.h>

#include <filesystem>

#include "Commands.h"

namespace tamsel::host {

namespace fs = std::filesystem;

namespace {

constexpr const char* kServeModule = "libtamsel-serve.so";

// Beside the command in the build tree; under the install's library folder
// (found from the command's folder less its bin folder) once installed.
std::vector<fs::path> serveModuleSearchPath() {
  std::error_code error;
  const auto folder = fs::read_symlink("/proc/self/exe", error).parent_path();
  if (error) return {fs::path(TAMSEL_INSTALL_PREFIX) / TAMSEL_INSTALL_SERVE_DIR / kServeModule};
  fs::path prefix = folder;
  for ([[maybe_unused]] const auto& component : fs::path(TAMSEL_INSTALL_BINDIR)) prefix = prefix.parent_path();
  return {folder / kServeModule, prefix / TAMSEL_INSTALL_SERVE_DIR / kServeModule,
          fs::path(TAMSEL_INSTALL_PREFIX) / TAMSEL_INSTALL_SERVE_DIR / kServeModule};
}

}  // namespace

ExitStatus runServeModule(const CommonOptions& common, const ServeOptions& options) {
  std::string reasons;
  for (const auto& path : serveModuleSearchPath()) {
    // Kept loaded until the process ends: the server's threads run its code.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      reasons += std::string(reasons.empty() ? "" : "; ") + dlerror();
      continue;
    }
    const auto run = reinterpret_cast<ServeEntry>(dlsym(module, kServeEntryName));
    if (!run) throw Failure(ExitStatus::InputOutput, "'" + path.string() + "' has no " + kServeEntryName);
    return static_cast<ExitStatus>(run(common, options));
  }
  throw Failure(ExitStatus::InputOutput, "cannot load the serve module: " + reasons);
}

}  // namespace tamsel::host
