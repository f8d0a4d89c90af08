// The status command, run as a black box: copied into a fresh node folder and
// run there (or from elsewhere, by its path).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "platform/platform.hpp"
#include "support/keys.hpp"
#include "support/node_folder.hpp"

namespace trelmovane {
namespace {

namespace fs = std::filesystem;

struct CommandRun {
  int status;
  std::string out;
  std::string err;
};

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

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::copy_file(TRELMOVANE_STATUS_EXECUTABLE, file("status")); }
  // Runs `program` with `arguments` from the folder `from` (the node folder
  // unless given).
  CommandRun run_program(const std::string& program, const std::string& arguments,
                         const fs::path& from) {
    const fs::path err_file = errors_.path() / "stderr";
    const std::string command = "cd '" + from.string() + "' && '" + file(program).string() + "' " +
                                arguments + " 2>'" + err_file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    std::array<char, 4096> buffer;
    while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
      out.append(buffer.data(), got);
    }
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1000, out, platform::read_file(err_file)};
  }
  CommandRun status(const std::string& arguments = "") {
    return run_program("status", arguments, folder_.path());
  }
  // A node made by setup from small key files, so that no key is generated.
  void make_node() {
    fs::copy_file(TRELMOVANE_SETUP_EXECUTABLE, file("setup"));
    platform::write_file(file("secret_key"), testing::small_keys().private_hex);
    platform::write_file(file("public_key"), testing::small_keys().public_hex);
    ASSERT_EQ(run_program("setup", "--generate", folder_.path()).status, 0);
  }
  void sql(const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file("trelmovane.db").c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &message);
    const std::string error = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << error << "\n" << statement;
  }
  void write_bytes(const char* name, std::size_t count) {
    fs::create_directories(file(name).parent_path());
    platform::write_file(file(name), std::string(count, 'x'));
  }
  std::set<std::string> folder_entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
      names.insert(fs::relative(entry.path(), folder_.path()).string());
    }
    return names;
  }
  fs::path file(const std::string& name) const { return folder_.path() / name; }

  testing::TemporaryDirectory folder_;
  testing::TemporaryDirectory errors_;  // stderr goes here, outside the node folder
};

TEST_F(StatusTest, WithoutDatabaseSaysSoEndsWithMinusTwoAndCreatesNothing) {
  for (const char* arguments : {"", "fingers report"}) {
    SCOPED_TRACE(std::string("status ") + arguments);
    const CommandRun result = status(arguments);
    EXPECT_EQ(result.status, 254);  // -2 as the shell sees it
    EXPECT_EQ(result.out, kNoDatabase);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(folder_entries(), std::set<std::string>{"status"});
  }
}

TEST_F(StatusTest, HelpOnRequestOnStandardOutputAndOnBadArgumentsOnStandardError) {
  const CommandRun help = status("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: status [fingers NAME | --help]\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("status fingers NAME"), std::string::npos);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(status("-h").out, help.out);

  struct Case {
    const char* arguments;
    const char* problem;
  };
  const Case cases[] = {
      {"--verbose", "status: unknown argument: --verbose\n"},
      {"report", "status: unknown argument: report\n"},
      {"fingers", "status: fingers takes exactly one data name\n"},
      {"fingers a b", "status: fingers takes exactly one data name\n"},
      {"--help extra", "status: unknown argument: --help\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("status ") + c.arguments);
    const CommandRun result = status(c.arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.problem + help.out);
  }
  // Bad arguments are refused before the database is looked for.
  EXPECT_EQ(folder_entries(), std::set<std::string>{"status"});
}

TEST_F(StatusTest, EmptyNodeShowsEmptyListings) {
  make_node();
  const CommandRun overview = status();
  EXPECT_EQ(overview.status, 0) << overview.err;
  EXPECT_EQ(overview.out, "Owned data: 0\n" + kOwnedHeader + "\n" +
                              "Number of shared data: 0   Total size: 0 Bytes\n\n" +
                              node_counts(0, 0, 0));
  const CommandRun fingers = status("fingers report");
  EXPECT_EQ(fingers.status, 0);
  EXPECT_EQ(fingers.out, "Unknown data: report\n");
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
  const std::string database = platform::read_file(file("trelmovane.db"));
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
  const CommandRun overview = status();
  EXPECT_EQ(overview.status, 0) << overview.err;
  EXPECT_EQ(overview.out, expected);

  const CommandRun fingers = status("fingers report");
  EXPECT_EQ(fingers.status, 0);
  EXPECT_EQ(fingers.out,
            "name id  nodeid  version   tries/fails [%]   <last successful finger connection>\n"
            "report : 1 1 2 3/1 66% 2024-05-01 12:00:00\n"
            "report : 2 2 1 0/0 --- 0\n"
            "report : 3 3 2 2/2 0% 0\n");

  // Started from another folder, it still reports the node folder's data.
  const testing::TemporaryDirectory elsewhere;
  EXPECT_EQ(run_program("status", "", elsewhere.path()).out, expected);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  EXPECT_EQ(platform::read_file(file("trelmovane.db")), database);
  EXPECT_EQ(folder_entries(), entries);
}

}  // namespace
}  // namespace trelmovane
