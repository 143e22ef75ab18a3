#include "simd/Dispatch.h"

#include <cstdlib>
#include <cstring>

namespace tamsel::simd {
namespace {

InstructionSet detect() noexcept {
  const char* forced = std::getenv("TAMSEL_SIMD");
  if (forced && std::strcmp(forced, "sse2") == 0) return InstructionSet::Sse2;
  // Asked at run time, after the C runtime has started (and a sanitizer's
  // runtime with it), not from a loader-time resolver.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? InstructionSet::Avx2 : InstructionSet::Sse2;
}

}  // namespace

InstructionSet instructionSet() noexcept {
  static const InstructionSet chosen = detect();
  return chosen;
}

}  // namespace tamsel::simd
