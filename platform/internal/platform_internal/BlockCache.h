// Heap memory for pixels, with large freed blocks kept for reuse.
//
// A 3840 × 2160 RGBA image is 33 MB (31.6 MiB). glibc hands out a block of
// that size as a fresh mapping until its dynamic threshold (at most 32 MiB)
// has grown past it, and otherwise from its heap, which gives memory back to
// the system whenever enough is free at its top. Either way a freed block
// often comes back as fresh pages: a fault and a kernel clear per 4 KiB when
// first written, and an unmap when freed. A small process-wide cache keeps
// the last few large blocks that were freed and hands them out again; small
// blocks go straight to malloc and free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform_internal/PixelMemory.h"

namespace tamsel::graphics {

// Hands a block back to the cache, or to free when it is small or the cache
// is full, and lets go of its charge. `capacity` is the block's size in
// bytes as allocated, which may be more than its owner asked for; 0 (a block
// adopted from plain malloc) frees it directly.
struct BlockDeleter {
  std::size_t capacity = 0;
  mutable PixelCharge charge;  // the size asked for, against the thread that asked
  void operator()(std::uint8_t* block) const noexcept;
};
using ByteBlock = std::unique_ptr<std::uint8_t[], BlockDeleter>;

// `size` bytes, all zero (at least one byte is asked for, so that an empty
// block is still a valid pointer); null when the calling thread's pixel
// memory limit has no room for them or the system has no memory.
ByteBlock allocateZeroed(std::size_t size);
// `size` bytes of unspecified content, for memory that is overwritten whole;
// null as for allocateZeroed.
ByteBlock allocateUninitialised(std::size_t size);

// `size` bytes as allocateZeroed gives them, but a block recycled from the
// cache is handed out uncleared, with `zero` false, for the caller to clear
// (in pieces on the pool); a fresh block is zero as the system maps it.
struct ZeroOrRecycled {
  ByteBlock block;
  bool zero = false;
};
ZeroOrRecycled allocateZeroOrRecycled(std::size_t size);

// Frees every cached block; safe at any time from any thread.
void releaseCachedBlocks() noexcept;
// The bytes the cache holds now.
std::size_t cachedBlockBytes() noexcept;

}  // namespace tamsel::graphics
