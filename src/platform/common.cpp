// The parts of the platform layer that are the same on every system.
#include "platform/common.hpp"

#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "detail/escape.hpp"
#include "platform/platform.hpp"
#include "platform/primitives.hpp"
#include "platform/recorder.hpp"

namespace trelmovane::platform {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
// The longest name of a folder entry, in bytes of UTF-8 on Linux and in UTF-16
// units on Windows; a UTF-8 text never has fewer bytes than UTF-16 units, so
// that a name within this many bytes is valid on both.
constexpr std::size_t kMaxNameBytes = 255;
// A name cut short for a temporary file keeps this many bytes at most.
constexpr std::size_t kShortNameBytes = 32;
// The random part of a temporary name: 16 lower-case hex digits.
constexpr std::size_t kRandomDigits = 16;
// A process id in a temporary name: up to 10 digits (ids below 2^32).
constexpr std::size_t kMaxProcessIdDigits = 10;

// `name` cut to at most `bytes` bytes, without splitting a UTF-8 character.
std::string_view cut_name(std::string_view name, std::size_t bytes) {
  if (name.size() <= bytes) return name;
  while (bytes > 0 && (static_cast<unsigned char>(name[bytes]) & 0xc0) == 0x80) --bytes;
  return name.substr(0, bytes);
}

}  // namespace

namespace detail {

std::filesystem::path temporary_name_beside(const std::filesystem::path& path) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  char random[kRandomDigits + 1];
  std::snprintf(random, sizeof random, "%016llx", static_cast<unsigned long long>(generator()));
  const std::string suffix =
      std::string(kTemporaryMark) + std::to_string(process_id()) + "-" + random;
  const std::string name = utf8_of(path.filename());
  const std::string_view stem = name.size() + suffix.size() <= kMaxNameBytes
                                    ? std::string_view(name)
                                    : cut_name(name, kShortNameBytes);
  return path.parent_path() / path_from_utf8(std::string(stem) + suffix);
}

}  // namespace detail

namespace {

// Whether `folder` is `base` or lies below it, compared part by part, so that
// "/usrx" does not lie in "/usr".
bool lies_in(const std::filesystem::path& folder, const std::filesystem::path& base) {
  auto part = folder.begin();
  for (const std::filesystem::path& base_part : base) {
    if (part == folder.end() || !detail::same_entry_name(*part, base_part)) return false;
    ++part;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> system_folder_holding(const std::filesystem::path& folder) {
  // Every folder lies in the root, which is itself the system's.
  if (folder.has_root_path() && !folder.has_relative_path()) return folder;
  for (const std::filesystem::path& system : detail::system_folders()) {
    if (lies_in(folder, system)) return system;
  }
  return std::nullopt;
}

std::filesystem::path path_from_utf8(std::string_view text) {
  // The system takes a name up to its first NUL: "evil.db\0.x" would open evil.db.
  if (text.find('\0') != std::string_view::npos) {
    throw std::invalid_argument("a path or file name holds a NUL character: \"" +
                                trelmovane::detail::excerpt(text) + "\"");
  }
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string generic_utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

void write_file_owner_only(const std::filesystem::path& path, std::string_view content) {
  replace_file(path, content,
               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

namespace detail {

std::atomic<Recorder*> active_recorder{nullptr};

}  // namespace detail

void set_recorder(Recorder* recorder) noexcept {
  detail::active_recorder.store(recorder, std::memory_order_relaxed);
}

void remove_quietly(const std::filesystem::path& path) noexcept {
  if (detail::record({.call = FileCall::remove, .path = path}) != 0) return;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

void make_folders(const std::filesystem::path& path) {
  if (detail::recorder() != nullptr) {
    // Each folder that is missing on the way, outermost first.
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path folder = path; !folder.empty() && !platform::exists(folder);
         folder = folder.parent_path()) {
      missing.push_back(folder);
      if (folder == folder.parent_path()) break;
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
      if (const int error = detail::record({.call = FileCall::make_folder, .path = *folder})) {
        throw std::filesystem::filesystem_error("cannot make folder", *folder,
                                                std::error_code(error, std::generic_category()));
      }
    }
  }
  std::filesystem::create_directories(path);
}

std::optional<std::int64_t> temporary_file_owner(std::string_view name, std::string_view replaced) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto is_hex = [&](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); };
  // The whole name, or the name cut short when it was too long for the suffix.
  std::string_view stem = replaced;
  if (!name.starts_with(std::string(stem) + std::string(kTemporaryMark))) {
    stem = cut_name(replaced, kShortNameBytes);
    if (stem == replaced || !name.starts_with(std::string(stem) + std::string(kTemporaryMark))) {
      return std::nullopt;
    }
  }
  const std::string_view rest = name.substr(stem.size() + kTemporaryMark.size());
  const std::size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > kMaxProcessIdDigits ||
      rest.size() - dash - 1 != kRandomDigits) {
    return std::nullopt;
  }
  const std::string_view id = rest.substr(0, dash);
  const std::string_view random = rest.substr(dash + 1);
  if (id[0] == '0' || !std::all_of(id.begin(), id.end(), is_digit) ||
      !std::all_of(random.begin(), random.end(), is_hex)) {
    return std::nullopt;
  }
  return std::stoll(std::string(id));
}

}  // namespace trelmovane::platform
