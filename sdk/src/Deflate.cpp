#include "Deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace tamsel::sdk::deflate {

namespace {

constexpr std::size_t kWindow = 32768;
constexpr int kMinMatch = 4;
constexpr int kMaxMatch = 258;
constexpr int kHashBits = 15;
// Symbols per block: enough that a dynamic block's header costs little,
// few enough that its codes follow the data.
constexpr std::size_t kBlockSymbols = 32768;
// Longer matches have only their first bytes hashed: their inner positions
// would rarely start a better match, and long runs are found by the probes.
constexpr int kInsertAll = 32;
constexpr std::size_t kPatience = 32, kSkipStep = 8;

constexpr int kLiteralSymbols = 286, kDistanceSymbols = 30, kLengthCodeSymbols = 19;
constexpr int kEndOfBlock = 256;

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                         33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, kLengthCodeSymbols> kLengthCodeOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

struct Tables {
  std::array<std::uint8_t, 256> lengthCode{};    // by length - 3
  std::array<std::uint8_t, 512> distanceCode{};  // by distance - 1 below 256, then by (distance - 1) >> 7
  Tables() {
    for (std::size_t code = 0; code < 28; ++code)
      for (int i = 0; i < 1 << kLengthExtra[code]; ++i) lengthCode[kLengthBase[code] - 3 + i] = code;
    lengthCode[255] = 28;
    for (std::size_t code = 0; code < 30; ++code)
      for (int i = 0; i < 1 << kDistanceExtra[code]; ++i) {
        const int distance = kDistanceBase[code] - 1 + i;
        if (distance < 256)
          distanceCode[distance] = code;
        else
          distanceCode[256 + (distance >> 7)] = code;
      }
  }
  int distance(std::uint32_t d) const { return d <= 256 ? distanceCode[d - 1] : distanceCode[256 + ((d - 1) >> 7)]; }
};
const Tables kTables;

// A literal (distance 0) or a match.
struct Symbol {
  std::uint16_t lengthOrLiteral;
  std::uint16_t distance;
};

// Code lengths of at most `limit` bits for the symbols of `frequencies`,
// at least two of them used so that every code is complete.
void codeLengths(const std::uint32_t* frequencies, int count, int limit, std::uint8_t* lengths) {
  std::array<std::pair<std::uint32_t, int>, kLiteralSymbols> used{};
  int n = 0;
  for (int s = 0; s < count; ++s)
    if (frequencies[s]) used[n++] = {frequencies[s], s};
  for (int s = 0; n < 2; ++s)
    if (!frequencies[s]) used[n++] = {1, s};
  std::sort(used.begin(), used.begin() + n);
  // Moffat and Katajainen's in-place minimum-redundancy lengths over the
  // frequencies in ascending order.
  std::array<std::uint32_t, kLiteralSymbols> a{};
  for (int i = 0; i < n; ++i) a[i] = used[i].first;
  a[0] += a[1];
  int root = 0, leaf = 2;
  for (int next = 1; next < n - 1; ++next) {
    if (leaf >= n || a[root] < a[leaf]) {
      a[next] = a[root];
      a[root++] = next;
    } else {
      a[next] = a[leaf++];
    }
    if (leaf >= n || (root < next && a[root] < a[leaf])) {
      a[next] += a[root];
      a[root++] = next;
    } else {
      a[next] += a[leaf++];
    }
  }
  a[n - 2] = 0;
  for (int next = n - 3; next >= 0; --next) a[next] = a[a[next]] + 1;
  int available = 1, depthUsed = 0, depth = 0, next = n - 1;
  root = n - 2;
  while (available > 0) {
    while (root >= 0 && static_cast<int>(a[root]) == depth) ++depthUsed, --root;
    while (available > depthUsed) a[next--] = depth, --available;
    available = 2 * depthUsed, ++depth, depthUsed = 0;
  }
  // Lengths over the limit become the limit, and codes move down a level
  // until the Kraft sum is whole again.
  std::array<int, 33> perLength{};
  for (int i = 0; i < n; ++i) ++perLength[std::min<int>(static_cast<int>(a[i]), limit)];
  std::uint32_t kraft = 0;
  for (int length = 1; length <= limit; ++length)
    kraft += static_cast<std::uint32_t>(perLength[length]) << (limit - length);
  while (kraft > (1u << limit)) {
    --perLength[limit];
    for (int length = limit - 1; length > 0; --length)
      if (perLength[length]) {
        --perLength[length];
        perLength[length + 1] += 2;
        break;
      }
    --kraft;
  }
  // The rarest symbols take the longest codes.
  std::fill(lengths, lengths + count, 0);
  int i = 0;
  for (int length = limit; length > 0; --length)
    for (int k = 0; k < perLength[length]; ++k) lengths[used[i++].second] = static_cast<std::uint8_t>(length);
}

// Canonical codes for `lengths`, bit-reversed since deflate writes them
// from their first bit on.
void canonicalCodes(const std::uint8_t* lengths, int count, std::uint16_t* codes) {
  std::array<std::uint16_t, 16> perLength{}, next{};
  for (int s = 0; s < count; ++s) ++perLength[lengths[s]];
  perLength[0] = 0;
  for (int length = 1; length < 16; ++length)
    next[length] = static_cast<std::uint16_t>((next[length - 1] + perLength[length - 1]) << 1);
  for (int s = 0; s < count; ++s) {
    const int length = lengths[s];
    if (!length) continue;
    std::uint32_t code = next[length]++, reversed = 0;
    for (int bit = 0; bit < length; ++bit, code >>= 1) reversed = reversed << 1 | (code & 1);
    codes[s] = static_cast<std::uint16_t>(reversed);
  }
}

// Bits from the first on, into `out` from its end; every write but
// putBytes needs room made by reserve first.
class BitWriter {
public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out), written_(out.size()) {}
  void reserve(std::size_t bytes) {
    if (written_ + bytes + 8 > out_.size()) out_.resize(std::max(out_.size() * 2, written_ + bytes + 8));
    at_ = out_.data() + written_;
  }
  // `bits` holds `count` bits, count at most 32.
  void put(std::uint64_t bits, int count) {
    buffer_ |= bits << filled_;
    filled_ += count;
    if (filled_ >= 32) {
      const auto word = static_cast<std::uint32_t>(buffer_);
      std::memcpy(at_, &word, 4);
      at_ += 4, written_ += 4;
      buffer_ >>= 32;
      filled_ -= 32;
    }
  }
  void alignToByte() {
    filled_ = (filled_ + 7) & ~7;
    for (; filled_ > 0; filled_ -= 8, buffer_ >>= 8) *at_++ = static_cast<std::uint8_t>(buffer_), ++written_;
  }
  void putBytes(const std::uint8_t* bytes, std::size_t size) {
    std::memcpy(at_, bytes, size);
    at_ += size, written_ += size;
  }
  // Ends the output, which the bits written fill to a byte boundary.
  void finish() { out_.resize(written_); }

private:
  std::vector<std::uint8_t>& out_;
  std::size_t written_;
  std::uint8_t* at_ = nullptr;
  std::uint64_t buffer_ = 0;
  int filled_ = 0;
};

