// Several nodes in one process: each operation touches only the files of the
// node it is given, from any thread, and no directory of the process moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "support/temporary_folder.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/host.hpp"
#include "trelmovane/node.hpp"
#include "trelmovane/node_folder.hpp"
#include "trelmovane/registry/address_registry.hpp"
#include "trelmovane/store/configuration.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"
#include "trelmovane/store/generate_database.hpp"

namespace trelmovane {
namespace {

using testing::TemporaryFolder;

// Two nodes of 4 threads each run at once, and 12 rounds per thread should leave 4 * 12 = 48 rows
// in each table the test counts afterwards.
constexpr int kThreadsPerNode = 4;
constexpr int kRoundsPerThread = 12;

// Every path below `folder`, relative to it.
std::set<std::string> files_below(const std::filesystem::path& folder) {
  // The iterator yields folders as well as files, so a folder that appears or vanishes also
  // changes the set. The generic form uses forward slashes on every system.
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    files.insert(entry.path().lexically_relative(folder).generic_string());
  }
  return files;
}

// Lines that the library prints are not this test's concern; the hook is put
// back afterwards.
class QuietLines {
 public:
  // Setting a hook hands back the one it replaces, which is kept for the destructor. The empty
  // hook drops the text it receives.
  QuietLines() : previous_(host::set_line_hook([](std::string_view) {})) {}
  ~QuietLines() { host::set_line_hook(std::move(previous_)); }

 private:
  host::LineHook previous_;
};

// A node made in a fresh folder, with its own port setting, so that each
// node's settings can be told apart.
struct MadeNode {
  // The comma expression creates the database before the Node is constructed, because a Node on a
  // folder without one throws DatabaseMissingError. It relies on `folder` being initialised before
  // `node`, which follows from the order of the members below, not from the order of this list.
  explicit MadeNode(std::string label_text, std::int64_t port)
      : label(std::move(label_text)),
        node((generate_database::create_software_database(folder.path()), folder.path())) {
    database_connection::update(node, "UPDATE configuration_int SET value = ? WHERE name = ?",
                                {port, std::string("port")});
    database_query::set_rsa_hex_keys(node, "private-" + label, "public-" + label);
    std::filesystem::create_directories(folder.path() / "trans");
    std::filesystem::create_directories(folder.path() / "data" / "7");
    // The 100 bytes are the summary size that drive() expects. The label in the file name lets the
    // test notice the file if it turns up below another node's folder.
    testing::write_file(folder.path() / "data" / "7" / (label + ".bin"), std::string(100, 'x'));
  }

