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
      log.acknowledge(operation.file, operation.query, operation.rows);
    }
  }

  // Explores the run of `log` from `initial`; every violation fails the test.
  Exploration explore(const char* workload, const Snapshot& initial, const FileLog& log,
                      const CheckOptions& checks = {}) {
    const TemporaryFolder scratch;
    const Exploration found = explore_and_check(initial, log, {}, checks, scratch.path());
    std::cout << workload << ": " << log.calls().size() << " calls, " << found.states
              << " crash states, " << found.distinct << " distinct, " << found.status_runs
              << " read by status\n";
    for (const std::string& violation : found.violations) ADD_FAILURE() << workload << " " << violation;
    return found;
  }

  void write_key_files(const HexPair& keys) {
    std::ofstream(folder() / node_folder::kSecretKeyFile) << keys.private_hex;
    std::ofstream(folder() / node_folder::kPublicKeyFile) << keys.public_hex;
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
  explore("record writes", initial, log, {.status_every = 400});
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

TEST_F(PowerLossTest, FreshSetupMakesOneWholeIdentity) {
  const Snapshot initial = take_snapshot(folder());
  FileLog log(folder());
  {
    const Recording recording(log);
    const std::string_view arguments[] = {"setup"};
    setup::run(arguments);
  }
  const std::size_t finished = log.calls().size();
  explore("fresh setup", initial, log,
          {.identity = true,
           .acknowledged_identity = stored_public_key(),
           .identity_acknowledged_after = finished,
           .status_every = 53});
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
    setup::run(arguments);
  }
  ASSERT_EQ(stored_public_key(), small_keys().public_hex);
  explore("setup over a half-made node", initial, log,
          {.identity = true,
           .acknowledged_identity = small_keys().public_hex,
           .identity_acknowledged_after = log.calls().size()});
}

}  // namespace
}  // namespace trelmovane::testing
