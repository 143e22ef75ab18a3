#include "tamsel/sdk/PendingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "tamsel/sdk/Status.h"

namespace tamsel::sdk {

namespace fs = std::filesystem;

namespace {

std::atomic<mode_t> creationMode{0644};

// As the kernel limits a path's symbolic links.
constexpr int kMostLinks = 40;

Failure writeFailure(const fs::path& target, const std::string& reason) {
  return Failure(ExitStatus::InputOutput, "cannot write '" + target.string() + "': " + reason);
}
Failure writeFailure(const fs::path& target, int error) { return writeFailure(target, std::strerror(error)); }

// Replacing a device, a named pipe or a socket by a regular file would
// break what uses it (as root, /dev/null), and a folder cannot be replaced.
void refuseUnlessRegular(const fs::path& target, const fs::path& resolved) {
  struct stat status {};
  if (lstat(resolved.c_str(), &status) != 0) return;  // missing: made; otherwise mkstemp says why
  const auto type = status.st_mode & S_IFMT;
  if (type == S_IFREG) return;
  if (type == S_IFDIR) throw writeFailure(target, EISDIR);
  if (type == S_IFLNK) throw writeFailure(target, ELOOP);
  const char* kind = type == S_IFIFO    ? "a named pipe"
                     : type == S_IFSOCK ? "a socket"
                     : type == S_IFCHR  ? "a character device"
                     : type == S_IFBLK  ? "a block device"
                                        : "a special file";
  throw writeFailure(target, std::string("it is ") + kind + ", not a regular file");
}

// The name for mkstemp of a temporary file that may replace `resolved`: in
// the same folder, so that the rename cannot cross file systems.
std::string temporaryPattern(const fs::path& target, const fs::path& resolved) {
  refuseUnlessRegular(target, resolved);
  const auto folder = resolved.has_parent_path() ? resolved.parent_path() : fs::path(".");
  auto pattern = (folder / ("." + resolved.filename().string() + ".XXXXXX")).string();
  if (pattern.size() >= TemporaryName::kCapacity) throw writeFailure(target, ENAMETOOLONG);
  return pattern;
}

}  // namespace

fs::path followLinks(const fs::path& path) {
  fs::path current = path;
  for (int link = 0; link < kMostLinks; ++link) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(current, error))) return current;
    const auto next = fs::read_symlink(current, error);
    if (error) return current;
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return current;
}

bool nameOneFile(const fs::path& a, const fs::path& b) {
  struct stat first {};
  struct stat second {};
  if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0)
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  std::error_code errorA, errorB;
  const auto resolvedA = fs::weakly_canonical(fs::absolute(followLinks(a)), errorA);
  const auto resolvedB = fs::weakly_canonical(fs::absolute(followLinks(b)), errorB);
  if (errorA || errorB) return fs::absolute(a).lexically_normal() == fs::absolute(b).lexically_normal();
  return resolvedA == resolvedB;
}

void PendingFile::setCreationMode(mode_t mode) { creationMode = mode; }

PendingFile::PendingFile(fs::path target)
    : target_(std::move(target)),
      resolved_(followLinks(target_)),
      temporary_(temporaryPattern(target_, resolved_).c_str()) {
  int descriptor = -1;
  int error = 0;
  {
    SignalShield shield;
    descriptor = mkstemp(temporary_.data());
    error = errno;
    if (descriptor >= 0) temporary_.watch();
  }
  if (descriptor < 0) throw writeFailure(target_, error);
  stream_.reset(fdopen(descriptor, "wb"));
  if (!stream_) {
    error = errno;
    close(descriptor);
    unlink(temporary_.c_str());
    throw writeFailure(target_, error);
  }
  // mkstemp makes the file private; give it the mode of any new file.
  fchmod(descriptor, creationMode);
}

PendingFile::~PendingFile() {
  if (committed_) return;
  stream_.reset();
  // Removed before the name leaves the table, so that a signal between the
  // two finds nothing left.
  unlink(temporary_.c_str());
}

void PendingFile::commit() { commitTogether({this}); }

void PendingFile::commitTogether(std::initializer_list<PendingFile*> files) {
  for (auto* file : files)
    if (std::fclose(file->stream_.release()) != 0) throw writeFailure(file->target_, errno);

  // How a file before the last went in, and so how it is put back should a
  // later rename fail.
  enum class Undo {
    SwapBack,  // the names were swapped: the earlier target is under the temporary name
    Remove,    // there was no target
    None,      // the file system cannot swap: the earlier target is gone
  };
  std::vector<std::pair<PendingFile*, Undo>> renamed;
  const auto putBack = [&renamed] {
    std::string lost;
    for (auto done = renamed.rbegin(); done != renamed.rend(); ++done) {
      const auto& [file, undo] = *done;
      const char* temporary = file->temporary_.c_str();
      const char* target = file->resolved_.c_str();
      const bool restored = undo == Undo::SwapBack
                                ? renameat2(AT_FDCWD, temporary, AT_FDCWD, target, RENAME_EXCHANGE) == 0
                            : undo == Undo::Remove ? unlink(target) == 0
                                                   : false;
      if (!restored) lost += "; '" + file->target_.string() + "' was replaced nonetheless";
    }
    return lost;
  };

  PendingFile* const last = *std::prev(files.end());
  SignalShield shield;
  for (auto* file : files) {
    const char* temporary = file->temporary_.c_str();
    const char* target = file->resolved_.c_str();
    if (file != last) {
      if (renameat2(AT_FDCWD, temporary, AT_FDCWD, target, RENAME_EXCHANGE) == 0) {
        renamed.emplace_back(file, Undo::SwapBack);
        continue;
      }
      renamed.emplace_back(file, errno == ENOENT ? Undo::Remove : Undo::None);
    }
    if (std::rename(temporary, target) != 0) {
      const int error = errno;
      if (file != last) renamed.pop_back();
      throw writeFailure(file->target_, std::strerror(error) + putBack());
    }
  }
  // Done: the earlier targets that swapped names go.
  for (const auto& [file, undo] : renamed)
    if (undo == Undo::SwapBack) unlink(file->temporary_.c_str());
  for (auto* file : files) {
    file->temporary_.forget();
    file->committed_ = true;
  }
}

}  // namespace tamsel::sdk
