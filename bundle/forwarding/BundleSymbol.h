// The functions that the plug-in exports, found by name in the bundle that
// the host has loaded, so that a host linking Tamsel::Tamsel can call them as
// declared in tamsel/Raster.h and tamsel/TamselBundle.h.
#pragma once

#include <atomic>

namespace tamsel::forwarding {

// The address of `symbol` in the first loaded library that exports
// TamselImageUnitLoad. Raises std::logic_error, naming `symbol`, when no such
// library is loaded or it lacks the symbol. The first library found stays
// loaded until the process ends, so that the addresses found in it stay valid
// whatever the host closes.
void* loadedBundleSymbol(const char* symbol);

// The plug-in's own `Function` named `symbol`, found on the first call and
// kept. `Forwarder` is the caller, so each function keeps its own address.
template <auto Forwarder>
auto inBundle(const char* symbol) {
  using Function = decltype(Forwarder);
  static std::atomic<Function> found{nullptr};
  Function function = found.load(std::memory_order_acquire);
  if (!function) {
    function = reinterpret_cast<Function>(loadedBundleSymbol(symbol));
    found.store(function, std::memory_order_release);
  }
  return function;
}

}  // namespace tamsel::forwarding

// Calls the plug-in's function of the same name as the forwarder.
#define TAMSEL_IN_BUNDLE(function) ::tamsel::forwarding::inBundle<&function>(#function)
