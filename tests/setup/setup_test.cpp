// The setup command, run as a black box in a fresh folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/access.hpp"
#include "support/command.hpp"
#include "support/keys.hpp"
#include "support/node_setup.hpp"
#include "support/sql.hpp"
#include "support/system.hpp"
#include "support/temporary_folder.hpp"

namespace trelmovane {
namespace {

namespace fs = std::filesystem;

// Checks what setup prints, what it stores and when it stops. The fixture puts the executable in a
// temporary folder; run() starts it there and hands back the exit status and standard output,
// which the tests split into lines and compare with fixed texts such as kCreation and kNotice.
// What was stored is then read back from the key files and, by SQL, from trelmovane.db. Several
// tests lay small key files down first, because setup takes up an existing pair and generates one
// otherwise.
struct SetupRun {
  int status;
  std::string out;
  // Splits at newlines and keeps blank lines: "a\n\nb\n" gives {"a", "", "b"}. The final newline
  // adds no empty entry, so the line counts and indexes in the tests hold.
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
  }
};

const char* kNoResponder =
    "Could not connect to IP responder, please configure your public IP:PORT manually";

// The node's main program, as the notice names it.
const std::string kMainProgram = testing::kWindows ? "./trv.exe" : "./trv";

// Eleven lines, the blank one included; the tests count on that number. kMainProgram has to stay
// defined above, as variables in one file are initialized in the order of their definitions.
const std::vector<std::string> kNotice = {
    "IMPORTANT NOTICE!",
    "Your public ip address was set to: 127.0.0.1",
    "Your public port was set to: 46000",
    "You need to verify if this is the ip:port you want to use,",
    "and route the incoming traffic to this local PC!",
    "To change ip or port, use these commands:",
    kMainProgram + " -p ip 123.1.2.3",
    kMainProgram + " -p port 20000",
    "",
    "You can check the routing by starting the listener and run:",
    kMainProgram + " -test",
};

const std::vector<std::string> kCreation = {
    "Creating database:", "Creating tables:", "Database created.",
    "Default configuration values inserted, edit with -s."};

// Joins the parts in the order given, so that an expected output can be written as literal lines
// mixed with kCreation and kNotice. The parts are copied, and the shared constants stay as they
// are.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The setup executable copied into a fresh folder, which is its program and
// working directory. The responder's host does not resolve in the test
// environment, so the public address stays 127.0.0.1.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::place_setup_command(folder_.path()); }
  // Standard error is dropped here; a test that needs it calls run_command itself.
  SetupRun run(std::vector<std::string> arguments = {}) {
    const testing::CommandResult result =
        testing::run_command(testing::setup_command(folder_.path(), std::move(arguments)));
    return {result.status, result.out};
  }
  // The answer is the printed text of the query, one line for each row, so expected values end in
  // a newline.
  std::string sqlite(const std::string& statements) {
    return testing::run_sql(file("trelmovane.db"), statements);
  }
  // A node made by a run that took its pair from key files (no key generation).
  void reuse_small_keys() { ASSERT_EQ(testing::make_node(folder_.path()).status, 0); }
  fs::path file(const char* name) const { return folder_.path() / name; }
  void write(const char* name, const std::string& content) {
    testing::write_file(file(name), content);
  }
  std::string read(const char* name) const { return testing::read_file(file(name)); }

  // The test framework builds a new fixture object for each test, so no key file or database
  // carries over from one test to the next.
  testing::TemporaryFolder folder_;
};