// The fixed code has two literal/length symbols more, never used but
// counted in its canonical codes.
constexpr int kFixedLiteralSymbols = 288;

struct Code {
  std::array<std::uint8_t, kFixedLiteralSymbols> literalLengths{};
  std::array<std::uint16_t, kFixedLiteralSymbols> literalCodes{};
  std::array<std::uint8_t, kDistanceSymbols> distanceLengths{};
  std::array<std::uint16_t, kDistanceSymbols> distanceCodes{};
};

Code fixedCode() {
  Code code;
  for (int s = 0; s < kFixedLiteralSymbols; ++s) code.literalLengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  code.distanceLengths.fill(5);
  canonicalCodes(code.literalLengths.data(), kFixedLiteralSymbols, code.literalCodes.data());
  canonicalCodes(code.distanceLengths.data(), kDistanceSymbols, code.distanceCodes.data());
  return code;
}
const Code kFixed = fixedCode();

// The code lengths of a dynamic block, run-length coded as symbols 0-18
// with their extra bits.
struct Header {
  int literals = 257, distances = 1, lengthCodes = 4;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> runs;  // symbol, extra value
  std::array<std::uint8_t, kLengthCodeSymbols> lengths{};
  std::array<std::uint16_t, kLengthCodeSymbols> codes{};
  std::uint64_t bits = 0;
};

