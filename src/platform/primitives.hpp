// The calls of one system that the platform layer's algorithms are written
// over: posix.cpp and windows.cpp each implement them, and the algorithms
// (whole-file reads, the writers' lock, the TCP client) are written once over
// them. Included by the implementation files of the platform layer only.
//
// A handle is a file descriptor on Linux and a Windows HANDLE or SOCKET
// elsewhere, carried as an integer so that this header names no system type.
#ifndef TRELMOVANE_SRC_PLATFORM_PRIMITIVES_HPP
#define TRELMOVANE_SRC_PLATFORM_PRIMITIVES_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.hpp"

namespace trelmovane::platform::detail {

// The value that stands for no handle.
inline constexpr std::intptr_t kNoHandle = -1;

// Closes an open file's handle. Never fails in a way the caller could act on.
void close_file(std::intptr_t handle) noexcept;

// Closes a socket's handle.
void close_socket(std::intptr_t handle) noexcept;

// The owner of a handle: closes it with `Close` when it goes.
template <void (*Close)(std::intptr_t) noexcept>
class Owned {
 public:
  explicit Owned(std::intptr_t handle = kNoHandle) noexcept : handle_(handle) {}
  Owned(Owned&& other) noexcept : handle_(other.release()) {}
  Owned& operator=(Owned&& other) noexcept {
    Owned old(std::exchange(handle_, other.release()));
    return *this;
  }
  ~Owned() {
    if (handle_ != kNoHandle) Close(handle_);
  }
  bool valid() const noexcept { return handle_ != kNoHandle; }
  std::intptr_t get() const noexcept { return handle_; }
  // Gives the handle up to a new owner.
  std::intptr_t release() noexcept { return std::exchange(handle_, kNoHandle); }

 private:
  std::intptr_t handle_;
};

using OwnedFile = Owned<close_file>;
using OwnedSocket = Owned<close_socket>;

// --- System folders ----------------------------------------------------------------

// The folders whose content the system's packages own (system_folder_holding).
std::vector<std::filesystem::path> system_folders();

// Whether two names of folder entries name the same entry: byte for byte on
// Linux, without regard to letter case on Windows.
bool same_entry_name(const std::filesystem::path& a, const std::filesystem::path& b);

// --- Whole files -------------------------------------------------------------------

// A regular file opened for reading, with its size at opening.
struct OpenRegularFile {
  OwnedFile file;
  std::uint64_t size;
};

// Opens the regular file `path` for reading (links followed) without waiting:
// a pipe or a device is refused. Throws std::filesystem::filesystem_error
// naming the file: "cannot open file", "cannot read file", or "not a regular
// file" (with std::errc::is_a_directory for a folder, invalid_argument
// otherwise).
OpenRegularFile open_regular_file(const std::filesystem::path& path);

// Reads at most `out.size()` bytes from the current position: how many came, 0
// at the end of the file. Throws std::filesystem::filesystem_error naming
// `path` ("cannot read file").
std::size_t read_some(std::intptr_t file, std::span<char> out, const std::filesystem::path& path);

// --- Byte-range locks on the lock file ---------------------------------------------
// Exclusive locks on byte ranges that belong to one open of the file and go
// when it is closed (also when its process ends): F_OFD_* locks on Linux,
// LockFileEx on Windows. Each throws std::system_error naming the system call
// when the system refuses.

// Opens the existing lock file `path` for reading and writing, without
// following a link at its name and without waiting (a pipe or a device is
// refused, not waited for). Accepts only a regular file with one link that
// belongs to the user of this process, and takes every access of others away
// from it. None when nothing stands at `path`. Throws
// std::filesystem::filesystem_error naming the file when it cannot be opened
// or is not such a file, and LockFileUnavailable when the file system is
// read-only.
std::optional<OwnedFile> open_existing_lock_file(const std::filesystem::path& path);

// Creates the lock file `path`, empty, with access for its owner only; none
// when something stands at `path` already. Throws LockFileUnavailable naming
// the file when it cannot be created (a folder that may not be written, a
// read-only file system, a full disk).
std::optional<OwnedFile> create_lock_file(const std::filesystem::path& path);

// Takes the lock on `length` bytes at `start` if it is free: false when
// another open of the file holds (part of) it.
bool try_lock_range(std::intptr_t file, std::uint64_t start, std::uint64_t length);

// Lets the lock on the range go.
void unlock_range(std::intptr_t file, std::uint64_t start, std::uint64_t length);

// Reads up to `bytes.size()` bytes at `offset` (fewer at the end of the file);
// how many came.
std::size_t read_at(std::intptr_t file, std::span<unsigned char> bytes, std::uint64_t offset);

// Writes all of `bytes` at `offset`.
void write_at(std::intptr_t file, std::span<const unsigned char> bytes, std::uint64_t offset);

// --- TCP client ----------------------------------------------------------------------

// An IPv4 address and port, in host order.
struct Ipv4Endpoint {
  std::uint32_t address;
  std::uint16_t port;
};

// The outcome of resolving a name: an endpoint, or the resolver's reason.
struct Resolved {
  bool found;
  Ipv4Endpoint endpoint;
  std::string reason;  // when not found
};

// Prepares the process for sockets (Winsock on Windows), once. Throws
// std::system_error when the system cannot.
void start_sockets();

// Resolves `host` to its first IPv4 address, with `port`, waiting as long as
// the system's resolver takes.
Resolved resolve_blocking(const std::string& host, std::uint16_t port);

// A non-blocking TCP socket whose connection to `endpoint` has started:
// `connected` tells whether it is made already. Throws std::system_error when
// it fails at once.
struct StartedConnection {
  OwnedSocket socket;
  bool connected;
};
StartedConnection start_connection(const Ipv4Endpoint& endpoint);

enum class SocketWait { read, write, connect };

// Waits until `socket` is ready for `wait` (a connection is ready when it is
// made or has failed): false when `deadline` passed first. Throws
// std::system_error when the wait itself fails.
bool wait_socket(std::intptr_t socket, SocketWait wait,
                 std::chrono::steady_clock::time_point deadline);

// Throws std::system_error ("connect") when the connection of `socket` failed.
void check_connection(std::intptr_t socket);

// Sends part of `bytes`: how many went, 0 when the socket could take none
// now. Throws std::system_error when the connection fails.
std::size_t send_some(std::intptr_t socket, std::string_view bytes);

// One receive of at most `out.size()` bytes: how many came, 0 when the server
// closed the connection. Throws std::system_error when the connection fails.
std::size_t receive_some(std::intptr_t socket, std::span<char> out);

}  // namespace trelmovane::platform::detail

#endif  // TRELMOVANE_SRC_PLATFORM_PRIMITIVES_HPP
