// The entry points of tamsel/TamselBundle.h for a host: each calls the
// plug-in's own entry point in the loaded bundle. One file per header, so that
// a program takes from the archive only the forwarders of the header it uses.
#include "BundleSymbol.h"
#include "tamsel/TamselBundle.h"

extern "C" {

bool TamselImageUnitLoad(void* host) { return TAMSEL_IN_BUNDLE(TamselImageUnitLoad)(host); }

CIFilter* TamselCreateFilter(const char* className) { return TAMSEL_IN_BUNDLE(TamselCreateFilter)(className); }

CGImageRef TamselNewDrawnBackdoorInContext(CIFilter* filter, CGContextRef context, double resolution) {
  return TAMSEL_IN_BUNDLE(TamselNewDrawnBackdoorInContext)(filter, context, resolution);
}

}  // extern "C"
