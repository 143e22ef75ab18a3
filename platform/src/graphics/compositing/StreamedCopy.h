// Copies of rows of a frame too large for the caches, with stores that go
// round them: such a copy costs its write only, not a read of the target's
// old bytes first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tamsel::graphics {

// A frame at least this large leaves the caches whatever is done with it.
constexpr std::size_t kStreamedFrameBytes = std::size_t{8} << 20;

// Copies `size` bytes, streaming where the target allows (16-byte
// alignment). Call finishStreamedCopies() before anyone reads the target.
inline void streamedCopy(std::uint8_t* target, const std::uint8_t* source, std::size_t size) {
#if defined(__SSE2__)
  std::size_t done = 0;
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(target) % 16;
  if (misalignment != 0) {
    done = std::min(size, 16 - misalignment);
    std::memcpy(target, source, done);
  }
  for (; done + 64 <= size; done += 64) {
    for (std::size_t part = 0; part < 64; part += 16) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(target + done + part),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + done + part)));
    }
  }
  std::memcpy(target + done, source + done, size - done);
#else
  std::memcpy(target, source, size);
#endif
}

inline void finishStreamedCopies() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

}  // namespace tamsel::graphics
