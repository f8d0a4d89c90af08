/*
 * Reads and writes whole files through POSIX descriptors and reports failures as filesystem_error.
 * Writing goes one of two ways: in place, truncating the file as it is opened, or into a temporary
 * file that is renamed over the target once complete. The owner-only variant is the second way
 * with a narrow mode.
 */
#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <random>

namespace trelmovane::detail {
namespace {

// The default argument reads errno at the call, before building the exception can change it.
[[noreturn]] void throw_file_error(const char* what, const std::filesystem::path& path,
                                   int error = errno) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Owns one descriptor and closes it on every way out, exceptions included. A negative result of
// open may be stored too; callers check get() right after.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  // Closes now, so that a failing close is reported.
  int close() noexcept {
    const int rc = ::close(fd_);
    // Cleared even when close fails, or the destructor would close a number that may by then
    // belong to another file.
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

void write_all(int fd, std::string_view content, const std::filesystem::path& path) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw_file_error("cannot write file", path);
    }
    // write may take only part of the content, so the loop goes on with the rest.
    content.remove_prefix(static_cast<std::size_t>(written));
  }
}

// A name beside `path` that no other writer uses: the process id and a random
// number make it unique, and O_EXCL refuses it should it exist anyway.
std::filesystem::path temporary_name_beside(const std::filesystem::path& path) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  return path.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(generator());
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw_file_error("cannot open file", path);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) throw_file_error("cannot read file", path);
  // Opening a directory for reading succeeds, so the type is checked here, on the descriptor that
  // is then read.
  if (!S_ISREG(status.st_mode)) throw_file_error("not a regular file", path, EISDIR);

  std::string content;
  // The size is only a hint: reading goes on until read returns 0, even if the file grows
  // meanwhile.
  content.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw_file_error("cannot read file", path);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) throw_file_error("cannot open file for writing", path);
  write_all(file.get(), content, path);
  if (file.close() != 0) throw_file_error("cannot write file", path);
}

void replace_file(const std::filesystem::path& path, std::string_view content,
                  std::filesystem::perms mode) {
  const std::filesystem::path temporary = temporary_name_beside(path);
  FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                             static_cast<mode_t>(mode)));
  // Thrown outside the try block, so that a file of this name that already existed is not
  // unlinked.
  if (file.get() < 0) throw_file_error("cannot create file", temporary);
  try {
    write_all(file.get(), content, temporary);
    // The data must reach the disk before the rename, or a crash could leave the target name on an
    // incomplete file.
    if (::fsync(file.get()) != 0) throw_file_error("cannot write file", temporary);
    if (file.close() != 0) throw_file_error("cannot write file", temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0) throw_file_error("cannot replace file", path);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

void write_file_owner_only(const std::filesystem::path& path, std::string_view content) {
  replace_file(path, content, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace trelmovane::detail