Header headerFor(const Code& code) {
  Header header;
  for (int s = kLiteralSymbols - 1; s >= 257; --s)
    if (code.literalLengths[s]) {
      header.literals = s + 1;
      break;
    }
  for (int s = kDistanceSymbols - 1; s >= 0; --s)
    if (code.distanceLengths[s]) {
      header.distances = s + 1;
      break;
    }
  std::vector<std::uint8_t> all(code.literalLengths.begin(), code.literalLengths.begin() + header.literals);
  all.insert(all.end(), code.distanceLengths.begin(), code.distanceLengths.begin() + header.distances);
  std::array<std::uint32_t, kLengthCodeSymbols> frequencies{};
  for (std::size_t i = 0; i < all.size();) {
    const std::uint8_t length = all[i];
    std::size_t run = 1;
    while (i + run < all.size() && all[i + run] == length) ++run;
    std::size_t left = run;
    if (length == 0) {
      while (left >= 11) {
        const auto take = std::min<std::size_t>(left, 138);
        header.runs.emplace_back(18, take - 11);
        left -= take;
      }
      if (left >= 3) header.runs.emplace_back(17, left - 3), left = 0;
    } else {
      header.runs.emplace_back(length, 0), --left;
      while (left >= 3) {
        const auto take = std::min<std::size_t>(left, 6);
        header.runs.emplace_back(16, take - 3);
        left -= take;
      }
    }
    for (; left > 0; --left) header.runs.emplace_back(length, 0);
    i += run;
  }
  for (const auto& run : header.runs) ++frequencies[run.first];
  codeLengths(frequencies.data(), kLengthCodeSymbols, 7, header.lengths.data());
  canonicalCodes(header.lengths.data(), kLengthCodeSymbols, header.codes.data());
  header.lengthCodes = kLengthCodeSymbols;
  while (header.lengthCodes > 4 && !header.lengths[kLengthCodeOrder[header.lengthCodes - 1]]) --header.lengthCodes;
  header.bits = 5 + 5 + 4 + 3 * static_cast<std::uint64_t>(header.lengthCodes);
  for (const auto& run : header.runs)
    header.bits += header.lengths[run.first] + (run.first == 16 ? 2 : run.first == 17 ? 3 : run.first == 18 ? 7 : 0);
  return header;
}

void writeHeader(BitWriter& out, const Header& header) {
  out.put(static_cast<std::uint64_t>(header.literals - 257), 5);
  out.put(static_cast<std::uint64_t>(header.distances - 1), 5);
  out.put(static_cast<std::uint64_t>(header.lengthCodes - 4), 4);
  for (int i = 0; i < header.lengthCodes; ++i) out.put(header.lengths[kLengthCodeOrder[i]], 3);
  for (const auto& [symbol, extra] : header.runs) {
    out.put(header.codes[symbol], header.lengths[symbol]);
    if (symbol >= 16) out.put(extra, symbol == 16 ? 2 : symbol == 17 ? 3 : 7);
  }
}

class Blocks {
public:
  Blocks(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) : bytes_(bytes), writer_(out) {
    symbols_.reserve(kBlockSymbols);
  }

