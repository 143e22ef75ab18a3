#include "platform_internal/ParallelBytes.h"

#include <algorithm>
#include <cstring>

#include "platform_internal/ThreadPool.h"

namespace tamsel::graphics {
namespace {

// A piece of a copy or a clear: large enough that waking a worker for it pays.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

template <class Each>
void inPieces(std::size_t size, Each&& each) {
  threads::parallelFor((size + kPieceBytes - 1) / kPieceBytes, [&](std::size_t piece) {
    const std::size_t begin = piece * kPieceBytes;
    each(begin, std::min(size, begin + kPieceBytes) - begin);
  });
}

}  // namespace

void copyBytes(void* to, const void* from, std::size_t size) {
  if (size == 0) return;
  auto* out = static_cast<std::uint8_t*>(to);
  const auto* in = static_cast<const std::uint8_t*>(from);
  inPieces(size, [&](std::size_t begin, std::size_t count) { std::memcpy(out + begin, in + begin, count); });
}

ByteBlock allocateZeroedBytes(std::size_t size) {
  if (size < 2 * kPieceBytes || threads::threadsForCall() == 1) return allocateZeroed(size);
  // A fresh block is zero already; clearing it would fault in every page,
  // also those that are never drawn into.
  ZeroOrRecycled allocated = allocateZeroOrRecycled(size);
  if (allocated.block && !allocated.zero) {
    std::uint8_t* bytes = allocated.block.get();
    inPieces(size, [bytes](std::size_t begin, std::size_t count) { std::memset(bytes + begin, 0, count); });
  }
  return std::move(allocated.block);
}

}  // namespace tamsel::graphics
