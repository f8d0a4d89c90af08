// The platform layer on Linux: POSIX calls, with Linux's /proc for the
// executable's path.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <string>
#include <system_error>
#include <utility>

#include "platform/common.hpp"
#include "platform/platform.hpp"
#include "platform/primitives.hpp"
#include "platform/recorder.hpp"

namespace trelmovane::platform {
namespace {

// The owner of a file descriptor (a file, a folder, a socket): closes it when
// it goes.
class Descriptor {
 public:
  // Takes the result of open() or openat() as it comes: a failed call's -1 makes an owner of
  // nothing, which valid() then tells.
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  // Leaves `other` holding -1, so that only one of the two destructors closes the descriptor.
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    // Descriptor 0 is a real one, so the test is for negative values rather than for zero.
    if (fd_ >= 0) ::close(fd_);
  }
  bool valid() const noexcept { return fd_ >= 0; }
  int get() const noexcept { return fd_; }
  // Gives the descriptor up to a new owner.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes now, so that a failing close is reported.
  int close() noexcept { return ::close(release()); }

 private:
  // -1 when nothing is owned: after a failed open, a release() or a close().
  int fd_;
};

// The default argument reads errno at the call itself, before building the exception can change
// it. Pass `error` where the code does not come from errno, as with a recorder's answer or a
// refusal decided here.
[[noreturn]] void throw_file_error(const char* what, const std::filesystem::path& path,
                                   int error = errno) {
  throw std::filesystem::filesystem_error(what, path,
                                          std::error_code(error, std::generic_category()));
}

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Shows `call` to the recorder (see recorder.hpp) before it is made. A failure
// that the recorder asks for is thrown as the system's would be: `what`,
// naming `shown`.
void record(const RecordedCall& call, const char* what, const std::filesystem::path& shown) {
  if (const int error = detail::record(call)) throw_file_error(what, shown, error);
}

// --- Whole files -------------------------------------------------------------------

void write_all(const Descriptor& file, std::string_view content,
               const std::filesystem::path& path) {
  // The whole content is shown once, at offset 0, however many write() calls it then takes. Empty
  // content is shown too, though no write() follows.
  record({.call = FileCall::write, .path = path, .bytes = content}, "cannot write file", path);
  // write() may take only part of what it is given: of 10 bytes it may take 4, and the next round
  // then offers the remaining 6.
  while (!content.empty()) {
    const ssize_t written = ::write(file.get(), content.data(), content.size());
    if (written < 0) {
      // A signal came before any byte was written, so the same bytes are offered again.
      if (errno == EINTR) continue;
      throw_file_error("cannot write file", path);
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Flushes the folder that holds `path`, so that a name just put in place or
// taken away there survives a power loss. File systems that cannot flush a
// folder say so with EINVAL: they keep names by other means.
void sync_folder_of(const std::filesystem::path& path) {
  // A bare name such as "state" has no parent path; its folder is the current one.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  record({.call = FileCall::sync_folder, .path = folder}, "cannot write folder", folder);
  Descriptor handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!handle.valid()) throw_file_error("cannot open folder", folder);
  if (::fsync(handle.get()) != 0 && errno != EINVAL)
    throw_file_error("cannot write folder", folder);
}

// --- Tests on a path ---------------------------------------------------------------

std::optional<struct stat> status_of(const std::filesystem::path& path) {
  // Follows links, so a link whose target is gone counts as nothing there. Every failure of
  // stat(), a folder that may not be searched included, gives the same empty answer as a missing
  // file.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return status;
}

// --- Folder listings -----------------------------------------------------------------

struct ListingCloser {
  // unique_ptr calls this for a non-null listing only. closedir() also closes the descriptor
  // beneath it.
  void operator()(DIR* listing) const noexcept { ::closedir(listing); }
};
using Listing = std::unique_ptr<DIR, ListingCloser>;

// A name within a folder as the C string that the system calls take. Longer
// names than the system allows, or names holding a NUL, are no names there.
class EntryName {
 public:
  explicit EntryName(std::string_view name) : valid_(name.size() <= NAME_MAX) {
    // The copy writes no terminator; the zero-filled array, one longer than the longest name,
    // supplies it. The length must be tested first, or a long name would run past the array.
    if (valid_) name.copy(text_.data(), name.size());
    // The system would stop reading at a NUL, so "a\0b" would silently name the entry "a".
    valid_ = valid_ && name.find('\0') == std::string_view::npos;
  }
  // The pointer leads into this object and must not outlive it. Null marks a name that cannot
  // exist, and callers test for it before any system call.
  const char* c_str() const noexcept { return valid_ ? text_.data() : nullptr; }

 private:
  std::array<char, NAME_MAX + 1> text_{};
  bool valid_;
};

// Running out of descriptors or memory is no unreadable folder.
void fail_when_exhausted(int error, std::string_view shown) {
  // EMFILE and ENFILE are the process's and the system's limits on open files. Passing them off as
  // an absent folder would make a caller skip content that is there, so they throw, while other
  // errors return normally.
  if (error == EMFILE || error == ENFILE || error == ENOMEM) {
    throw std::system_error(error, std::generic_category(),
                            "cannot list the folder " + std::string(shown));
  }
}

// Listing of the folder `name` relative to the folder descriptor `parent`;
// `shown` names it in an error.
Listing open_listing(int parent, const char* name, int extra_flags, std::string_view shown) {
  Descriptor fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags));
  // When openat() failed, fdopendir() is not called, so errno still holds the reason from openat()
  // for the test below.
  Listing listing(fd.valid() ? ::fdopendir(fd.get()) : nullptr);
  if (!listing) {
    fail_when_exhausted(errno, shown);
    // `fd` still owns the descriptor if only fdopendir() failed, and closes it on this return.
    return nullptr;
  }
  fd.release();  // the listing owns it now
  return listing;
}

// DT_UNKNOWN means that the file system does not give types in its listings;
// Folder::entry_status() can then find the type. Pipes, sockets and devices fall under `file`, so
// that value does not promise a regular file.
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

// Sets (F_WRLCK) or removes (F_UNLCK) an open-file-description lock on
// `length` bytes at `start`; `command` is F_OFD_SETLK or F_OFD_SETLKW.
int set_range_lock(std::intptr_t fd, int command, short type, std::uint64_t start,
                   std::uint64_t length) {
  // The zeroing matters: open-file-description locks require l_pid to be 0, and fcntl() refuses
  // them otherwise.
  struct ::flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(start);
  // A length of 0 does not mean an empty range to fcntl(): it reaches from `start` to the end of
  // the file, however far it grows.
  range.l_len = static_cast<off_t>(length);
  return ::fcntl(static_cast<int>(fd), command, &range);
}

// --- TCP client ----------------------------------------------------------------------

struct AddressListFree {
  void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListFree>;

detail::Ipv4Endpoint endpoint_of(const addrinfo& found) {
  const auto& address = *reinterpret_cast<const sockaddr_in*>(found.ai_addr);
  return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

// The reverse of endpoint_of(): host order back to the network order that connect() expects.
sockaddr_in socket_address_of(const detail::Ipv4Endpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(endpoint.address);
  address.sin_port = htons(endpoint.port);
  return address;
}

}  // namespace

// --- The running program ------------------------------------------------------------

std::filesystem::path executable_path() { return std::filesystem::read_symlink("/proc/self/exe"); }

std::string executable_file_name(std::string_view stem) { return std::string(stem); }

std::int64_t process_id() { return ::getpid(); }

// The program's own name, argv[0], is kept as the first element; the null pointer at argv[argc] is
// left out.
std::vector<std::string> command_line(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// Linux writes bytes as they are.
void write_standard_streams_as_bytes() {}

// --- Whole files ----------------------------------------------------------------------

void write_file(const std::filesystem::path& path, std::string_view content) {
  // O_TRUNC empties an existing file before the new content is written, and nothing is flushed, so
  // a crash can leave the file short. replace_file() is the call for content that must survive
  // one. The process's umask reduces the 0666.
  Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.valid()) throw_file_error("cannot open file for writing", path);
  record({.call = FileCall::create, .path = path}, "cannot open file for writing", path);
  // The single open() does two things for the recorder: `create` leaves an existing file as it is,
  // and `truncate`, with its offset left at 0, empties it.
  record({.call = FileCall::truncate, .path = path}, "cannot open file for writing", path);
  write_all(file, content, path);
  if (file.close() != 0) throw_file_error("cannot write file", path);
}

// Puts new content at `path` in one step: a temporary file is written, flushed and closed, then
// renamed over `path`, and last the folder is flushed. Whoever opens `path` meanwhile finds the
// old content or the new, never a part. The order is what makes this hold across a power loss.
void replace_file(const std::filesystem::path& path, std::string_view content,
                  std::filesystem::perms mode) {
  // rename() cannot cross file systems, so the temporary file has to be on the one that holds
  // `path`.
  const std::filesystem::path temporary = detail::temporary_name_beside(path);
  // O_EXCL refuses a name that is already taken, links included. That failure is thrown before the
  // try block, so the cleanup there removes only a file that this call created. The umask can take
  // bits away from `mode`.
  Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                         static_cast<mode_t>(mode)));
  if (!file.valid()) throw_file_error("cannot create file", temporary);
  try {
    record({.call = FileCall::create, .path = temporary}, "cannot create file", temporary);
    write_all(file, content, temporary);
    record({.call = FileCall::sync, .path = temporary}, "cannot write file", temporary);
    // Must come before the rename: otherwise the new name could reach the disk ahead of the
    // content, and a power loss would leave `path` empty or cut short.
    if (::fsync(file.get()) != 0) throw_file_error("cannot write file", temporary);
    if (file.close() != 0) throw_file_error("cannot write file", temporary);
    record({.call = FileCall::rename, .path = temporary, .to = &path}, "cannot replace file", path);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
      throw_file_error("cannot replace file", path);
    }
  } catch (...) {
    // The recorder's answer is not used here: the removal is tried in any case, and the caller
    // gets the error that led here.
    detail::record({.call = FileCall::remove, .path = temporary});
    ::unlink(temporary.c_str());
    throw;
  }
  // Outside the try block because the temporary name no longer exists. If this throws, `path`
  // already holds the new content; only its lasting through a power loss is in doubt.
  sync_folder_of(path);
}

