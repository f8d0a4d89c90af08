// The node's one window on the operating system. Every call into the system
// goes through here, so that the modules above carry no system header and no
// platform condition. posix.cpp (Linux) and windows.cpp (Windows) hold each
// system's calls, the primitives of primitives.hpp among them; the algorithms
// over those primitives are written once: file_lock.cpp (FileLock),
// whole_file.cpp (read_file), tcp.cpp (TcpConnection), and common.cpp for the
// rest that both systems share.
//
// Paths are std::filesystem::path, names within a folder UTF-8 text; a path
// made from text or turned into text goes through path_from_utf8 and utf8_of,
// since the narrow path functions of the standard library read the system's
// code page on Windows. File failures throw std::filesystem::filesystem_error
// naming the file, with the system's reason as its error code (the portable
// std::errc values where the system's reason has one).
#ifndef TRELMOVANE_SRC_PLATFORM_PLATFORM_HPP
#define TRELMOVANE_SRC_PLATFORM_PLATFORM_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trelmovane::platform {

// --- The running program ------------------------------------------------------------

// The path of the running program's executable file (/proc/self/exe on
// Linux). Throws std::filesystem::filesystem_error when the system cannot
// tell it.
std::filesystem::path executable_path();

// The file name of the program called `stem` on this system:
//   "trv" ⇒ "trv" (on Windows "trv.exe")
std::string executable_file_name(std::string_view stem);

// The id of this process; a forked child has another one.
std::int64_t process_id();

// The program's command-line arguments as UTF-8 text, its name first: argv as
// it is on Linux; on Windows the wide command line, since argv there holds the
// system's code page.
std::vector<std::string> command_line(int argc, char** argv);

// Makes standard output and standard error pass bytes as they are written:
// on Windows they would otherwise write "\r\n" for every "\n". The commands
// call it first thing, so that their lines end in "\n" on every system.
void write_standard_streams_as_bytes();

// --- Paths as text -------------------------------------------------------------------

// The path named by the UTF-8 text `text`:  "caf\xc3\xa9/x" ⇒ café/x.
// Throws std::invalid_argument for a text that holds a NUL character, which
// the system would take as the end of the name ("a path or file name holds a
// NUL character: ..."). Every text that becomes a path passes through here.
std::filesystem::path path_from_utf8(std::string_view text);

// The UTF-8 text of `path`; the inverse of path_from_utf8.
std::string utf8_of(const std::filesystem::path& path);

// The UTF-8 text of `path` with "/" between its parts on every system:
//   trans\x_tr.atf ⇒ "trans/x_tr.atf" (on Windows)
std::string generic_utf8_of(const std::filesystem::path& path);

// --- System folders ----------------------------------------------------------------------

// The system folder that `folder` is or lies in, or none. Those folders hold
// what the package manager installs or what the system itself shows as files,
// never a node: the root of a file system itself ("/", "C:\"), and on Linux
// /usr, /etc, /boot, /bin, /sbin, /lib, /lib32, /lib64, /libx32, /dev, /proc,
// /sys and /run with everything below them; on Windows the Windows folder and
// the Program Files folders, whose names are compared without regard to
// letter case. `folder` is compared part by part as it is given: resolve it
// first (std::filesystem::canonical), so that neither a symbolic link nor ".."
// hides where it lies.
//   "/usr/lib/trelmovane" ⇒ "/usr"   "/" ⇒ "/"   "/srv/node" ⇒ none   "/usrx" ⇒ none
std::optional<std::filesystem::path> system_folder_holding(const std::filesystem::path& folder);

// --- Whole files ----------------------------------------------------------------------

// The whole content of the regular file `path` (symbolic links followed), as
// bytes in a string. Throws for a file that cannot be opened or read, and for
// anything that is not a regular file. Never waits: a pipe or a device standing
// at `path` is refused without reading from it.
std::string read_file(const std::filesystem::path& path);

