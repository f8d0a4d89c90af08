// The status command, run as a black box: copied into a fresh node folder and
// run there (or from elsewhere, by its path).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "status/status_fixture.hpp"
#include "support/system.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "support/descriptor.hpp"

extern char** environ;
#endif

namespace trelmovane {
namespace {

const std::string kNoDatabase = "The database does not exist. Try using generate_database\n";

const std::string kOwnedHeader =
    "<fingers> <Name>    <version>   <Original file/folder name>   <size> \n";

std::string node_counts(int good, int bad, int never) {
  return "Good nodes: " + std::to_string(good) + "  (If any, they will be listed below)\n" +
         "New or bad nodes: " + std::to_string(bad) +
         "  (We have tried but never achieved a connection to these nodes)\n" +
         "Never connected to nodes: " + std::to_string(never) +
         "  (Debug nodes, not yet checked out nodes...)\n\nGood nodes:\n";
}

// The library's line does not say where it looked; status names the path on
// standard error.
TEST_F(StatusTest, WithoutDatabaseSaysSoEndsWithMinusTwoAndCreatesNothing) {
  const std::string prefix = "status: no node database at ";
  for (const char* arguments : {"", "fingers report"}) {
    SCOPED_TRACE(std::string("status ") + arguments);
    const CommandResult result = status(arguments);
    EXPECT_EQ(result.status, 254);  // -2 as the shell sees it
    EXPECT_EQ(result.out, kNoDatabase);
    ASSERT_TRUE(result.err.starts_with(prefix) && result.err.ends_with("\n")) << result.err;
    const fs::path named = platform::path_from_utf8(
        result.err.substr(prefix.size(), result.err.size() - prefix.size() - 1));
    EXPECT_EQ(named.filename(), "trelmovane.db");
    EXPECT_TRUE(fs::equivalent(named.parent_path(), folder_.path())) << named;
    EXPECT_EQ(folder_entries(), std::set<std::string>{kStatus});
  }
}

TEST_F(StatusTest, HelpListsEveryFormAndBadArgumentsEndWithTwoAndOneLine) {
  const CommandResult help = status("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* form :
       {"status fingers NAME", "status health", "status swap THEIR [OURS]", "status --json",
        "status --metrics", "status --help", "status --version"}) {
    EXPECT_NE(help.out.find(form), std::string::npos) << form << " in\n" << help.out;
  }
  EXPECT_EQ(status("-h").out, help.out);
  // The version is the project's, as the release archives are named; it needs
  // no node database.
  const CommandResult version = status("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "status " TRELMOVANE_VERSION "\n");
  EXPECT_EQ(version.err, "");

  struct Case {
    const char* arguments;
    const char* reason;  // a part of the line
  };
  const Case cases[] = {
      {"--verbose", "--verbose"},
      {"report", "report"},
      {"fingers", "NAME"},
      {"fingers -x",
       "NAME is required; a NAME that begins with \"-\" follows \"--\": status "
       "fingers -- -x"},
      {"fingers a b", "b"},
      {"health now", "now"},
      {"swap", "THEIR_SIZE"},
      {"swap 10XB", "not a size in bytes or with a unit: 10XB"},
      {"swap 10 -1", "OUR_SIZE"},
      {"swap 9000000T", "not a size"},
      {"swap 1 2 3", "3"},
      {"--metrics health", "--metrics stands alone"},
      {"--json --metrics", "--metrics"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("status ") + c.arguments);
    const CommandResult result = status(c.arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("status: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
  }
  // Bad arguments are refused before the database is looked for.
  EXPECT_EQ(folder_entries(), std::set<std::string>{kStatus});
}

TEST_F(StatusTest, EmptyNodeShowsEmptyListings) {
  make_node();
  const CommandResult overview = status();
  EXPECT_EQ(overview.status, 0) << overview.err;
  EXPECT_EQ(overview.out, "Owned data: 0\n" + kOwnedHeader + "\n" +
                              "Number of shared data: 0   Total size: 0 Bytes\n\n" +
                              node_counts(0, 0, 0));
  const CommandResult fingers = status("fingers report");
  EXPECT_EQ(fingers.status, 1);
  EXPECT_EQ(fingers.out, "Unknown data: report\n");
}

TEST_F(StatusTest, ANameThatBeginsWithADashIsGivenAfterTwoDashes) {
  make_node();
  sql("INSERT INTO data_owned (name, originalfilename, data_version, wanted_fingers, key) VALUES "
      "('-x', 'x', 1, 1, 'k')");
  const CommandResult fingers = status("fingers -- -x");
  EXPECT_EQ(fingers.status, 0) << fingers.err;
  EXPECT_EQ(fingers.out,
            "name id  nodeid  version   tries/fails [%]   <last successful finger connection>\n");
}

TEST_F(StatusTest, NodeWithDataShowsEveryListingAndChangesNothing) {
  make_node();
  sql("INSERT INTO data_owned (name, originalfilename, data_version, wanted_fingers, key) VALUES "
      "('report', 'report.pdf', 2, 10, 'k'), ('lonely', 'notes', 1, 4, 'k');"
      "INSERT INTO data_shared (name, pubkey) VALUES ('a', 'k1'), ('b', 'k2');"
      "INSERT INTO node (ip, port, pubkey, connection_tries, connection_fails) VALUES "
      "('198.51.100.7', '46001', 'n1', 3, 2), ('198.51.100.8', '46002', 'n2', 2, 2),"
      "('198.51.100.9', '46003', 'n3', 0, 0);"
      "INSERT INTO finger (nodeid, dataid, data_version, connection_tries, connection_fails, "
      "last_connection_unixtime) VALUES (1, 1, 2, 3, 1, '2024-05-01 12:00:00'),"
      "(2, 1, 1, 0, 0, 0), (3, 1, 2, 2, 2, 0);");
  write_bytes("data/local/report.aes", 1536);
  write_bytes("data/1/a", 1024 * 1024);
  write_bytes("data/2/b", 512 * 1024);
  const std::string database = testing::read_file(file("trelmovane.db"));
  const std::set<std::string> entries = folder_entries();

  const std::string expected =
      "Owned data: 2\n" + kOwnedHeader +
      "2/10 \t  [report]  \t2 \t report.pdf  \t 1.5 KiloBytes\n"
      "#Warning: database contains missing file: data/local/lonely.aes\n"
      "0/4 \t  [lonely]  \t1 \t notes  \t 0 Bytes\n"
      "\n"
      "Number of shared data: 2   Total size: 1.5 MegaBytes\n"
      "\n" +
      node_counts(1, 1, 1) + "Node: address=198.51.100.7:46001 tries/fails: 3/2 [33.33% success]\n";
  const CommandResult overview = status();
  EXPECT_EQ(overview.status, 0) << overview.err;
  EXPECT_EQ(overview.out, expected);

  const CommandResult fingers = status("fingers report");
  EXPECT_EQ(fingers.status, 0);
  EXPECT_EQ(fingers.out,
            "name id  nodeid  version   tries/fails [%]   <last successful finger connection>\n"
            "report : 1 1 2 3/1 66% 2024-05-01 12:00:00\n"
            "report : 2 2 1 0/0 --- 0\n"
            "report : 3 3 2 2/2 0% 0\n");

  // Started from another folder, it still reports the node folder's data.
  const testing::TemporaryFolder elsewhere;
  EXPECT_EQ(run_program(kStatus, "", elsewhere.path()).out, expected);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  EXPECT_EQ(testing::read_file(file("trelmovane.db")), database);
  EXPECT_EQ(folder_entries(), entries);
}

#ifndef _WIN32
// The status command started in the node folder with its standard output
// into a pipe that the test reads only when it chooses, as `status | less`
// leaves it while the reader looks at the first page. Killed and waited for
// if the test ends first.
class PipedStatus {
 public:
  explicit PipedStatus(const fs::path& folder, const fs::path& program) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
    out_.reset(ends[0]);
    const testing::Descriptor write_end(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::string path = program.string();
    char* arguments[] = {path.data(), nullptr};
    const int spawned = ::posix_spawn(&id_, path.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::system_error(spawned, std::generic_category(), path);
  }
  PipedStatus(const PipedStatus&) = delete;
  PipedStatus& operator=(const PipedStatus&) = delete;
  ~PipedStatus() {
    if (id_ <= 0) return;
    ::kill(id_, SIGKILL);
    ::waitpid(id_, nullptr, 0);
  }

  // Waits until the pipe is full: status cannot write on before the test
  // reads. False when status ended first.
  bool wait_for_a_full_pipe() {
    const int capacity = ::fcntl(out_.get(), F_GETPIPE_SZ);
    for (int queued = 0; queued < capacity;) {
      if (::waitpid(id_, nullptr, WNOHANG) != 0) {
        id_ = 0;
        return false;
      }
      ::usleep(10000);
      if (::ioctl(out_.get(), FIONREAD, &queued) != 0) return false;
    }
    return true;
  }

  // Reads the output to its end and waits for the exit status (-1 for a
  // signal).
  CommandResult finish() {
    CommandResult result{-1, "", ""};
    char buffer[65536];
    for (ssize_t read = 0; (read = ::read(out_.get(), buffer, sizeof buffer)) != 0;) {
      if (read > 0) result.out.append(buffer, static_cast<std::size_t>(read));
      if (read < 0 && errno != EINTR) break;
    }
    int status = 0;
    if (::waitpid(std::exchange(id_, 0), &status, 0) > 0 && WIFEXITED(status)) {
      result.status = WEXITSTATUS(status);
    }
    return result;
  }

 private:
  testing::Descriptor out_;
  pid_t id_ = 0;
};
#endif

// `status | less` on a node of many items: while status waits for its reader,
// it holds no read of the database, and another process writes at once.
TEST_F(StatusTest, AStatusPausedOnAFullPipeLetsAnotherProcessWrite) {
  TRELMOVANE_SKIP_ON_WINDOWS("fills a pipe that a POSIX process writes to");
#ifndef _WIN32
  make_node();
  constexpr int kItems = 1500;
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kItems) +
      ") INSERT INTO data_owned (name, originalfilename, key) SELECT 'item' || i, 'o', 'k' FROM n");
  PipedStatus status(folder_.path(), file(kStatus));
  ASSERT_TRUE(status.wait_for_a_full_pipe()) << status.finish().out;
  // Fails with "database is locked" after the busy timeout if status holds a
  // read while it waits.
  EXPECT_NO_THROW(sql("UPDATE data_owned SET data_version = 2 WHERE name = 'item1500'"));
  const CommandResult result = status.finish();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.rfind("Owned data: " + std::to_string(kItems) + "\n", 0), 0u);
  EXPECT_NE(result.out.find("[item1499]  \t1 \t o"), std::string::npos);
  EXPECT_NE(result.out.find("[item1500]  \t2 \t o"), std::string::npos);
#endif
}

}  // namespace
}  // namespace trelmovane
