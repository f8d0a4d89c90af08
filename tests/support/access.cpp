#include "support/access.hpp"

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on
#else
#include <sys/stat.h>
#endif

#include <memory>
#include <sstream>
#include <vector>

namespace trelmovane::testing {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

struct LocalFree {
  void operator()(void* memory) const noexcept { ::LocalFree(memory); }
};

struct AccessList {
  std::unique_ptr<void, LocalFree> descriptor;
  PACL acl = nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
};

// The access list of `path` as the system reports it; throws when it cannot.
AccessList access_list(const fs::path& path) {
  AccessList list;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring name = path.native();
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

std::vector<std::uint8_t> current_user() {
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
  ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  ::CloseHandle(token);
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  return std::vector<std::uint8_t>(bytes, bytes + ::GetLengthSid(sid));
}

}  // namespace

std::string owner_only_access(const fs::path& path) {
  const AccessList list = access_list(path);
  std::ostringstream problems;
  if ((list.control & SE_DACL_PROTECTED) == 0) problems << "inherits from its folder; ";
  if (list.acl == nullptr) return "no access list: everyone may use it";
  if (list.acl->AceCount != 1) problems << list.acl->AceCount << " entries; ";
  const std::vector<std::uint8_t> user = current_user();
  for (DWORD index = 0; index < list.acl->AceCount; ++index) {
    void* entry = nullptr;
    ::GetAce(list.acl, index, &entry);
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      problems << "entry " << index << " of type " << int{header->AceType} << "; ";
      continue;
    }
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    const auto* sid = reinterpret_cast<const std::uint8_t*>(&allowed->SidStart);
    const std::vector<std::uint8_t> who(sid, sid + ::GetLengthSid(const_cast<std::uint8_t*>(sid)));
    if (who != user) problems << "entry " << index << " allows another user; ";
  }
  return problems.str();
}

std::string default_access(const fs::path& path) {
  const AccessList list = access_list(path);
  return (list.control & SE_DACL_PROTECTED) != 0 ? "an access list protected from inheritance" : "";
}

#else

namespace {

std::string mode_text(const fs::path& path) {
  std::ostringstream text;
  text << "mode " << std::oct << static_cast<int>(fs::status(path).permissions() & fs::perms::all);
  return text.str();
}

}  // namespace

std::string owner_only_access(const fs::path& path) {
  const fs::perms mode = fs::status(path).permissions() & fs::perms::all;
  return mode == (fs::perms::owner_read | fs::perms::owner_write) ? "" : mode_text(path);
}

std::string default_access(const fs::path& path) {
  const mode_t umask = ::umask(0);
  ::umask(umask);
  const auto expected = static_cast<fs::perms>(0666 & ~umask);
  return (fs::status(path).permissions() & fs::perms::all) == expected ? "" : mode_text(path);
}

#endif

}  // namespace trelmovane::testing
