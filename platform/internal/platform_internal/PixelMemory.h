// The limit on the pixel memory that a thread may hold at once.
//
// Every pixel buffer of the drawing and filter services (bitmaps, image data,
// the derived planes of images, clip masks, shadow and blur planes, the
// filter graph's render planes and the blur's working buffers) is charged,
// before it is allocated, to the account of the thread that asks for it, and
// refused when the account's live bytes and the new ones would pass the
// limit. A buffer keeps its charge until it is freed, on whatever thread
// that happens, so the account always says what the thread's buffers still
// hold. The charge is the size asked for, whether the block comes fresh from
// the system or recycled from the block cache, so what a call may do never
// depends on the cache or on other threads' calls.
//
// Row buffers (a few rows of a bitmap's width) are not charged: they are
// small beside the planes they serve.
#pragma once

#include <cstddef>

namespace tamsel::graphics {

class PixelAccount;

// Bytes charged to one thread's account; handed back when the charge is
// released or destroyed, on any thread.
class PixelCharge {
public:
  PixelCharge() noexcept = default;
  PixelCharge(PixelCharge&& other) noexcept;
  PixelCharge& operator=(PixelCharge&& other) noexcept;
  ~PixelCharge() { release(); }

  // Charges `bytes` to the calling thread in place of what this charge held,
  // if they fit within the limit; false (and nothing charged) otherwise.
  bool take(std::size_t bytes) noexcept;
  void release() noexcept;
  std::size_t bytes() const noexcept { return bytes_; }
  // The account charged, or null: which caller the bytes are for.
  const PixelAccount* account() const noexcept { return account_; }

private:
  PixelAccount* account_ = nullptr;
  std::size_t bytes_ = 0;
};

// The calling thread's account, held so that other threads (the pool's
// workers running its tasks) charge their buffers to it: inside a Scope,
// the thread's charges go to that account instead of its own.
class ChargesToCaller {
public:
  ChargesToCaller() noexcept;
  ~ChargesToCaller();
  ChargesToCaller(const ChargesToCaller&) = delete;
  ChargesToCaller& operator=(const ChargesToCaller&) = delete;

  class Scope {
  public:
    explicit Scope(const ChargesToCaller& caller) noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

  private:
    PixelAccount* previous_;
  };

private:
  PixelAccount* account_;
};

// The bytes the calling thread's buffers hold now, and how many more the
// limit lets it take.
std::size_t livePixelBytes() noexcept;
std::size_t pixelMemoryRoom() noexcept;

// Reads a size as TAMSEL_MEMORY_LIMIT and `tamsel --memory-limit` take it:
// a whole number of bytes, optionally followed by K, M, G or T (binary
// units, either case). False for anything else or a size beyond size_t.
bool parseMemorySize(const char* text, std::size_t& bytes) noexcept;

// Raises the bitmap makers' named exception for an internal plane of
// width × height pixels, rows bytesPerRow apart, that cannot be held.
[[noreturn]] void refusePlane(std::size_t width, std::size_t height, std::size_t bytesPerRow);

// A working buffer's charge grown to `bytes` (never shrunk): refused as a
// plane of `rows` rows of bytes / rows each.
void coverScratch(PixelCharge& charge, std::size_t bytes, std::size_t rows);

}  // namespace tamsel::graphics
