// Recycled pixel memory: bitmaps read zero, copies hold exactly their bytes,
// and giving the kept memory back is safe at any point, from any thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "graphics_test_support.h"
#include "platform_internal/BlockCache.h"

namespace {

using graphics_test::makeAlpha;
using graphics_test::makeRgba;
using tamsel::Ref;

bool allZero(const std::uint8_t* bytes, std::size_t size) {
  return std::all_of(bytes, bytes + size, [](std::uint8_t byte) { return byte == 0; });
}

std::uint8_t* dataOf(CGContextRef context) { return static_cast<std::uint8_t*>(CGBitmapContextGetData(context)); }

std::size_t bytesOf(CGContextRef context) {
  return CGBitmapContextGetBytesPerRow(context) * CGBitmapContextGetHeight(context);
}

// Bytes that differ from their neighbours and from one run to the next
// (`seed`), and are never zero, so that a misplaced or stale byte shows.
std::vector<std::uint8_t> pattern(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + seed * 71 + (i >> 9)) | 1);
  return bytes;
}

void expectBytes(CGImageRef image, const std::vector<std::uint8_t>& expected) {
  auto data = Ref<CFData>::adopt(CGDataProviderCopyData(CGImageGetDataProvider(image)));
  ASSERT_EQ(CFDataGetLength(data.get()), expected.size());
  EXPECT_EQ(std::memcmp(CFDataGetBytePtr(data.get()), expected.data(), expected.size()), 0);
}

// Starts and ends with nothing kept, so that what one test leaves in the
// cache is no part of the next.
class BlockCacheTest : public LeakCheckedTest {
protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    TamselReleaseCachedMemory();
  }
  void TearDown() override {
    TamselReleaseCachedMemory();
    LeakCheckedTest::TearDown();
  }
};

struct Size {
  std::size_t width, height;
};
// RGBA bitmaps below the cache's smallest block, large, and large and not a
// whole number of pages; on both sides of the smallest mapped block (2 MiB).
constexpr Size kSizes[] = {{64, 64}, {1024, 768}, {1531, 977}, {1023, 512}, {1024, 512}};
// Bitmaps on both sides of the cache's smallest block, for the threads to share.
constexpr Size kMixedSizes[] = {{300, 200}, {1024, 300}, {700, 700}, {1100, 500}, {640, 480}};

TEST_F(BlockCacheTest, BitmapAfterAFilledOneOfTheSameSizeIsAllZero) {
  for (const Size size : kSizes) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    {
      auto filled = makeRgba(size.width, size.height);
      ASSERT_TRUE(filled);
      std::memset(dataOf(filled.get()), 0xA5, bytesOf(filled.get()));
    }
    auto fresh = makeRgba(size.width, size.height);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(allZero(dataOf(fresh.get()), bytesOf(fresh.get())));
  }
}

TEST_F(BlockCacheTest, LargeBlocksAreKeptAndTakenAgain) {
  std::size_t bytes = 0;
  {
    auto bitmap = makeRgba(1024, 768);
    bytes = bytesOf(bitmap.get());
  }
  EXPECT_GE(tamsel::graphics::cachedBlockBytes(), bytes);
  auto again = makeRgba(1024, 768);
  EXPECT_EQ(tamsel::graphics::cachedBlockBytes(), 0u);
}

// A smaller request can take a larger kept block; its data is the length
// asked for and nothing of the block's earlier content.
TEST_F(BlockCacheTest, DataAndSnapshotsHoldExactlyTheirBytes) {
  for (const Size size : kSizes) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    const std::size_t length = size.width * size.height * 4;
    {
      auto larger = makeRgba(size.width + 40, size.height + 30);
      std::memset(dataOf(larger.get()), 0xFF, bytesOf(larger.get()));
    }
    const auto expected = pattern(length, 1);
    auto data = Ref<CFData>::adopt(CFDataCreate(expected.data(), length));
    ASSERT_EQ(CFDataGetLength(data.get()), length);
    EXPECT_EQ(std::memcmp(CFDataGetBytePtr(data.get()), expected.data(), length), 0);
    data = nullptr;

    auto bitmap = makeRgba(size.width, size.height);
    const auto drawn = pattern(length, 2);
    std::memcpy(dataOf(bitmap.get()), drawn.data(), length);
    auto snapshot = Ref<CGImage>::adopt(CGBitmapContextCreateImage(bitmap.get()));
    std::memset(dataOf(bitmap.get()), 0, length);
    expectBytes(snapshot.get(), drawn);
  }
}

