/*
 * Adds up file sizes depth first, holding one open descriptor per folder level on the current
 * path.
 */
#include "raw_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace trelmovane::bench {

std::int64_t raw_walk(int directory_fd, bool top) {
  DIR* directory = ::fdopendir(directory_fd);
  // On failure fdopendir leaves the descriptor open, so it is closed here; otherwise closedir does
  // it.
  if (directory == nullptr) {
    ::close(directory_fd);
    return 0;
  }
  std::int64_t total = 0;
  while (const dirent* entry = ::readdir(directory)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // Matches by prefix, so "local2" is skipped too; nested calls pass false and count such names.
    if (top && std::strncmp(name, "local", 5) == 0) continue;
    if (entry->d_type == DT_DIR) {
      const int child =
          ::openat(::dirfd(directory), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) total += raw_walk(child, false);
    } else if (entry->d_type == DT_REG) {
      struct stat status {};
      if (::fstatat(::dirfd(directory), name, &status, AT_SYMLINK_NOFOLLOW) == 0)
        total += status.st_size;
    }
  }
  ::closedir(directory);
  return total;
}

}  // namespace trelmovane::bench
