// The platform layer on Windows: the wide (-W) functions of the Win32 API,
// with paths handed over as UTF-16, and Winsock for the TCP client.
// winsock2.h must come before windows.h, and windows.h before the other
// headers of the Win32 API: an order that sorting would break.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/common.hpp"
#include "platform/platform.hpp"
#include "platform/primitives.hpp"
#include "platform/recorder.hpp"

namespace trelmovane::platform {
namespace {

// --- Errors ----------------------------------------------------------------------------

// The portable errno value of a Windows or Winsock error code, so that callers
// can test for std::errc values as on Linux; 0 for a code without one.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_IO_DEVICE:
      return EIO;
    case WSAECONNREFUSED:
      return ECONNREFUSED;
    case WSAECONNRESET:
      return ECONNRESET;
    case WSAECONNABORTED:
      return ECONNABORTED;
    case WSAETIMEDOUT:
      return ETIMEDOUT;
    case WSAENETUNREACH:
      return ENETUNREACH;
    case WSAEHOSTUNREACH:
      return EHOSTUNREACH;
    case WSAENETDOWN:
      return ENETDOWN;
    case WSAEADDRNOTAVAIL:
      return EADDRNOTAVAIL;
    case WSAENOTCONN:
      return ENOTCONN;
    case WSAESHUTDOWN:
      return EPIPE;
    default:
      return 0;
  }
}

std::error_code code_of(DWORD error) {
  const int mapped = errno_of(error);
  return mapped != 0 ? std::error_code(mapped, std::generic_category())
                     : std::error_code(static_cast<int>(error), std::system_category());
}

[[noreturn]] void throw_file_error(const char* what, const std::filesystem::path& path,
                                   DWORD error = ::GetLastError()) {
  throw std::filesystem::filesystem_error(what, path, code_of(error));
}

[[noreturn]] void throw_system_error(const char* what, DWORD error = ::GetLastError()) {
  throw std::system_error(code_of(error), what);
}

[[noreturn]] void throw_socket_error(const char* what) {
  throw_system_error(what, static_cast<DWORD>(::WSAGetLastError()));
}

// --- The recorder --------------------------------------------------------------------

// The Windows error that stands for `error`, an errno value with which a
// recorder has a call fail (recorder.hpp): one that errno_of maps back to
// `error`, so that the failure reads as on Linux; ERROR_IO_DEVICE (EIO) for
// EIO and for any value without one of its own.
DWORD windows_error_of(int error) {
  switch (error) {
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EACCES:
      return ERROR_ACCESS_DENIED;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    default:
      return ERROR_IO_DEVICE;
  }
}

// Shows `call` to the recorder before it is made. A failure that the
// recorder asks for is thrown as the system's would be: `what`, naming
// `shown`, with the Windows error that stands for it.
void record(const RecordedCall& call, const char* what, const std::filesystem::path& shown) {
  if (const int error = detail::record(call))
    throw_file_error(what, shown, windows_error_of(error));
}

// A move made with MOVEFILE_WRITE_THROUGH returns once the new name is on
// the disk: the flush of the folder that holds `path`, which Linux makes as a
// call of its own, and which is shown to the recorder as such, so that both
// systems log the same calls.
void record_folder_flush(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  record({.call = FileCall::sync_folder, .path = folder}, "cannot write folder", folder);
}

// --- Text ----------------------------------------------------------------------------------

std::string utf8_of_wide(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
  return text;
}

// --- Handles ---------------------------------------------------------------------------

// The owner of a kernel handle (a file, a folder, a mutex): closes it when it
// goes. Both "no handle" values of the API count as none.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) noexcept
      : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&&) = delete;
  ~Handle() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
  }
  bool valid() const noexcept { return handle_ != nullptr; }
  HANDLE get() const noexcept { return handle_; }
  HANDLE release() noexcept { return std::exchange(handle_, nullptr); }
  // Closes now, so that a failing close is reported.
  bool close() noexcept { return ::CloseHandle(release()) != 0; }

 private:
  HANDLE handle_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens `path` for nothing but its attributes, following links; a folder too.
