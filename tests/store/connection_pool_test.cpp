/*
 * Checks that database connections can be kept open between calls without callers noticing. A
 * released connection waits for the next call on the same path, after its open transaction is
 * rolled back. The tests replace or remove the file, fork, start many threads and close the pool,
 * and then look at row counts and at the open descriptors of the process. Row counts show which
 * file was read, and descriptor counts show which connections are still open.
 */
#include "store/connection_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "support/child.hpp"
#include "support/node_folder.hpp"
#include "support/sql.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/host.hpp"
#include "trelmovane/node_folder.hpp"
#include "trelmovane/store/database_connection.hpp"

namespace trelmovane {
namespace {

using database_connection::query_one;
using database_connection::update;
using testing::NodeFolderTest;

const std::filesystem::path kDescriptors = "/proc/self/fd";

// The open file descriptors of this process that lead to `file`, or to
// anything when `file` is empty.
std::size_t descriptors_on(const std::filesystem::path& file = {}) {
  // The listing changes while it is read, so a link that cannot be resolved is skipped through the
  // error code and does not throw.
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kDescriptors)) {
    std::error_code gone;  // the listing's own descriptor closes meanwhile
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), gone);
    if (!gone && (file.empty() || target == file)) ++count;
  }
  return count;
}

class ConnectionPoolTest : public NodeFolderTest {
 protected:
  void SetUp() override {
    NodeFolderTest::SetUp();
    create_database();
  }
  static std::int64_t folders() {
    return std::get<std::int64_t>(query_one("SELECT COUNT(*) FROM folder"));
  }
  // The links under /proc/self/fd lead to resolved paths, so the path must be canonical to compare
  // equal, for example when the temporary folder is reached through a symbolic link.
  std::filesystem::path database() const {
    return std::filesystem::canonical(node_folder::database_file_path());
  }
};

TEST_F(ConnectionPoolTest, ADatabaseFileReplacedBetweenTwoCallsIsReadAtTheSecond) {
  update("INSERT INTO folder (pubkey) VALUES ('old')");
  ASSERT_EQ(folders(), 1);  // a connection to the old file waits now
  std::filesystem::copy_file("trelmovane.db", "replacement.db");
  // The copy already holds the row 'old', so the new file has two rows. A count of 1 at the end
  // would mean that the waiting connection still read the old file.
  testing::run_sql("replacement.db", "INSERT INTO folder (pubkey) VALUES ('new')");
  // Renaming puts a different file under the same name, while an open connection would go on
  // reading the one it opened.
  std::filesystem::rename("replacement.db", "trelmovane.db");
  EXPECT_EQ(folders(), 2);
}

TEST_F(ConnectionPoolTest, ADatabaseFileRemovedBetweenTwoCallsIsMissingAtTheSecond) {
  ASSERT_EQ(folders(), 0);
  std::filesystem::remove("trelmovane.db");
  // Makes the missing database throw instead of ending the test process. The setting is put back
  // below so that later tests find the usual behaviour.
  host::set_fatal_conditions(host::FatalConditions::raise);
  EXPECT_THROW(folders(), DatabaseMissingError);
  host::set_fatal_conditions(host::FatalConditions::end_process);
  // The failed call must not leave an empty database behind, which SQLite would create when it is
  // allowed to.
  EXPECT_FALSE(std::filesystem::exists("trelmovane.db"));
}

// Nothing is held between calls: another program writes at once, without
// waiting, and the next call sees what it wrote.
TEST_F(ConnectionPoolTest, AReleasedConnectionHoldsNothingAndSeesOtherWriters) {
  {
    // The inner scope releases the connection without a commit, so its insertion is rolled back
    // and its write lock is given up.
    auto connection = database_connection::get_connection();
    connection->execute("INSERT INTO folder (pubkey) VALUES ('rolled back')");
  }
  // A busy timeout of 0 makes SQLite fail at once when the file is locked, so a lock left behind
  // by the released connection would make this statement fail.
  const std::string other = "PRAGMA busy_timeout = 0; INSERT INTO folder (pubkey) VALUES ('other')";
  testing::run_sql("trelmovane.db", other);
  EXPECT_EQ(folders(), 1);
  testing::run_sql("trelmovane.db", other);
  EXPECT_EQ(folders(), 2);
}