TEST_F(SetupTest, FreshFolderGetsDatabaseIdentityAndNotice) {
  const SetupRun first = run();
  ASSERT_EQ(first.status, 0) << first.out;
  const auto lines = first.lines();
  // Two banner lines, one for the database step, four from kCreation, three for the keys (step,
  // wait, Pubkey), one for the responder and eleven of notice: 22. This has to be an ASSERT, since
  // the fixed indexes and iterator ranges below would run past a shorter output.
  ASSERT_EQ(lines.size(), 2 + 1 + 4 + 3 + 1 + 11u) << first.out;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 9),
            concat({{"[setup]", "Welcome to the Trelmovane setup!", "setup: generate database"},
                    kCreation,
                    {"setup: generate RSA keys", "Generating RSA Key pair, please wait..."}}));
  // The pair is generated anew in this run, so the expected values come from the files. They hold
  // the bare hex with no newline, or the Pubkey line would not match.
  const std::string public_hex = read("public_key");
  const std::string private_hex = read("secret_key");
  EXPECT_EQ(lines[9], "Pubkey= " + public_hex);
  EXPECT_EQ(lines[10], kNoResponder);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 11, lines.end()), kNotice);

  EXPECT_TRUE(fs::is_directory(file("trans")));
  EXPECT_EQ(sqlite("SELECT privkey || '|' || pubkey FROM rsa"),
            private_hex + "|" + public_hex + "\n");
  EXPECT_EQ(sqlite("SELECT value FROM configuration_string WHERE name = 'ip'"), "127.0.0.1\n");
  // The database holds the private key as well.
  for (const char* name : {"secret_key", "trelmovane.db"}) {
    // The helper answers with an empty string when the access is as wanted, hence the comparison
    // with "".
    EXPECT_EQ(testing::owner_only_access(file(name)), "") << name;
  }
  EXPECT_EQ(testing::default_access(file("public_key")), "");

  // A second run only loads the pair and refreshes the address.
  const SetupRun second = run();
  ASSERT_EQ(second.status, 0);
  EXPECT_EQ(
      second.lines(),
      concat({{"[setup]", "Welcome to the Trelmovane setup!", "setup: load RSA keys", kNoResponder},
              kNotice}));
  EXPECT_EQ(read("secret_key"), private_hex);
  // Still one row: loading the pair does not store it a second time.
  EXPECT_EQ(sqlite("SELECT COUNT(*) FROM rsa"), "1\n");
}

TEST_F(SetupTest, GenerateArgumentCreatesTheDatabaseBeforeTheBanner) {
  // With both key files in place setup reuses the pair, which makes the printed Pubkey line known
  // in advance.
  const auto& keys = testing::small_keys();
  write("secret_key", keys.private_hex);
  write("public_key", keys.public_hex);
  const SetupRun result = run({"--generate"});
  ASSERT_EQ(result.status, 0);
  // The creation lines come first here, and the line "setup: generate database" is absent, because
  // the database exists by the time the banner is printed.
  EXPECT_EQ(result.lines(),
            concat({kCreation,
                    {"[setup]", "Welcome to the Trelmovane setup!",
                     "setup: reuse existing RSA keys", "Pubkey= " + keys.public_hex, kNoResponder},
                    kNotice}));
  // The comparison is made inside SQL and prints 1 for a match; a second row would add a second
  // line and fail the test.
  EXPECT_EQ(sqlite("SELECT privkey = '" + keys.private_hex + "' FROM rsa"), "1\n");
  // With the database present, --generate prints and changes nothing more.
  const SetupRun again = run({"--generate"});
  // Index 2 directly follows the two banner lines, so this also shows that no creation lines were
  // printed before them.
  EXPECT_EQ(again.lines().at(2), "setup: load RSA keys");
}

