// The command's PNG output options end to end: --compression, --threads and
// --timings, and a batch sharing the threads between its workers.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "CommandRunner.h"
#include "PngFixtures.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Runs the command as a child program inside a temporary folder and judges it by exit status,
// standard error and the files it leaves. The fixture writes a synthetic input and launches the
// command; each test writes its inputs first, since the arguments name files relative to that
// folder. Outputs are compared as raw bytes where only the threads or the batching differ, and as
// decoded pixels where the compression may differ.
constexpr int kUsageStatus = 2;

class PngOptionsTest : public TemporaryFolderTest {
protected:
  // Takes the list by value, so putting the program's path in front leaves the caller's arguments
  // unchanged.
  fixtures::ProgramRun tamsel(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), TAMSEL_COMMAND);
    return fixtures::runProgram(arguments, folder(), {{"TAMSEL_BUNDLE", std::nullopt}});
  }
  // Large enough for several bands of rows: a soft-edged square with
  // gradients, on a transparent ground.
  void writeInput(const std::string& name) {
    // Colours wrap at 256 through the casts, while alpha climbs by 2 per column from the left
    // edge: 0 at x = 200, 254 at x = 327, and 255 from x = 328 on.
    fixtures::Image image(900, 700);
    for (std::uint32_t y = 150; y < 550; ++y)
      for (std::uint32_t x = 200; x < 700; ++x)
        image.at(x, y) = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 90,
                          static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (x - 200) * 2))};
    fixtures::writeRgba8(file(name), image);
  }
};

TEST_F(PngOptionsTest, EveryCompressionWritesTheSamePixelsAndThreadsChangeNoByte) {
  writeInput("in.png");
  std::optional<fixtures::Image> pixels;
  for (const char* compression : {"fast", "default", "small"}) {
    SCOPED_TRACE(compression);
    for (const char* threads : {"1", "15"}) {
      const auto run = tamsel({"apply", "shadow", "in.png", std::string(threads) + ".png", "--compression", compression,
                               "--threads", threads, "inputBlur=12"});
      ASSERT_EQ(run.status, 0) << run.err;
    }
    // Must be compared inside the loop, because the next compression overwrites both files.
    EXPECT_EQ(fixtures::readText(file("1.png")), fixtures::readText(file("15.png")));
    const auto read = fixtures::readRgba8(file("1.png"));
    // The first compression has nothing to compare with; each later one is checked against the one
    // before.
    if (pixels) {
      EXPECT_EQ(read, *pixels);
    }
    pixels = read;
  }
  // Without the options only pixels are compared, so this holds whichever compression is the
  // default.
  const auto run = tamsel({"apply", "shadow", "in.png", "plain.png", "inputBlur=12"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fixtures::readRgba8(file("plain.png")), *pixels);
}

TEST_F(PngOptionsTest, ABatchSharingItsThreadsWritesWhatSingleRunsWrite) {
  writeInput("a.png");
  writeInput("b.png");
  const auto single = tamsel({"apply", "shine", "a.png", "single.png", "--threads", "1"});
  ASSERT_EQ(single.status, 0) << single.err;
  const auto batch = tamsel({"apply", "shine", "--out-dir", "out", "a.png", "b.png", "-j", "2", "--threads", "7"});
  ASSERT_EQ(batch.status, 0) << batch.err;
  // One single run serves for both outputs because a.png and b.png are written with the same
  // pixels.
  const std::string expected = fixtures::readText(file("single.png"));
  EXPECT_EQ(fixtures::readText(file("out/a.png")), expected);
  EXPECT_EQ(fixtures::readText(file("out/b.png")), expected);
}

// Whether `text` is the timings line of input `name`, as
// "tamsel: timings: a.png: read 1.0 ms, effect 2.0 ms, write 3.0 ms, peak 96 MiB".
bool isTimingsLine(const std::string& text, const std::string& name) {
  const std::string prefix = "tamsel: timings: " + name + ": ";
  if (text.compare(0, prefix.size(), prefix) != 0) return false;
  double read = 0, effect = 0, write = 0;
  unsigned peak = 0;
  // sscanf does not count %n among its fields, so a line cut off before "MiB" still gives 4;
  // consumed staying at -1 exposes it.
  int consumed = -1;
  const int fields =
      std::sscanf(text.c_str() + prefix.size(), "read %lf ms, effect %lf ms, write %lf ms, peak %u MiB%n", &read,
                  &effect, &write, &peak, &consumed);
  // The match must end where the text does. In the example above, a 24-character prefix and 53
  // consumed characters make 77, the whole line; anything trailing fails.
  return fields == 4 && consumed >= 0 && prefix.size() + static_cast<std::size_t>(consumed) == text.size();
}

TEST_F(PngOptionsTest, TimingsAreOneLinePerInputOnStandardError) {
  writeInput("a.png");
  writeInput("b.png");
  const auto one = tamsel({"apply", "shadow", "a.png", "out.png", "--timings"});
  ASSERT_EQ(one.status, 0) << one.err;
  // Stops the test here, as back() and size() - 1 below need at least one character.
  ASSERT_FALSE(one.err.empty());
  EXPECT_EQ(one.err.back(), '\n');
  EXPECT_TRUE(isTimingsLine(one.err.substr(0, one.err.size() - 1), "a.png")) << one.err;
  const auto batch = tamsel({"apply", "shadow", "--out-dir", "out", "a.png", "b.png", "--timings"});
  ASSERT_EQ(batch.status, 0) << batch.err;
  std::istringstream lines(batch.err);
  std::size_t count = 0;
  // getline drops the newline that isTimingsLine would reject, and either name is accepted so that
  // the order of the lines does not matter.
  for (std::string text; std::getline(lines, text); ++count)
    EXPECT_TRUE(isTimingsLine(text, "a.png") || isTimingsLine(text, "b.png")) << text;
  EXPECT_EQ(count, 2u);
  const auto quiet = tamsel({"apply", "shadow", "a.png", "quiet.png"});
  EXPECT_EQ(quiet.err, "");
}

TEST_F(PngOptionsTest, RefusesWhatTheOptionsCannotMean) {
  writeInput("in.png");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--compression", "best"}, "--compression expects fast, default or small, not 'best'"},
      {{"--compression", "small", "--format", "jpeg"}, "--compression applies to PNG output only"},
      {{"--threads", "0"}, "--threads expects a whole number from 1 to 256, not '0'"},
  };
  // The options are appended to an otherwise complete command with an existing input, so the
  // refusal comes from them alone.
  for (const auto& [options, message] : cases) {
    std::vector<std::string> arguments = {"apply", "shadow", "in.png", "out.png"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const auto run = tamsel(arguments);
    EXPECT_EQ(run.status, kUsageStatus) << message;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    // The cases share one output name, so a file written by one would fail the later ones too.
    EXPECT_FALSE(fs::exists(file("out.png")));
  }
}

}  // namespace
