// The one choice of SIMD instruction set that every kernel of the platform
// follows.
//
// A kernel with a form per instruction set lives in files named by the set
// (Compositor_sse2.cpp, Compositor_avx2.cpp, GaussianBlur_avx512.cpp, ...),
// each exporting one table of entry points. Only the _avx2 files are compiled
// with -mavx2 and only the _avx512 files with AVX-512 (F, VL, BW, DQ; no
// fused multiply-add), and nothing in them but that table has external
// linkage, so that no wide code can stand in for a function that baseline
// code calls. A caller takes the table of instructionSet(); every set gives
// the same bytes. A kernel without an AVX-512 form uses its AVX2 one there.
//
// The set is decided once, on first use: AVX-512 where the processor has it
// and the system saves its registers, else AVX2 where the processor has it,
// else SSE2, which every x86-64 processor has. The environment variable
// TAMSEL_SIMD=sse2 or TAMSEL_SIMD=avx2 caps the choice at that set, so that
// tests and fuzzers can run every set on one machine; any other value, or
// none, leaves the choice to the processor.
#pragma once

namespace tamsel::simd {

enum class InstructionSet { Sse2, Avx2, Avx512 };

InstructionSet instructionSet() noexcept;

// The table of the chosen set, from one table per set.
template <class Kernels>
const Kernels& choose(const Kernels& sse2, const Kernels& avx2) noexcept {
  return instructionSet() == InstructionSet::Sse2 ? sse2 : avx2;
}

template <class Kernels>
const Kernels& choose(const Kernels& sse2, const Kernels& avx2, const Kernels& avx512) noexcept {
  return instructionSet() == InstructionSet::Avx512 ? avx512 : choose(sse2, avx2);
}

}  // namespace tamsel::simd