Handle open_for_attributes(const std::filesystem::path& path) {
  return Handle(::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// --- Access lists ----------------------------------------------------------------------

// A security descriptor whose access list grants full access to the user of
// this process alone and inherits nothing from the folder, and security
// attributes that carry it to a file being created.
class OwnerOnlyAccess {
 public:
  OwnerOnlyAccess() {
    HANDLE token_handle = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token_handle)) {
      throw_system_error("cannot read the user of this process");
    }
    const Handle token(token_handle);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    user_.resize(size / sizeof(std::uint64_t) + 1);
    if (!::GetTokenInformation(token.get(), TokenUser, user_.data(), size, &size)) {
      throw_system_error("cannot read the user of this process");
    }
    PSID user = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(user);
    acl_.resize(acl_size / sizeof(std::uint64_t) + 1);
    const auto acl = reinterpret_cast<PACL>(acl_.data());
    if (!::InitializeAcl(acl, acl_size, ACL_REVISION) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user) ||
        !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      throw_system_error("cannot make an access list for the owner");
    }
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
  }
  OwnerOnlyAccess(const OwnerOnlyAccess&) = delete;
  OwnerOnlyAccess& operator=(const OwnerOnlyAccess&) = delete;

  PSECURITY_DESCRIPTOR descriptor() noexcept { return &descriptor_; }
  SECURITY_ATTRIBUTES* attributes() noexcept { return &attributes_; }

 private:
  // The token's user and the access list, in buffers aligned for both.
  std::vector<std::uint64_t> user_;
  std::vector<std::uint64_t> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// --- Whole files -------------------------------------------------------------------

void write_all(const Handle& file, std::string_view content, const std::filesystem::path& path) {
  record({.call = FileCall::write, .path = path, .bytes = content}, "cannot write file", path);
  while (!content.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file.get(), content.data(), chunk, &written, nullptr)) {
      throw_file_error("cannot write file", path);
    }
    content.remove_prefix(written);
  }
}

// The attributes of `path` itself (a link is not followed), or none.
std::optional<DWORD> own_attributes(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return attributes;
}

// The attributes of what `path` leads to (links followed), or none.
std::optional<BY_HANDLE_FILE_INFORMATION> information_of(const std::filesystem::path& path) {
  const Handle file = open_for_attributes(path);
  BY_HANDLE_FILE_INFORMATION information{};
  if (!file.valid() || !::GetFileInformationByHandle(file.get(), &information)) {
    return std::nullopt;
  }
  return information;
}

// Whether `path` may be opened with `access` (a folder with FILE_ADD_FILE or
// FILE_LIST_DIRECTORY, a file with GENERIC_READ or GENERIC_WRITE).
bool may_open(const std::filesystem::path& path, DWORD file_access, DWORD folder_access) {
  const bool folder = is_folder(path);
  const Handle handle(::CreateFileW(path.c_str(), folder ? folder_access : file_access, kShareAll,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return handle.valid();
}

// --- Folder listings -----------------------------------------------------------------

// Links, junctions and every other reparse point are reported as links: the
// walk never follows one.
EntryType type_of(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryType::symbolic_link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryType::folder;
  return EntryType::file;
}

// The wide form of a name within a folder; none for text that is no such name
// (empty, ".", "..", a separator or a NUL in it, not UTF-8).
std::optional<std::wstring> entry_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return std::nullopt;
  }
  const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                                         static_cast<int>(name.size()), nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()),
                        wide.data(), size);
  return wide;
}

struct FindCloser {
  void operator()(HANDLE find) const noexcept { ::FindClose(find); }
};
using FindHandle = std::unique_ptr<void, FindCloser>;