// Returns false, with `from` left in place, when something already stands at `to`; other failures
// throw.
bool rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The kernel tests for `to` and renames in one step. A separate exists() check would let another
  // process create `to` in between and lose its file.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return false;
    if (errno != EINVAL) throw_file_error("cannot put file in place", to);
    // A file system without RENAME_NOREPLACE: a hard link refuses an existing
    // name just as well.
    if (::link(from.c_str(), to.c_str()) != 0) {
      // link() fails with EEXIST in the same single step. After it succeeds the file has both
      // names for a moment, until `from` is unlinked.
      if (errno == EEXIST) return false;
      throw_file_error("cannot put file in place", to);
    }
    ::unlink(from.c_str());
  }
  // Recorded once made: whether it is made is known only then.
  detail::record({.call = FileCall::rename, .path = from, .to = &to});
  sync_folder_of(to);
  return true;
}

void restrict_to_owner(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw_file_error("cannot restrict access to file", path);
  // Nothing to take away, so chmod() is not called; it would fail needlessly on a file that
  // another user owns.
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) == 0) return;
  // Keeps the owner's bits and the special ones, and clears those of group and others: 0644
  // becomes 0600, and 0755 becomes 0700.
  if (::chmod(path.c_str(), status.st_mode & (S_ISUID | S_ISGID | S_ISVTX | S_IRWXU)) != 0) {
    throw_file_error("cannot restrict access to file", path);
  }
}