  std::string label;
  // Must stay declared before `node`: members are destroyed in reverse order, so the node goes
  // first and its folder afterwards.
  TemporaryFolder folder;
  Node node;
};

// One thread's mixed run on `made`: writes, reads, draws, listings and
// translation files, all under names that carry the node's label.
void drive(const MadeNode& made, int thread) {
  const Node& node = made.node;
  for (int round = 0; round < kRoundsPerThread; ++round) {
    // Label, thread and round together make the name unique across the whole run, such as
    // "alpha-2-5", so each insert adds a row and never meets an earlier one.
    const std::string name =
        made.label + "-" + std::to_string(thread) + "-" + std::to_string(round);
    // The address is distinct per thread and round within a node: thread 2 in round 5 inserts
    // 10.2.0.6. Both nodes use the same addresses, so only the key tells their rows apart.
    database_query::insert_node(node,
                                "10." + std::to_string(thread) + ".0." + std::to_string(round + 1),
                                46000, "key-" + name);
    database_query::insert_data_shared(node, name, "owner-" + made.label);
    EXPECT_NE(
        database_query::get_shared_data_id_by_name_and_rsapub(node, name, "owner-" + made.label),
        0);
    EXPECT_NE(database_query::get_nodeid_from_rsapubkey(node, "key-" + name), 0);
    // Asking for a name not used before is expected to leave one row in the folder table, which
    // the test counts at the end.
    EXPECT_EQ(database_query::get_folder(node, "folder-" + name).empty(), false);
    // The draw may return a row of any thread on this node, so only the label part of the key can
    // be checked, not the thread or the round.
    if (const std::optional<std::int64_t> drawn = database_query::get_random_node_id(node, false)) {
      const std::optional<database_query::NodeData> data =
          database_query::get_node_data(node, *drawn);
      // On failure this returns from drive() and ends only this thread's run. It also guards the
      // dereferences in the next line.
      ASSERT_TRUE(data && data->pubkey);
      EXPECT_TRUE(data->pubkey->starts_with("key-" + made.label + "-")) << *data->pubkey;
    }
    database_query::KnownNodes known = database_query::read_known_nodes(node);
    // Reads the list to its end while the other threads of the node keep inserting. The rows
    // themselves are not checked.
    while (known.good_nodes.next()) {
    }
    const database_query::SharedSummary summary = database_query::get_shared_summary(node);
    // Holds in every round because the rounds add no bytes to data/7: the file that MadeNode wrote
    // stays the only one counted.
    EXPECT_EQ(summary.size, 100);
    address_registry::create_address_registry_file(node, name);
    address_registry::set_addresses(node, name);
  }
}

// Takes a snapshot of the process's directories, runs drive() on both nodes from eight threads at
// once, and after joining them compares each node's rows and files with what its own threads
// wrote. Last, the snapshot must still match.
TEST(SeveralNodes, EachNodeHoldsExactlyItsOwnRowsAndFiles) {
  const std::filesystem::path working_before = std::filesystem::current_path();
  const std::set<std::string> working_files_before = files_below(working_before);
  const std::string program_directory_before = node_folder::program_directory();
  // Declared before the nodes and threads, so the earlier hook returns only after the nodes are
  // destroyed.
  const QuietLines quiet;

  std::vector<std::unique_ptr<MadeNode>> nodes;
  // Both nodes are in place before the first thread starts: the threads hold references to
  // elements of this vector, which a later push_back could move.
  nodes.push_back(std::make_unique<MadeNode>("alpha", 46101));
  nodes.push_back(std::make_unique<MadeNode>("beta", 46102));
  std::vector<std::thread> threads;
  for (const auto& made : nodes) {
    for (int thread = 0; thread < kThreadsPerNode; ++thread) {
      threads.emplace_back([&made, thread] {
        // An exception that leaves a thread's function would end the whole test program through
        // std::terminate, so it is recorded as a failure instead.
        try {
          drive(*made, thread);
        } catch (const std::exception& error) {
          ADD_FAILURE() << made->label << " thread " << thread << ": " << error.what();
        }
      });
    }
  }
  for (std::thread& thread : threads) thread.join();

  constexpr std::int64_t kRows = kThreadsPerNode * kRoundsPerThread;
  for (const auto& made : nodes) {
    const std::string& label = made->label;
    const Node& node = made->node;
    const auto count = [&](const std::string& query) {
      return std::get<std::int64_t>(database_connection::query_one(node, query));
    };
    EXPECT_EQ(count("SELECT COUNT(*) FROM node"), kRows) << label;
    // Together with the total above, this leaves no room for foreign rows: 48 rows in all, and 48
    // of them with this node's label.
    EXPECT_EQ(count("SELECT COUNT(*) FROM node WHERE pubkey LIKE 'key-" + label + "-%'"), kRows)
        << label;
    EXPECT_EQ(count("SELECT COUNT(*) FROM data_shared WHERE pubkey = 'owner-" + label + "'"), kRows)
        << label;
    EXPECT_EQ(count("SELECT COUNT(*) FROM data_shared"), kRows) << label;
    EXPECT_EQ(count("SELECT COUNT(*) FROM folder"), kRows) << label;
    EXPECT_EQ(configuration::get_integer_setting(node, "port"), label == "alpha" ? 46101 : 46102);

    const std::set<std::string> files = files_below(made->folder.path());
    for (const auto& other : nodes) {
      if (other == made) continue;
      // The label is searched for anywhere in the relative path. That works because neither
      // "alpha" nor "beta" occurs in the other, nor in the fixed names such as "trans" or "data".
      const bool foreign = std::any_of(files.begin(), files.end(), [&](const std::string& file) {
        return file.find(other->label) != std::string::npos;
      });
      EXPECT_FALSE(foreign) << label << " holds a file of " << other->label;
    }
    // One translation file is expected for each name that drive() made up, so 48 per node.
    EXPECT_EQ(std::count_if(files.begin(), files.end(),
                            [](const std::string& file) { return file.ends_with("_tr.atf"); }),
              kRows)
        << label;
  }

  EXPECT_EQ(std::filesystem::current_path(), working_before);
  EXPECT_EQ(files_below(working_before), working_files_before);
  EXPECT_EQ(node_folder::program_directory(), program_directory_before);
  // No directory was chosen in this test, so the answer must still be the executable's own, not
  // the folder of either node.
  EXPECT_EQ(node_folder::program_directory(),
            platform::utf8_of(platform::executable_path().parent_path()));
}

TEST(SeveralNodes, ANodeOnAFolderWithoutDatabaseIsRefusedNamingTheDatabase) {
  const TemporaryFolder folder;
  const std::filesystem::path database = folder.path() / node_folder::kDatabaseFileName;
  // Caught by hand, not with EXPECT_THROW, because the file that the error names is checked too.
  try {
    const Node node(folder.path());
    FAIL() << "a node without database was made";
  } catch (const DatabaseMissingError& error) {
    EXPECT_EQ(error.file(), platform::utf8_of(database));
  }
  // A folder at the database's name is no database either.
  std::filesystem::create_directory(database);
  EXPECT_THROW(Node{folder.path()}, DatabaseMissingError);
}

TEST(SeveralNodes, ARelativeFolderIsTakenOnceAgainstTheWorkingDirectory) {
  const QuietLines quiet;
  // Made in the working directory: on Windows a temporary folder may lie on
  // another drive, which no relative path reaches.
  const TemporaryFolder folder(std::filesystem::current_path());
  generate_database::create_software_database(folder.path());
  // The node receives only the relative spelling. The checks below compare by identity on disk,
  // since the absolute path it forms may be spelled differently from folder.path().
  Node node(folder.path().lexically_relative(std::filesystem::current_path()));
  EXPECT_TRUE(node.program_directory().is_absolute());
  EXPECT_TRUE(std::filesystem::equivalent(node.program_directory(), folder.path()));
  EXPECT_TRUE(std::filesystem::equivalent(node.working_directory(), folder.path()));
  EXPECT_TRUE(database_connection::database_exists(node));
  node.close();
  // A closed node opens again at its next call.
  EXPECT_EQ(configuration::get_integer_setting(node, "port"), 46000);
}

}  // namespace
}  // namespace trelmovane