// --- Locks between processes -----------------------------------------------------------

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The path of the open file `file`, without the "\\?\" before it that the
// system gives ("\\?\UNC\server\share" ⇒ "\\server\share").
std::filesystem::path path_of_handle(HANDLE file) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) throw_system_error("GetFinalPathNameByHandleW");
    // A buffer too small is answered with the size it needs.
    const bool fits = length < buffer.size();
    buffer.resize(length);
    if (fits) break;
  }
  constexpr std::wstring_view kNetworkPrefix = L"\\\\?\\UNC\\";
  constexpr std::wstring_view kLongPathPrefix = L"\\\\?\\";
  if (buffer.starts_with(kNetworkPrefix)) {
    return std::filesystem::path(L"\\\\" + buffer.substr(kNetworkPrefix.size()));
  }
  if (buffer.starts_with(kLongPathPrefix)) buffer.erase(0, kLongPathPrefix.size());
  return std::filesystem::path(buffer);
}

// --- TCP client ----------------------------------------------------------------------

struct AddressListFree {
  void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListFree>;

SOCKET socket_of(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

}  // namespace

// --- The running program ------------------------------------------------------------

std::filesystem::path executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      throw std::filesystem::filesystem_error("cannot tell the path of the program",
                                              code_of(::GetLastError()));
    }
    // A path that does not fit is cut short and fills the buffer.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string executable_file_name(std::string_view stem) { return std::string(stem) + ".exe"; }

std::int64_t process_id() { return ::GetCurrentProcessId(); }

std::vector<std::string> command_line(int, char**) {
  int count = 0;
  const std::unique_ptr<wchar_t*, decltype(&::LocalFree)> arguments(
      ::CommandLineToArgvW(::GetCommandLineW(), &count), &::LocalFree);
  if (!arguments) throw_system_error("cannot read the command line");
  std::vector<std::string> texts;
  for (int index = 0; index < count; ++index) texts.push_back(utf8_of_wide(arguments.get()[index]));
  return texts;
}

void write_standard_streams_as_bytes() {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

// --- Whole files ----------------------------------------------------------------------

void write_file(const std::filesystem::path& path, std::string_view content) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) throw_file_error("cannot open file for writing", path);
  record({.call = FileCall::create, .path = path}, "cannot open file for writing", path);
  record({.call = FileCall::truncate, .path = path}, "cannot open file for writing", path);
  write_all(file, content, path);
  if (!file.close()) throw_file_error("cannot write file", path);
}

void replace_file(const std::filesystem::path& path, std::string_view content,
                  std::filesystem::perms mode) {
  using std::filesystem::perms;
  const bool owner_only = (mode & (perms::group_all | perms::others_all)) == perms::none;
  std::optional<OwnerOnlyAccess> access;
  if (owner_only) access.emplace();
  const std::filesystem::path temporary = detail::temporary_name_beside(path);
  Handle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0,
                            access ? access->attributes() : nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) throw_file_error("cannot create file", temporary);
  try {
    record({.call = FileCall::create, .path = temporary}, "cannot create file", temporary);
    write_all(file, content, temporary);
    record({.call = FileCall::sync, .path = temporary}, "cannot write file", temporary);
    if (!::FlushFileBuffers(file.get())) throw_file_error("cannot write file", temporary);
    if (!file.close()) throw_file_error("cannot write file", temporary);
    record({.call = FileCall::rename, .path = temporary, .to = &path}, "cannot replace file", path);
    // MOVEFILE_WRITE_THROUGH returns once the rename is on disk.
    if (!::MoveFileExW(temporary.c_str(), path.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      const DWORD error = ::GetLastError();
      // Windows refuses a folder in the way as access denied: say what it is.
      if (is_folder(path)) {
        throw std::filesystem::filesystem_error("cannot replace file", path,
                                                std::make_error_code(std::errc::is_a_directory));
      }
      throw_file_error("cannot replace file", path, error);
    }
  } catch (...) {
    if (file.valid()) file.close();
    detail::record({.call = FileCall::remove, .path = temporary});
    ::DeleteFileW(temporary.c_str());
    throw;
  }
  record_folder_flush(path);
}

bool rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails where anything stands.
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
    throw_file_error("cannot put file in place", to, error);
  }
  // Recorded once made: whether it is made is known only then.
  detail::record({.call = FileCall::rename, .path = from, .to = &to});
  record_folder_flush(to);
  return true;
}

