// The platform layer on Linux: POSIX calls, with Linux's /proc for the
// executable's path.
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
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
#include <system_error>
#include <thread>
#include <utility>

#include "platform/common.hpp"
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

[[noreturn]] void throw_too_large(const std::filesystem::path& path, std::size_t max_size) {
  throw std::filesystem::filesystem_error("file larger than " + std::to_string(max_size) + " bytes",
                                          path, std::make_error_code(std::errc::file_too_large));
}

struct OpenFile {
  Descriptor descriptor;
  std::size_t size;  // at opening
};

// Opens the regular file `path` for reading (symbolic links followed), and
// refuses it when it is larger than `max_size` bytes.
OpenFile open_regular_file(const std::filesystem::path& path, std::optional<std::size_t> max_size) {
  // Opening a pipe or a device without O_NONBLOCK can wait for ever (for a
  // writer, a carrier); O_NONBLOCK changes nothing for a regular file.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) throw_file_error("cannot open file", path);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) throw_file_error("cannot read file", path);
  if (!S_ISREG(status.st_mode)) {
    throw_file_error("not a regular file", path, S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
  }
  if (max_size && static_cast<std::uintmax_t>(status.st_size) > *max_size) {
    throw_too_large(path, *max_size);
  }
  return {std::move(file), static_cast<std::size_t>(status.st_size)};
}

// Reads at most `size` bytes into `out`: how many came, 0 at the end of the file.
std::size_t read_some(const Descriptor& file, char* out, std::size_t size,
                      const std::filesystem::path& path) {
  for (;;) {
    const ssize_t got = ::read(file.get(), out, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw_file_error("cannot read file", path);
  }
}

// Flushes the folder that holds `path`, so that a name just put in place or
// taken away there survives a power loss. File systems that cannot flush a
// folder say so with EINVAL: they keep names by other means.
void sync_folder_of(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  Descriptor handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!handle.valid()) throw_file_error("cannot open folder", folder);
  if (::fsync(handle.get()) != 0 && errno != EINVAL)
    throw_file_error("cannot write folder", folder);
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

// A lock file is a queue of tickets kept with open-file-description byte-range
// locks (F_OFD_*), which belong to one open of the file and go when it closes,
// also when the process dies:
// - bytes [0, 8) hold the number of the next ticket; the write lock on them
//   guards taking a ticket;
// - ticket t is the write lock on the byte at kFirstTicketByte + t, taken
//   together with the ticket and held until its holder lets the turn go.
// A process waits for the byte of the ticket before its own: the system wakes
// exactly that waiter when the predecessor closes the file, so turns follow
// the order of the tickets, and a holder that lets go and asks again queues
// behind everyone already waiting. (With one lock for all, the process that
// has just let go is usually still running when the sleeping waiters are woken
// and takes the lock again; on a busy machine a waiter then missed its turn
// for seconds.)
//
// A process killed while waiting gives up its ticket at once, so its successor
// may start while the ticket before it is still held: the lock file orders the
// writers, and the database's own locks keep them apart.
constexpr off_t kTicketCounterBytes = 8;
constexpr off_t kFirstTicketByte = kTicketCounterBytes;
// Ticket numbers wrap well below the largest file offset.
constexpr std::uint64_t kTicketNumbers = std::uint64_t{1} << 62;

// Sets (F_WRLCK) or removes (F_UNLCK) a lock on `length` bytes at `start`;
// `command` is F_OFD_SETLK or F_OFD_SETLKW.
int set_range_lock(int fd, int command, short type, off_t start, off_t length) {
  struct ::flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = length;
  return ::fcntl(fd, command, &range);
}

// Takes the write lock on the range if it is free; false if another open of
// the file holds it.
bool try_lock_range(int fd, off_t start, off_t length) {
  if (set_range_lock(fd, F_OFD_SETLK, F_WRLCK, start, length) == 0) return true;
  if (errno != EAGAIN && errno != EACCES && errno != EINTR) throw_errno("fcntl");
  return false;
}

void unlock_range(int fd, off_t start, off_t length) {
  if (set_range_lock(fd, F_OFD_SETLK, F_UNLCK, start, length) != 0) throw_errno("fcntl");
}

// A blocking lock has no time limit, and waking it early takes a signal, which
// a library must not claim. A contended range is therefore waited for by a
// helper thread that sleeps in fcntl while the caller waits on a condition
// with the deadline. A caller that gives up leaves the lock file to the
// helper, which closes it, letting every lock of it go, as soon as its own
// wait ends: a waiter that gives up keeps its place until its turn comes and
// then passes the turn on at once.
struct LockWaiter {
  explicit LockWaiter(Descriptor lock_file) noexcept : file(std::move(lock_file)) {}
  std::mutex mutex;
  std::condition_variable done;
  Descriptor file;
  bool finished = false;
  bool abandoned = false;
  int error = 0;
};

void wait_for_range(const std::shared_ptr<LockWaiter>& waiter, off_t start, off_t length) {
  int rc;
  do {
    rc = set_range_lock(waiter->file.get(), F_OFD_SETLKW, F_WRLCK, start, length);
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

// Takes the write lock on `length` bytes at `start` of the waiter's file,
// waiting until `deadline` at most. False when the deadline passed first: the
// file then belongs to the helper thread.
bool lock_range(const std::shared_ptr<LockWaiter>& waiter, off_t start, off_t length,
                std::chrono::steady_clock::time_point deadline) {
  if (try_lock_range(waiter->file.get(), start, length)) return true;
  waiter->finished = false;
  std::thread(wait_for_range, waiter, start, length).detach();
  std::unique_lock<std::mutex> lock(waiter->mutex);
  waiter->done.wait_until(lock, deadline, [&] { return waiter->finished; });
  if (!waiter->finished) {
    waiter->abandoned = true;
    return false;
  }
  if (waiter->error != 0) {
    throw std::system_error(waiter->error, std::generic_category(), "fcntl");
  }
  return true;
}

// Reads the next ticket's number and counts it as taken; the caller holds the
// lock on the counter. A missing or short counter (a new lock file) reads 0.
std::uint64_t take_ticket(int fd) {
  unsigned char bytes[kTicketCounterBytes] = {};
  if (::pread(fd, bytes, sizeof bytes, 0) < 0) throw_errno("pread");
  std::uint64_t ticket = 0;
  for (int index = kTicketCounterBytes - 1; index >= 0; --index) {
    ticket = ticket << 8 | bytes[index];
  }
  ticket %= kTicketNumbers;
  std::uint64_t next = (ticket + 1) % kTicketNumbers;
  for (unsigned char& byte : bytes) {
    byte = static_cast<unsigned char>(next & 0xff);
    next >>= 8;
  }
  if (::pwrite(fd, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    throw_errno("pwrite");
  }
  return ticket;
}

off_t ticket_byte(std::uint64_t ticket) { return kFirstTicketByte + static_cast<off_t>(ticket); }

// --- TCP client ----------------------------------------------------------------------

struct AddressListFree {
  void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListFree>;

using Clock = std::chrono::steady_clock;

// The outcome of one name resolution, shared by the waiting caller and the
// thread that resolves: whichever lets go last frees it.
struct Resolution {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  int result = 0;
  AddressList addresses;
};

// getaddrinfo() has no time limit of its own: with name servers that do not
// answer it waits the resolver's time-outs (several seconds per server and
// attempt). It runs on a thread of its own, and the caller waits for it until
// `deadline` only; a resolution still running then is left to end by itself.
AddressList resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
  auto resolution = std::make_shared<Resolution>();
  std::thread([resolution, host, service = std::to_string(port)] {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    const std::lock_guard lock(resolution->mutex);
    resolution->result = result;
    resolution->addresses.reset(found);
    resolution->done = true;
    resolution->finished.notify_one();
  }).detach();
  std::unique_lock lock(resolution->mutex);
  if (!resolution->finished.wait_until(lock, deadline, [&] { return resolution->done; })) {
    throw NetworkError("cannot resolve " + host + ": the name servers did not answer in time");
  }
  if (resolution->result != 0) {
    throw NetworkError("cannot resolve " + host + ": " + ::gai_strerror(resolution->result));
  }
  return std::move(resolution->addresses);
}

// Waits until the socket is ready for `events`; throws when `deadline` passes.
void wait_for(const Descriptor& socket, short events, Clock::time_point deadline) {
  pollfd entry{socket.get(), events, 0};
  int ready;
  do {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    ready = left.count() > 0 ? ::poll(&entry, 1, static_cast<int>(left.count())) : 0;
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) throw_errno("poll");
  if (ready == 0) throw NetworkError("the server did not answer in time");
}

Descriptor connect_within(const addrinfo& address, Clock::time_point deadline) {
  Descriptor socket(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                             address.ai_protocol));
  if (!socket.valid()) throw_errno("socket");
  if (::connect(socket.get(), address.ai_addr, address.ai_addrlen) == 0) return socket;
  if (errno != EINPROGRESS) throw_errno("connect");
  wait_for(socket, POLLOUT, deadline);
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

std::vector<std::string> command_line(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// Linux writes bytes as they are.
void write_standard_streams_as_bytes() {}

// --- Whole files ----------------------------------------------------------------------

std::string read_file(const std::filesystem::path& path) {
  const OpenFile file = open_regular_file(path, std::nullopt);
  std::string content;
  content.reserve(file.size);
  char buffer[65536];
  while (const std::size_t got = read_some(file.descriptor, buffer, sizeof buffer, path)) {
    content.append(buffer, got);
  }
  return content;
}

std::string read_file(const std::filesystem::path& path, std::size_t max_size) {
  const OpenFile file = open_regular_file(path, max_size);
  std::string content;
  content.reserve(file.size);
  char buffer[65536];
  while (const std::size_t got = read_some(file.descriptor, buffer, sizeof buffer, path)) {
    if (got > max_size - content.size()) throw_too_large(path, max_size);
    content.append(buffer, got);
  }
  return content;
}

std::size_t read_file(const std::filesystem::path& path, std::span<char> buffer) {
  const OpenFile file = open_regular_file(path, buffer.size());
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const std::size_t got =
        read_some(file.descriptor, buffer.data() + filled, buffer.size() - filled, path);
    if (got == 0) return filled;
    filled += got;
  }
  char beyond = 0;
  if (read_some(file.descriptor, &beyond, 1, path) != 0) throw_too_large(path, buffer.size());
  return filled;
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.valid()) throw_file_error("cannot open file for writing", path);
  write_all(file, content, path);
  if (file.close() != 0) throw_file_error("cannot write file", path);
}

void replace_file(const std::filesystem::path& path, std::string_view content,
                  std::filesystem::perms mode) {
  const std::filesystem::path temporary = detail::temporary_name_beside(path);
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
  sync_folder_of(path);
}

bool rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return false;
    if (errno != EINVAL) throw_file_error("cannot put file in place", to);
    // A file system without RENAME_NOREPLACE: a hard link refuses an existing
    // name just as well.
    if (::link(from.c_str(), to.c_str()) != 0) {
      if (errno == EEXIST) return false;
      throw_file_error("cannot put file in place", to);
    }
    ::unlink(from.c_str());
  }
  sync_folder_of(to);
  return true;
}

void restrict_to_owner(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw_file_error("cannot restrict access to file", path);
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) == 0) return;
  if (::chmod(path.c_str(), status.st_mode & (S_ISUID | S_ISGID | S_ISVTX | S_IRWXU)) != 0) {
    throw_file_error("cannot restrict access to file", path);
  }
}

