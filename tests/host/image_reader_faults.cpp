// Image files that once made the SDK's readers fail in ways other than their
// own errors, read from memory as standard input is.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "TestSupport.h"
#include "tamsel/sdk/ImageFiles.h"
#include "tamsel/sdk/PngFile.h"

using tamsel::sdk::Failure;

namespace {

using ImageReaderFaults = LeakCheckedTest;

tamsel::sdk::InputFile piped(const std::string& bytes) {
  std::FILE* stream = bytes.empty() ? std::tmpfile() : fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  auto file = tamsel::sdk::readInputStream(stream, "-");
  std::fclose(stream);
  return file;
}

std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "";
}

TEST_F(ImageReaderFaults, AnEmptyInputIsNotAPngFile) {
  EXPECT_EQ(failureOf([] { tamsel::sdk::PngSource source(piped("")); }), "'-' is not a PNG file");
}

}  // namespace