// --- Processes and locks ------------------------------------------------------------

bool process_exists(std::int64_t id) {
  // 0 and negative ids name process groups for kill(), not processes.
  if (id <= 0 || id > INT_MAX) return false;
  // Signal 0 delivers nothing and only checks. EPERM means that the process exists but may not be
  // signalled by this one. The range test above keeps the cast from changing the id: 4294967297
  // would otherwise turn into 1.
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

// --- Tests on a path ------------------------------------------------------------------

bool exists(const std::filesystem::path& path) { return status_of(path).has_value(); }

// Judges the target of a link, not the link. False also when the status cannot be read.
bool is_regular_file(const std::filesystem::path& path) {
  const std::optional<struct stat> status = status_of(path);
  return status && S_ISREG(status->st_mode);
}

bool is_folder(const std::filesystem::path& path) {
  const std::optional<struct stat> status = status_of(path);
  return status && S_ISDIR(status->st_mode);
}

// Device and inode number together identify a file, so two hard links to it compare equal. The
// pair is reliable only while the file exists: the file system may give the inode number to a new
// file afterwards.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  const std::optional<struct stat> status = status_of(path);
  if (!status) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(status->st_dev),
                      static_cast<std::uint64_t>(status->st_ino)};
}

// No idle time reaches this limit. Compare an elapsed time with it; adding it to a time point
// would overflow.
std::chrono::steady_clock::duration idle_open_file_lifetime() {
  return std::chrono::steady_clock::duration::max();
}

