#include "BundleSymbol.h"

#include <dlfcn.h>
#include <link.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tamsel/TamselBundle.h"

namespace tamsel::forwarding {

namespace {

// The paths of every loaded library, in load order (the program itself,
// which has no path, left out).
std::vector<std::string> loadedLibraries() {
  std::vector<std::string> paths;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* found) {
        if (info->dlpi_name && *info->dlpi_name)
          static_cast<std::vector<std::string>*>(found)->emplace_back(info->dlpi_name);
        return 0;
      },
      &paths);
  return paths;
}

// Whether `library` itself, rather than one of the libraries it depends on,
// defines `symbol`.
bool defines(void* library, const std::string& path, const char* symbol) {
  void* address = dlsym(library, symbol);
  Dl_info info;
  return address && dladdr(address, &info) && info.dli_fname && path == info.dli_fname;
}

struct LoadedBundle {
  void* library = nullptr;
  std::string path;
};

// A reference of our own to the first loaded bundle, taken without loading
// anything (RTLD_NOLOAD opens only what is loaded already); no library when
// no bundle is loaded.
LoadedBundle openLoadedBundle() {
  for (auto& path : loadedLibraries()) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!library) continue;
    if (defines(library, path, kTamselImageUnitLoadSymbol)) return {library, std::move(path)};
    dlclose(library);
  }
  return {};
}

}  // namespace

void* loadedBundleSymbol(const char* symbol) {
  static std::mutex mutex;
  static LoadedBundle bundle;
  std::lock_guard lock(mutex);
  if (!bundle.library) bundle = openLoadedBundle();
  if (!bundle.library)
    throw std::logic_error(std::string(symbol) +
                           ": no Tamsel bundle is loaded; dlopen the library that its description.json names first");
  void* address = dlsym(bundle.library, symbol);
  if (!address)
    throw std::logic_error(std::string(symbol) + ": the loaded bundle " + bundle.path + " does not export it");
  return address;
}

}  // namespace tamsel::forwarding
