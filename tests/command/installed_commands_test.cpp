// The installed commands trelmovane-setup and trelmovane-status, run as a black
// box from a working folder of their own, with the node folder given as
// --node DIR; and the refusal of node folders in the system's folders, which
// the copies in a node folder share.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/command.hpp"
#include "support/keys.hpp"
#include "support/node_setup.hpp"
#include "support/sql.hpp"
#include "support/system.hpp"
#include "support/temporary_folder.hpp"
#include "trelmovane/host.hpp"
#include "trelmovane/node.hpp"
#include "trelmovane/store/database_query.hpp"
#include "trelmovane/store/generate_database.hpp"

namespace trelmovane {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;

// The build passes both paths in as macros. They are objects of the namespace so that the case
// tables below can hold references to them.
const fs::path kInstalledSetup = TRELMOVANE_INSTALLED_SETUP;
const fs::path kInstalledStatus = TRELMOVANE_INSTALLED_STATUS;

// A folder that the system's packages own, on this system.
fs::path system_folder() {
  // The commands name this folder in their refusal, so the expected text is built from the same
  // value.
  return testing::kWindows ? platform::path_from_utf8(std::getenv("SystemRoot")) : "/usr";
}

// fs::is_empty throws for a missing folder, so true also means that the folder still stands.
bool empty_folder(const fs::path& folder) { return fs::is_empty(folder); }

// Serves the trace messages only. Nothing is quoted: {"--node", ""} reads as "--node" with a space
// behind it.
std::string joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += (text.empty() ? "" : " ") + argument;
  return text;
}

// Gives each test a temporary folder with an empty "here" to start the commands in and the path
// "node" beside it. Keeping the two apart is what lets a test see that a command wrote to its
// working folder instead of the folder it was given.
class InstalledCommandsTest : public ::testing::Test {
 protected:
  // Runs `program` with `arguments` from the test's working folder, which
  // holds no node.
  CommandResult run(const fs::path& program, std::vector<std::string> arguments) {
    return testing::run_command(
        {.program = program, .arguments = std::move(arguments), .working_folder = here()});
  }
  fs::path here() const { return folder_.path() / "here"; }
  fs::path node() const { return folder_.path() / "node"; }
  // Only the working folder is made. "node" stays missing, because some tests need to see setup
  // create it or status refuse it.
  void SetUp() override { fs::create_directory(here()); }

  testing::TemporaryFolder folder_;
};

// The arguments alone must decide the outcome: status 2, an empty standard output, and on standard
// error a reason that opens with the program's name, followed by the usage on a line of its own.
TEST_F(InstalledCommandsTest, ACommandLineTheyDoNotTakeEndsWithTwoAndTheUsageCreatingNothing) {
  struct Case {
    const fs::path& program;
    std::vector<std::string> arguments;
    const char* reason;  // a part of the first line
  };
  // Covers unknown options, a stray word, a value that is missing or empty in either spelling, an
  // option given twice where one is taken, options that exclude each other, an option only setup
  // has, and a subcommand without its name.
  const Case cases[] = {
      {kInstalledSetup, {"--verbose"}, "--verbose"},
      {kInstalledSetup, {"node"}, "node"},
      {kInstalledSetup, {"--node"}, "--node"},
      {kInstalledSetup, {"--node="}, "--node"},
      {kInstalledSetup, {"--node", ""}, "--node needs a folder"},
      {kInstalledSetup, {"--node", "a", "--node", "b"}, "--node"},
      {kInstalledSetup, {"--repack", "--generate"}, "--repack"},
      {kInstalledStatus, {"--verbose"}, "--verbose"},
      {kInstalledStatus, {"--node"}, "--node"},
      {kInstalledStatus, {"--node", ""}, "--node needs a folder"},
      {kInstalledStatus, {"--generate"}, "--generate"},
      {kInstalledStatus, {"--node", "a", "fingers"}, "NAME"},
  };
  for (const Case& c : cases) {
    // stem() drops a suffix such as .exe, which the commands leave out when they print their name.
    const std::string name = c.program.stem().string();
    SCOPED_TRACE(name + " " + joined(c.arguments));
    const CommandResult result = run(c.program, c.arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with(name + ": ")) << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("\nusage: " + name + " [--node DIR]"), std::string::npos)
        << result.err;
    EXPECT_TRUE(empty_folder(here()));
    EXPECT_FALSE(fs::exists(here() / "a"));
  }
}

