// End-to-end tests of what the tamsel command does with files and parameters
// that claim more memory than they should: PNG headers that their data
// cannot fill, truncated and damaged data, the pixel memory limit and its
// option and variable, and runs under an address-space cap.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include "CommandRunner.h"
#include "PngFixtures.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using fixtures::ProgramRun;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Bytes of a PNG chunk: length, type, data and CRC.
std::string chunk(const std::string& type, const std::string& data) {
  std::string bytes;
  const auto put32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((v >> shift) & 0xff));
  };
  put32(static_cast<std::uint32_t>(data.size()));
  const std::string body = type + data;
  bytes += body;
  put32(static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  return bytes;
}

// A PNG header declaring width × height 8-bit or 16-bit RGBA, a scrap of
// image data and the end chunk: a few dozen bytes.
std::string tinyPngDeclaring(std::uint32_t width, std::uint32_t height, int bitDepth) {
  std::string header;
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<char>((v >> shift) & 0xff));
  header += std::string{static_cast<char>(bitDepth), 6, 0, 0, 0};
  const std::string scrap = "\x78\x9c\x63\x00\x00\x00\x01\x00\x01";  // deflate of one zero byte
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", scrap) + chunk("IEND", "");
}

class MemoryCommandTest : public TemporaryFolderTest {
protected:
  ProgramRun tamsel(std::vector<std::string> arguments,
                    const std::map<std::string, std::optional<std::string>>& environment = {}) {
    arguments.insert(arguments.begin(), TAMSEL_COMMAND);
    auto env = environment;
    env.emplace("TAMSEL_BUNDLE", TAMSEL_TEST_BUNDLE);
    return fixtures::runProgram(arguments, folder(), env);
  }
  // The same under an address-space cap of `kib` KiB, set in a shell that
  // then becomes the command.
  ProgramRun cappedTamsel(std::size_t kib, const std::vector<std::string>& arguments) {
    std::vector<std::string> shell{"/bin/sh", "-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\"",
                                   TAMSEL_COMMAND};
    shell.insert(shell.end(), arguments.begin(), arguments.end());
    return fixtures::runProgram(shell, folder(), {{"TAMSEL_BUNDLE", TAMSEL_TEST_BUNDLE}});
  }

  // An RGB image of `height` rows whose data compresses poorly, so that a
  // cut through the file lands in the middle of its rows.
  void writeNoisyPng(const std::string& name, std::uint32_t width, std::uint32_t height) {
    fixtures::RawPng png{width, height, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {}, std::nullopt};
    std::uint32_t state = 12345;
    for (std::uint32_t y = 0; y < height; ++y) {
      std::vector<std::uint8_t> row(std::size_t{width} * 3);
      for (auto& sample : row) sample = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 24);
      png.rows.push_back(std::move(row));
    }
    fixtures::writeRaw(file(name), png);
  }
};

TEST_F(MemoryCommandTest, RefusesAHeaderThatItsDataCannotFill) {
  for (int depth : {8, 16}) {
    fixtures::writeText(file("bomb.png"), tinyPngDeclaring(32768, 32768, depth));
    for (const char* path : {"image", "bitmap"}) {
      const auto run = tamsel({"apply", "shadow", "bomb.png", "out.png", "--path", path});
      EXPECT_EQ(run.status, 1) << depth << path << run.err;
      EXPECT_NE(run.err.find("tamsel: cannot read 'bomb.png': it declares 32768 × 32768 pixels, more than its"),
                std::string::npos)
          << run.err;
      EXPECT_FALSE(fs::exists(file("out.png")));
    }
  }
}

TEST_F(MemoryCommandTest, NamesTheRowWhereTruncatedDataEnds) {
  writeNoisyPng("whole.png", 200, 300);
  const std::string whole = fixtures::readText(file("whole.png"));
  fixtures::writeText(file("cut.png"), whole.substr(0, whole.size() / 2));
  const auto run = tamsel({"apply", "shadow", "cut.png", "out.png"});
  EXPECT_EQ(run.status, 1);
  const std::string prefix = "tamsel: cannot read 'cut.png': truncated PNG data (row ";
  const auto at = run.err.find(prefix);
  ASSERT_NE(at, std::string::npos) << run.err;
  std::size_t digits = 0;
  const int row = std::stoi(run.err.substr(at + prefix.size()), &digits);
  EXPECT_EQ(run.err.substr(at + prefix.size() + digits, 9), " of 300)\n") << run.err;
  // Half the data holds about half the rows; the row named is one that it cannot finish.
  EXPECT_NEAR(row, 150, 10);

  // The image data intact but a byte of it changed: damaged, with libpng's word for it.
  std::string damaged = whole;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5a);
  fixtures::writeText(file("damaged.png"), damaged);
  const auto damagedRun = tamsel({"apply", "shadow", "damaged.png", "out.png"});
  EXPECT_EQ(damagedRun.status, 1);
  EXPECT_NE(damagedRun.err.find("cannot read 'damaged.png': damaged PNG data (row "), std::string::npos)
      << damagedRun.err;
  EXPECT_NE(damagedRun.err.find(" of 300): "), std::string::npos) << damagedRun.err;
}

