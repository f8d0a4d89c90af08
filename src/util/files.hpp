// Whole-file reads and writes. Failures throw std::filesystem::filesystem_error
// naming the file and the system's reason.
#ifndef TRELMOVANE_SRC_UTIL_FILES_HPP
#define TRELMOVANE_SRC_UTIL_FILES_HPP

#include <filesystem>
#include <string>
#include <string_view>

namespace trelmovane::detail {

// The whole content of a regular file, as bytes in a string.
std::string read_file(const std::filesystem::path& path);

// Creates or truncates `path` and writes `content`; new files get the default
// access of the process (umask).
void write_file(const std::filesystem::path& path, std::string_view content);

// Replaces `path` by a file holding `content`, created with the access `mode`
// (less the process umask). The content goes to a new temporary file beside
// it, is flushed to disk and renamed over `path`, so that `path` holds either
// its old content or the whole new one, never a part, and has `mode` from the
// moment it exists even when an older file stood there.
void replace_file(const std::filesystem::path& path, std::string_view content,
                  std::filesystem::perms mode);

// replace_file with access for the owner only (read and write): for files
// that receive a private key.
void write_file_owner_only(const std::filesystem::path& path, std::string_view content);

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_UTIL_FILES_HPP