  void literal(std::uint8_t byte) {
    symbols_.push_back({byte, 0});
    ++literalFrequencies_[byte];
  }
  void match(int length, std::uint32_t distance) {
    symbols_.push_back({static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance)});
    ++literalFrequencies_[257 + kTables.lengthCode[length - 3]];
    ++distanceFrequencies_[kTables.distance(distance)];
  }
  bool full() const { return symbols_.size() >= kBlockSymbols; }

  // Whether a match of `length` at `distance` costs fewer bits than the
  // literals of `bytes` it would replace, by the last block's code lengths.
  // A match symbol's cost is capped, so that matches made rare by this very
  // choice still get their chance: without the cap, few matches make long
  // length codes, which refuse more matches.
  bool worthMatching(const std::uint8_t* bytes, int length, std::uint32_t distance) const {
    const int lengthCode = kTables.lengthCode[length - 3];
    const int distanceCode = kTables.distance(distance);
    const int matchBits =
        lengthBits_[lengthCode] + kLengthExtra[lengthCode] + distanceBits_[distanceCode] + kDistanceExtra[distanceCode];
    int literalBits = 0;
    for (int i = 0; i < length && literalBits <= matchBits; ++i) literalBits += literalBits_[bytes[i]];
    return literalBits > matchBits;
  }

  // Writes the symbols since the last block, which hold bytes[from, to),
  // as whichever block is smallest.
  void flush(std::size_t from, std::size_t to, bool last) {
    ++literalFrequencies_[kEndOfBlock];
    Code dynamic;
    codeLengths(literalFrequencies_.data(), kLiteralSymbols, 15, dynamic.literalLengths.data());
    codeLengths(distanceFrequencies_.data(), kDistanceSymbols, 15, dynamic.distanceLengths.data());
    canonicalCodes(dynamic.literalLengths.data(), kLiteralSymbols, dynamic.literalCodes.data());
    canonicalCodes(dynamic.distanceLengths.data(), kDistanceSymbols, dynamic.distanceCodes.data());
    const Header header = headerFor(dynamic);
    const std::uint64_t dynamicBits = 3 + header.bits + dataBits(dynamic);
    const std::uint64_t fixedBits = 3 + dataBits(kFixed);
    const std::size_t raw = to - from;
    const std::uint64_t storedBits = 8 * (raw + 5 * std::max<std::size_t>(1, (raw + 65534) / 65535)) + 10;

    BitWriter& writer = writer_;
    writer.reserve(std::max<std::uint64_t>(dynamicBits, storedBits) / 8 + 16);
    if (storedBits < std::min(dynamicBits, fixedBits)) {
      std::size_t at = from;
      do {
        const std::size_t piece = std::min<std::size_t>(to - at, 65535);
        const bool final = last && at + piece == to;
        writer.put(final ? 1 : 0, 3);
        writer.alignToByte();
        const std::uint8_t lengths[4] = {static_cast<std::uint8_t>(piece), static_cast<std::uint8_t>(piece >> 8),
                                         static_cast<std::uint8_t>(~piece), static_cast<std::uint8_t>(~piece >> 8)};
        writer.putBytes(lengths, 4);
        writer.putBytes(bytes_.data() + at, piece);
        at += piece;
      } while (at < to);
    } else if (fixedBits <= dynamicBits) {
      writer.put((last ? 1 : 0) | 1 << 1, 3);
      writeData(writer, kFixed);
    } else {
      writer.put((last ? 1 : 0) | 2 << 1, 3);
      writeHeader(writer, header);
      writeData(writer, dynamic);
    }
    learnCosts(dynamic);
    symbols_.clear();
    literalFrequencies_.fill(0);
    distanceFrequencies_.fill(0);
  }

  // An empty stored block, which ends the output on a byte boundary.
  void syncPoint() {
    writer_.reserve(8);
    writer_.put(0, 3);
    writer_.alignToByte();
    static constexpr std::uint8_t kEmpty[4] = {0, 0, 0xFF, 0xFF};
    writer_.putBytes(kEmpty, 4);
  }

  void finish() {
    writer_.reserve(8);
    writer_.alignToByte();
    writer_.finish();
  }

