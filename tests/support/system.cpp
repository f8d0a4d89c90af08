/*
 * Wine detection and symbolic links, built in one of two variants. On Windows a link counts as
 * made only after its attributes confirm it; elsewhere the standard library makes it or throws.
 */
#include "support/system.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace trelmovane::testing {

namespace fs = std::filesystem;

#ifdef _WIN32

bool under_wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

bool make_symbolic_link(const fs::path& target, const fs::path& link) {
  std::error_code ignored;
  // Windows must be told whether the target is a folder, so a relative one is looked up from the
  // link's folder: for link a/l and target b, a/b is checked.
  const fs::path resolved = target.is_absolute() ? target : link.parent_path() / target;
  const DWORD flags = (fs::is_directory(resolved, ignored) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (!::CreateSymbolicLinkW(link.c_str(), fs::path(target).make_preferred().c_str(), flags)) {
    const DWORD error = ::GetLastError();
    // These codes mean that links are unavailable here, which callers can skip on; other errors
    // throw.
    if (error == ERROR_PRIVILEGE_NOT_HELD || error == ERROR_NOT_SUPPORTED ||
        error == ERROR_INVALID_FUNCTION) {
      return false;
    }
    throw fs::filesystem_error("cannot make a symbolic link", target, link,
                               std::error_code(static_cast<int>(error), std::system_category()));
  }
  // Wine answers success and makes nothing.
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

#else

bool under_wine() { return false; }

bool make_symbolic_link(const fs::path& target, const fs::path& link) {
  fs::create_symlink(target, link);
  return true;
}

#endif

}  // namespace trelmovane::testing
