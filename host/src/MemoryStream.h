// A stream that writes into memory, for encoders that write to a FILE*.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "tamsel/sdk/ImageFiles.h"

namespace tamsel::host {

class MemoryStream {
public:
  MemoryStream() : stream_(open_memstream(&buffer_, &size_)) {
    if (!stream_) throw std::bad_alloc();
  }
  ~MemoryStream() {
    stream_.reset();
    std::free(buffer_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  std::FILE* stream() const { return stream_.get(); }
  // What was written; the stream is closed.
  std::string take() {
    stream_.reset();
    return std::string(buffer_, size_);
  }

private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  sdk::FileHandle stream_;
};

}  // namespace tamsel::host
