/*
 * Finds a bundle folder, reads its JSON description, loads the shared library it names and wraps
 * that library's C entry points as calls returning owned references. The search yields candidate
 * folders in order, and loading takes the first that holds a description file. The filter table
 * comes from the description, so lookups by class name or alias work on that table without asking
 * the library. Loading must succeed before a filter or bitmap can be made, since the function
 * pointers are filled in there. Problems in loading are thrown as Failure with the Bundle status.
 */
#include "tamsel/sdk/Bundle.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tamsel/sdk/Status.h"

namespace tamsel::sdk {

namespace fs = std::filesystem;

// Strips the fixed prefix and suffix, then puts a hyphen before each later capital:
// "PCShadowEffectFilter" gives "shadow", and a name with "InnerGlow" in the middle would give
// "inner-glow". Adjacent capitals are split one by one.
std::string aliasForClassName(std::string_view className) {
  if (className.starts_with("PC")) className.remove_prefix(2);
  if (className.ends_with("EffectFilter")) className.remove_suffix(std::string_view("EffectFilter").size());
  std::string alias;
  for (char character : className) {
    const auto byte = static_cast<unsigned char>(character);
    // The empty check keeps a leading capital from producing a leading hyphen.
    if (std::isupper(byte) && !alias.empty()) alias += '-';
    alias += static_cast<char>(std::tolower(byte));
  }
  return alias;
}

namespace {

// An empty path means that the link could not be read; bundleSearchPath then leaves out the
// folders that depend on it.
fs::path commandFolder() {
  std::error_code error;
  const auto command = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : command.parent_path();
}

// The prefix that the command was installed under, found from where it runs:
// its folder less the components of the install's bin folder.
fs::path prefixOfCommand(const fs::path& folder) {
  fs::path prefix = folder;
  // The components are only counted, not compared: with a bin folder of "bin", /opt/x/bin gives
  // /opt/x, and a two-part folder would climb two levels.
  for ([[maybe_unused]] const auto& component : fs::path(TAMSEL_INSTALL_BINDIR)) prefix = prefix.parent_path();
  return prefix;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The exception is meant for the catch in Bundle::load, which adds the description's path to this
// message.
std::string requiredString(const nlohmann::json& object, const char* field) {
  const auto found = object.find(field);
  if (found == object.end() || !found->is_string())
    throw std::invalid_argument(std::string("\"") + field + "\" must be a string");
  return found->get<std::string>();
}

}  // namespace

// A folder named by the option or by a non-empty TAMSEL_BUNDLE is the sole candidate, so a
// mistaken name is reported instead of falling through to another bundle. The option wins over the
// variable, and an empty variable counts as unset.
std::vector<fs::path> bundleSearchPath(const std::optional<std::string>& bundleOption) {
  if (bundleOption) return {fs::path(*bundleOption)};
  if (const char* environment = std::getenv("TAMSEL_BUNDLE"); environment && *environment)
    return {fs::path(environment)};

  std::vector<fs::path> folders;
  if (const auto folder = commandFolder(); !folder.empty()) {
    folders.push_back(folder / "Tamsel.bundle");
    folders.push_back(prefixOfCommand(folder) / TAMSEL_INSTALL_BUNDLE_DIR);
  }
  const auto configured = fs::path(TAMSEL_INSTALL_PREFIX) / TAMSEL_INSTALL_BUNDLE_DIR;
  // A command run from its install prefix has already produced this folder; skipping the duplicate
  // keeps it from being listed twice in the failure message.
  if (std::find(folders.begin(), folders.end(), configured) == folders.end()) folders.push_back(configured);
  return folders;
}

// After this, the function pointers taken from the library and the code of any object it made are
// gone, so such objects must be released first.
void Bundle::LibraryCloser::operator()(void* library) const { dlclose(library); }

Bundle::~Bundle() = default;

std::unique_ptr<Bundle> Bundle::load(const std::optional<std::string>& bundleOption) {
  // Mirrors the conditions in bundleSearchPath; when true, the list holds exactly one folder,
  // which the message below relies on through folders.front().
  const bool named = bundleOption || (std::getenv("TAMSEL_BUNDLE") && *std::getenv("TAMSEL_BUNDLE"));
  const auto folders = bundleSearchPath(bundleOption);
  // The first folder with a description file is final: if that bundle then fails to load, later
  // folders are not tried. The error_code form makes an inaccessible folder count as a miss
  // instead of throwing.
  const auto found = std::find_if(folders.begin(), folders.end(), [](const fs::path& folder) {
    std::error_code ignored;
    return fs::is_regular_file(folder / kTamselBundleDescriptionFile, ignored);
  });
  if (found == folders.end()) {
    if (named) throw Failure(ExitStatus::Bundle, "no bundle at " + quoted(folders.front()) + " (no description.json)");
    std::string looked;
    for (const auto& folder : folders) looked += (looked.empty() ? "" : ", ") + quoted(folder);
    throw Failure(ExitStatus::Bundle, "no bundle found in " + looked + "; name one with --bundle DIR or TAMSEL_BUNDLE");
  }

  std::unique_ptr<Bundle> bundle(new Bundle());
  bundle->folder_ = *found;
  const auto descriptionPath = bundle->folder_ / kTamselBundleDescriptionFile;
  std::string library;
  // Whatever goes wrong in here, from a file that cannot be opened (the parser rejects empty
  // input) to a missing field, leaves as one Failure naming the description.
  try {
    std::ifstream stream(descriptionPath);
    const auto description = nlohmann::json::parse(stream);
    if (!description.is_object()) throw std::invalid_argument("not a JSON object");
    bundle->name_ = requiredString(description, "name");
    library = requiredString(description, "library");
    const auto filters = description.find("filters");
    if (filters == description.end() || !filters->is_array())
      throw std::invalid_argument("\"filters\" must be an array");
    for (const auto& filter : *filters) {
      if (!filter.is_object()) throw std::invalid_argument("every filter must be an object");
      FilterEntry entry;
      entry.className = requiredString(filter, "class");
      entry.displayName = requiredString(filter, "displayName");
      entry.category = requiredString(filter, "category");
      entry.alias = aliasForClassName(entry.className);
      bundle->filters_.push_back(std::move(entry));
    }
  } catch (const std::exception& error) {
    throw Failure(ExitStatus::Bundle, "cannot read " + quoted(descriptionPath) + ": " + error.what());
  }

  const auto libraryPath = bundle->folder_ / library;
  // RTLD_NOW resolves the library's functions at once, so an unresolved one fails here and not in
  // the middle of a rendering. RTLD_LOCAL keeps its symbols out of the global scope, hence the
  // lookups by name below.
  bundle->library_.reset(dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!bundle->library_) throw Failure(ExitStatus::Bundle, "cannot load " + quoted(libraryPath) + ": " + dlerror());

  // Throwing on the first missing symbol means that a bundle is returned only with all its entry
  // points set.
  auto symbol = [&](const char* name) {
    void* address = dlsym(bundle->library_.get(), name);
    if (!address) throw Failure(ExitStatus::Bundle, quoted(libraryPath) + " has no entry point " + name);
    return address;
  };
  const auto registerUnit = reinterpret_cast<TamselImageUnitLoadFunction>(symbol(kTamselImageUnitLoadSymbol));
  bundle->createFilter_ = reinterpret_cast<TamselCreateFilterFunction>(symbol(kTamselCreateFilterSymbol));
  bundle->drawBackdoor_ =
      reinterpret_cast<TamselNewDrawnBackdoorInContextFunction>(symbol(kTamselNewDrawnBackdoorInContextSymbol));
  bundle->createBitmap_ = reinterpret_cast<CreateBitmapFunction>(symbol("PCBitmapContextCreateGenericRGB"));

  // The registration is told nothing of the host; it only answers.
  if (!registerUnit(nullptr))
    throw Failure(ExitStatus::Bundle, "the bundle " + quoted(bundle->folder_) + " refused to register");
  return bundle;
}

// Exact matches are tried over the whole table before case is ignored, so an exact name later in
// the list beats a looser match earlier. The pointer refers into filters_ and lasts no longer than
// the bundle; null means no match.
const FilterEntry* Bundle::find(std::string_view classNameOrAlias) const {
  for (const auto& entry : filters_)
    if (entry.className == classNameOrAlias || entry.alias == classNameOrAlias) return &entry;
  const auto sameIgnoringCase = [&](std::string_view name) {
    // Passing both ends makes lengths count too, so "shad" does not match "shadow".
    return std::equal(name.begin(), name.end(), classNameOrAlias.begin(), classNameOrAlias.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
  };
  for (const auto& entry : filters_)
    if (sameIgnoringCase(entry.className) || sameIgnoringCase(entry.alias)) return &entry;
  return nullptr;
}

Ref<CIFilter> Bundle::makeFilter(const FilterEntry& entry) const {
  auto filter = Ref<CIFilter>::adopt(createFilter_(entry.className.c_str()));
  // The description and the library are separate files and can disagree; a null from the factory
  // shows that here.
  if (!filter)
    throw Failure(ExitStatus::Bundle,
                  "the bundle " + quoted(folder_) + " lists " + entry.className + " but cannot make it");
  return filter;
}

Ref<CGImage> Bundle::newDrawnBackdoorInContext(CIFilter& filter, CGContextRef bitmap, double resolution) const {
  // No check is made here: a null from the library comes back as an empty reference for the caller
  // to handle.
  return Ref<CGImage>::adopt(drawBackdoor_(&filter, bitmap, resolution));
}

Ref<CGContext> Bundle::createBitmap(std::uint32_t width, std::uint32_t height) const {
  return Ref<CGContext>::adopt(createBitmap_(width, height));
}

}  // namespace tamsel::sdk