// read_file for a file that may hold at most `max_size` bytes. A larger file
// is refused before it is read whole: when its size at opening is larger, and
// when reading it yields more (a file that grows meanwhile, or whose size the
// system does not tell), the read stops there. The refusal throws
// std::filesystem::filesystem_error naming the file and the limit, with the
// error code std::errc::file_too_large.
std::string read_file(const std::filesystem::path& path, std::size_t max_size);

// The same into `buffer`, whose size is the limit: returns how many of its
// bytes the file filled. For content that must stay in memory the caller
// controls, such as a private key.
std::size_t read_file(const std::filesystem::path& path, std::span<char> buffer);

// Creates or truncates `path` and writes `content`; a new file gets the
// default access of the process (umask; on Windows, what the folder passes on).
void write_file(const std::filesystem::path& path, std::string_view content);

// Replaces `path` by a file holding `content`, created with the access `mode`
// (less the process umask). The content goes to a new temporary file beside
// it, is flushed to disk and renamed over `path`, and the folder is flushed
// after the rename, so that `path` holds either its old content or the whole
// new one, never a part, also after a power loss once the call has returned;
// and it has `mode` from the moment it exists even when an older file stood
// there. On Windows, a `mode` without access for group and others makes the
// file's access list grant the current user alone, set as the file is
// created (see restrict_to_owner); any other `mode` gives the default access.
// The temporary file is named "<name>.tmp-<process id>-<random>" (see
// temporary_file_owner), with the name cut short where the whole one would
// make too long a name. A failure leaves no temporary file behind; its error
// names the temporary file when writing it failed, and `path` when the rename
// failed.
void replace_file(const std::filesystem::path& path, std::string_view content,
                  std::filesystem::perms mode);

// replace_file with access for the owner only (read and write): for files that
// receive a private key.
void write_file_owner_only(const std::filesystem::path& path, std::string_view content);

// Removes the file `path` if it can. A failure (nothing there, no right to
// remove it) is ignored: for leftovers and stale files, whose removal is a
// courtesy or is made sure of otherwise. Not flushed to the disk: a removal
// that must survive a power loss is followed by a flushed change in the same
// folder (replace_file, rename_without_replacing).
void remove_quietly(const std::filesystem::path& path) noexcept;

// Makes the folder `path` and those it lies in where they are missing, and
// accepts an existing folder there. Throws std::filesystem::filesystem_error
// naming the folder when it cannot be made or something else stands there.
void make_folders(const std::filesystem::path& path);

// The process that made `name` as a temporary file of replace_file for the
// file named `replaced` in the same folder, or none when `name` is not
// exactly such a name: `replaced` (or its cut-short form), ".tmp-", a process
// id of up to 10 digits and "-" with 16 lower-case hex digits.
//   ("secret_key.tmp-4711-00f1a2b3c4d5e6f7", "secret_key") ⇒ 4711
//   ("notes.tmp-2024-12", "notes") ⇒ none     ("secret_key.tmp-1-ab", "secret_key") ⇒ none
std::optional<std::int64_t> temporary_file_owner(std::string_view name, std::string_view replaced);

// Puts the file `from` in place under the name `to` in the same folder, only
// where nothing stands at `to` (not even a dangling link): returns false when
// something does, and `from` stays where it was. Once it returned true, the
// new name survives a power loss (the folder is flushed). Throws
// std::filesystem::filesystem_error naming `to` when the rename fails
// otherwise.
bool rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Takes every access right of group and others away from the file `path`
// (links followed), leaving the owner's as they are: 0644 ⇒ 0600, 0444 ⇒ 0400.
// Does nothing to a file that has none. On Windows the file's access list
// becomes one that grants full access to the current user alone and inherits
// nothing from its folder. Throws std::filesystem::filesystem_error
// naming the file when it cannot be changed (another user's file, a read-only
// file system).
void restrict_to_owner(const std::filesystem::path& path);

// --- Processes ----------------------------------------------------------------------------

