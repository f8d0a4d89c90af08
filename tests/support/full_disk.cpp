#include "support/full_disk.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "support/child.hpp"
#include "support/temporary_folder.hpp"

namespace trelmovane::testing {

namespace fs = std::filesystem;

#ifdef _WIN32

// Windows has no mount or network namespaces.
std::optional<int> in_private_tmpfs(const fs::path&, std::uintmax_t, const std::function<int()>&) {
  return std::nullopt;
}

std::optional<int> with_silent_name_server(const std::function<int()>&) { return std::nullopt; }

#else

namespace {

// Unshares the mount namespace (and `more`), as root or else as root of a new
// user namespace that maps the user's own ids; false when neither is
// permitted.
bool enter_private_mount_namespace(int more = 0) {
  if (::unshare(CLONE_NEWNS | more) == 0) return true;
  const std::string uid = std::to_string(::getuid());
  const std::string gid = std::to_string(::getgid());
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | more) != 0) return false;
  try {
    write_file("/proc/self/setgroups", "deny");
    write_file("/proc/self/uid_map", "0 " + uid + " 1");
    write_file("/proc/self/gid_map", "0 " + gid + " 1");
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Runs `scenario` in a child once `prepare` has set the child up: its
// result (1 when it throws, -1 when the child ends otherwise), or none when
// `prepare` fails (the system permits no such set-up).
std::optional<int> in_child(const std::function<bool()>& prepare,
                            const std::function<int()>& scenario) {
  const ChildResult result =
      run_child([&] { return std::to_string(scenario()); }, {.set_up = prepare});
  switch (result.end) {
    case ChildEnd::kReturned:
      return std::stoi(result.report);
    case ChildEnd::kThrew:
      return 1;
    case ChildEnd::kNotSetUp:
      return std::nullopt;
    case ChildEnd::kOtherwise:
      break;
  }
  return -1;
}

// Keeps the mounts that follow out of the test's own namespace.
bool make_mounts_private() {
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace

std::optional<int> in_private_tmpfs(const fs::path& mount_point, std::uintmax_t bytes,
                                    const std::function<int()>& scenario) {
  const std::string options = "size=" + std::to_string(bytes);
  return in_child(
      [&] {
        return enter_private_mount_namespace() && make_mounts_private() &&
               ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, options.c_str()) == 0;
      },
      scenario);
}

namespace {

// Switches the loopback interface of a fresh network namespace on.
bool loopback_up() {
  const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = ::ioctl(control, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP),
                   ::ioctl(control, SIOCSIFFLAGS, &request) == 0);
  ::close(control);
  return up;
}

// A socket of `type` bound to 127.0.0.1:53 that takes what comes and never
// answers (a stream socket also listens, so connections are accepted by the
// kernel and then left waiting).
bool silent_server(int type) {
  const int server = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return server >= 0 &&
         ::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
         (type != SOCK_STREAM || ::listen(server, 16) == 0);
}

}  // namespace

std::optional<int> with_silent_name_server(const std::function<int()>& scenario) {
  const TemporaryFolder folder;
  const fs::path configuration = folder.path() / "resolv.conf";
  write_file(configuration, "nameserver 127.0.0.1\n");
  return in_child(
      [&] {
        return enter_private_mount_namespace(CLONE_NEWNET) && loopback_up() &&
               silent_server(SOCK_DGRAM) && silent_server(SOCK_STREAM) && make_mounts_private() &&
               ::mount(configuration.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
      },
      scenario);
}

#endif

void fill_file_system(const fs::path& file) {
  const std::unique_ptr<std::FILE, decltype(&std::fclose)> stream(
      std::fopen(file.string().c_str(), "wb"), &std::fclose);
  if (!stream) return;
  std::setvbuf(stream.get(), nullptr, _IONBF, 0);
  // Halving the block down to one byte takes the last free bytes as well.
  const std::string block(65536, 'x');
  for (std::size_t size = block.size(); size > 0; size /= 2) {
    while (std::fwrite(block.data(), 1, size, stream.get()) == size) {
    }
    std::clearerr(stream.get());
  }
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
