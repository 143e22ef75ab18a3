// The plug-in bundle as the command loads it: its description, the library
// opened with dlopen, registration, and filters made by class name.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/CoreGraphics.h"
#include "tamsel/CoreImage.h"
#include "tamsel/TamselBundle.h"

namespace tamsel::sdk {

// One entry of the description's "filters".
struct FilterEntry {
  std::string className;    // "PCShadowEffectFilter"
  std::string displayName;  // "Drop Shadow", in English
  std::string category;     // "Stylize"
  std::string alias;        // "shadow": the class name without "PC" and "EffectFilter", in kebab case
};

// "PCInnerShadowEffectFilter" → "inner-shadow".
std::string aliasForClassName(std::string_view className);

// Where the command looks for a bundle, in order: the --bundle folder, then
// $TAMSEL_BUNDLE; when neither is given, beside the command (the build tree),
// then the install prefix's. A folder named by --bundle or $TAMSEL_BUNDLE is
// the only one tried.
std::vector<std::filesystem::path> bundleSearchPath(const std::optional<std::string>& bundleOption);

class Bundle {
public:
  // Finds, describes, opens and registers the bundle; throws
  // Failure(Bundle) when none is found or it cannot be loaded.
  static std::unique_ptr<Bundle> load(const std::optional<std::string>& bundleOption);
  ~Bundle();
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  const std::string& name() const { return name_; }
  const std::vector<FilterEntry>& filters() const { return filters_; }

  // The entry named by class name or alias, letter case aside; null when
  // there is none.
  const FilterEntry* find(std::string_view classNameOrAlias) const;

  // A new filter object; throws Failure(Bundle) when the plug-in cannot make
  // a class that its description lists.
  Ref<CIFilter> makeFilter(const FilterEntry& entry) const;

  // The filter's bitmap path (newDrawnBackdoorInContext): repaints `bitmap`
  // and returns the snapshot of what it held on entry.
  Ref<CGImage> newDrawnBackdoorInContext(CIFilter& filter, CGContextRef bitmap, double resolution) const;

  // A new RGBA bitmap of the layout that the filters' bitmap path expects,
  // made by the plug-in's own maker; it raises the library's named exception
  // when it cannot.
  Ref<CGContext> createBitmap(std::uint32_t width, std::uint32_t height) const;

private:
  Bundle() = default;
  struct LibraryCloser {
    void operator()(void* library) const;
  };
  using CreateBitmapFunction = CGContextRef (*)(double width, double height);

  std::filesystem::path folder_;
  std::string name_;
  std::vector<FilterEntry> filters_;
  std::unique_ptr<void, LibraryCloser> library_;
  TamselCreateFilterFunction createFilter_ = nullptr;
  TamselNewDrawnBackdoorInContextFunction drawBackdoor_ = nullptr;
  CreateBitmapFunction createBitmap_ = nullptr;
};

}  // namespace tamsel::sdk
