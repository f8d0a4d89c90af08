#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "support/child.hpp"
#include "support/node_folder.hpp"
#include "support/sized_file.hpp"
#include "support/system.hpp"
#include "trelmovane/node_folder.hpp"

namespace trelmovane {
namespace {

using testing::make_file;

namespace fs = std::filesystem;
using testing::capture_stdout;

constexpr std::int64_t kGiB = std::int64_t{1} << 30;

// Both totals and whatever the two walks printed.
std::string walk_both() {
  std::int64_t owned = 0;
  std::int64_t shared = 0;
  const std::string out = capture_stdout([&] {
    owned = node_folder::owned_storage_size();
    shared = node_folder::shared_storage_size();
  });
  return "owned " + std::to_string(owned) + " shared " + std::to_string(shared) + "\n" + out;
}

#ifndef _WIN32
// What a child's action returned, "exception: " and its message when it
// threw, or "" when the child could not be set up.
std::string report_of(const testing::ChildResult& result) {
  return result.end == testing::ChildEnd::kThrew ? "exception: " + result.report : result.report;
}

// Root lists every folder whatever its mode, so when the tests run as root the
// walk runs in a child process as the user nobody. Returns what `action`
// returned, or "" when the child could not drop its privileges.
std::string run_unprivileged(const fs::path& folder, const std::function<std::string()>& action) {
  if (::geteuid() != 0) return action();
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  return report_of(testing::run_child(
      action, {.set_up = [] { return ::setgid(65534) == 0 && ::setuid(65534) == 0; }}));
}

// What `action` returned, run in a child process that may hold at most
// `descriptors` open files.
std::string run_with_descriptor_limit(rlim_t descriptors,
                                      const std::function<std::string()>& action) {
  const rlimit limit{descriptors, descriptors};
  return report_of(testing::run_child(
      action, {.set_up = [&] { return ::setrlimit(RLIMIT_NOFILE, &limit) == 0; }}));
}

// A chain of folders "d" inside one another below `top`, deeper than any
// path may be long, so it is made and taken apart relative to open folders.
class FolderChain {
 public:
  FolderChain(const fs::path& top, int depth) : top_(top), depth_(depth) {}

  // Calls visit(folder descriptor, level) for levels 1 to depth, each folder
  // made when `make` is set. Only two descriptors are open at a time.
  void walk(bool make, const std::function<void(int, int)>& visit) const {
    int folder = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 1; level <= depth_ && folder >= 0; ++level) {
      if (make) ::mkdirat(folder, "d", 0755);
      const int next = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      ::close(folder);
      folder = next;
      if (folder >= 0) visit(folder, level);
    }
    if (folder >= 0) ::close(folder);
  }

  // Moves every 500th level of the chain beside it, so that each piece can be
  // removed by its path.
  void cut(const fs::path& pieces) const {
    const int target = ::open(pieces.c_str(), O_RDONLY | O_DIRECTORY);
    int folder = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 1; level <= depth_ && folder >= 0; ++level) {
      const int next = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (level % 500 == 0) {
        ::renameat(folder, "d", target, ("piece" + std::to_string(level)).c_str());
      }
      ::close(folder);
      folder = next;
    }
    if (folder >= 0) ::close(folder);
    ::close(target);
  }

 private:
  fs::path top_;
  int depth_;
};

void make_file_at(int folder, const char* name, std::int64_t size) {
  const int file = ::openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file >= 0) {
    if (::ftruncate(file, size) != 0) ADD_FAILURE() << "cannot size " << name;
    ::close(file);
  }
}

#endif

class StorageWalkTest : public testing::NodeFolderTest {};

// A tree far deeper than the process has descriptors: a chain of 5,000
// folders with a file on every 250th level and, on every 100th, a side folder
// holding a file, which the walk enters after or before going down the chain,
// as the listing orders them.
TEST_F(StorageWalkTest, WalksATreeDeeperThanTheDescriptorLimit) {
#ifdef _WIN32
  GTEST_SKIP()
      << "not on Windows: limits the descriptors of a child made by fork and builds the chain with openat";
#else
  constexpr int kDepth = 5000;
  make_file("data/local/a.aes", 10);
  fs::create_directories("data/7");
  std::int64_t expected = 0;
  const FolderChain chain(folder() / "data/7", kDepth);
  chain.walk(true, [&](int folder, int level) {
    if (level % 250 == 0) {
      make_file_at(folder, "f", level);
      expected += level;
    }
    if (level % 100 == 0) {
      ::mkdirat(folder, "side", 0755);
      const int side = ::openat(folder, "side", O_RDONLY | O_DIRECTORY);
      make_file_at(side, "g", 1);
      ::close(side);
      expected += 1;
    }
  });

  EXPECT_EQ(run_with_descriptor_limit(64, walk_both),
            "owned 10 shared " + std::to_string(expected) + "\n");
  fs::create_directories("pieces");
  chain.cut(folder() / "pieces");
#endif
}