// Help that was asked for is a success and goes to standard output, unlike the usage after a bad
// command line, which goes to standard error with status 2.
TEST_F(InstalledCommandsTest, HelpNamesTheNodeOptionAndVersionIsTheProjects) {
  for (const fs::path& program : {kInstalledSetup, kInstalledStatus}) {
    const std::string name = program.stem().string();
    SCOPED_TRACE(name);
    const CommandResult help = run(program, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--node DIR"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
    const CommandResult version = run(program, {"--version"});
    EXPECT_EQ(version.status, 0);
    // The version macro must be a string literal, since it is joined to its neighbours at compile
    // time.
    EXPECT_EQ(version.out, name + " " TRELMOVANE_VERSION "\n");
    EXPECT_TRUE(empty_folder(here()));
  }
}

// One node folder, made by trelmovane-setup where nothing stood and read by
// trelmovane-status, both started elsewhere: the working folder gets nothing.
TEST_F(InstalledCommandsTest, SetupMakesTheNodeOfItsFolderAndStatusReadsIt) {
  // Neither this folder nor its parent exists yet, so setup has to create both levels.
  const fs::path folder = node() / "first";
  const CommandResult made = run(kInstalledSetup, {"--node", platform::utf8_of(folder)});
  // An assertion, not an expectation: the rest of the test works on the node made here.
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_NE(made.out.find("setup: generate RSA keys"), std::string::npos) << made.out;
  for (const char* file : {"trelmovane.db", "secret_key", "public_key", "trans"}) {
    EXPECT_TRUE(fs::exists(folder / file)) << file;
  }
  EXPECT_TRUE(empty_folder(here()));

  // The second run uses the --node=DIR spelling. Even with --generate, a node that already stands
  // keeps its keys: they are loaded, not drawn again.
  const CommandResult again =
      run(kInstalledSetup, {"--node=" + platform::utf8_of(folder), "--generate"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("setup: load RSA keys"), std::string::npos) << again.out;

  const CommandResult status = run(kInstalledStatus, {"--node", platform::utf8_of(folder)});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_TRUE(status.out.starts_with("Owned data: 0\n")) << status.out;
  // Here the subcommand comes before --node, above there was none: the option is taken in both
  // places.
  const CommandResult health =
      run(kInstalledStatus, {"health", "--json", "--node", platform::utf8_of(folder)});
  EXPECT_EQ(health.status, 0) << health.err;
  EXPECT_TRUE(health.out.starts_with("{")) << health.out;
  EXPECT_TRUE(empty_folder(here()));

  // A node made with 4 KiB pages moves to 8 KiB, and only that happens.
  const fs::path database = folder / "trelmovane.db";
  // SQLite only notes the new page size for the connection, and VACUUM rebuilds the file with it,
  // so both statements go into one call.
  testing::run_sql(database, "PRAGMA page_size = 4096; VACUUM");
  // Read after the change to 4 KiB pages, so that the comparison below spans the repacking and
  // nothing else.
  const std::string rows = testing::run_sql(database, "SELECT * FROM configuration_string");
  const CommandResult repacked =
      run(kInstalledSetup, {"--node", platform::utf8_of(folder), "--repack"});
  EXPECT_EQ(repacked.status, 0) << repacked.err;
  EXPECT_NE(repacked.out.find("The database is repacked: "), std::string::npos) << repacked.out;
  // Without a word about RSA in the output, the run is taken to have left out the key step of an
  // ordinary setup.
  EXPECT_EQ(repacked.out.find("RSA"), std::string::npos) << repacked.out;
  EXPECT_EQ(testing::run_sql(database, "PRAGMA page_size"), "8192\n");
  EXPECT_EQ(testing::run_sql(database, "SELECT * FROM configuration_string"), rows);
  EXPECT_TRUE(empty_folder(here()));
}

TEST_F(InstalledCommandsTest, WithoutNodeTheyTakeTheCurrentFolder) {
  // Keys without a database are the third starting state: an empty folder led to "generate", a
  // finished node to "load", and this one must lead to "reuse existing".
  testing::write_file(here() / "secret_key", testing::small_keys().private_hex);
  testing::write_file(here() / "public_key", testing::small_keys().public_hex);
  const CommandResult made = run(kInstalledSetup, {});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_NE(made.out.find("setup: reuse existing RSA keys"), std::string::npos) << made.out;
  EXPECT_TRUE(fs::exists(here() / "trelmovane.db"));
  // An unknown name is still an answer from the database, so this line shows that status found the
  // one in the current folder; a missing database gives a different text.
  EXPECT_EQ(run(kInstalledStatus, {"fingers", "photos"}).out, "Unknown data: photos\n");
}

// Tells two failures apart: a folder without a database ends with the library's line on standard
// output and the path on standard error, a folder that does not exist with status 1 and a message
// of its own.
TEST_F(InstalledCommandsTest, AMissingDatabaseIsNamedBesideTheLibrarysLine) {
  fs::create_directory(node());
  const CommandResult result = run(kInstalledStatus, {"--node", platform::utf8_of(node())});
  EXPECT_EQ(result.status, 254);  // -2 as the shell sees it
  EXPECT_EQ(result.out, "The database does not exist. Try using generate_database\n");
  const std::string prefix = "trelmovane-status: no node database at ";
  // Must stop the test on failure, because the substr below counts on both ends: it cuts off the
  // prefix and the final line end, and a shorter text would make the length wrap around.
  ASSERT_TRUE(result.err.starts_with(prefix) && result.err.ends_with("\n")) << result.err;
  const fs::path named = platform::path_from_utf8(
      result.err.substr(prefix.size(), result.err.size() - prefix.size() - 1));
  EXPECT_EQ(named.filename(), "trelmovane.db");
  // Compares the folders themselves, not their spelling, since the command may print a resolved
  // path where the temporary folder is reached through a link.
  EXPECT_TRUE(fs::equivalent(named.parent_path(), node())) << named;
  // Looking for a database must not create one, which opening a missing file with SQLite's default
  // flags would do.
  EXPECT_TRUE(empty_folder(node()));

  const CommandResult missing = run(kInstalledStatus, {"--node", platform::utf8_of(node() / "x")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no node folder"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(node() / "x"));
}

// Two nodes in one run: each block, document or sample names its node, and
// each node's figures are its own.
TEST_F(InstalledCommandsTest, StatusReportsSeveralNodesEachLabelledWithItsFolder) {
  const fs::path a = node() / "a";
  const fs::path b = node() / "b";
  {
    // set_line_hook returns the former hook. The empty one swallows the lines the library reports
    // while this process builds the nodes, and the former is put back afterwards.
    const host::LineHook previous = host::set_line_hook([](std::string_view) {});
    for (const fs::path& folder : {a, b}) {
      fs::create_directories(folder);
      generate_database::create_software_database(folder);
    }
    // Only the first node gets a shared item, so the counts 1 and 0 below show whose figures were
    // printed.
    database_query::insert_data_shared(Node(a), "photos", "owner");
    host::set_line_hook(previous);
  }
  // The labels are the resolved folders. fs::canonical needs them to exist, so this comes after
  // their creation.
  const std::string label_a = platform::utf8_of(fs::canonical(a));
  const std::string label_b = platform::utf8_of(fs::canonical(b));
  const std::vector<std::string> both = {"--node", platform::utf8_of(a), "--node",
                                         platform::utf8_of(b)};
  // Works on its own copy of the arguments and appends the folders, which keeps a subcommand such
  // as "health" in front.
  const auto with_both = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), both.begin(), both.end());
    return arguments;
  };

  const CommandResult text = run(kInstalledStatus, both);
  ASSERT_EQ(text.status, 0) << text.err;
  const std::size_t block_a = text.out.find("Node folder: " + label_a + "\nOwned data: 0\n");
  // The two leading line ends require an empty line between the blocks.
  const std::size_t block_b = text.out.find("\n\nNode folder: " + label_b + "\nOwned data: 0\n");
  ASSERT_NE(block_a, std::string::npos) << text.out;
  ASSERT_NE(block_b, std::string::npos) << text.out;
  EXPECT_EQ(block_a, 0u) << text.out;
  // Cutting the text where the second block starts keeps one node's count from satisfying the
  // check for the other.
  EXPECT_NE(text.out.substr(0, block_b).find("Number of shared data: 1"), std::string::npos);
  EXPECT_NE(text.out.substr(block_b).find("Number of shared data: 0"), std::string::npos);

  const CommandResult json = run(kInstalledStatus, with_both({"--json"}));
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json documents = nlohmann::json::parse(json.out);
  // Checked before the indexing below, because operator[] on a constant JSON array does not check
  // its bounds.
  ASSERT_TRUE(documents.is_array() && documents.size() == 2) << json.out;
  EXPECT_EQ(documents[0]["node"], label_a);
  EXPECT_EQ(documents[0]["status"]["shared"]["count"], 1);
  EXPECT_EQ(documents[1]["node"], label_b);
  EXPECT_EQ(documents[1]["status"]["shared"]["count"], 0);

  const CommandResult health = run(kInstalledStatus, with_both({"health", "--json"}));
  ASSERT_EQ(health.status, 0) << health.err;
  EXPECT_EQ(nlohmann::json::parse(health.out).size(), 2u) << health.out;

  // A label value doubles its backslashes (a Windows folder has some).
  const auto metrics_label = [](std::string label) {
    for (std::size_t at = label.find('\\'); at != std::string::npos;
         at = label.find('\\', at + 2)) {
      // The new backslash pushes the old one to at + 1, so the search goes on at at + 2; from at +
      // 1 it would find the same one forever. "C:\a" has its hit at 2, becomes "C:\\a", and the
      // search resumes at 4.
      label.insert(at, 1, '\\');
    }
    return label;
  };
  const std::string metrics_a = metrics_label(label_a);
  const std::string metrics_b = metrics_label(label_b);
  const CommandResult metrics = run(kInstalledStatus, with_both({"--metrics"}));
  ASSERT_EQ(metrics.status, 0) << metrics.err;
  EXPECT_NE(metrics.out.find("trelmovane_shared_items{node=\"" + metrics_a + "\"} 1\n"),
            std::string::npos)
      << metrics.out;
  EXPECT_NE(metrics.out.find("trelmovane_shared_items{node=\"" + metrics_b + "\"} 0\n"),
            std::string::npos)
      << metrics.out;
  // A group without members is still written, with the value 0, instead of being left out.
  EXPECT_NE(metrics.out.find("trelmovane_nodes{node=\"" + metrics_b + "\",group=\"good\"} 0\n"),
            std::string::npos)
      << metrics.out;
  const std::string type_line = "# TYPE trelmovane_shared_items gauge\n";
  // The metrics format allows one TYPE line per metric name, so the nodes have to share it. Equal
  // first and last positions mean that it is not repeated.
  EXPECT_EQ(metrics.out.find(type_line), metrics.out.rfind(type_line)) << metrics.out;
  EXPECT_TRUE(empty_folder(here()));
  // Stands this late so that the checks above still run on Windows and only the promtool part is
  // left out.
  TRELMOVANE_SKIP_ON_WINDOWS("promtool is a Linux program");
  testing::write_file(here() / "metrics.prom", metrics.out);
  const CommandResult check = testing::run_command(
      {.program = "sh",
       .arguments = {"-c", std::string(TRELMOVANE_PROMTOOL) + " check metrics < metrics.prom"},
       .working_folder = here()});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  // Status 0 is not enough: the metrics must give promtool nothing to remark on either.
  EXPECT_EQ(check.out + check.err, "");
}

// A node never lives where the package manager installs: not the folder given,
// nor one reached through a link, nor the current folder by default; the
// copy of setup in a node folder refuses such a working folder too.
TEST_F(InstalledCommandsTest, NodeFoldersInTheSystemsFoldersAreRefused) {
  const fs::path inside = system_folder() / "trelmovane-test-node";
  // If something already stood here, the later checks that no command created it would mean
  // nothing.
  ASSERT_FALSE(fs::exists(inside));
  const std::string refusal = " lies in " + platform::utf8_of(system_folder()) +
                              ", which the system's packages own; a node needs a folder of its own";
  struct Case {
    // Held by value, unlike in the tables above, because some cases are built from temporary
    // paths.
    fs::path program;
    std::vector<std::string> arguments;
    fs::path working_folder;
  };
  // The last two cases pass no --node, so it is the working folder that has to be refused.
  std::vector<Case> cases = {
      {kInstalledSetup, {"--node", platform::utf8_of(inside)}, here()},
      {kInstalledSetup, {"--node", platform::utf8_of(system_folder())}, here()},
      {kInstalledStatus, {"--node", platform::utf8_of(system_folder())}, here()},
      {kInstalledSetup, {}, system_folder()},
      {kInstalledStatus, {}, system_folder()},
  };
  // The root itself and the system's own folders are refused as well (status
  // only reads, and nothing can be made in /proc, whatever a fault would do).
  struct OwnCase {
    const fs::path& program;
    std::string node;
    // The folder the message must name, which can lie above the one given: /proc for
    // /proc/trelmovane-test-node.
    std::string holder;
  };
  const OwnCase own_cases[] = {
      {kInstalledStatus, "/", "/"},       {kInstalledStatus, "/proc", "/proc"},
      {kInstalledStatus, "/sys", "/sys"}, {kInstalledStatus, "/dev", "/dev"},
      {kInstalledStatus, "/run", "/run"}, {kInstalledSetup, "/proc/trelmovane-test-node", "/proc"},
  };
  for (const OwnCase& c : own_cases) {
    // These are Unix paths, and not every Unix has all of them; macOS, for one, has no /proc.
    if (testing::kWindows || !fs::is_directory(c.holder)) continue;
    const CommandResult result = run(c.program, {"--node", c.node});
    // A refused folder gives 1, which keeps it apart from the 2 of a command line that cannot be
    // read.
    EXPECT_EQ(result.status, 1) << c.node << ": " << result.err;
    EXPECT_NE(
        result.err.find(" lies in " + c.holder +
                        ", which the system's packages own; a node needs a folder of its own"),
        std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "") << c.node;
  }
  // Where the system lets the test make no link, this case drops out. "link/x" is spelled as a
  // path in the temporary folder, yet the refusal must name the system folder it leads to.
  if (testing::make_symbolic_link(system_folder(), folder_.path() / "link")) {
    cases.push_back(
        {kInstalledSetup, {"--node", platform::utf8_of(folder_.path() / "link/x")}, here()});
  }
  // node().parent_path() is the temporary folder itself, so the copy lands beside "here" and not
  // in it, and the check that "here" is empty still holds.
  testing::place_setup_command(node().parent_path());
  cases.push_back({folder_.path() / testing::setup_file_name(), {"--generate"}, system_folder()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program.filename().string() + " " + joined(c.arguments) + " in " +
                 c.working_folder.string());
    // Called directly because run() would start every program in "here", while these cases choose
    // their working folder.
    const CommandResult result = testing::run_command(
        {.program = c.program, .arguments = c.arguments, .working_folder = c.working_folder});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(refusal), std::string::npos) << result.err;
    // Checked inside the loop, so that the trace names the case that created something.
    EXPECT_FALSE(fs::exists(inside));
    EXPECT_TRUE(empty_folder(here()));
  }
  // The copy of setup must not fall back to the folder it lies in when its working folder is
  // refused.
  EXPECT_FALSE(fs::exists(folder_.path() / "trelmovane.db"));
}

}  // namespace
}  // namespace trelmovane