// Whether a process with the id `id` exists, whoever runs it.
bool process_exists(std::int64_t id);

// --- Tests on a path ------------------------------------------------------------------
// Each answers false when the path cannot be examined (a folder on the way
// refuses the search, say). All but is_symbolic_link follow symbolic links.

bool exists(const std::filesystem::path& path);
bool is_regular_file(const std::filesystem::path& path);
bool is_folder(const std::filesystem::path& path);
// True for a symbolic link, also one that leads nowhere.
bool is_symbolic_link(const std::filesystem::path& path);

// Which file a path leads to (symbolic links followed): the device and the
// file's number on it (inode on POSIX, volume serial and file index on
// Windows). A file replaced by another under the same name, or removed and
// made again, has another identity while both exist; a number may be given to
// a new file once the old one is gone.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file at `path`; none when nothing can be examined there.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// How long a database file may stay open while nobody uses it. On POSIX an
// open file never stands in anyone's way: unlimited (a duration of max()). On
// Windows an open file cannot be renamed or removed by others, so that an
// operator could not move an idle node's database: zero, nothing is kept open
// between calls there.
std::chrono::steady_clock::duration idle_open_file_lifetime();

// Whether this process may read the file `path`, and create or write entries
// in (for a folder) or write to (for a file) `path`, by its access rights.
bool can_read(const std::filesystem::path& path);
bool can_write(const std::filesystem::path& path);

// --- Folder listings --------------------------------------------------------------------

// What an entry is. A listing may not know (unknown), and reports every file
// that is neither a folder nor a symbolic link (devices and pipes too) as a file.
enum class EntryType { folder, symbolic_link, file, unknown };

// One entry of a listing. `name` stays valid until the next call to
// Folder::next_entry on the same folder.
struct FolderEntry {
  std::string_view name;
  EntryType type;
};

// What an entry is (never unknown) and its size in bytes, the entry itself
// and not what a symbolic link leads to.
struct EntryStatus {
  EntryType type;
  std::int64_t size;
};

// A folder opened for listing; it stays open until the object is destroyed,
// and its subfolders and entries are reached through it, without resolving
// its path again.
//
// Opening fails silently (none) when the folder is missing, is no folder or
// may not be listed. It throws std::system_error when the process has run out
// of file descriptors or memory: that failure says nothing about the folder,
// and a caller that skipped it would miss the folder's content unawares.
class Folder {
 public:
  // Opens `path`, following a symbolic link.
  static std::optional<Folder> open(const std::filesystem::path& path);

  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  ~Folder();

  // Opens the entry `name` of this folder, refusing a symbolic link.
  std::optional<Folder> open_subfolder(std::string_view name) const;

  // The next entry of the listing, in the system's order, without "." and
  // "..". None at the end, and also when the listing breaks off on an input
  // error: the entries read so far stay read.
  std::optional<FolderEntry> next_entry();

  // The status of the entry `name` of this folder, without following a
  // symbolic link. None when it cannot be taken: the entry has gone since the
  // listing, or the folder may be listed but not searched.
  std::optional<EntryStatus> entry_status(std::string_view name) const;

  // The size in bytes of the regular file at `relative` (a name, or a path
  // through subfolders) below this folder, following symbolic links, as
  // std::filesystem::file_size of the joined path gives it. None when it is
  // missing, is no regular file or cannot be reached.
  std::optional<std::int64_t> file_size(std::string_view relative) const;

