// What the suite must know about the system that it runs on. The suite is one
// for Linux and Windows; a test of a mechanism that only Linux has (fork,
// namespaces and mounts, signals, POSIX access modes, strace) or that runs a
// Linux program (wine starts Windows programs only) is skipped on Windows,
// saying why:
//
//   TEST(Crash, KilledWritesLeaveNoHalfFile) {
//     TRELMOVANE_SKIP_ON_WINDOWS("kills a child made by fork");
//     ...
#ifndef TRELMOVANE_TESTS_SUPPORT_SYSTEM_HPP
#define TRELMOVANE_TESTS_SUPPORT_SYSTEM_HPP

#include <gtest/gtest.h>

#include <filesystem>

namespace trelmovane::testing {

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// Whether the tests run under wine, which emulates Windows but keeps no access
// lists (only POSIX modes) and makes no links.
bool under_wine();

// Makes `link` a symbolic link to `target` (read relative to the folder of
// `link`). Returns false where the system makes no such link: the Windows
// build's standard library has none, and wine makes none through the system
// either. Throws std::filesystem::filesystem_error when it fails otherwise.
bool make_symbolic_link(const std::filesystem::path& target, const std::filesystem::path& link);

// Why a test that needs symbolic links is skipped where make_symbolic_link
// makes none.
inline constexpr const char* kNoSymbolicLinks = "this system makes no symbolic links (wine, say)";

}  // namespace trelmovane::testing

// Makes a symbolic link with make_symbolic_link, or skips the test where the
// system makes none.
#define TRELMOVANE_LINK_OR_SKIP(target, link)                           \
  do {                                                                  \
    if (!::trelmovane::testing::make_symbolic_link((target), (link))) { \
      GTEST_SKIP() << ::trelmovane::testing::kNoSymbolicLinks;          \
    }                                                                   \
  } while (false)

#define TRELMOVANE_SKIP_ON_WINDOWS(reason)            \
  do {                                                \
    if (::trelmovane::testing::kWindows) {            \
      GTEST_SKIP() << "not on Windows: " << (reason); \
    }                                                 \
  } while (false)

#endif  // TRELMOVANE_TESTS_SUPPORT_SYSTEM_HPP
