// Every state that a power loss could leave while the node writes, built from
// a recorded run and read as the node would: the database whole, every
// acknowledged write kept, the identity whole or repaired, translation files
// whole or absent, the writers' lock usable, status never crashing.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "powerloss/crash_states.hpp"
#include "powerloss/file_log.hpp"
#include "powerloss/recording_vfs.hpp"
#include "powerloss/state_checks.hpp"
#include "powerloss/workloads.hpp"
#include "setup/setup.hpp"
#include "support/keys.hpp"
#include "support/node_folder.hpp"
#include "support/temporary_folder.hpp"
#include "trelmovane/host.hpp"
#include "trelmovane/node_folder.hpp"
#include "trelmovane/store/database_connection.hpp"

namespace trelmovane::testing {
namespace {

namespace fs = std::filesystem;

class PowerLossTest : public NodeFolderTest {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "crash states are built as Linux file systems keep files";
#endif
    NodeFolderTest::SetUp();
    register_recording_vfs();
    previous_hook_ = host::set_line_hook([](std::string_view) {});
  }
  void TearDown() override {
    host::set_line_hook(std::move(previous_hook_));
    NodeFolderTest::TearDown();
  }

  // Runs `operations` recorded, each acknowledged as it returns.
  void run_recorded(FileLog& log, const std::vector<Operation>& operations) {
    const Recording recording(log);
    for (const Operation& operation : operations) {
      operation.run();
      std::string error;
      const std::optional<std::string> rows =
          operation.rows ? operation.rows
                         : rows_of(folder() / operation.file, operation.query, error);
      ASSERT_TRUE(rows) << operation.name << ": " << error;
      log.acknowledge(operation.file, operation.query, *rows);
    }
  }

  // Explores the run of `log` from `initial`; every violation fails the test.
  Exploration explore(const char* workload, const Snapshot& initial, const FileLog& log,
                      const CheckOptions& checks = {}) {
    // status reads its copies in the temporary folder: see Scratch.
    const TemporaryFolder scratch(memory_folder());
    const TemporaryFolder status_scratch;
    const Exploration found =
        explore_and_check(initial, log, {}, checks, {scratch.path(), status_scratch.path()});
    std::cout << workload << ": " << log.calls().size() << " calls, " << found.states
              << " crash states, " << found.distinct << " distinct, " << found.status_runs
              << " status runs in this process, " << found.status_processes
              << " in processes of their own\n";
    for (const std::string& violation : found.violations)
      ADD_FAILURE() << workload << " " << violation;
    return found;
  }

  void write_key_files(const HexPair& keys) {
    std::ofstream(folder() / node_folder::kSecretKeyFile) << keys.private_hex;
    std::ofstream(folder() / node_folder::kPublicKeyFile) << keys.public_hex;
  }

  // Explores a setup run with `arguments` in the empty node folder: the
  // identity that it stored is acknowledged once it has returned.
  void explore_fresh_setup(const char* workload, std::vector<std::string_view> arguments) {
    const Snapshot initial = take_snapshot(folder());
    FileLog log(folder());
    {
      const Recording recording(log);
      setup::run(default_node(), arguments);
    }
    const std::size_t finished = log.calls().size();
    explore(workload, initial, log,
            {.identity = true,
             .acknowledged_identity = stored_public_key(),
             .identity_acknowledged_after = finished,
             .status_process_every = 53});
  }

  std::string stored_public_key() {
    std::string error;
    return rows_of(folder() / "trelmovane.db", "SELECT pubkey FROM rsa", error).value_or(error);
  }

 private:
  host::LineHook previous_hook_;
};

TEST_F(PowerLossTest, RecordWritesLoseNothing) {
  create_database();
  const Snapshot initial = take_snapshot(folder());
  FileLog log(folder());
  run_recorded(log, record_writes(12));
  explore("record writes", initial, log, {.status_process_every = 400});
}

TEST_F(PowerLossTest, TranslationFilesAreWholeOrAbsent) {
  create_database();
  fs::create_directory(folder() / node_folder::kTranslationFolder);
  prepare_translation_item();
  const Snapshot initial = take_snapshot(folder());
  FileLog log(folder());
  run_recorded(log, translation_writes());
  explore("translation files", initial, log);
}

// A new node: setup without a database or key files, which makes the
// database and generates the identity; with --generate the start-up check
// makes the database before the run.
TEST_F(PowerLossTest, FreshSetupMakesOneWholeIdentity) {
  explore_fresh_setup("fresh setup", {"setup"});
}

TEST_F(PowerLossTest, FreshSetupWithGenerateMakesOneWholeIdentity) {
  explore_fresh_setup("fresh setup --generate", {"setup", "--generate"});
}

// Key files left by a run that stopped before the database: the next run
// with --generate makes the database first and takes the pair over.
TEST_F(PowerLossTest, SetupOverHalfMadeNodeKeepsItsKeys) {
  write_key_files(small_keys());
  const Snapshot initial = take_snapshot(folder());
  FileLog log(folder());
  {
    const Recording recording(log);
    const std::string_view arguments[] = {"setup", "--generate"};
    setup::run(default_node(), arguments);
  }
  ASSERT_EQ(stored_public_key(), small_keys().public_hex);
  explore("setup over a half-made node", initial, log,
          {.identity = true,
           .acknowledged_identity = small_keys().public_hex,
           .identity_acknowledged_after = log.calls().size()});
}

// A power loss just after a commit returned, whatever was not flushed yet
// lost or kept: the committed row is there. (The journal's removal was once
// left unflushed, and the journal came back to undo the commit.)
TEST_F(PowerLossTest, CommitLastsOnceReturned) {
  create_database();
  const Snapshot initial = take_snapshot(folder());
  FileLog log(folder());
  run_recorded(log, {record_writes(0).front()});
  std::size_t built = 0;
  explore_crash_states(initial, log.calls(), {}, [&](const CrashState& state) {
    if (state.prefix != log.calls().size()) return;
    ++built;
    const TemporaryFolder scratch(memory_folder());
    write_snapshot(state.folder, scratch.path());
    EXPECT_EQ(check_state(scratch.path(), state.prefix, log, {}), std::vector<std::string>{})
        << state.variant;
  });
  EXPECT_GT(built, 0U);
}

// What power losses did to nodes before commits flushed their folder: a
// database whose file is garbled. Every status form says so with its own
// exit status, whatever part of the file is hit.
TEST_F(PowerLossTest, StatusReportsDamagedDatabase) {
  struct Case {
    const char* what;
    std::streamoff offset;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"header garbled: no database", 0, 16},
      {"schema page garbled: malformed", 100, 2000},
  };
  for (const Case& damage : cases) {
    create_database();
    {
      std::fstream file(folder() / "trelmovane.db",
                        std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(damage.offset);
      file << std::string(damage.bytes, '\xa5');
    }
    std::vector<std::string> problems;
    check_status(run_status_in_process(folder()), true, problems);
    check_status(run_status_processes(folder()), true, problems);
    for (const std::string& problem : problems) ADD_FAILURE() << damage.what << ": " << problem;
    fs::remove(folder() / "trelmovane.db");
  }
}

}  // namespace
}  // namespace trelmovane::testing