// lstat() looks at the link itself, so a link with a missing target gives true here although
// exists() gives false.
bool is_symbolic_link(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// access() judges by the real user id, not the effective one, and the answer can be outdated by
// the time the file is opened. The open itself has to be checked as well.
bool can_read(const std::filesystem::path& path) { return ::access(path.c_str(), R_OK) == 0; }

bool can_write(const std::filesystem::path& path) { return ::access(path.c_str(), W_OK) == 0; }

// --- Folder listings --------------------------------------------------------------------

struct Folder::State {
  // Holds both the reading position for next_entry() and, through dirfd(), the folder against
  // which names are looked up.
  Listing listing;
};

Folder::Folder(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
// Defaulted here rather than in the class, because destroying the State needs its complete type. A
// moved-from Folder has no state, and only assignment and destruction are allowed on it.
Folder::Folder(Folder&& other) noexcept = default;
Folder& Folder::operator=(Folder&& other) noexcept = default;
Folder::~Folder() = default;

std::optional<Folder> Folder::open(const std::filesystem::path& path) {
  // A relative path starts from the current folder, and no extra flag means that a link to a
  // folder is followed, unlike in open_subfolder().
  Listing listing = open_listing(AT_FDCWD, path.c_str(), 0, path.string());
  if (!listing) return std::nullopt;
  return Folder(std::make_unique<State>(State{std::move(listing)}));
}

std::optional<Folder> Folder::open_subfolder(std::string_view name) const {
  const EntryName entry(name);
  if (entry.c_str() == nullptr) return std::nullopt;
  // Looking the name up from the open folder keeps the walk in place even if the folder is renamed
  // meanwhile. O_NOFOLLOW refuses a link at `name`, so a walk is not led elsewhere or round in a
  // circle by one.
  Listing listing = open_listing(::dirfd(state_->listing.get()), entry.c_str(), O_NOFOLLOW, name);
  if (!listing) return std::nullopt;
  return Folder(std::make_unique<State>(State{std::move(listing)}));
}

std::optional<FolderEntry> Folder::next_entry() {
  while (const dirent* entry = ::readdir(state_->listing.get())) {
    const std::string_view name = entry->d_name;
    // Every folder lists itself and its parent; a recursive walk that entered them would never
    // end.
    if (name == "." || name == "..") continue;
    return FolderEntry{name, type_of(entry->d_type)};
  }
  return std::nullopt;
}

std::optional<EntryStatus> Folder::entry_status(std::string_view name) const {
  const EntryName entry(name);
  struct stat status {};
  // The null test has to come first, since fstatat() needs a real string. AT_SYMLINK_NOFOLLOW
  // describes a link itself, so its size is the length of its target's path.
  if (entry.c_str() == nullptr ||
      ::fstatat(::dirfd(state_->listing.get()), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  const EntryType type = S_ISDIR(status.st_mode)   ? EntryType::folder
                         : S_ISLNK(status.st_mode) ? EntryType::symbolic_link
                                                   : EntryType::file;
  return EntryStatus{type, static_cast<std::int64_t>(status.st_size)};
}

// Takes a path of several parts, such as "a/b", so EntryName with its limit for a single name does
// not fit. Links are followed, and anything but a regular file gives none.
std::optional<std::int64_t> Folder::file_size(std::string_view relative) const {
  const std::string path(relative);
  struct stat status {};
  if (path.find('\0') != std::string::npos ||
      ::fstatat(::dirfd(state_->listing.get()), path.c_str(), &status, 0) != 0 ||
      !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(status.st_size);
}

// --- Primitives of the shared algorithms --------------------------------------------------

namespace detail {

void close_file(std::intptr_t handle) noexcept { ::close(static_cast<int>(handle)); }

void close_socket(std::intptr_t handle) noexcept { ::close(static_cast<int>(handle)); }

OpenRegularFile open_regular_file(const std::filesystem::path& path) {
  // Opening a pipe or a device without O_NONBLOCK can wait for ever (for a
  // writer, a carrier); O_NONBLOCK changes nothing for a regular file.
  OwnedFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) throw_file_error("cannot open file", path);
  struct stat status {};
  // Asks the open descriptor, not the path, so that the type and size belong to the very file that
  // will be read, even if the name is given to another file meanwhile.
  if (::fstat(static_cast<int>(file.get()), &status) != 0) {
    throw_file_error("cannot read file", path);
  }
  if (!S_ISREG(status.st_mode)) {
    // The code is passed explicitly because fstat() succeeded and errno holds nothing of use.
    throw_file_error("not a regular file", path, S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
  }
  return {std::move(file), static_cast<std::uint64_t>(status.st_size)};
}

// May return fewer bytes than `out` holds before the end of the file, so a full read needs a loop
// until 0. An empty `out` also gives 0, which would look like the end.
std::size_t read_some(std::intptr_t file, std::span<char> out, const std::filesystem::path& path) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(file), out.data(), out.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw_file_error("cannot read file", path);
  }
}

std::optional<OwnedFile> open_existing_lock_file(const std::filesystem::path& path) {
  // O_NONBLOCK: a pipe or a device is refused below, not waited for.
  OwnedFile file(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) {
    // Nothing stands there yet: the empty result tells this apart from a refusal, and
    // create_lock_file() can follow.
    if (errno == ENOENT) return std::nullopt;
    if (errno == EROFS)
      throw LockFileUnavailable("cannot open lock file", path,
                                std::error_code(errno, std::generic_category()));
    throw_file_error("cannot open lock file", path);
  }
  const int fd = static_cast<int>(file.get());
  struct stat status {};
  if (::fstat(fd, &status) != 0) throw_file_error("cannot open lock file", path);
  // A second link would mean that the file is also known under another name, whose content and
  // access the lock's writes and the fchmod() below would change. The checks therefore precede any
  // change.
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || status.st_uid != ::geteuid()) {
    throw_file_error(
        "refusing lock file: it must be a regular file with one link that belongs to this user",
        path, EPERM);
  }
  // fchmod() acts on the file just checked, whatever its name points to by now. A file with mode
  // 0644 ends up with 0600.
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    throw_file_error("cannot restrict access to lock file", path);
  }
  return file;
}

std::optional<OwnedFile> create_lock_file(const std::filesystem::path& path) {
  OwnedFile file(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
  if (file.valid()) {
    detail::record({.call = FileCall::create, .path = path});
    return file;
  }
  // O_EXCL lets just one of several processes create the file. The others get none and can turn to
  // open_existing_lock_file().
  if (errno == EEXIST) return std::nullopt;
  throw LockFileUnavailable("cannot create lock file", path,
                            std::error_code(errno, std::generic_category()));
}

bool try_lock_range(std::intptr_t file, std::uint64_t start, std::uint64_t length) {
  if (set_range_lock(file, F_OFD_SETLK, F_WRLCK, start, length) == 0) return true;
  // EAGAIN and EACCES both mean that another open holds part of the range. An interrupted call
  // also counts as not taken, so false is a reason to try again, not proof of a holder.
  if (errno != EAGAIN && errno != EACCES && errno != EINTR) throw_errno("fcntl");
  return false;
}

void unlock_range(std::intptr_t file, std::uint64_t start, std::uint64_t length) {
  if (set_range_lock(file, F_OFD_SETLK, F_UNLCK, start, length) != 0) throw_errno("fcntl");
}

// pread() leaves the file's own position alone, so reads at different offsets do not disturb each
// other.
std::size_t read_at(std::intptr_t file, std::span<unsigned char> bytes, std::uint64_t offset) {
  const ssize_t got =
      ::pread(static_cast<int>(file), bytes.data(), bytes.size(), static_cast<off_t>(offset));
  if (got < 0) throw_errno("pread");
  return static_cast<std::size_t>(got);
}

void write_at(std::intptr_t file, std::span<const unsigned char> bytes, std::uint64_t offset) {
  // The path is needed for the recorder only, so the lookup in /proc is skipped when none is set.
  if (recorder() != nullptr) {
    // The lock file is known here by its descriptor alone.
    const std::filesystem::path path =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file));
    const std::string_view written(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Within this namespace `record` is the one-argument function that returns the error, so it is
    // thrown here under the name of the system call.
    if (const int error =
            record({.call = FileCall::write, .path = path, .offset = offset, .bytes = written})) {
      throw std::system_error(error, std::generic_category(), "pwrite");
    }
  }
  if (::pwrite(static_cast<int>(file), bytes.data(), bytes.size(), static_cast<off_t>(offset)) !=
      static_cast<ssize_t>(bytes.size())) {
    throw_errno("pwrite");
  }
}

// Linux needs no preparation for sockets.
void start_sockets() {}

Resolved resolve_blocking(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  // IPv4 alone, as endpoint_of() requires. Naming the socket type keeps the resolver from listing
  // each address once per type.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int result = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  // getaddrinfo() returns codes of its own, not errno values, so the text comes from
  // gai_strerror(). An unknown name is an ordinary result here and is not thrown.
  if (result != 0) return {false, {}, ::gai_strerror(result)};
  const AddressList addresses(found);
  // A successful lookup has at least one entry, so the first can be read without a test.
  return {true, endpoint_of(*addresses), {}};
}

StartedConnection start_connection(const Ipv4Endpoint& endpoint) {
  OwnedSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid()) throw_errno("socket");
  const sockaddr_in address = socket_address_of(endpoint);
  if (::connect(static_cast<int>(socket.get()), reinterpret_cast<const sockaddr*>(&address),
                sizeof address) == 0) {
    return {std::move(socket), true};
  }
  // EINPROGRESS is the usual answer of a non-blocking socket: the connection is under way.
  // wait_socket() with SocketWait::connect and then check_connection() tell how it ended.
  if (errno != EINPROGRESS) throw_errno("connect");
  return {std::move(socket), false};
}

bool wait_socket(std::intptr_t socket, SocketWait wait,
                 std::chrono::steady_clock::time_point deadline) {
  // A connection that has been made or has failed shows as writable, so `connect` waits for the
  // same event as `write`.
  const short events = wait == SocketWait::read ? POLLIN : POLLOUT;
  pollfd entry{static_cast<int>(socket), events, 0};
  int ready;
  do {
    // Worked out anew each round, so signals do not prolong the wait. Rounding up turns 0.4 ms
    // into 1 ms; rounding down would give 0 and report the deadline as passed too early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Once the deadline has passed, poll() is not asked, even if the socket is ready. The count
    // must fit an int, which allows a deadline about 24 days ahead.
    ready = left.count() > 0 ? ::poll(&entry, 1, static_cast<int>(left.count())) : 0;
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) throw_errno("poll");
  // Errors and hang-ups also wake poll(), so true means only that the next call on the socket will
  // not wait; that call brings out the failure.
  return ready != 0;
}

// Call it after wait_socket() has returned true: before that, no error may just mean that the
// connection is still being made. Reading SO_ERROR also clears it, so a second call would not
// report the same failure.
void check_connection(std::intptr_t socket) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    throw_errno("getsockopt");
  }
  if (error != 0) throw std::system_error(error, std::generic_category(), "connect");
}