// The copy takes its two folders as the node's main program does: run from
// another folder, it puts the database beside itself and the key files and
// trans/ into the current folder, and says so last, naming both.
TEST_F(SetupTest, RunFromAnotherFolderItNamesBothFoldersLast) {
  const fs::path elsewhere = folder_.path() / "elsewhere";
  fs::create_directory(elsewhere);
  const auto& keys = testing::small_keys();
  testing::write_file(elsewhere / "secret_key", keys.private_hex);
  testing::write_file(elsewhere / "public_key", keys.public_hex);
  testing::Command command = testing::setup_command(folder_.path(), {"--generate"});
  // The child starts in another folder, where a relative program path would point to the wrong
  // place.
  command.program = fs::absolute(folder_.path() / testing::setup_file_name());
  command.working_folder = elsewhere;
  const testing::CommandResult result = testing::run_command(command);
  ASSERT_EQ(result.status, 0) << result.err;
  const SetupRun run{result.status, result.out};
  const std::vector<std::string> lines = run.lines();
  // Guards the range below, which reaches back twelve lines from the end: eleven of notice and the
  // closing line.
  ASSERT_GE(lines.size(), kNotice.size() + 1) << result.out;
  EXPECT_EQ(std::vector<std::string>(lines.end() - 1 - static_cast<std::ptrdiff_t>(kNotice.size()),
                                     lines.end() - 1),
            kNotice);
  // The paths are compared in canonical form, so a temporary folder reached through a symbolic
  // link is expected under its resolved name.
  EXPECT_EQ(lines.back(), "setup: the node database is in " +
                              platform::utf8_of(fs::canonical(folder_.path())) +
                              "; secret_key, public_key and trans/ are in the current folder " +
                              platform::utf8_of(fs::canonical(elsewhere)));
  EXPECT_TRUE(fs::exists(file("trelmovane.db")));
  EXPECT_TRUE(fs::is_directory(elsewhere / "trans"));
  EXPECT_FALSE(fs::exists(elsewhere / "trelmovane.db"));
}

// One file is no pair: setup generates both keys and replaces the lone file instead of keeping it
// or stopping.
TEST_F(SetupTest, OnlyASecretKeyFileMeansANewPairOverwritingIt) {
  write("secret_key", "old");
  const SetupRun result = run();
  ASSERT_EQ(result.status, 0);
  // Index 7 follows two banner lines, the database step and the four creation lines.
  EXPECT_EQ(result.lines().at(7), "setup: generate RSA keys");
  EXPECT_NE(read("secret_key"), "old");
  EXPECT_EQ(sqlite("SELECT pubkey FROM rsa"), read("public_key") + "\n");
}

TEST_F(SetupTest, AnExistingDatabaseIsMadeReadableByItsOwnerOnly) {
  reuse_small_keys();
  // The two starting modes are 0644 and 0670. A failure prints the mode in decimal, 420 or 440.
  const fs::perms cases[] = {fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::others_read,
                             fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_all};
  for (const fs::perms before : cases) {
    // A copy gets the access of a new file: on Windows, the folder's.
    fs::copy_file(file("trelmovane.db"), file("copy.db"));
    // The rename replaces the database that is there, so the next run meets a file with the same
    // content but newly created access.
    fs::rename(file("copy.db"), file("trelmovane.db"));
    fs::permissions(file("trelmovane.db"), before);
    ASSERT_EQ(run().status, 0);
    EXPECT_EQ(testing::owner_only_access(file("trelmovane.db")), "")
        << "from " << static_cast<int>(before);
  }
}

TEST_F(SetupTest, ADatabaseMadeWithoutIndexesGetsThemAndKeepsItsRows) {
  reuse_small_keys();
  // SQLite's automatic indexes, made for UNIQUE and PRIMARY KEY, have no SQL text and cannot be
  // dropped. The filter leaves them out, so DROP INDEX works on each name listed.
  const std::string indexes =
      "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name";
  const std::string made_with_indexes = sqlite(indexes);
  // Without a single index the loop below would drop nothing, and the test would pass without
  // testing anything.
  ASSERT_NE(made_with_indexes, "");
  // As a node made before the indexes existed has it: the tables alone.
  std::istringstream names(made_with_indexes);
  for (std::string name; std::getline(names, name);) sqlite("DROP INDEX " + name);
  // The rows go in while the indexes are gone, so setup has to build them over existing data.
  sqlite(
      "INSERT INTO node (ip, port, pubkey) VALUES ('10.0.0.1', '1', 'A');"
      "INSERT INTO data_owned (name, key) VALUES ('item', 'k');"
      "INSERT INTO finger (nodeid, dataid) VALUES (1, 1);"
      "INSERT INTO folder (pubkey) VALUES ('A')");
  const std::string rows =
      "SELECT * FROM node; SELECT * FROM data_owned; SELECT * FROM finger; SELECT * FROM folder; "
      "SELECT * FROM rsa; SELECT * FROM configuration_int";
  const std::string before = sqlite(rows);

  const SetupRun old_node = run();
  ASSERT_EQ(old_node.status, 0) << old_node.out;
  EXPECT_EQ(
      old_node.lines(),
      concat({{"[setup]", "Welcome to the Trelmovane setup!", "setup: load RSA keys", kNoResponder},
              kNotice}));
  EXPECT_EQ(sqlite(indexes), made_with_indexes);
  EXPECT_EQ(sqlite(rows), before);

  // A run on a node that has them changes nothing and prints the same.
  const SetupRun again = run();
  // The output is the same with and without missing indexes, so adding them is silent.
  EXPECT_EQ(again.out, old_node.out);
  EXPECT_EQ(sqlite(indexes), made_with_indexes);
}