 private:
  struct State;
  explicit Folder(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
};

// --- Locks between processes -----------------------------------------------------------

// An exclusive lock on a lock file, shared by every process and every open of
// that file, held until the object is destroyed. Waiters get the lock in the
// order in which they asked for it: one that has just let go and asks again
// queues behind those already waiting. (Byte-range locks on the file, which
// belong to one open of it: F_OFD_SETLK locks on Linux, LockFileEx on
// Windows; the file keeps a ticket counter in its first bytes, and each
// waiter asks for the lock of the ticket before its own again and again, with
// pauses of a few milliseconds at most: file_lock.cpp tells how.)
//
// A waiter that gives up lets go of everything at once (its open file, its
// place), so the waiters behind it go on. A waiter that does not take its
// turn (a stopped process) costs the waiters behind it one short wait once
// the lock is free (a quarter of a second), after which they take their turns
// without it; when it runs again after its deadline, it gives up. A waiter that dies gives up
// its place; its successor may then start before the holder ahead of it has
// let go. The lock orders work that a lock of its own (the database's, say)
// keeps apart; it is not that lock.
//
// The lock belongs to the open file, not to the process: a child process made
// by fork while it is held shares it until both let go.
class FileLock {
 public:
  // Takes the lock on `path`, and waits for it until `deadline` at most: none
  // when another holder still has it then. A missing lock file is created
  // with access for the owner only, its counter written before any other
  // process can count on it. An existing one is opened without following a
  // link and without waiting, accepted only when it is a regular file with
  // one link that belongs to the user of this process, and made owner-only
  // (like the database beside it).
  //
  // Throws LockFileUnavailable when the lock file is missing and cannot be
  // made (a folder that may not be written, a read-only file system, a full
  // disk): nothing is left at `path` then. Throws
  // std::filesystem::filesystem_error naming the file for any other failure:
  // a file at `path` that is no such lock file, or a system error while it is
  // used.
  static std::optional<FileLock> acquire(const std::filesystem::path& path,
                                         std::chrono::steady_clock::time_point deadline);

  // Takes the run lock of the lock file `path`: a lock that one holder has at
  // a time, apart from the queue of acquire (it neither waits for turns nor
  // keeps a writer from its turn), for work that one process at a time may do
  // beside the writers. Waits until `deadline` at most; none when another
  // holder still has it then (a deadline that has passed asks once). The lock
  // file is opened, made and checked as by acquire, which throws as acquire
  // does.
  static std::optional<FileLock> acquire_run_lock(const std::filesystem::path& path,
                                                  std::chrono::steady_clock::time_point deadline);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock();

 private:
  explicit FileLock(std::intptr_t handle) noexcept;
  std::intptr_t handle_;  // a file descriptor, or a Windows HANDLE
};

// The lock file of FileLock is missing and cannot be made. The caller may go
// on without the lock: nothing stands at the lock file's name.
class LockFileUnavailable : public std::filesystem::filesystem_error {
 public:
  using std::filesystem::filesystem_error::filesystem_error;
};

// --- TCP client -------------------------------------------------------------------------

// A TCP connection made to a server, closed when the object is destroyed.
// The time limit given at construction bounds the whole life of the exchange,
// from resolving the name to the last receive: a wait (for the name server,
// for the connection, to send, for data) that would go beyond it throws
// NetworkError when the time is up.
class TcpConnection {
 public:
  // Resolves `host` to an IPv4 address and connects to `port` there. Throws
  // NetworkError when the name cannot be resolved or the time runs out
  // (also when name servers do not answer), std::system_error when the
  // connection is refused or fails otherwise.
  TcpConnection(const std::string& host, std::uint16_t port, std::chrono::milliseconds time_limit);

  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;
  ~TcpConnection();

  // Sends every byte of `bytes`. Throws std::system_error when the connection
  // fails, also when the server has closed it.
  void send_all(std::string_view bytes);

  // Waits for data and takes what one receive gives: at most `limit` bytes,
  // however many more the server sends; empty when the server closed the
  // connection without sending. Throws std::system_error when the connection
  // fails (reset by the server, say).
  std::string receive_once(std::size_t limit);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// --- System error codes -------------------------------------------------------------------

// The portable errno value (std::errc) of a system error code as a C library
// such as SQLite keeps it (errno here, GetLastError() on Windows); 0 for a
// Windows code without one.
int errno_of_system_error(int code);

}  // namespace trelmovane::platform

#endif  // TRELMOVANE_SRC_PLATFORM_PLATFORM_HPP