TEST_F(BlockCacheTest, ReleasingKeptMemoryLeavesImagesAndBitmapsWorking) {
  const std::size_t width = 1024, height = 512;
  const auto drawn = pattern(width * height * 4, 3);
  auto bitmap = makeRgba(width, height);
  std::memcpy(dataOf(bitmap.get()), drawn.data(), drawn.size());
  auto snapshot = Ref<CGImage>::adopt(CGBitmapContextCreateImage(bitmap.get()));
  auto moved = Ref<CGImage>::adopt(TamselBitmapContextReleaseIntoImage(bitmap.leak()));

  TamselReleaseCachedMemory();
  expectBytes(snapshot.get(), drawn);
  expectBytes(moved.get(), drawn);

  snapshot = nullptr;
  EXPECT_GT(tamsel::graphics::cachedBlockBytes(), 0u);
  TamselReleaseCachedMemory();
  TamselReleaseCachedMemory();
  EXPECT_EQ(tamsel::graphics::cachedBlockBytes(), 0u);
  expectBytes(moved.get(), drawn);
  moved = nullptr;

  auto next = makeRgba(width, height);
  ASSERT_TRUE(next);
  EXPECT_TRUE(allZero(dataOf(next.get()), bytesOf(next.get())));
}

// Several threads make, check, copy and free bitmaps of mixed sizes while
// one of them now and then empties the cache: every bitmap starts zero and
// every snapshot holds the bytes its thread wrote.
TEST_F(BlockCacheTest, ThreadsSharingTheCacheSeeOnlyTheirOwnBytes) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 12;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < kRounds; ++round) {
        const Size size = kMixedSizes[(t + round) % std::size(kMixedSizes)];
        const bool rgba = (t + round) % 3 != 0;
        auto bitmap = rgba ? makeRgba(size.width, size.height) : makeAlpha(size.width, size.height);
        if (!bitmap || !allZero(dataOf(bitmap.get()), bytesOf(bitmap.get()))) {
          ++failures[t];
          continue;
        }
        const auto drawn = pattern(bytesOf(bitmap.get()), static_cast<unsigned>(t * kRounds + round));
        std::memcpy(dataOf(bitmap.get()), drawn.data(), drawn.size());
        auto snapshot = Ref<CGImage>::adopt(CGBitmapContextCreateImage(bitmap.get()));
        bitmap = nullptr;
        auto data = Ref<CFData>::adopt(CGDataProviderCopyData(CGImageGetDataProvider(snapshot.get())));
        if (CFDataGetLength(data.get()) != drawn.size() ||
            std::memcmp(CFDataGetBytePtr(data.get()), drawn.data(), drawn.size()) != 0) {
          ++failures[t];
        }
        if (t == 0 && round % 4 == 3) TamselReleaseCachedMemory();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

#if defined(__SANITIZE_ADDRESS__)
#define BLOCK_CACHE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BLOCK_CACHE_TEST_ASAN 1
#endif
#endif

// A dangling pointer into a kept block is still reported as a bad access.
TEST_F(BlockCacheTest, KeptBlockCannotBeReadUnderAddressSanitizer) {
#if defined(BLOCK_CACHE_TEST_ASAN)
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        const std::uint8_t* dangling = nullptr;
        {
          auto bitmap = makeRgba(1024, 768);
          dangling = dataOf(bitmap.get());
        }
        std::printf("%d\n", *static_cast<const volatile std::uint8_t*>(dangling + 100));
      },
      "use-after-poison|heap-use-after-free");
#else
  GTEST_SKIP() << "needs AddressSanitizer";
#endif
}

