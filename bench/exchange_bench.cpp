// The storage walk beside a raw openat/readdir/fstatat walk and `du -sb`.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "support.hpp"
#include "trelmovane/exchange/accept_swicharoo.hpp"

namespace trelmovane::bench {
namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;

// 100,000 shared files in 1,000 folders below data/, made once.
const NodeFolder& data_folder() {
  static const NodeFolder node;
  static const bool filled = [] {
    for (int f = 0; f < kFolders; ++f) {
      const auto directory = node.path() / "data" / std::to_string(f + 1);
      std::filesystem::create_directories(directory);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        std::ofstream(directory / ("file" + std::to_string(i))) << std::string(static_cast<std::size_t>(i + 1), 'x');
      }
    }
    return true;
  }();
  (void)filled;
  return node;
}

// The plain walk: one directory read per folder, one size query per file,
// links skipped, the data folder's "local*" entries left out.
std::int64_t raw_walk(int directory_fd, bool top) {
  DIR* directory = ::fdopendir(directory_fd);
  if (directory == nullptr) {
    ::close(directory_fd);
    return 0;
  }
  std::int64_t total = 0;
  while (const dirent* entry = ::readdir(directory)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (top && std::strncmp(name, "local", 5) == 0) continue;
    if (entry->d_type == DT_DIR) {
      const int child = ::openat(::dirfd(directory), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) total += raw_walk(child, false);
    } else if (entry->d_type == DT_REG) {
      struct stat status {};
      if (::fstatat(::dirfd(directory), name, &status, AT_SYMLINK_NOFOLLOW) == 0) total += status.st_size;
    }
  }
  ::closedir(directory);
  return total;
}

void project_walk(benchmark::State& state) {
  const NodeFolder& node = data_folder();
  std::filesystem::current_path(node.path());
  for (auto _ : state) benchmark::DoNotOptimize(accept_swicharoo::get_shared_files_size());
}
BENCHMARK(project_walk)->Name("project/shared_files_size_walk")->Unit(benchmark::kMillisecond);

void baseline_walk(benchmark::State& state) {
  const NodeFolder& node = data_folder();
  const std::string data = (node.path() / "data").string();
  for (auto _ : state) {
    benchmark::DoNotOptimize(raw_walk(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), true));
  }
}
BENCHMARK(baseline_walk)->Name("baseline/shared_files_size_walk")->Unit(benchmark::kMillisecond);

// The same walk against the du command, which the project's call must beat.
void project_walk_vs_du(benchmark::State& state) { project_walk(state); }
BENCHMARK(project_walk_vs_du)->Name("project/shared_files_size_du")->Unit(benchmark::kMillisecond);

void baseline_du(benchmark::State& state) {
  const NodeFolder& node = data_folder();
  const std::string command = "du -sb '" + (node.path() / "data").string() + "' >/dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(baseline_du)->Name("baseline/shared_files_size_du")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace trelmovane::bench