TEST_F(StorageWalkTest, NoDataFolderGivesZeroSilently) {
  EXPECT_EQ(walk_both(), "owned 0 shared 0\n");
  make_file("data", 100);  // a file in its place is no data folder either
  EXPECT_EQ(walk_both(), "owned 0 shared 0\n");
}

TEST_F(StorageWalkTest, SplitsByTheLocalPrefixAndNeverCountsOrFollowsLinks) {
  make_file("data/local/a.aes", 100);
  make_file("data/local/sub/b", 50);
  make_file("data/localnotes.txt", 7);  // "./data/localnotes.txt" begins with "./data/local"
  make_file("data/local2/x", 3);
  make_file("data/7/abc", 11);
  make_file("data/7/deep/er/f", 13);
  make_file("data/top.bin", 5);
  make_file("data/loc/y", 17);  // "./data/loc/y" does not
  make_file("data/lo", 19);     // shorter than the prefix
  fs::create_directories("data/empty");
  make_file("outside/big", 1000);
  const std::pair<fs::path, fs::path> links[] = {
      {"abc", "data/7/link_to_file"},
      {"../local", "data/7/link_to_folder"},
      {"nowhere", "data/local/broken"},
      {"..", "data/local/loop"},
      {folder() / "outside", "data/linked_out"},
      {folder() / "outside", "data/local_link"},
      {folder() / "outside/big", "data/local/big.aes"},
  };
  bool linked = true;
  for (const auto& [target, link] : links) linked = testing::make_symbolic_link(target, link);

  EXPECT_EQ(walk_both(), "owned 160 shared 65\n");
  if (!linked) GTEST_SKIP() << testing::kNoSymbolicLinks << ": only the splitting was checked";
}

TEST_F(StorageWalkTest, DataFolderReachedThroughALinkIsWalked) {
  make_file("elsewhere/local/a.aes", 10);
  make_file("elsewhere/3/b", 20);
  TRELMOVANE_LINK_OR_SKIP("elsewhere", "data");
  EXPECT_EQ(walk_both(), "owned 10 shared 20\n");
}

TEST_F(StorageWalkTest, TotalsBeyondFourGibibytesAddUp) {
  make_file("data/1/big", 5 * kGiB);
  make_file("data/2/big", 5 * kGiB + 1);
  make_file("data/local/big.aes", 6 * kGiB);
  EXPECT_EQ(walk_both(), "owned " + std::to_string(6 * kGiB) + " shared " +
                             std::to_string(10 * kGiB + 1) + "\n");
}

// An unreadable folder is skipped silently. A folder that can be listed but
// not searched yields names whose size cannot be taken, which is what a file
// that vanished after the listing looks like: each gets the warning line and
// the walk goes on.
TEST_F(StorageWalkTest, SkipsUnreadableFoldersAndWarnsForFilesWithoutASize) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: takes rights away through POSIX access modes";
#else
  make_file("data/3/counted", 2);
  make_file("data/9/hidden", 1000);
  make_file("data/local/9/hidden", 1000);
  make_file("data/local/counted.aes", 4);
  make_file("data/8/gone", 5);
  make_file("data/8/sub/hidden", 1000);
  fs::permissions("data/9", fs::perms::none);
  fs::permissions("data/local/9", fs::perms::none);
  fs::permissions("data/8", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  const std::string result = run_unprivileged(folder(), walk_both);
  if (result.empty()) GTEST_SKIP() << "cannot run the walk without root's privileges";
  EXPECT_EQ(result, "owned 4 shared 2\n#Warning: database contains missing file: ./data/8/gone\n");
  for (const char* path : {"data/9", "data/local/9", "data/8"})
    fs::permissions(path, fs::perms::owner_all);
#endif
}

}  // namespace
}  // namespace trelmovane
