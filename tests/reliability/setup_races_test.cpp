// Setup runs that meet other processes in one node folder: runs started at
// once, a database that another process creates meanwhile, and what killed
// runs left behind.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "support/command.hpp"
#include "support/keys.hpp"
#include "support/node_setup.hpp"
#include "support/sql.hpp"
#include "support/system.hpp"
#include "support/temporary_folder.hpp"

namespace trelmovane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SetupRaceTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::place_setup_command(folder_.path()); }
  fs::path file(const std::string& name) const { return folder_.path() / name; }
  std::string sql(const std::string& statements) const {
    return testing::run_sql(file("trelmovane.db"), statements);
  }

  testing::TemporaryFolder folder_;
};

TEST_F(SetupRaceTest, RunsStartedAtOnceMakeOneIdentity) {
  constexpr int kRuns = 4;
  std::vector<std::unique_ptr<testing::RunningCommand>> runs;
  for (int run = 0; run < kRuns; ++run) {
    runs.push_back(
        std::make_unique<testing::RunningCommand>(testing::setup_command(folder_.path())));
  }
  int generated = 0;
  for (auto& run : runs) {
    const testing::CommandResult result = run->wait();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    generated += result.out.find("setup: generate RSA keys\n") != std::string::npos;
  }
  EXPECT_EQ(generated, 1);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM rsa"), "1\n");
  EXPECT_EQ(
      sql("SELECT privkey || '|' || pubkey FROM rsa"),
      testing::read_file(file("secret_key")) + "|" + testing::read_file(file("public_key")) + "\n");
}

// A database that appears while setup builds its own (another program, or a
// run without the setup command's lock): setup's is held back at the rename
// for long enough to put the other in place first. The other one's data stays.
TEST_F(SetupRaceTest, ADatabaseThatAppearsDuringCreationIsNeverReplaced) {
  const testing::TemporaryFolder other;
  testing::place_setup_command(other.path());
  ASSERT_EQ(testing::make_node(other.path()).status, 0);
  testing::run_sql(other.path() / "trelmovane.db",
                   "INSERT INTO node (ip, port, pubkey) VALUES ('192.0.2.7', '7', 'K7')");
  fs::copy_file(other.path() / "trelmovane.db", folder_.path() / "theirs.db");
  testing::write_file(file("secret_key"), testing::small_keys().private_hex);
  testing::write_file(file("public_key"), testing::small_keys().public_hex);

  const std::optional<testing::Command> setup =
      testing::under_strace(testing::setup_command(folder_.path(), {"--generate"}),
                            {"-f", "-qq", "-o", "/dev/null", "-e",
                             "inject=rename,renameat,renameat2:delay_enter=4000000"});
  if (!setup) GTEST_SKIP() << "strace cannot trace processes here";
  testing::RunningCommand run(*setup);
  const auto building = [&] {
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      if (entry.path().filename().string().starts_with("trelmovane.db.building-")) return true;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!building() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(building()) << "setup never built a database";
  // A link, so that it fails rather than replaces should setup have been first.
  fs::create_hard_link(file("theirs.db"), file("trelmovane.db"));
  fs::remove(file("theirs.db"));

  const testing::CommandResult result = run.wait();
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("Creating database:\nCreating tables:\nThe database already exists.\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("Database created."), std::string::npos) << result.out;
  EXPECT_EQ(sql("SELECT ip FROM node"), "192.0.2.7\n");
  for (const auto& entry : fs::directory_iterator(folder_.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("trelmovane.db.building-"))
        << "the database built in vain stays behind";
  }
}

// What killed runs left: a database or key file being written, and
// translation files being built (in trans/ or a folder below it, for a data
// name with "/") under their building name, which no later use of the item
// looks at. Those of a process that still runs stay, and so does every name
// that only resembles them.
TEST_F(SetupRaceTest, LeftoversOfEndedRunsGoAndThoseOfRunningProcessesStay) {
  testing::RunningCommand ended({.program = TRELMOVANE_COMMAND_PROBE});
  const std::string dead = std::to_string(ended.id());
  ASSERT_EQ(ended.wait().status, 0);
  const std::string alive = std::to_string(platform::process_id());
  const std::vector<std::string> removed = {
      "trelmovane.db.building-" + dead,
      "trelmovane.db.building-" + dead + "-journal",
      "secret_key.tmp-" + dead + "-00f1a2b3c4d5e6f7",
      "public_key.tmp-" + dead + "-0123456789abcdef",
      "trans/.building-" + dead + "-16045690984503098046",
      "trans/.building-" + dead + "-16045690984503098046-journal",
      "trans/2024/.building-" + dead + "-7",
  };
  const std::vector<std::string> kept = {
      "trelmovane.db.building-" + alive,
      "secret_key.tmp-" + alive + "-00f1a2b3c4d5e6f7",
      "notes.tmp-old",
      "photo.tmp-" + dead + "-final.jpg",
      "trelmovane.db.building-plan",
      "trelmovane.db.building-" + dead + ".bak",
      "notes.tmp-2024-12",
      "backup.tmp-0-0",
      "thesis.tmp-2023-08",
      "dl.tmp-4242-beef",
      "secret_key.tmp-" + dead + "-1",
      "notes.tmp-" + dead + "-00f1a2b3c4d5e6f7",
      "trans/.building-" + alive + "-16045690984503098046",
      "trans/.building-" + alive + "-7-journal",
      "trans/photos_tr.atf",
      "trans/.building-" + dead,
      "trans/.building-" + dead + "-",
      "trans/.building-" + dead + "-7.bak",
      "trans/.building-" + dead + "-123456789012345678901",
      ".building-" + dead + "-7",
  };
  fs::create_directories(file("trans/2024"));
  for (const std::string& name : removed) testing::write_file(file(name), "left");
  for (const std::string& name : kept) testing::write_file(file(name), "left");
  const testing::CommandResult made = testing::make_node(folder_.path());
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  for (const std::string& name : removed) EXPECT_FALSE(fs::exists(file(name))) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(file(name))) << name;
}

// Locks that anybody may take on the node folder itself keep no run waiting:
// a run waits only for another run, which only the node's user can be, and
// says so.
TEST_F(SetupRaceTest, ARunWaitsForAnotherRunOnlyAndSaysSo) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: takes flock locks and reads /proc";
#else
  const int folder = ::open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(::flock(folder, LOCK_EX), 0);
  const testing::CommandResult made = testing::make_node(folder_.path());
  ::close(folder);
  ASSERT_EQ(made.status, 0) << made.out << made.err;

  const fs::path lock_file = file("trelmovane.db-lock");
  std::optional<platform::FileLock> other_run =
      platform::FileLock::acquire_run_lock(lock_file, std::chrono::steady_clock::now());
  ASSERT_TRUE(other_run);
  testing::RunningCommand waiting(testing::setup_command(folder_.path()));
  // Once the run has the lock file open, it asks for the lock at once.
  const auto has_lock_file_open = [&] {
    std::error_code ended;
    for (fs::directory_iterator entry("/proc/" + std::to_string(waiting.id()) + "/fd", ended), end;
         !ended && entry != end; entry.increment(ended)) {
      std::error_code gone;
      if (fs::read_symlink(entry->path(), gone) == lock_file) return true;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!has_lock_file_open() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(2s);
  other_run.reset();
  const testing::CommandResult result = waiting.wait();
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("setup: another setup run is using this node (lock file " +
                            lock_file.string() +
                            "); waiting for it to end, at most 60 seconds\n[setup]\n"),
            std::string::npos)
      << result.out;
#endif
}

}  // namespace
}  // namespace trelmovane