TEST_F(MemoryCommandTest, ReadsAFileThatLacksOnlyItsEndChunk) {
  writeNoisyPng("whole.png", 64, 48);
  const std::string whole = fixtures::readText(file("whole.png"));
  ASSERT_EQ(whole.substr(whole.size() - 8, 4), "IEND");
  fixtures::writeText(file("open.png"), whole.substr(0, whole.size() - 12));
  for (const char* path : {"image", "bitmap"}) {
    ASSERT_EQ(tamsel({"apply", "shadow", "whole.png", "expected.png", "--path", path}).status, 0);
    const auto run = tamsel({"apply", "shadow", "open.png", "out.png", "--path", path});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fixtures::readRgba8(file("out.png")), fixtures::readRgba8(file("expected.png"))) << path;
  }
}

TEST_F(MemoryCommandTest, TheLimitComesFromTheOptionOrTheEnvironment) {
  // 600 × 600 RGBA: 1.4 MiB of pixels.
  writeNoisyPng("in.png", 600, 600);
  const std::string beyond =
      "tamsel: cannot read 'in.png': its 600 × 600 pixels need 2 MiB, beyond the pixel memory "
      "limit of 1 MiB (see --memory-limit)";
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::optional<std::string> variable;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"Option", {"--memory-limit", "1M"}, std::nullopt, 1, beyond},
      {"OptionInBytes", {"--memory-limit", "1048576"}, std::nullopt, 1, beyond},
      {"Variable", {}, "1M", 1, beyond},
      {"OptionOverVariable", {"--memory-limit", "1g"}, "1M", 0, ""},
      {"MalformedVariableIgnored", {}, "lots", 0, ""},
      {"ZeroVariableIgnored", {}, "0", 0, ""},
      {"MalformedOption", {"--memory-limit", "1.5G"}, std::nullopt, 2, "tamsel: --memory-limit expects a size"},
      {"ZeroOption", {"--memory-limit", "0"}, std::nullopt, 2, "tamsel: --memory-limit expects a size"},
      {"SuffixOnly", {"--memory-limit", "M"}, std::nullopt, 2, "tamsel: --memory-limit expects a size"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments{"apply", "shadow", "in.png", "out.png"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const auto run = tamsel(arguments, {{"TAMSEL_MEMORY_LIMIT", c.variable}});
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
  }
  // An effect whose own bitmaps pass the limit: the library's exception.
  const auto run = tamsel({"apply", "shadow", "in.png", "out.png", "inputBlur=2000", "--memory-limit", "16M"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err.rfind("PCBitmapContextCreateException: Unable to create bitmap context (", 0), 0u) << run.err;

  const auto help = tamsel({"apply", "--help"});
  EXPECT_NE(help.out.find("--memory-limit SIZE"), std::string::npos) << help.out;
}

TEST_F(MemoryCommandTest, HostileRunsEndCleanlyUnderAnAddressSpaceCap) {
  if (kSanitized) GTEST_SKIP() << "sanitizers reserve more address space than any cap allows";
  fixtures::Image content(64, 64);
  content.fill(16, 16, 32, 32, {255, 128, 0, 255});
  fixtures::writeRgba8(file("in.png"), content);
  // 8192 × 8192 gray: 64 KiB of file, 256 MiB of RGBA pixels, within the
  // default limit but beyond the cap.
  fixtures::RawPng big{8192, 8192, PNG_COLOR_TYPE_GRAY, 8, false, {}, {}, {}, std::nullopt};
  big.rows.assign(8192, std::vector<std::uint8_t>(8192, 0));
  fixtures::writeRaw(file("big.png"), big);
  big.rows.clear();
  fixtures::writeText(file("bomb.png"), tinyPngDeclaring(32768, 32768, 16));

  constexpr std::size_t kCapKiB = 200 * 1024;
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"apply", "shadow", "in.png", "out.png", "inputBlur=32700"},
       3,
       "PCBitmapContextCreateException: Unable to create bitmap context ("},
      {{"apply", "inner-shadow", "in.png", "out.png", "--path", "bitmap", "inputOffset=46000", "inputAngle=45deg"},
       3,
       "PCBitmapContextCreateException: Unable to create bitmap context ("},
      {{"apply", "inner-glow", "in.png", "out.png", "inputSize=3000"},
       3,
       "PCBitmapContextCreateException: Unable to create bitmap context ("},
      {{"apply", "shadow", "bomb.png", "out.png"}, 1, "tamsel: cannot read 'bomb.png': it declares"},
      {{"apply", "shadow", "big.png", "out.png"}, 1, "tamsel: not enough memory for 'big.png' (needs about 256 MiB)"},
      {{"apply", "shadow", "big.png", "out.png", "--path", "bitmap"},
       1,
       "tamsel: not enough memory for 'big.png' (needs about 256 MiB)"},
      {{"apply", "shadow", "in.png", "out.png"}, 0, ""},
  };
  for (const auto& c : cases) {
    const auto run = cappedTamsel(kCapKiB, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments[1] << " " << c.arguments[2] << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

}  // namespace
