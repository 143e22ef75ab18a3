// The cache of large freed blocks.
//
// Sizes and bounds:
// - Blocks under kSmallestCachedBytes go to malloc and free directly.
// - A large block is allocated with its size rounded up to one of
//   kCapacityStepsPerOctave steps per power of two (at most 12.5 % more), so
//   that requests that differ a little, such as blur planes grown by
//   different reaches, can share one block. Pages of the extra part that are
//   never written are never faulted in.
// - A request takes the smallest cached block that holds it and is at most
//   kMaxCapacityRatio times its size; otherwise it gets a fresh block.
// - The cache holds at most kMaxCachedBlocks blocks and kMaxCachedBytes
//   bytes for each caller that a host runs side by side with others (each
//   thread with an allowance of threads of its own, at least one), so that
//   a batch's workers each find their buffers again for the next file;
//   keeping a block beyond either bound first frees the oldest ones. A
//   single block beyond kMaxCachedBytes is never kept.
// - A block of kSmallestMappedBytes or more is mapped on its own, aligned to
//   and rounded up to whole huge pages, and marked for transparent huge
//   pages: its first writes fault in 2 MiB at a time (the kernel's clear of
//   the page, and little else) instead of one fault per 4 KiB, which made the
//   first call of an effect in a process several times slower than the next.
//   Fresh mappings are zero, so a zeroed block costs no clear.
// - A fresh block is mapped only after the cache has given back as many of
//   the caller's own blocks, oldest first, as the new block takes: cached
//   blocks that could not serve the request would otherwise stay resident
//   beside it, and a single 4K call's peak would hold the earlier stages'
//   idle planes too. A block belongs to the caller whose account its last
//   use was charged to (a pool task's to its caller), so a batch's workers
//   give back only their own; from a worker's second input on, its requests
//   are served from the cache.
// - A fresh block of kSmallestPrefaultedBytes or more that a call with
//   several threads asks for to overwrite has its pages faulted in on the
//   pool, a huge page per task, before it is handed out: the kernel's
//   clearing of fresh pages is otherwise done by whichever thread writes
//   first, often the calling thread alone (a copy into a new bitmap). A
//   zeroed block is left as mapped: it may never be written whole (a carrier
//   bitmap that is never drawn into, a sparse mask), and its untouched pages
//   cost no memory.
//
// Under AddressSanitizer a cached block is poisoned, and a block handed out
// is unpoisoned over the requested size only, so a use after free of a
// recycled block, or a write past the requested size, is still reported.
#include "platform_internal/BlockCache.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "platform_internal/ThreadPool.h"
#include "tamsel/CoreGraphics.h"

#if defined(__SANITIZE_ADDRESS__)
#define TAMSEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAMSEL_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(TAMSEL_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

namespace tamsel::graphics {

namespace {

// Below 1 MiB a block is a few hundred pages at most, and glibc's heap keeps
// and reuses such blocks itself; caching them would only push the large
// blocks, whose fresh pages are what costs, out of the cache's few places.
constexpr std::size_t kSmallestCachedBytes = std::size_t{1} << 20;
// A 4K effect's working set at its peak: up to six 33 MB images and planes
// (the host's bitmap, its snapshots, the working bitmap, a blur plane, the
// rendering), or one 133 MB four-channel float plane beside a few of them.
// With fewer places the glows' peak pushes blocks out that the next call
// needs again.
constexpr std::size_t kMaxCachedBlocks = 8;
constexpr std::size_t kMaxCachedBytes = std::size_t{256} << 20;
constexpr std::size_t kMostCachedBlocks = kMaxCachedBlocks * kTamselMaxThreadCount;
// A request may take a block up to twice its size: clearing a recycled block
// touches the requested bytes only, and a block of double size is still far
// cheaper than faulting in a fresh one, while a larger factor would let a
// small request hold a block that a large one needs.
constexpr std::size_t kMaxCapacityRatio = 2;
constexpr std::size_t kCapacityStepsPerOctave = 8;
// Blocks of at least one huge page are mapped (see the top); a smaller one
// would hold a whole huge page for less.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
constexpr std::size_t kSmallestMappedBytes = kHugePageBytes;
// Smaller fresh blocks are faulted in where they are written: waking the
// pool costs more than clearing a few huge pages.
constexpr std::size_t kSmallestPrefaultedBytes = 4 * kHugePageBytes;

void poison([[maybe_unused]] const std::uint8_t* bytes, [[maybe_unused]] std::size_t size) noexcept {
#if defined(TAMSEL_ADDRESS_SANITIZER)
  ASAN_POISON_MEMORY_REGION(bytes, size);
#endif
}

void unpoison([[maybe_unused]] const std::uint8_t* bytes, [[maybe_unused]] std::size_t size) noexcept {
#if defined(TAMSEL_ADDRESS_SANITIZER)
  ASAN_UNPOISON_MEMORY_REGION(bytes, size);
#endif
}

// Frees a large block, poisoned in part or whole, to the system: a block of
// kSmallestMappedBytes or more was mapped, with `capacity` its length.
struct SystemFree {
  std::size_t capacity = 0;
  const PixelAccount* owner = nullptr;  // the account its last use was charged to
  void operator()(std::uint8_t* block) const noexcept {
    unpoison(block, capacity);
    if (capacity >= kSmallestMappedBytes)
      munmap(block, capacity);
    else
      std::free(block);
  }
};
using HeldBlock = std::unique_ptr<std::uint8_t[], SystemFree>;

// The capacity a fresh large block of `size` bytes is allocated with.
std::size_t roundedCapacity(std::size_t size) noexcept {
  const std::size_t step = std::bit_floor(size) / kCapacityStepsPerOctave;
  if (size > std::numeric_limits<std::size_t>::max() - step) return size;
  return (size + step - 1) / step * step;
}

// Set once the cache has been destroyed at exit; blocks freed later (by
// static objects destroyed after it) go straight to the system.
constinit std::atomic<bool> cacheClosed{false};

class BlockCache {
public:
  BlockCache() { held_.reserve(kMostCachedBlocks); }
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;
  ~BlockCache() {
    cacheClosed.store(true);
    clear();
  }