// Eight 3 MiB bitmaps' blocks fit the cache's bounds alone; with threads that run
// side by side with allowances of their own, the cache keeps room for each.
TEST_F(BlockCacheTest, KeepsRoomForEachCallerWithAnAllowanceOfItsOwn) {
  const auto keepTwentyBlocks = [] {
    std::vector<Ref<CGContext>> bitmaps;
    for (int i = 0; i < 20; ++i) bitmaps.push_back(makeRgba(1024, 768));
    bitmaps.pop_back();
    const std::size_t block = tamsel::graphics::cachedBlockBytes();
    bitmaps.clear();
    return tamsel::graphics::cachedBlockBytes() / block;
  };
  EXPECT_EQ(keepTwentyBlocks(), 8u);
  TamselReleaseCachedMemory();

  const std::size_t previous = TamselSetCallingThreadThreadCount(1);
  std::atomic<bool> release{false};
  std::atomic<int> ready{0};
  std::vector<std::jthread> callers;
  for (int i = 0; i < 2; ++i)
    callers.emplace_back([&] {
      TamselSetCallingThreadThreadCount(2);
      ++ready;
      release.wait(false);
    });
  while (ready.load() < 2) std::this_thread::yield();
  EXPECT_EQ(keepTwentyBlocks(), 20u);
  release = true;
  release.notify_all();
  callers.clear();
  TamselSetCallingThreadThreadCount(previous);
}

// Fresh large blocks are faulted in on the pool when the call has threads;
// what the caller gets is the same: a zero bitmap (whatever its size against
// the pieces of that work), and bytes that stay as written.
TEST_F(BlockCacheTest, FreshBlocksMadeWithThreadsAreZeroAndHoldTheirBytes) {
  TamselSetThreadCount(4);
  for (const Size size : {Size{2048, 1024}, Size{2049, 1031}, Size{4000, 2500}}) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    TamselReleaseCachedMemory();
    auto bitmap = makeRgba(size.width, size.height);
    ASSERT_TRUE(bitmap);
    EXPECT_TRUE(allZero(dataOf(bitmap.get()), bytesOf(bitmap.get())));
    const auto bytes = pattern(bytesOf(bitmap.get()), 3);
    std::memcpy(dataOf(bitmap.get()), bytes.data(), bytes.size());
    auto image = Ref<CGImage>::adopt(CGBitmapContextCreateImage(bitmap.get()));
    expectBytes(image.get(), bytes);
  }
  TamselSetThreadCount(0);
}

}  // namespace

namespace {

// A zeroed bitmap made with threads is zero whether its block is fresh (as
// the system maps it, not cleared) or recycled with another bitmap's bytes
// (cleared on the pool), at sizes on both sides of the pieces of that clear.
TEST_F(BlockCacheTest, ZeroedBitmapsMadeWithThreadsAreZeroFreshOrRecycled) {
  TamselSetThreadCount(4);
  for (const Size size : {Size{2048, 1024}, Size{2049, 1031}, Size{1500, 999}}) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    TamselReleaseCachedMemory();
    {
      auto fresh = makeRgba(size.width, size.height);
      ASSERT_TRUE(fresh);
      EXPECT_TRUE(allZero(dataOf(fresh.get()), bytesOf(fresh.get())));
      std::memset(dataOf(fresh.get()), 0x5A, bytesOf(fresh.get()));
    }
    ASSERT_GT(tamsel::graphics::cachedBlockBytes(), 0u);
    auto recycled = makeRgba(size.width, size.height);
    ASSERT_TRUE(recycled);
    EXPECT_EQ(tamsel::graphics::cachedBlockBytes(), 0u);
    EXPECT_TRUE(allZero(dataOf(recycled.get()), bytesOf(recycled.get())));
  }
  TamselSetThreadCount(0);
}

// Blocks kept from earlier work that cannot serve a larger request are given
// back when it maps a fresh block, rather than staying beside it; a block
// kept after that serves its size again, cleared.
TEST_F(BlockCacheTest, AFreshBlockGivesBackWhatTheCacheCouldNotServeItWith) {
  {
    auto first = makeRgba(1024, 768);
    auto second = makeRgba(1024, 768);
  }
  ASSERT_GE(tamsel::graphics::cachedBlockBytes(), std::size_t{2} * 1024 * 768 * 4);
  {
    auto larger = makeRgba(2048, 2048);
    ASSERT_TRUE(larger);
    EXPECT_EQ(tamsel::graphics::cachedBlockBytes(), 0u);
    std::memset(dataOf(larger.get()), 0xC3, bytesOf(larger.get()));
  }
  EXPECT_GE(tamsel::graphics::cachedBlockBytes(), std::size_t{2048} * 2048 * 4);
  auto again = makeRgba(2048, 2048);
  EXPECT_EQ(tamsel::graphics::cachedBlockBytes(), 0u);
  EXPECT_TRUE(allZero(dataOf(again.get()), bytesOf(again.get())));
}

}  // namespace
