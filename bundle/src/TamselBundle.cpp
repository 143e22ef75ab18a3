// The plug-in's entry points: registration and filters made by class name.
#include "tamsel/TamselBundle.h"

#include <string_view>

#include "FilterClasses.h"
#include "tamsel/PCCocoaFilter.h"

namespace {

template <class Filter>
CIFilter* makeFilter() {
  return tamsel::make<Filter>().leak();
}

struct FilterClass {
  std::string_view name;
  CIFilter* (*make)();
};

#define TAMSEL_FILTER_CLASS_ROW(name) {#name, makeFilter<name>},
constexpr FilterClass kFilterClasses[] = {TAMSEL_FOR_EACH_FILTER_CLASS(TAMSEL_FILTER_CLASS_ROW)};
#undef TAMSEL_FILTER_CLASS_ROW

}  // namespace

extern "C" bool TamselImageUnitLoad(void* host) {
  TamselImageUnit unit;
  return unit.load(host);
}

extern "C" CIFilter* TamselCreateFilter(const char* className) {
  if (!className) return nullptr;
  for (const auto& filterClass : kFilterClasses)
    if (filterClass.name == className) return filterClass.make();
  return nullptr;
}

extern "C" CGImageRef TamselNewDrawnBackdoorInContext(CIFilter* filter, CGContextRef context, double resolution) {
  auto* cocoaFilter = dynamic_cast<PCCocoaFilter*>(filter);
  return cocoaFilter ? cocoaFilter->newDrawnBackdoorInContext(context, resolution) : nullptr;
}