  // The smallest cached block of at least `size` bytes and at most
  // kMaxCapacityRatio times that, still poisoned; null when none fits.
  HeldBlock take(std::size_t size) {
    const std::lock_guard lock(mutex_);
    auto best = held_.end();
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      const std::size_t capacity = it->get_deleter().capacity;
      if (capacity < size || capacity / kMaxCapacityRatio > size) continue;
      if (best == held_.end() || capacity < best->get_deleter().capacity) best = it;
    }
    if (best == held_.end()) return {};
    HeldBlock block = std::move(*best);
    held_.erase(best);
    bytes_ -= block.get_deleter().capacity;
    return block;
  }

  // Keeps `block`, freeing the oldest blocks first as far as the bounds ask.
  // Allocates nothing: the list's room is reserved, and what is evicted is
  // freed with the lock let go.
  void keep(HeldBlock block) noexcept {
    const std::size_t capacity = block.get_deleter().capacity;
    if (capacity > kMaxCachedBytes) return;
    poison(block.get(), capacity);
    const std::size_t callers = std::clamp<std::size_t>(threads::callersWithOwnAllowance(), 1, kTamselMaxThreadCount);
    const std::size_t maxBlocks = kMaxCachedBlocks * callers, maxBytes = kMaxCachedBytes * callers;
    for (HeldBlock evicted;; evicted.reset()) {
      const std::lock_guard lock(mutex_);
      if (held_.empty() || (held_.size() < maxBlocks && bytes_ + capacity <= maxBytes)) {
        held_.push_back(std::move(block));
        bytes_ += capacity;
        return;
      }
      bytes_ -= held_.front().get_deleter().capacity;
      evicted = std::move(held_.front());
      held_.erase(held_.begin());
    }
  }

  // Frees the oldest blocks that `owner`'s buffers left until at least
  // `bytes` of them are freed or none is left. Other callers' blocks stay:
  // a batch's workers would otherwise take away each other's blocks for
  // their next stage or input.
  void giveBack(std::size_t bytes, const PixelAccount* owner) noexcept {
    for (HeldBlock released; bytes > 0; released.reset()) {
      const std::lock_guard lock(mutex_);
      const auto oldest = std::find_if(held_.begin(), held_.end(),
                                       [&](const HeldBlock& block) { return block.get_deleter().owner == owner; });
      if (oldest == held_.end()) return;
      const std::size_t capacity = oldest->get_deleter().capacity;
      bytes_ -= capacity;
      bytes -= std::min(bytes, capacity);
      released = std::move(*oldest);
      held_.erase(oldest);
    }
  }

  void clear() noexcept {
    for (HeldBlock released;; released.reset()) {
      const std::lock_guard lock(mutex_);
      if (held_.empty()) return;
      bytes_ -= held_.back().get_deleter().capacity;
      released = std::move(held_.back());
      held_.pop_back();
    }
  }