std::size_t send_some(std::intptr_t socket, std::string_view bytes) {
  // Without MSG_NOSIGNAL, sending on a connection that the other side has closed would raise
  // SIGPIPE, which ends the process by default; with it, the call fails with EPIPE.
  const ssize_t sent = ::send(static_cast<int>(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (sent >= 0) return static_cast<std::size_t>(sent);
  if (errno == EINTR || errno == EAGAIN) return 0;
  throw_errno("send");
}

// Wait for SocketWait::read first: on a non-blocking socket with nothing to read, EAGAIN is thrown
// like any other error. `out` must not be empty, or the 0 returned would look like a closed
// connection.
std::size_t receive_some(std::intptr_t socket, std::span<char> out) {
  ssize_t received;
  do {
    received = ::recv(static_cast<int>(socket), out.data(), out.size(), 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0) throw_errno("recv");
  return static_cast<std::size_t>(received);
}

// --- System folders ---------------------------------------------------------------------

std::vector<std::filesystem::path> system_folders() {
  return {"/usr",   "/etc",    "/boot", "/bin",  "/sbin", "/lib", "/lib32",
          "/lib64", "/libx32", "/dev",  "/proc", "/sys",  "/run"};
}

// Compares the bytes as written, without normalising: "File" and "file" differ, and so do "a" and
// "./a".
bool same_entry_name(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.native() == b.native();
}

}  // namespace detail

// --- System error codes ---------------------------------------------------------------

int errno_of_system_error(int code) { return code; }

}  // namespace trelmovane::platform