private:
  // Symbols that the block did not use cost what a rare one would.
  static constexpr std::uint8_t kUnusedLiteralBits = 14, kMatchSymbolCap = 9, kDistanceSymbolCap = 8;

  void learnCosts(const Code& code) {
    for (int s = 0; s < 256; ++s)
      literalBits_[s] = code.literalLengths[s] ? code.literalLengths[s] : kUnusedLiteralBits;
    for (int s = 0; s < 29; ++s)
      lengthBits_[s] =
          std::min<std::uint8_t>(code.literalLengths[257 + s] ? code.literalLengths[257 + s] : 15, kMatchSymbolCap);
    for (int s = 0; s < kDistanceSymbols; ++s)
      distanceBits_[s] =
          std::min<std::uint8_t>(code.distanceLengths[s] ? code.distanceLengths[s] : 15, kDistanceSymbolCap);
  }

  std::uint64_t dataBits(const Code& code) const {
    std::uint64_t bits = code.literalLengths[kEndOfBlock];
    for (int s = 0; s < kLiteralSymbols; ++s) {
      if (s == kEndOfBlock || !literalFrequencies_[s]) continue;
      const int extra = s > kEndOfBlock ? kLengthExtra[s - 257] : 0;
      bits += std::uint64_t{literalFrequencies_[s]} * (code.literalLengths[s] + extra);
    }
    for (int s = 0; s < kDistanceSymbols; ++s)
      bits += std::uint64_t{distanceFrequencies_[s]} * (code.distanceLengths[s] + kDistanceExtra[s]);
    return bits;
  }

  void writeData(BitWriter& writer, const Code& code) const {
    for (const Symbol symbol : symbols_) {
      if (!symbol.distance) {
        writer.put(code.literalCodes[symbol.lengthOrLiteral], code.literalLengths[symbol.lengthOrLiteral]);
        continue;
      }
      const int lengthCode = kTables.lengthCode[symbol.lengthOrLiteral - 3];
      const int l = 257 + lengthCode;
      writer.put(code.literalCodes[l] | std::uint64_t(symbol.lengthOrLiteral - kLengthBase[lengthCode])
                                            << code.literalLengths[l],
                 code.literalLengths[l] + kLengthExtra[lengthCode]);
      const int d = kTables.distance(symbol.distance);
      writer.put(code.distanceCodes[d] | std::uint64_t(symbol.distance - kDistanceBase[d]) << code.distanceLengths[d],
                 code.distanceLengths[d] + kDistanceExtra[d]);
    }
    writer.put(code.literalCodes[kEndOfBlock], code.literalLengths[kEndOfBlock]);
  }

  std::span<const std::uint8_t> bytes_;
  BitWriter writer_;
  std::vector<Symbol> symbols_;
  std::array<std::uint32_t, kLiteralSymbols> literalFrequencies_{};
  std::array<std::uint32_t, kDistanceSymbols> distanceFrequencies_{};
  // Before the first block: the fixed code's lengths.
  std::array<std::uint8_t, 256> literalBits_ = [] {
    std::array<std::uint8_t, 256> bits{};
    for (int s = 0; s < 256; ++s) bits[s] = s < 144 ? 8 : 9;
    return bits;
  }();
  std::array<std::uint8_t, 29> lengthBits_ = [] {
    std::array<std::uint8_t, 29> bits{};
    for (int s = 0; s < 29; ++s) bits[s] = s < 23 ? 7 : 8;
    return bits;
  }();
  std::array<std::uint8_t, kDistanceSymbols> distanceBits_ = [] {
    std::array<std::uint8_t, kDistanceSymbols> bits{};
    bits.fill(5);
    return bits;
  }();
};