void restrict_to_owner(const std::filesystem::path& path) {
  OwnerOnlyAccess access;
  // The whole access list is replaced, protected from inheritance by its
  // descriptor. (SetNamedSecurityInfoW merges in what the folder passes on
  // under wine, which keeps no access list but the file's POSIX mode.)
  if (!::SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, access.descriptor())) {
    throw_file_error("cannot restrict access to file", path);
  }
}

// --- Processes and locks ------------------------------------------------------------

bool process_exists(std::int64_t id) {
  if (id <= 0 || id > static_cast<std::int64_t>(MAXDWORD)) return false;
  const Handle process(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id)));
  if (!process.valid()) return ::GetLastError() == ERROR_ACCESS_DENIED;
  // A process that has ended stays known while handles to it are open.
  DWORD exit_code = 0;
  return !::GetExitCodeProcess(process.get(), &exit_code) || exit_code == STILL_ACTIVE;
}

// --- Tests on a path ------------------------------------------------------------------

bool exists(const std::filesystem::path& path) { return information_of(path).has_value(); }

bool is_regular_file(const std::filesystem::path& path) {
  const std::optional<BY_HANDLE_FILE_INFORMATION> information = information_of(path);
  return information && (information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  const std::optional<BY_HANDLE_FILE_INFORMATION> information = information_of(path);
  if (!information) return std::nullopt;
  return FileIdentity{
      information->dwVolumeSerialNumber,
      static_cast<std::uint64_t>(information->nFileIndexHigh) << 32 | information->nFileIndexLow};
}

std::chrono::steady_clock::duration idle_open_file_lifetime() {
  return std::chrono::steady_clock::duration::zero();
}

bool is_folder(const std::filesystem::path& path) {
  const std::optional<BY_HANDLE_FILE_INFORMATION> information = information_of(path);
  return information && (information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_symbolic_link(const std::filesystem::path& path) {
  const std::optional<DWORD> attributes = own_attributes(path);
  return attributes && (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool can_read(const std::filesystem::path& path) {
  return may_open(path, GENERIC_READ, FILE_LIST_DIRECTORY);
}

bool can_write(const std::filesystem::path& path) {
  return may_open(path, GENERIC_WRITE, FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY);
}

// --- Folder listings --------------------------------------------------------------------

namespace {

// A listing made by FindFirstFileExW, which reads the folder's entries as they
// are: it follows no link found in the folder. FindFirstFileExW already gives
// the first entry, which waits in `found` for next_entry.
struct Listing {
  std::filesystem::path path;
  FindHandle find;
  WIN32_FIND_DATAW found;
  bool pending;
  std::string name;  // of the entry last returned
};

// The listing of the folder `path`; none when it cannot be listed.
std::optional<Listing> list_folder(const std::filesystem::path& path) {
  Listing listing{path, nullptr, {}, true, {}};
  const std::filesystem::path pattern = path / L"*";
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &listing.found,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY ||
        error == ERROR_TOO_MANY_OPEN_FILES) {
      throw std::system_error(code_of(error), "cannot list the folder " + utf8_of(path));
    }
    // An empty listing: only a drive's root folder lacks "." and "..".
    if (error != ERROR_FILE_NOT_FOUND || !is_folder(path)) return std::nullopt;
    listing.pending = false;
  }
  listing.find.reset(find == INVALID_HANDLE_VALUE ? nullptr : find);
  return listing;
}

}  // namespace

struct Folder::State {
  Listing listing;
};

Folder::Folder(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
Folder::Folder(Folder&& other) noexcept = default;
Folder& Folder::operator=(Folder&& other) noexcept = default;
Folder::~Folder() = default;

std::optional<Folder> Folder::open(const std::filesystem::path& path) {
  if (!is_folder(path)) return std::nullopt;
  std::optional<Listing> listing = list_folder(path);
  if (!listing) return std::nullopt;
  return Folder(std::make_unique<State>(State{std::move(*listing)}));
}

std::optional<Folder> Folder::open_subfolder(std::string_view name) const {
  const std::optional<std::wstring> entry = entry_name(name);
  if (!entry) return std::nullopt;
  const std::filesystem::path path = state_->listing.path / *entry;
  const std::optional<DWORD> attributes = own_attributes(path);
  if (!attributes || type_of(*attributes) != EntryType::folder) return std::nullopt;
  std::optional<Listing> listing = list_folder(path);
  if (!listing) return std::nullopt;
  return Folder(std::make_unique<State>(State{std::move(*listing)}));
}

std::optional<FolderEntry> Folder::next_entry() {
  Listing& listing = state_->listing;
  for (;;) {
    if (!listing.find) return std::nullopt;
    if (!listing.pending && !::FindNextFileW(listing.find.get(), &listing.found)) {
      listing.find.reset();
      return std::nullopt;
    }
    listing.pending = false;
    const std::wstring_view name = listing.found.cFileName;
    if (name == L"." || name == L"..") continue;
    listing.name = utf8_of_wide(name);
    return FolderEntry{listing.name, type_of(listing.found.dwFileAttributes)};
  }
}

std::optional<EntryStatus> Folder::entry_status(std::string_view name) const {
  const std::optional<std::wstring> entry = entry_name(name);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // The attributes of a link are its own: GetFileAttributesExW follows none.
  if (!entry || !::GetFileAttributesExW((state_->listing.path / *entry).c_str(),
                                        GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  const EntryType type = type_of(data.dwFileAttributes);
  const std::int64_t size =
      type == EntryType::file
          ? static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                      data.nFileSizeLow)
          : 0;
  return EntryStatus{type, size};
}

std::optional<std::int64_t> Folder::file_size(std::string_view relative) const {
  if (relative.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code error;
  const std::uintmax_t size =
      std::filesystem::file_size(state_->listing.path / path_from_utf8(relative), error);
  if (error) return std::nullopt;
  return static_cast<std::int64_t>(size);
}

// --- Primitives of the shared algorithms --------------------------------------------------

namespace detail {

// CreateFileW's "no handle" is INVALID_HANDLE_VALUE, which is kNoHandle; a
// null handle is never returned for a file.
void close_file(std::intptr_t handle) noexcept { ::CloseHandle(handle_of(handle)); }

void close_socket(std::intptr_t handle) noexcept { ::closesocket(static_cast<SOCKET>(handle)); }

OpenRegularFile open_regular_file(const std::filesystem::path& path) {
  OwnedFile file(reinterpret_cast<std::intptr_t>(::CreateFileW(path.c_str(), GENERIC_READ,
                                                               kShareAll, nullptr, OPEN_EXISTING,
                                                               FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    // A folder cannot be opened as a file: say what it is.
    if (is_folder(path)) {
      throw std::filesystem::filesystem_error("not a regular file", path,
                                              std::make_error_code(std::errc::is_a_directory));
    }
    throw_file_error("cannot open file", path, error);
  }
  if (::GetFileType(handle_of(file.get())) != FILE_TYPE_DISK) {
    throw std::filesystem::filesystem_error("not a regular file", path,
                                            std::make_error_code(std::errc::invalid_argument));
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_of(file.get()), &size)) throw_file_error("cannot read file", path);
  return {std::move(file), static_cast<std::uint64_t>(size.QuadPart)};
}

std::size_t read_some(std::intptr_t file, std::span<char> out, const std::filesystem::path& path) {
  DWORD got = 0;
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
  if (!::ReadFile(handle_of(file), out.data(), chunk, &got, nullptr)) {
    throw_file_error("cannot read file", path);
  }
  return got;
}

// A link at the lock file's name is opened as itself, not followed, and
// refused below.
constexpr DWORD kLockFileFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
constexpr DWORD kLockFileAccess = GENERIC_READ | GENERIC_WRITE;

std::optional<OwnedFile> open_existing_lock_file(const std::filesystem::path& path) {
  OwnedFile file(reinterpret_cast<std::intptr_t>(
      ::CreateFileW(path.c_str(), kLockFileAccess | WRITE_DAC, kShareAll, nullptr, OPEN_EXISTING,
                    kLockFileFlags, nullptr)));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (error == ERROR_WRITE_PROTECT) {
      throw LockFileUnavailable("cannot open lock file", path, code_of(error));
    }
    throw_file_error("cannot open lock file", path, error);
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(handle_of(file.get()), &information)) {
    throw_file_error("cannot open lock file", path);
  }
  const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if (::GetFileType(handle_of(file.get())) != FILE_TYPE_DISK ||
      (information.dwFileAttributes & not_plain) != 0 || information.nNumberOfLinks != 1) {
    throw std::filesystem::filesystem_error(
        "refusing lock file: it must be a regular file with one link that belongs to this user",
        path, std::make_error_code(std::errc::operation_not_permitted));
  }
  // The whole access list is replaced, as restrict_to_owner does; changing it
  // takes the owner's right (WRITE_DAC), which the handle was opened with.
  OwnerOnlyAccess access;
  if (!::SetKernelObjectSecurity(handle_of(file.get()), DACL_SECURITY_INFORMATION,
                                 access.descriptor())) {
    throw_file_error("cannot restrict access to lock file", path);
  }
  return file;
}

std::optional<OwnedFile> create_lock_file(const std::filesystem::path& path) {
  OwnerOnlyAccess access;
  OwnedFile file(reinterpret_cast<std::intptr_t>(
      ::CreateFileW(path.c_str(), kLockFileAccess, kShareAll, access.attributes(), CREATE_NEW,
                    kLockFileFlags, nullptr)));
  if (file.valid()) {
    detail::record({.call = FileCall::create, .path = path});
    return file;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return std::nullopt;
  throw LockFileUnavailable("cannot create lock file", path, code_of(error));
}

bool try_lock_range(std::intptr_t file, std::uint64_t start, std::uint64_t length) {
  OVERLAPPED position = at_offset(start);
  if (::LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   static_cast<DWORD>(length & 0xffffffffu), static_cast<DWORD>(length >> 32),
                   &position)) {
    return true;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return false;
  throw_system_error("LockFileEx", error);
}

void unlock_range(std::intptr_t file, std::uint64_t start, std::uint64_t length) {
  OVERLAPPED position = at_offset(start);
  if (!::UnlockFileEx(handle_of(file), 0, static_cast<DWORD>(length & 0xffffffffu),
                      static_cast<DWORD>(length >> 32), &position)) {
    throw_system_error("UnlockFileEx");
  }
}

std::size_t read_at(std::intptr_t file, std::span<unsigned char> bytes, std::uint64_t offset) {
  OVERLAPPED position = at_offset(offset);
  DWORD got = 0;
  if (!::ReadFile(handle_of(file), bytes.data(), static_cast<DWORD>(bytes.size()), &got,
                  &position) &&
      ::GetLastError() != ERROR_HANDLE_EOF) {
    throw_system_error("ReadFile");
  }
  return got;
}

void write_at(std::intptr_t file, std::span<const unsigned char> bytes, std::uint64_t offset) {
  if (recorder() != nullptr) {
    // The lock file is known here by its handle alone.
    const std::filesystem::path path = path_of_handle(handle_of(file));
    const std::string_view written(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (const int error =
            record({.call = FileCall::write, .path = path, .offset = offset, .bytes = written})) {
      throw_system_error("WriteFile", windows_error_of(error));
    }
  }
  OVERLAPPED position = at_offset(offset);
  DWORD written = 0;
  if (!::WriteFile(handle_of(file), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   &position) ||
      written != bytes.size()) {
    throw_system_error("WriteFile");
  }
}

// Winsock is started once for the process and left running until it ends.
void start_sockets() {
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) throw_system_error("cannot start Winsock", static_cast<DWORD>(started));
}

Resolved resolve_blocking(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int result = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (result != 0) return {false, {}, ::gai_strerrorA(result)};
  const AddressList addresses(found);
  const auto& address = *reinterpret_cast<const sockaddr_in*>(addresses->ai_addr);
  return {true, {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)}, {}};
}

StartedConnection start_connection(const Ipv4Endpoint& endpoint) {
  OwnedSocket socket(static_cast<std::intptr_t>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
  if (!socket.valid()) throw_socket_error("socket");
  u_long non_blocking = 1;
  if (::ioctlsocket(socket_of(socket.get()), FIONBIO, &non_blocking) != 0) {
    throw_socket_error("ioctlsocket");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(endpoint.address);
  address.sin_port = htons(endpoint.port);
  if (::connect(socket_of(socket.get()), reinterpret_cast<const sockaddr*>(&address),
                sizeof address) == 0) {
    return {std::move(socket), true};
  }
  if (::WSAGetLastError() != WSAEWOULDBLOCK) throw_socket_error("connect");
  return {std::move(socket), false};
}

// A connection attempt is ready when it succeeded (writable) or failed (an
// exception).
bool wait_socket(std::intptr_t socket, SocketWait wait,
                 std::chrono::steady_clock::time_point deadline) {
  const SOCKET handle = socket_of(socket);
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(handle, &ready);
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(handle, &failed);
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  timeval limit{static_cast<long>(left.count() / 1000),
                static_cast<long>(left.count() % 1000 * 1000)};
  const int count = ::select(0, wait == SocketWait::read ? &ready : nullptr,
                             wait == SocketWait::read ? nullptr : &ready,
                             wait == SocketWait::connect ? &failed : nullptr, &limit);
  if (count == SOCKET_ERROR) throw_socket_error("select");
  return count != 0;
}

void check_connection(std::intptr_t socket) {
  int error = 0;
  int length = sizeof error;
  if (::getsockopt(socket_of(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                   &length) != 0) {
    throw_socket_error("getsockopt");
  }
  if (error != 0) throw_system_error("connect", static_cast<DWORD>(error));
}

std::size_t send_some(std::intptr_t socket, std::string_view bytes) {
  const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 30));
  const int sent = ::send(socket_of(socket), bytes.data(), chunk, 0);
  if (sent != SOCKET_ERROR) return static_cast<std::size_t>(sent);
  if (::WSAGetLastError() == WSAEWOULDBLOCK) return 0;
  throw_socket_error("send");
}

std::size_t receive_some(std::intptr_t socket, std::span<char> out) {
  const int received = ::recv(socket_of(socket), out.data(),
                              static_cast<int>(std::min<std::size_t>(out.size(), 1u << 30)), 0);
  if (received == SOCKET_ERROR) throw_socket_error("recv");
  return static_cast<std::size_t>(received);
}

// --- System folders ---------------------------------------------------------------------

std::vector<std::filesystem::path> system_folders() {
  std::vector<std::filesystem::path> folders;
  std::wstring windows(MAX_PATH, L'\0');
  const UINT length = ::GetWindowsDirectoryW(windows.data(), static_cast<UINT>(windows.size()));
  if (length > 0 && length < windows.size()) {
    windows.resize(length);
    folders.emplace_back(windows);
  }
  // The Program Files folders, as the system names them to every process.
  for (const wchar_t* variable : {L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramW6432"}) {
    std::wstring value(MAX_PATH, L'\0');
    const DWORD size =
        ::GetEnvironmentVariableW(variable, value.data(), static_cast<DWORD>(value.size()));
    if (size > 0 && size < value.size()) {
      value.resize(size);
      folders.emplace_back(value);
    }
  }
  return folders;
}

bool same_entry_name(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Either separator stands for the root folder.
  std::wstring first = a.native();
  std::wstring second = b.native();
  std::replace(first.begin(), first.end(), L'/', L'\\');
  std::replace(second.begin(), second.end(), L'/', L'\\');
  return ::CompareStringOrdinal(first.data(), static_cast<int>(first.size()), second.data(),
                                static_cast<int>(second.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace detail

// --- System error codes ---------------------------------------------------------------

int errno_of_system_error(int code) { return errno_of(static_cast<DWORD>(code)); }

}  // namespace trelmovane::platform
