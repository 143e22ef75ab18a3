// Large copies and clears of bytes spread on the thread pool, in pieces of
// a fixed size; small ones, and calls with one thread, stay on the calling
// thread.
#pragma once

#include <cstddef>

#include "platform_internal/BlockCache.h"

namespace tamsel::graphics {

// std::memcpy of `size` bytes; the ranges do not overlap.
void copyBytes(void* to, const void* from, std::size_t size);

// allocateZeroed; with more than one thread, a large recycled block is
// cleared in pieces on the pool (it would otherwise be cleared by one).
ByteBlock allocateZeroedBytes(std::size_t size);

}  // namespace tamsel::graphics