#ifndef _WIN32
// The child leaves the connection its parent held open and untouched, and
// opens one of its own; the parent goes on with its own.
TEST_F(ConnectionPoolTest, AForkedChildUsesConnectionsOfItsOwn) {
  update("INSERT INTO folder (pubkey) VALUES ('parent')");
  const std::filesystem::path file = database();
  // The update above has finished, so this one descriptor belongs to the connection that waits for
  // reuse.
  ASSERT_EQ(descriptors_on(file), 1u);
  const testing::ChildResult result = testing::run_child([&] {
    update("INSERT INTO folder (pubkey) VALUES ('child')");
    return std::to_string(folders()) + " rows, " + std::to_string(descriptors_on(file)) +
           " descriptors";
  });
  ASSERT_EQ(result.end, testing::ChildEnd::kReturned) << result.report;
  // The child sees the parent's row and its own. Its two descriptors are the one inherited from
  // the parent and the one it opened.
  EXPECT_EQ(result.report, "2 rows, 2 descriptors");
  update("INSERT INTO folder (pubkey) VALUES ('parent again')");
  // Both rows of the parent and the row of the child are there, so the parent's connection
  // survived the use and the exit of the child.
  EXPECT_EQ(folders(), 3);
  EXPECT_EQ(descriptors_on(file), 1u);
}
#endif

TEST_F(ConnectionPoolTest, DescriptorsStayBoundedWhateverTheNumberOfThreads) {
  if (!std::filesystem::exists(kDescriptors)) GTEST_SKIP() << "no /proc/self/fd here";
  ASSERT_EQ(folders(), 0);
  // Taken after a first call, so that whatever this call keeps open is part of the starting count.
  const std::size_t before = descriptors_on();
  constexpr int kThreads = 24;
  constexpr int kCalls = 20;
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    // The thread number is captured by value because the loop goes on changing its variable while
    // the thread runs.
    threads.emplace_back([&, thread] {
      try {
        for (int call = 0; call < kCalls; ++call) {
          if (call == 0) update("INSERT INTO folder (pubkey) VALUES (?)", {std::to_string(thread)});
          static_cast<void>(folders());
        }
      } catch (const std::exception&) {
        // An exception that leaves a thread function ends the process, so failures are counted
        // here and checked after the join.
        ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(folders(), kThreads);
  // After the join no connection is in use, so what remains is the idle ones. Their number is
  // bounded by the pool's limit and not by the 24 threads.
  EXPECT_LE(descriptors_on(), before + detail::ConnectionPool::kMostIdle);
}

TEST_F(ConnectionPoolTest, ClosingAPoolClosesItsIdleConnectionsAndTheOnesInUseOnRelease) {
  if (!std::filesystem::exists(kDescriptors)) GTEST_SKIP() << "no /proc/self/fd here";
  // Where idle connections are not kept, the count of before + 1 below cannot be reached.
  if (platform::idle_open_file_lifetime() == std::chrono::steady_clock::duration::zero()) {
    GTEST_SKIP() << "this system keeps no connection open between calls";
  }
  const std::filesystem::path file = database();
  const std::string path = node_folder::database_file_path();
  const std::size_t before = descriptors_on(file);
  auto pool = std::make_unique<detail::ConnectionPool>();
  // The connection is a temporary, so it returns to the pool at the end of this statement and
  // stays open there as the one extra descriptor.
  pool->connect(path, true)->execute("SELECT 1");
  EXPECT_EQ(descriptors_on(file), before + 1);
  pool->close();
  EXPECT_EQ(descriptors_on(file), before);
  std::optional<database_connection::Connection> in_use = pool->connect(path, true);
  // The pool goes away while a connection is still out. The connection must keep working, and its
  // release must close it without reaching back into the destroyed pool.
  pool.reset();
  in_use->execute("INSERT INTO folder (pubkey) VALUES ('x')");
  in_use.reset();
  EXPECT_EQ(descriptors_on(file), before);
  EXPECT_EQ(folders(), 0);  // rolled back as it closed
}

TEST_F(ConnectionPoolTest, EachPathHasItsOwnConnections) {
  update("INSERT INTO folder (pubkey) VALUES ('first')");
  const std::filesystem::path first = folder();
  const std::filesystem::path second = first / "second";
  std::filesystem::create_directory(second);
  std::filesystem::copy_file("trelmovane.db", second / "trelmovane.db");
  // Changes the path that later calls open. The second file began as a copy with the row 'first',
  // so it ends with two rows while the first file keeps one. A connection shared between the paths
  // would mix up these counts.
  node_folder::set_program_directory(second);
  update("INSERT INTO folder (pubkey) VALUES ('second')");
  EXPECT_EQ(folders(), 2);
  node_folder::set_program_directory(first);
  EXPECT_EQ(folders(), 1);
}

}  // namespace
}  // namespace trelmovane