TEST_F(SetupTest, AFailedWriteToStandardOutputEndsTheRun) {
  TRELMOVANE_SKIP_ON_WINDOWS("writes to /dev/full, a Linux device, through sh");
  // The shell opens /dev/full as setup's standard output, and writes to that device fail with "No
  // space left on device".
  const testing::CommandResult result =
      testing::run_command({.program = "sh",
                            .arguments = {"-c", "./setup > /dev/full"},
                            .working_folder = folder_.path()});
  EXPECT_NE(result.status, 0);
  EXPECT_EQ(result.err, "setup: error: cannot write to standard output: No space left on device\n");
  // Without --generate the banner comes before the database is created, so a lost banner has to
  // stop the run with no database made.
  EXPECT_FALSE(fs::exists(file("trelmovane.db"))) << "the run went on after the banner was lost";
}

TEST_F(SetupTest, TheNewestOfTwoStoredPairsIsTheIdentity) {
  reuse_small_keys();
  const auto& keys = testing::other_small_keys();
  sqlite("INSERT INTO rsa (privkey, pubkey) VALUES ('" + keys.private_hex + "', '" +
         keys.public_hex + "')");
  const auto lines = run().lines();
  // The warning stands between the banner and the load line, at index 2, which moves the lines
  // after it down by one.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 4),
            (std::vector<std::string>{
                "Warning! You have multiple RSA keypairs in your datbase! Returning newest one...",
                "setup: load RSA keys"}));
}

TEST_F(SetupTest, MissingPortSettingShowsNoneInTheNotice) {
  reuse_small_keys();
  sqlite(
      "DELETE FROM configuration_int WHERE name = 'port'; DELETE FROM configuration_string WHERE name = 'ip'");
  const SetupRun result = run();
  ASSERT_EQ(result.status, 0);
  const auto lines = result.lines();
  EXPECT_EQ(lines.at(5), "Your public ip address was set to: 127.0.0.1");
  EXPECT_EQ(
      lines.at(6),
      "#WARNING, could not find information in config file, uses default value[ none ], entry missing= port");
  EXPECT_EQ(lines.at(7), "Your public port was set to: none");
  EXPECT_EQ(sqlite("SELECT COUNT(*) FROM configuration_string WHERE name = 'ip'"), "0\n");
}

TEST_F(SetupTest, ATranslationPathThatIsNoFolderStopsTheRunBeforeTheDatabase) {
  // An ordinary file in the place of the trans folder makes it impossible to create that folder.
  write("trans", "");
  const SetupRun result = run();
  EXPECT_NE(result.status, 0);
  EXPECT_FALSE(fs::exists(file("trelmovane.db")));
}

TEST_F(SetupTest, AnUnreadableKeyFileStopsTheRunAndStoresNothing) {
  reuse_small_keys();
  // With no stored pair setup has to turn to the key files. A folder named secret_key exists but
  // cannot be read as a file, which must count as an error and not as a missing key that allows a
  // new pair.
  sqlite("DELETE FROM rsa");
  fs::remove(file("secret_key"));
  fs::create_directory(file("secret_key"));
  const SetupRun result = run();
  EXPECT_NE(result.status, 0);
  EXPECT_EQ(sqlite("SELECT COUNT(*) FROM rsa"), "0\n");
}

}  // namespace
}  // namespace trelmovane
