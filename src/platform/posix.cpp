// The platform layer on Linux: POSIX calls, with Linux's /proc for the
// executable's path.
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/platform.hpp"
#include "trelmovane/errors.hpp"

namespace trelmovane::platform {
namespace {

// The owner of a file descriptor (a file, a folder, a socket): closes it when
// it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool valid() const noexcept { return fd_ >= 0; }
  int get() const noexcept { return fd_; }
  // Gives the descriptor up to a new owner.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes now, so that a failing close is reported.
  int close() noexcept { return ::close(release()); }

 private:
  int fd_;
};

[[noreturn]] void throw_file_error(const char* what, const std::filesystem::path& path,
                                   int error = errno) {
  throw std::filesystem::filesystem_error(what, path,
                                          std::error_code(error, std::generic_category()));
}

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// --- Whole files -------------------------------------------------------------------

void write_all(const Descriptor& file, std::string_view content,
               const std::filesystem::path& path) {
  while (!content.empty()) {
    const ssize_t written = ::write(file.get(), content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw_file_error("cannot write file", path);
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
}

// A name beside `path` that no other writer uses: the process id and a random
// number make it unique, and O_EXCL refuses it should it exist anyway.
std::filesystem::path temporary_name_beside(const std::filesystem::path& path) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  return path.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(generator());
}

// --- Tests on a path ---------------------------------------------------------------

std::optional<struct stat> status_of(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return status;
}

// --- Folder listings -----------------------------------------------------------------

struct ListingCloser {
  void operator()(DIR* listing) const noexcept { ::closedir(listing); }
};
using Listing = std::unique_ptr<DIR, ListingCloser>;

// A name within a folder as the C string that the system calls take. Longer
// names than the system allows, or names holding a NUL, are no names there.
class EntryName {
 public:
  explicit EntryName(std::string_view name) : valid_(name.size() <= NAME_MAX) {
    if (valid_) name.copy(text_.data(), name.size());
    valid_ = valid_ && name.find('\0') == std::string_view::npos;
  }
  const char* c_str() const noexcept { return valid_ ? text_.data() : nullptr; }

 private:
  std::array<char, NAME_MAX + 1> text_{};
  bool valid_;
};

// Running out of descriptors or memory is no unreadable folder.
void fail_when_exhausted(int error, std::string_view shown) {
  if (error == EMFILE || error == ENFILE || error == ENOMEM) {
    throw std::system_error(error, std::generic_category(),
                            "cannot list the folder " + std::string(shown));
  }
}

// Listing of the folder `name` relative to the folder descriptor `parent`;
// `shown` names it in an error.
Listing open_listing(int parent, const char* name, int extra_flags, std::string_view shown) {
  Descriptor fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags));
  Listing listing(fd.valid() ? ::fdopendir(fd.get()) : nullptr);
  if (!listing) {
    fail_when_exhausted(errno, shown);
    return nullptr;
  }
  fd.release();  // the listing owns it now
  return listing;
}

EntryType type_of(unsigned char listed) {
  switch (listed) {
    case DT_DIR:
      return EntryType::folder;
    case DT_LNK:
      return EntryType::symbolic_link;
    case DT_UNKNOWN:
      return EntryType::unknown;
    default:
      return EntryType::file;
  }
}

// --- Locks between processes -----------------------------------------------------------

// flock has no time limit, and waking a sleeping flock early takes a signal,
// which a library must not claim. A contended lock is therefore waited for by
// a helper thread that sleeps in flock while the caller waits on a condition
// with the deadline. A caller that gives up leaves the lock file to the
// helper, which closes it, letting the lock go, as soon as its flock returns.
struct LockWaiter {
  explicit LockWaiter(Descriptor lock_file) noexcept : file(std::move(lock_file)) {}
  std::mutex mutex;
  std::condition_variable done;
  Descriptor file;
  bool finished = false;
  bool abandoned = false;
  int error = 0;
};

void wait_for_lock(const std::shared_ptr<LockWaiter>& waiter) {
  int rc;
  do {
    rc = ::flock(waiter->file.get(), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  const int error = rc == 0 ? 0 : errno;
  const std::lock_guard<std::mutex> lock(waiter->mutex);
  waiter->finished = true;
  waiter->error = error;
  if (waiter->abandoned) {
    waiter->file.close();
  } else {
    waiter->done.notify_one();
  }
}

// --- TCP client ----------------------------------------------------------------------

struct AddressListFree {
  void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListFree>;

AddressList resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) throw NetworkError("cannot resolve " + host + ": " + ::gai_strerror(rc));
  return AddressList(found);
}

// Waits until the socket is ready for `events`; throws when the time is up.
void wait_for(const Descriptor& socket, short events, std::chrono::milliseconds limit) {
  pollfd entry{socket.get(), events, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) throw_errno("poll");
  if (ready == 0) throw NetworkError("the server did not answer in time");
}

Descriptor connect_within(const addrinfo& address, std::chrono::milliseconds limit) {
  Descriptor socket(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                             address.ai_protocol));
  if (!socket.valid()) throw_errno("socket");
  if (::connect(socket.get(), address.ai_addr, address.ai_addrlen) == 0) return socket;
  if (errno != EINPROGRESS) throw_errno("connect");
  wait_for(socket, POLLOUT, limit);
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    throw_errno("getsockopt");
  }
  if (error != 0) throw std::system_error(error, std::generic_category(), "connect");
  return socket;
}

}  // namespace

// --- The running program ------------------------------------------------------------

std::filesystem::path executable_path() { return std::filesystem::read_symlink("/proc/self/exe"); }

std::string executable_file_name(std::string_view stem) { return std::string(stem); }

std::int64_t process_id() { return ::getpid(); }

void exit_process(int status) { std::exit(status); }