std::uint32_t load32(const std::uint8_t* at) {
  std::uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

// The length of the match of `at` with `from` before it, at most `most`.
int matchLength(const std::uint8_t* from, const std::uint8_t* at, int most) {
  int length = 0;
  for (; length + 8 <= most; length += 8) {
    std::uint64_t a, b;
    std::memcpy(&a, from + length, 8);
    std::memcpy(&b, at + length, 8);
    if (a != b) return length + std::countr_zero(a ^ b) / 8;
  }
  while (length < most && from[length] == at[length]) ++length;
  return length;
}

struct Match {
  int length = 0;
  std::uint32_t distance = 0;
};

// Positions by the hash of the bytes there: the latest in `head`, each
// one's predecessor in `previous`, both as position + 1 (0: none); and
// the probes at the pixel on the left and the row above.
class Matcher {
public:
  Matcher(std::span<const std::uint8_t> bytes, std::size_t stride, const Effort& effort)
      : bytes_(bytes.data()),
        size_(bytes.size()),
        stride_(stride <= kWindow ? stride : 0),
        effort_(effort),
        head_(effort.chain ? std::size_t{1} << kHashBits : 0),
        previous_(effort.chain ? kWindow : 0) {}

  void insert(std::size_t at) {
    if (!effort_.chain || at + 8 > size_) return;
    const std::uint32_t h = hash(at);
    previous_[at & (kWindow - 1)] = head_[h];
    head_[h] = static_cast<std::uint32_t>(at + 1);
  }

  // The longest match at `at`, through the chains too when `chains`.
  Match find(std::size_t at, bool chains = true) const {
    Match best;
    const int most = static_cast<int>(std::min<std::size_t>(kMaxMatch, size_ - at));
    if (most < kMinMatch) return best;
    const std::uint8_t* here = bytes_ + at;
    const auto probe = [&](std::size_t distance) {
      if (distance == 0 || distance > at || best.length >= most) return;
      const std::uint8_t* from = here - distance;
      if (load32(from) != load32(here) || from[best.length] != here[best.length]) return;
      const int length = matchLength(from, here, most);
      if (length > best.length) best = {length, static_cast<std::uint32_t>(distance)};
    };
    probe(4);
    if (stride_ != 4) probe(stride_);
    if (!chains || !effort_.chain || best.length >= effort_.goodEnough)
      return best.length >= kMinMatch ? best : Match{};
    if (at + 8 > size_) return best.length >= kMinMatch ? best : Match{};
    std::uint32_t link = head_[hash(at)];
    for (int links = effort_.chain; link && links > 0; --links) {
      const std::size_t candidate = link - 1;
      const std::size_t distance = at - candidate;
      if (distance > kWindow) break;
      if (best.length < most && bytes_[candidate + best.length] == here[best.length] &&
          load32(bytes_ + candidate) == load32(here)) {
        const int length = matchLength(bytes_ + candidate, here, most);
        if (length > best.length && length >= effort_.chainLeast) {
          best = {length, static_cast<std::uint32_t>(distance)};
          if (length >= effort_.goodEnough) break;
        }
      }
      const std::uint32_t next = previous_[candidate & (kWindow - 1)];
      if (next >= link) break;
      link = next;
    }
    return best.length >= kMinMatch ? best : Match{};
  }

private:
  // Of the first `chainLeast` bytes (4 to 8), so that the chains hold
  // only positions that may start a long enough match.
  std::uint32_t hash(std::size_t at) const {
    std::uint64_t word;
    std::memcpy(&word, bytes_ + at, 8);
    return static_cast<std::uint32_t>(((word << hashShift_) * 0x9E3779B97F4A7C15u) >> (64 - kHashBits));
  }

  const std::uint8_t* bytes_;
  std::size_t size_;
  std::size_t stride_;
  Effort effort_;
  int hashShift_ = 64 - 8 * std::clamp(effort_.chainLeast, 4, 8);
  std::vector<std::uint32_t> head_, previous_;
};

}  // namespace

void compress(std::span<const std::uint8_t> bytes, std::size_t start, std::size_t stride, const Effort& effort,
              bool last, std::vector<std::uint8_t>& out) {
  const std::size_t end = bytes.size();
  Matcher matcher(bytes, stride, effort);
  for (std::size_t at = start - std::min(start, kWindow); at < start; ++at) matcher.insert(at);
  Blocks blocks(bytes, out);
  std::size_t blockStart = start;
  // Positions since the last match: after a long run of literals (noise)
  // the chains are searched, and fed, at one position in kSkipStep only.
  std::size_t misses = 0;
  for (std::size_t at = start; at < end;) {
    const bool search = misses < kPatience || misses % kSkipStep == 0;
    Match match = matcher.find(at, search);
    bool hashed = false;  // whether `at` is in the matcher already
    if (effort.lazy)
      while (match.length && match.length < effort.goodEnough && at + 1 < end) {
        matcher.insert(at);
        hashed = true;
        const Match later = matcher.find(at + 1);
        if (later.length <= match.length) break;
        blocks.literal(bytes[at++]);
        hashed = false;
        match = later;
      }
    if (match.length && effort.costed && !blocks.worthMatching(bytes.data() + at, match.length, match.distance))
      match = Match{};
    if (match.length) {
      misses = 0;
      blocks.match(match.length, match.distance);
      const std::size_t inserted = match.length <= kInsertAll ? match.length : 4;
      for (std::size_t i = hashed ? 1 : 0; i < inserted; ++i) matcher.insert(at + i);
      at += match.length;
    } else {
      if (search && !hashed) matcher.insert(at);
      ++misses;
      blocks.literal(bytes[at++]);
    }
    if (blocks.full()) {
      blocks.flush(blockStart, at, last && at == end);
      blockStart = at;
    }
  }
  if (blockStart < end || (last && start == end)) blocks.flush(blockStart, end, last);
  if (!last) blocks.syncPoint();
  blocks.finish();
}

}  // namespace tamsel::sdk::deflate
