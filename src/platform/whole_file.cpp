// Whole-file reads, over the system's open and read calls.
#include <string>
#include <system_error>

#include "platform/platform.hpp"
#include "platform/primitives.hpp"

namespace trelmovane::platform {
namespace {

constexpr std::size_t kChunkBytes = 65536;

[[noreturn]] void throw_too_large(const std::filesystem::path& path, std::size_t max_size) {
  throw std::filesystem::filesystem_error("file larger than " + std::to_string(max_size) + " bytes",
                                          path, std::make_error_code(std::errc::file_too_large));
}

// Opens the regular file `path`, refusing it when it is larger than
// `max_size` bytes at opening.
detail::OpenRegularFile open_within(const std::filesystem::path& path, std::size_t max_size) {
  detail::OpenRegularFile opened = detail::open_regular_file(path);
  if (opened.size > max_size) throw_too_large(path, max_size);
  return opened;
}

// Reads the rest of `file` into a string, refusing more than `max_size` bytes.
std::string read_rest(const detail::OpenRegularFile& file, const std::filesystem::path& path,
                      std::size_t max_size) {
  std::string content;
  content.reserve(static_cast<std::size_t>(file.size));
  char buffer[kChunkBytes];
  while (const std::size_t got = detail::read_some(file.file.get(), buffer, path)) {
    if (got > max_size - content.size()) throw_too_large(path, max_size);
    content.append(buffer, got);
  }
  return content;
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
  return read_rest(detail::open_regular_file(path), path, std::string().max_size());
}

std::string read_file(const std::filesystem::path& path, std::size_t max_size) {
  return read_rest(open_within(path, max_size), path, max_size);
}

std::size_t read_file(const std::filesystem::path& path, std::span<char> buffer) {
  const detail::OpenRegularFile file = open_within(path, buffer.size());
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const std::size_t got = detail::read_some(file.file.get(), buffer.subspan(filled), path);
    if (got == 0) return filled;
    filled += got;
  }
  char beyond[1];
  if (detail::read_some(file.file.get(), beyond, path) != 0) throw_too_large(path, buffer.size());
  return filled;
}

}  // namespace trelmovane::platform
