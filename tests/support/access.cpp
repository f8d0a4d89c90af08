/*
 * Tells whether a file's permissions are those of a private file or those of a newly made one, and
 * returns an empty string when they are, otherwise a text for the failure message. On Windows the
 * access list is read once, its entries are turned into the raw bytes of their security
 * identifiers, and these are compared with the accounts expected. Elsewhere the permission bits of
 * the file are compared with one exact mode.
 */
#include "support/access.hpp"

#include "support/system.hpp"

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on
#else
#include <sys/stat.h>
#endif

#include <algorithm>
#include <memory>
#include <sstream>
#include <vector>

namespace trelmovane::testing {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

// The struct hides the system function of the same name, so the call inside needs the leading
// colons.
struct LocalFree {
  void operator()(void* memory) const noexcept { ::LocalFree(memory); }
};

// `acl` points into the memory that `descriptor` owns, so it must not be used after this object is
// gone. Moving the object is fine, as the memory itself stays in place.
struct AccessList {
  std::unique_ptr<void, LocalFree> descriptor;
  PACL acl = nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
};

// The access list of `path` as the system reports it; throws when it cannot.
AccessList access_list(const fs::path& path) {
  AccessList list;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // A copy, because the system call takes a pointer to characters that are not const.
  std::wstring name = path.native();
  // The call returns its error code directly; it is not fetched with GetLastError.
  const DWORD error =
      ::GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &list.acl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    throw std::system_error(static_cast<int>(error), std::system_category(),
                            "cannot read the access list of " + path.string());
  }
  list.descriptor.reset(descriptor);
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &list.control, &revision);
  return list;
}

// Identifiers vary in length, so the length is asked of the identifier itself. The copy can be
// compared with == and outlives the buffer it came from.
std::vector<std::uint8_t> bytes_of_sid(const void* sid) {
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  return std::vector<std::uint8_t>(bytes, bytes + ::GetLengthSid(const_cast<void*>(sid)));
}

std::vector<std::uint8_t> current_user() {
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  // The first call has no buffer and only reports the size needed; the second fills the buffer.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  // Elements of 64 bits align the buffer for TOKEN_USER, and the added one covers the remainder:
  // 44 bytes give 5 + 1 elements, or 48 bytes.
  std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
  ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  ::CloseHandle(token);
  return bytes_of_sid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

std::vector<std::uint8_t> well_known_sid(WELL_KNOWN_SID_TYPE type) {
  std::vector<std::uint8_t> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  ::CreateWellKnownSid(type, nullptr, sid.data(), &size);
  // Cut to the length written, or the unused tail would make it differ from the same identifier
  // taken from an entry.
  sid.resize(size);
  return sid;
}

// The security identifiers that the entries of `list` allow.
std::vector<std::vector<std::uint8_t>> allowed(const AccessList& list,
                                               std::ostringstream& problems) {
  std::vector<std::vector<std::uint8_t>> sids;
  for (DWORD index = 0; list.acl != nullptr && index < list.acl->AceCount; ++index) {
    void* entry = nullptr;
    ::GetAce(list.acl, index, &entry);
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // Entries of another type, such as denials, are reported as problems and add no identifier.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      problems << "entry " << index << " of type " << int{header->AceType} << "; ";
      continue;
    }
    sids.push_back(bytes_of_sid(&static_cast<const ACCESS_ALLOWED_ACE*>(entry)->SidStart));
  }
  return sids;
}

}  // namespace

// Wine keeps no access list of a file: it keeps the file's POSIX mode, takes
// the entries for the user and for everyone into it, and shows an access list
// made from that mode, which always allows the system account and is never
// protected from inheritance. Under wine the checks look at what it keeps.
std::string owner_only_access(const fs::path& path) {
  const AccessList list = access_list(path);
  // A null list grants everyone full access, while an empty one grants nobody any. It has to be
  // caught here, because allowed() returns no identifiers for either.
  if (list.acl == nullptr) return "no access list: everyone may use it";
  std::ostringstream problems;
  const bool wine = under_wine();
  if (!wine && (list.control & SE_DACL_PROTECTED) == 0) problems << "inherits from its folder; ";
  const std::vector<std::uint8_t> user = current_user();
  const std::vector<std::uint8_t> system = well_known_sid(WinLocalSystemSid);
  bool user_allowed = false;
  for (const std::vector<std::uint8_t>& sid : allowed(list, problems)) {
    if (sid == user) {
      user_allowed = true;
    } else if (!(wine && sid == system)) {
      problems << "allows another account; ";
    }
  }
  if (!user_allowed) problems << "does not allow the user; ";
  return problems.str();
}

std::string default_access(const fs::path& path) {
  const AccessList list = access_list(path);
  if (!under_wine()) {
    // What a new file inherits depends on its folder, so only the protection flag is checked, not
    // the entries.
    return (list.control & SE_DACL_PROTECTED) != 0 ? "an access list protected from inheritance"
                                                   : "";
  }
  std::ostringstream problems;
  const std::vector<std::vector<std::uint8_t>> sids = allowed(list, problems);
  const bool everyone =
      std::find(sids.begin(), sids.end(), well_known_sid(WinWorldSid)) != sids.end();
  return everyone ? problems.str() : "no entry for everyone, as a new file has under wine";
}

#else

namespace {

std::string mode_text(const fs::path& path) {
  std::ostringstream text;
  // The cast to int lets the bits print as a number in octal, such as "mode 644".
  text << "mode " << std::oct << static_cast<int>(fs::status(path).permissions() & fs::perms::all);
  return text.str();
}

}  // namespace

std::string owner_only_access(const fs::path& path) {
  // The comparison is exact: 0600 passes, while 0400 and 0700 are both reported.
  const fs::perms mode = fs::status(path).permissions() & fs::perms::all;
  return mode == (fs::perms::owner_read | fs::perms::owner_write) ? "" : mode_text(path);
}

std::string default_access(const fs::path& path) {
  // The mask can only be read by setting another, so it is put back at once. It belongs to the
  // whole process: no other thread should create files meanwhile.
  const mode_t umask = ::umask(0);
  ::umask(umask);
  // With a mask of 022, for example, a new file gets 0666 & ~022 = 0644.
  const auto expected = static_cast<fs::perms>(0666 & ~umask);
  return (fs::status(path).permissions() & fs::perms::all) == expected ? "" : mode_text(path);
}

#endif

}  // namespace trelmovane::testing
