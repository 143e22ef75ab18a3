// An output written beside its target under a temporary name and renamed
// over it only when complete, so that a failure leaves the target as it was.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>

#include "tamsel/sdk/TemporaryFiles.h"

namespace tamsel::sdk {

class PendingFile {
public:
  // Follows `target` through symbolic links to the file they name (made
  // when missing) and creates the temporary file beside it. Throws
  // Failure(InputOutput) when that file exists and is not a regular file
  // (a folder, a device, a named pipe, a socket), or its folder cannot take
  // the temporary.
  explicit PendingFile(std::filesystem::path target);
  ~PendingFile();  // removes the temporary file unless committed
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  std::FILE* stream() const { return stream_.get(); }
  const std::filesystem::path& target() const { return target_; }

  // Closes the temporary file and renames it over the target; throws
  // Failure(InputOutput) when either fails.
  void commit();

  // Commits `files` in order, all or none: when one cannot be renamed, those
  // before it are put back as they were (where the file system can swap
  // two names atomically) and Failure(InputOutput) is thrown. A signal
  // during the renames waits for them.
  static void commitTogether(std::initializer_list<PendingFile*> files);

  // The permissions that new files get (0666 less the process's umask);
  // read once at start, before any thread runs.
  static void setCreationMode(mode_t mode);

private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::filesystem::path target_;    // as named, for messages
  std::filesystem::path resolved_;  // what the rename replaces
  TemporaryName temporary_;
  std::unique_ptr<std::FILE, Closer> stream_;
  bool committed_ = false;
};

// The file that `path` names at the end of its symbolic links: `path`
// itself when it is no link, or the missing file that a dangling link names.
std::filesystem::path followLinks(const std::filesystem::path& path);

// Whether two names would write one file: the same device and inode where
// both exist, else the same path once links, "." and ".." are resolved.
bool nameOneFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tamsel::sdk