// --- Whole files ----------------------------------------------------------------------

std::string read_file(const std::filesystem::path& path) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) throw_file_error("cannot open file", path);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) throw_file_error("cannot read file", path);
  if (!S_ISREG(status.st_mode)) throw_file_error("not a regular file", path, EISDIR);

  std::string content;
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
  Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.valid()) throw_file_error("cannot open file for writing", path);
  write_all(file, content, path);
  if (file.close() != 0) throw_file_error("cannot write file", path);
}

void replace_file(const std::filesystem::path& path, std::string_view content,
                  std::filesystem::perms mode) {
  const std::filesystem::path temporary = temporary_name_beside(path);
  Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                         static_cast<mode_t>(mode)));
  if (!file.valid()) throw_file_error("cannot create file", temporary);
  try {
    write_all(file, content, temporary);
    if (::fsync(file.get()) != 0) throw_file_error("cannot write file", temporary);
    if (file.close() != 0) throw_file_error("cannot write file", temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
      throw_file_error("cannot replace file", path);
    }
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

void write_file_owner_only(const std::filesystem::path& path, std::string_view content) {
  replace_file(path, content,
               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// --- Tests on a path ------------------------------------------------------------------

bool exists(const std::filesystem::path& path) { return status_of(path).has_value(); }

bool is_regular_file(const std::filesystem::path& path) {
  const std::optional<struct stat> status = status_of(path);
  return status && S_ISREG(status->st_mode);
}

bool is_folder(const std::filesystem::path& path) {
  const std::optional<struct stat> status = status_of(path);
  return status && S_ISDIR(status->st_mode);
}

bool is_symbolic_link(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool can_read(const std::filesystem::path& path) { return ::access(path.c_str(), R_OK) == 0; }

bool can_write(const std::filesystem::path& path) { return ::access(path.c_str(), W_OK) == 0; }

// --- Folder listings --------------------------------------------------------------------

struct Folder::State {
  Listing listing;
};

Folder::Folder(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
Folder::Folder(Folder&& other) noexcept = default;
Folder& Folder::operator=(Folder&& other) noexcept = default;
Folder::~Folder() = default;

std::optional<Folder> Folder::open(const std::filesystem::path& path) {
  Listing listing = open_listing(AT_FDCWD, path.c_str(), 0, path.string());
  if (!listing) return std::nullopt;
  return Folder(std::make_unique<State>(State{std::move(listing)}));
}

std::optional<Folder> Folder::open_subfolder(std::string_view name) const {
  const EntryName entry(name);
  if (entry.c_str() == nullptr) return std::nullopt;
  Listing listing = open_listing(::dirfd(state_->listing.get()), entry.c_str(), O_NOFOLLOW, name);
  if (!listing) return std::nullopt;
  return Folder(std::make_unique<State>(State{std::move(listing)}));
}

std::optional<FolderEntry> Folder::next_entry() {
  while (const dirent* entry = ::readdir(state_->listing.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    return FolderEntry{name, type_of(entry->d_type)};
  }
  return std::nullopt;
}

std::optional<EntryStatus> Folder::entry_status(std::string_view name) const {
  const EntryName entry(name);
  struct stat status {};
  if (entry.c_str() == nullptr ||
      ::fstatat(::dirfd(state_->listing.get()), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  const EntryType type = S_ISDIR(status.st_mode)   ? EntryType::folder
                         : S_ISLNK(status.st_mode) ? EntryType::symbolic_link
                                                   : EntryType::file;
  return EntryStatus{type, static_cast<std::int64_t>(status.st_size)};
}

// --- Locks between processes -----------------------------------------------------------

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& path,
                                          std::chrono::steady_clock::time_point deadline) {
  Descriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file.valid()) throw_file_error("cannot open lock file", path);
  if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) return FileLock(file.release());
  if (errno != EWOULDBLOCK && errno != EINTR) throw_errno("flock");

  auto waiter = std::make_shared<LockWaiter>(std::move(file));
  std::thread(wait_for_lock, waiter).detach();
  std::unique_lock<std::mutex> lock(waiter->mutex);
  waiter->done.wait_until(lock, deadline, [&] { return waiter->finished; });
  if (!waiter->finished) {
    waiter->abandoned = true;
    return std::nullopt;
  }
  if (waiter->error != 0) {
    throw std::system_error(waiter->error, std::generic_category(), "flock");
  }
  return FileLock(waiter->file.release());
}

FileLock::FileLock(int handle) noexcept : handle_(handle) {}
FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Descriptor old(std::exchange(handle_, std::exchange(other.handle_, -1)));
  }
  return *this;
}
// Closing the file lets the lock go.
FileLock::~FileLock() { Descriptor owned(handle_); }

// --- TCP client -------------------------------------------------------------------------

struct TcpConnection::State {
  Descriptor socket;
  std::chrono::milliseconds time_limit;
};

TcpConnection::TcpConnection(const std::string& host, std::uint16_t port,
                             std::chrono::milliseconds time_limit) {
  const AddressList addresses = resolve(host, port);
  state_ = std::make_unique<State>(State{connect_within(*addresses, time_limit), time_limit});
}

TcpConnection::~TcpConnection() = default;

void TcpConnection::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    wait_for(state_->socket, POLLOUT, state_->time_limit);
    const ssize_t sent = ::send(state_->socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw_errno("send");
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

std::string TcpConnection::receive_once(std::size_t limit) {
  wait_for(state_->socket, POLLIN, state_->time_limit);
  std::string buffer(limit, '\0');
  ssize_t received;
  do {
    received = ::recv(state_->socket.get(), buffer.data(), buffer.size(), 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0) throw_errno("recv");
  buffer.resize(static_cast<std::size_t>(received));
  return buffer;
}

}  // namespace trelmovane::platform