// --- Processes and locks ------------------------------------------------------------

bool process_exists(std::int64_t id) {
  // 0 and negative ids name process groups for kill(), not processes.
  if (id <= 0 || id > INT_MAX) return false;
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

FolderLock::FolderLock(const std::filesystem::path& path) : handle_(-1) {
  Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) throw_file_error("cannot open folder", path);
  // flock() locks belong to the open folder description, which the kernel
  // releases with the process, also when it is killed.
  while (::flock(folder.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw_file_error("cannot lock folder", path);
  }
  handle_ = folder.release();
}

FolderLock::FolderLock(FolderLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FolderLock::~FolderLock() { Descriptor owned(static_cast<int>(handle_)); }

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
  const int fd = file.get();
  auto waiter = std::make_shared<LockWaiter>(std::move(file));

  if (!lock_range(waiter, 0, kTicketCounterBytes, deadline)) return std::nullopt;
  // A ticket's byte is free unless the counter was reset or wrapped while an
  // old holder still has it: the next number is then taken.
  std::uint64_t ticket = take_ticket(fd);
  while (!try_lock_range(fd, ticket_byte(ticket), 1)) ticket = take_ticket(fd);
  unlock_range(fd, 0, kTicketCounterBytes);

  if (ticket != 0) {
    const off_t before = ticket_byte(ticket - 1);
    if (!lock_range(waiter, before, 1, deadline)) return std::nullopt;
    unlock_range(fd, before, 1);
  }
  return FileLock(waiter->file.release());
}

FileLock::FileLock(std::intptr_t handle) noexcept : handle_(handle) {}
FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Descriptor old(static_cast<int>(std::exchange(handle_, std::exchange(other.handle_, -1))));
  }
  return *this;
}
// Closing the file lets the lock go.
FileLock::~FileLock() { Descriptor owned(static_cast<int>(handle_)); }

// --- TCP client -------------------------------------------------------------------------

struct TcpConnection::State {
  Descriptor socket;
  Clock::time_point deadline;
};

TcpConnection::TcpConnection(const std::string& host, std::uint16_t port,
                             std::chrono::milliseconds time_limit) {
  const Clock::time_point deadline = Clock::now() + time_limit;
  const AddressList addresses = resolve(host, port, deadline);
  state_ = std::make_unique<State>(State{connect_within(*addresses, deadline), deadline});
}

TcpConnection::~TcpConnection() = default;

void TcpConnection::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    wait_for(state_->socket, POLLOUT, state_->deadline);
    const ssize_t sent = ::send(state_->socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw_errno("send");
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

std::string TcpConnection::receive_once(std::size_t limit) {
  wait_for(state_->socket, POLLIN, state_->deadline);
  std::string buffer(limit, '\0');
  ssize_t received;
  do {
    received = ::recv(state_->socket.get(), buffer.data(), buffer.size(), 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0) throw_errno("recv");
  buffer.resize(static_cast<std::size_t>(received));
  return buffer;
}

// --- System error codes ---------------------------------------------------------------

int errno_of_system_error(int code) { return code; }

}  // namespace trelmovane::platform
