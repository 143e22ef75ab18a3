// Thread accounts of pixel memory and the limit they are held to.
//
// An account lives as long as its thread or any charge against it, whichever
// is longer: the thread holds one reference, every non-empty charge another.
// The owning thread and the pool's workers running its tasks add to its live
// bytes, so a charge checks and adds in one compare-and-swap.
#include "platform_internal/PixelMemory.h"

#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "tamsel/CoreGraphics.h"
#include "tamsel/Foundation.h"

namespace tamsel::graphics {

class PixelAccount {
public:
  std::atomic<std::size_t> live{0};

  void retain() noexcept { references_.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

private:
  std::atomic<std::size_t> references_{1};
};

namespace {

// The calling thread's account; null while the thread is being torn down,
// when buffers it still makes go uncharged.
constinit thread_local bool threadEnded = false;
// The account that a pool worker charges while it runs another thread's task.
constinit thread_local PixelAccount* borrowedAccount = nullptr;

struct ThreadAccount {
  PixelAccount* account = new PixelAccount;
  ~ThreadAccount() {
    threadEnded = true;
    account->release();
  }
};

PixelAccount* callingAccount() noexcept {
  if (borrowedAccount) return borrowedAccount;
  if (threadEnded) return nullptr;
  thread_local ThreadAccount holder;
  return holder.account;
}

std::size_t startingLimit() noexcept {
  std::size_t bytes = 0;
  const char* text = std::getenv("TAMSEL_MEMORY_LIMIT");
  if (text && parseMemorySize(text, bytes) && bytes > 0) return bytes;
  return kTamselDefaultPixelMemoryLimit;
}

std::atomic<std::size_t>& limitCell() noexcept {
  static std::atomic<std::size_t> limit{startingLimit()};
  return limit;
}

std::size_t currentLimit() noexcept { return limitCell().load(std::memory_order_relaxed); }

}  // namespace

PixelCharge::PixelCharge(PixelCharge&& other) noexcept
    : account_(std::exchange(other.account_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

PixelCharge& PixelCharge::operator=(PixelCharge&& other) noexcept {
  if (this != &other) {
    release();
    account_ = std::exchange(other.account_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool PixelCharge::take(std::size_t bytes) noexcept {
  release();
  PixelAccount* account = callingAccount();
  if (!account) return true;
  const std::size_t limit = currentLimit();
  std::size_t live = account->live.load(std::memory_order_relaxed);
  do {
    if (live > limit || bytes > limit - live) return false;
    if (bytes == 0) return true;
  } while (!account->live.compare_exchange_weak(live, live + bytes, std::memory_order_relaxed));
  account->retain();
  account_ = account;
  bytes_ = bytes;
  return true;
}

void PixelCharge::release() noexcept {
  if (!account_) return;
  account_->live.fetch_sub(bytes_, std::memory_order_relaxed);
  std::exchange(account_, nullptr)->release();
  bytes_ = 0;
}

ChargesToCaller::ChargesToCaller() noexcept : account_(callingAccount()) {
  if (account_) account_->retain();
}

ChargesToCaller::~ChargesToCaller() {
  if (account_) account_->release();
}

ChargesToCaller::Scope::Scope(const ChargesToCaller& caller) noexcept
    : previous_(std::exchange(borrowedAccount, caller.account_)) {}

ChargesToCaller::Scope::~Scope() { borrowedAccount = previous_; }

std::size_t livePixelBytes() noexcept {
  const PixelAccount* account = callingAccount();
  return account ? account->live.load(std::memory_order_relaxed) : 0;
}

std::size_t pixelMemoryRoom() noexcept {
  const std::size_t live = livePixelBytes(), limit = currentLimit();
  return live >= limit ? 0 : limit - live;
}

bool parseMemorySize(const char* text, std::size_t& bytes) noexcept {
  if (!text || !std::isdigit(static_cast<unsigned char>(*text))) return false;
  std::size_t value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
    if (__builtin_mul_overflow(value, std::size_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<std::size_t>(*text - '0'), &value))
      return false;
  }
  unsigned shift = 0;
  switch (std::toupper(static_cast<unsigned char>(*text))) {
    case '\0':
      break;
    case 'K':
      shift = 10;
      break;
    case 'M':
      shift = 20;
      break;
    case 'G':
      shift = 30;
      break;
    case 'T':
      shift = 40;
      break;
    default:
      return false;
  }
  if (shift != 0 && *++text != '\0') return false;
  if (value > (std::numeric_limits<std::size_t>::max() >> shift)) return false;
  bytes = value << shift;
  return true;
}

void refusePlane(std::size_t width, std::size_t height, std::size_t bytesPerRow) {
  // The reason the bitmap makers give for a bitmap the service refuses.
  const auto printable = [](std::size_t count) {
    return static_cast<std::int64_t>(std::min<std::size_t>(count, std::numeric_limits<std::int64_t>::max()));
  };
  char reason[160];
  std::snprintf(reason, sizeof reason, "Unable to create bitmap context (%" PRId64 ", %" PRId64 ", %" PRId64 ")",
                printable(width), printable(height), printable(bytesPerRow));
  throw NSException("PCBitmapContextCreateException", reason);
}

void coverScratch(PixelCharge& charge, std::size_t bytes, std::size_t rows) {
  if (bytes <= charge.bytes()) return;
  PixelCharge grown;
  // The old charge is let go first, as the buffer's old memory is when it grows.
  charge.release();
  if (!grown.take(bytes)) {
    const std::size_t rowBytes = rows == 0 ? bytes : bytes / rows;
    refusePlane(rowBytes, rows, rowBytes);
  }
  charge = std::move(grown);
}

}  // namespace tamsel::graphics

extern "C" {

size_t TamselGetPixelMemoryLimit(void) { return tamsel::graphics::currentLimit(); }

void TamselSetPixelMemoryLimit(size_t bytes) {
  tamsel::graphics::limitCell().store(bytes == 0 ? kTamselDefaultPixelMemoryLimit : bytes, std::memory_order_relaxed);
}

bool TamselParsePixelMemorySize(const char* text, size_t* bytes) {
  std::size_t value = 0;
  if (!bytes || !tamsel::graphics::parseMemorySize(text, value)) return false;
  *bytes = value;
  return true;
}

}  // extern "C"