  std::size_t bytes() {
    const std::lock_guard lock(mutex_);
    return bytes_;
  }

private:
  std::mutex mutex_;
  std::vector<HeldBlock> held_;  // oldest first, poisoned
  std::size_t bytes_ = 0;        // the sum of held_'s capacities
};

// The process's cache, or null once it has been destroyed at exit.
BlockCache* openCache() {
  static BlockCache cache;
  return cacheClosed.load() ? nullptr : &cache;
}

// `size` bytes mapped at a huge-page boundary and marked for huge pages,
// zero; null when the system has no room. `size` is a multiple of the page.
void* mappedBlock(std::size_t size) {
  if (size > std::numeric_limits<std::size_t>::max() - kHugePageBytes) return nullptr;
  const std::size_t span = size + kHugePageBytes;
  void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  // The unaligned head and the tail beyond `size` go back at once.
  auto* start = static_cast<std::uint8_t*>(mapped);
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(start);
  const std::size_t head = (kHugePageBytes - address % kHugePageBytes) % kHugePageBytes;
  if (head) munmap(start, head);
  const std::size_t tail = span - head - size;
  if (tail) munmap(start + head + size, tail);
  madvise(start + head, size, MADV_HUGEPAGE);
  return start + head;
}

// A fresh block of `capacity` bytes: mapped when large (already zero), else
// from the heap.
void* systemBlock(std::size_t capacity, bool zeroed) {
  if (capacity >= kSmallestMappedBytes) return mappedBlock(capacity);
  return zeroed ? std::calloc(capacity, 1) : std::malloc(capacity);
}

// The capacity that holds `size` bytes as systemBlock allocates it: mapped
// blocks are whole huge pages, or whole pages when memory is short (`exact`).
std::size_t systemCapacity(std::size_t size, bool exact) {
  if (size < kSmallestMappedBytes) return size;
  const std::size_t unit = exact ? static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : kHugePageBytes;
  if (size > std::numeric_limits<std::size_t>::max() - unit) return size;
  return (size + unit - 1) / unit * unit;
}

// Faults in the pages of the first `size` bytes of a fresh mapped block on
// the pool's threads, when the call has several.
void prefault(std::uint8_t* bytes, std::size_t size) {
  if (size < kSmallestPrefaultedBytes || threads::threadsForCall() < 2) return;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  threads::parallelFor((size + kHugePageBytes - 1) / kHugePageBytes, [&](std::size_t piece) {
    const std::size_t end = std::min(size, (piece + 1) * kHugePageBytes);
    // A fresh page reads as zero: writing a zero keeps the block as it is.
    for (std::size_t at = piece * kHugePageBytes; at < end; at += page) {
      *static_cast<volatile std::uint8_t*>(bytes + at) = 0;
    }
  });
}

// `clearRecycled` false leaves a recycled block's bytes as they are, and
// says so in `recycled`.
ByteBlock allocate(std::size_t size, bool zeroed, bool clearRecycled = true, bool* recycled = nullptr) {
  PixelCharge charge;
  if (!charge.take(size)) return {};
  const std::size_t request = size == 0 ? 1 : size;
  if (request < kSmallestCachedBytes) {
    auto* bytes = static_cast<std::uint8_t*>(systemBlock(request, zeroed));
    if (!bytes) return {};
    return ByteBlock(bytes, BlockDeleter{request, std::move(charge)});
  }
  BlockCache* cache = openCache();
  if (cache) {
    if (HeldBlock held = cache->take(request)) {
      const std::size_t capacity = held.get_deleter().capacity;
      std::uint8_t* bytes = held.release();
      unpoison(bytes, request);
      if (zeroed && clearRecycled) std::memset(bytes, 0, request);
      if (recycled) *recycled = true;
      return ByteBlock(bytes, BlockDeleter{capacity, std::move(charge)});
    }
  }
  std::size_t capacity = systemCapacity(roundedCapacity(request), false);
  if (cache) cache->giveBack(capacity, charge.account());
  void* fresh = systemBlock(capacity, zeroed);
  // Memory the cache holds is memory the system may be short of, and the
  // rounding is only worth having while memory is plentiful.
  if (!fresh && cache) {
    cache->clear();
    fresh = systemBlock(capacity, zeroed);
  }
  if (!fresh && capacity > systemCapacity(request, true)) {
    capacity = systemCapacity(request, true);
    fresh = systemBlock(capacity, zeroed);
  }
  if (!fresh) return {};
  auto* bytes = static_cast<std::uint8_t*>(fresh);
  if (capacity >= kSmallestMappedBytes && !zeroed) prefault(bytes, request);
  poison(bytes + request, capacity - request);
  return ByteBlock(bytes, BlockDeleter{capacity, std::move(charge)});
}

}  // namespace

void BlockDeleter::operator()(std::uint8_t* block) const noexcept {
  const PixelAccount* owner = charge.account();
  charge.release();
  if (!block) return;
  HeldBlock held(block, SystemFree{capacity, owner});
  if (capacity < kSmallestCachedBytes) return;
  if (BlockCache* cache = openCache()) cache->keep(std::move(held));
}

ByteBlock allocateZeroed(std::size_t size) { return allocate(size, true); }

ByteBlock allocateUninitialised(std::size_t size) { return allocate(size, false); }

ZeroOrRecycled allocateZeroOrRecycled(std::size_t size) {
  bool recycled = false;
  ByteBlock block = allocate(size, true, false, &recycled);
  return {std::move(block), !recycled};
}

void releaseCachedBlocks() noexcept {
  if (BlockCache* cache = openCache()) cache->clear();
}

std::size_t cachedBlockBytes() noexcept {
  BlockCache* cache = openCache();
  return cache ? cache->bytes() : 0;
}

}  // namespace tamsel::graphics

extern "C" void TamselReleaseCachedMemory(void) { tamsel::graphics::releaseCachedBlocks(); }
