#include "support/full_disk.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "support/temporary_folder.hpp"

namespace trelmovane::testing {

namespace fs = std::filesystem;

namespace {

constexpr int kNotPermitted = 77;

// Unshares the mount namespace, as root or else as root of a new user
// namespace that maps the user's own ids; false when neither is permitted.
bool enter_private_mount_namespace() {
  if (::unshare(CLONE_NEWNS) == 0) return true;
  const std::string uid = std::to_string(::getuid());
  const std::string gid = std::to_string(::getgid());
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  try {
    write_file("/proc/self/setgroups", "deny");
    write_file("/proc/self/uid_map", "0 " + uid + " 1");
    write_file("/proc/self/gid_map", "0 " + gid + " 1");
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

std::optional<int> in_private_tmpfs(const fs::path& mount_point, std::uintmax_t bytes,
                                    const std::function<int()>& scenario) {
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    if (!enter_private_mount_namespace()) ::_exit(kNotPermitted);
    const std::string options = "size=" + std::to_string(bytes);
    // Private first, so that the tmpfs is not propagated to the test's own
    // namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      ::_exit(kNotPermitted);
    }
    int result = 1;
    try {
      result = scenario();
    } catch (const std::exception&) {
    }
    ::_exit(result);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNotPermitted) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void fill_file_system(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Halving the block down to one byte takes the last free bytes as well.
  const std::string block(65536, 'x');
  for (std::size_t size = block.size(); size > 0; size /= 2) {
    while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
    }
  }
  ::close(fd);
}

void keep_result(const CommandResult& result, const fs::path& record) {
  fs::create_directories(record);
  write_file(record / "stdout", result.out);
  write_file(record / "stderr", result.err);
  write_file(record / "status", std::to_string(result.status));
}

CommandResult kept_result(const fs::path& record) {
  if (!fs::exists(record / "status")) return {-1, "", "the run did not take place"};
  return {std::stoi(read_file(record / "status")), read_file(record / "stdout"),
          read_file(record / "stderr")};
}

}  // namespace trelmovane::testing
