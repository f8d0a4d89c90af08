// The platform layer's whole-file write with no recorder set (as in
// production) beside the plain system calls making the same write: the
// recorder's check before each writing call must cost nothing that shows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/platform.hpp"
#include "support.hpp"

namespace trelmovane::bench {
namespace {

constexpr std::size_t kBytes = 4096;

// A file system in memory where the system has one, so that the figures are
// the calls' own cost and not the disk's.
std::filesystem::path memory_or_temporary_folder() {
  const std::filesystem::path memory = "/dev/shm";
  std::error_code error;
  return std::filesystem::is_directory(memory, error) ? memory
                                                      : std::filesystem::temp_directory_path();
}

// open (create or truncate), write, close, each result checked.
void project_write_file(benchmark::State& state) {
  const TemporaryFolder folder(memory_or_temporary_folder());
  const std::filesystem::path file = folder.path() / "file";
  const std::string content(kBytes, 'x');
  for (auto _ : state) platform::write_file(file, content);
}
BENCHMARK(project_write_file)->Name("project/write_file_4KiB");

// What write_file does on Linux, in plain calls: false when one fails.
bool write_whole(const char* file, std::string_view content) {
  const int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool written =
      ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  return ::close(fd) == 0 && written;
}

void baseline_write_file(benchmark::State& state) {
  const TemporaryFolder folder(memory_or_temporary_folder());
  const std::string file = (folder.path() / "file").string();
  const std::string content(kBytes, 'x');
  for (auto _ : state) {
    if (!write_whole(file.c_str(), content)) {
      state.SkipWithError("cannot write the file");
      break;
    }
  }
}
BENCHMARK(baseline_write_file)->Name("baseline/write_file_4KiB");

}  // namespace
}  // namespace trelmovane::bench
