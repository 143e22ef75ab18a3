#include "simd/Dispatch.h"

#include <cpuid.h>

#include <cstdlib>
#include <cstring>

namespace tamsel::simd {
namespace {

// Whether the system saves and restores the AVX-512 registers (opmask and
// all 32 ZMM registers, with the AVX state beneath them) on a context switch.
bool systemSavesAvx512State() noexcept {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_OSXSAVE)) return false;
  unsigned low = 0, high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  constexpr unsigned kAvx512State = 0xe6;  // SSE, AVX, opmask, ZMM0-15 upper halves, ZMM16-31
  return (low & kAvx512State) == kAvx512State;
}

InstructionSet detect() noexcept {
  const char* forced = std::getenv("TAMSEL_SIMD");
  const bool capAtSse2 = forced && std::strcmp(forced, "sse2") == 0;
  const bool capAtAvx2 = forced && std::strcmp(forced, "avx2") == 0;
  if (capAtSse2) return InstructionSet::Sse2;
  // Asked at run time, after the C runtime has started (and a sanitizer's
  // runtime with it), not from a loader-time resolver.
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) return InstructionSet::Sse2;
  if (capAtAvx2) return InstructionSet::Avx2;
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
  return avx512 && systemSavesAvx512State() ? InstructionSet::Avx512 : InstructionSet::Avx2;
}

}  // namespace

InstructionSet instructionSet() noexcept {
  static const InstructionSet chosen = detect();
  return chosen;
}

}  // namespace tamsel::simd
