// Reading a crash state as the node would, and saying what is wrong with it.
#ifndef TRELMOVANE_TESTS_POWERLOSS_STATE_CHECKS_HPP
#define TRELMOVANE_TESTS_POWERLOSS_STATE_CHECKS_HPP

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "powerloss/crash_states.hpp"
#include "powerloss/file_log.hpp"

namespace trelmovane::testing {

// What the checks of a run look at besides the database, its acknowledged
// rows, its translation files and its lock file.
struct CheckOptions {
  // The identity: whole or none yet, or repaired by the next setup run; and
  // once acknowledged (`identity` holds its public key), never another.
  bool identity = false;
  std::optional<std::string> acknowledged_identity = {};
  std::size_t identity_acknowledged_after = 0;
  // Every how many-th distinct state (and every one with a damaged database)
  // the status command reads in each of its forms; 0: never.
  std::size_t status_every = 0;
};

struct Exploration {
  std::size_t states = 0;    // built
  std::size_t distinct = 0;  // distinct folders (with the same promises due) checked
  std::size_t status_runs = 0;
  std::vector<std::string> violations;  // "<prefix>/<variant>: <what>"
};

// Builds every crash state of `log`'s run from `initial`, checks each in a
// folder below `scratch` (an existing, empty folder) and reports.
Exploration explore_and_check(const Snapshot& initial, const FileLog& log,
                              const ExplorationOptions& exploration, const CheckOptions& checks,
                              const std::filesystem::path& scratch);

// The problems of the node folder `folder` (a crash state written out) when
// the power went after `prefix` calls of `log`'s run; empty when none.
std::vector<std::string> check_state(const std::filesystem::path& folder, std::size_t prefix,
                                     const FileLog& log, const CheckOptions& checks);

// Runs each form of the status command on the node folder `folder`: the
// problems when one crashes, or does not report a `damaged` database with
// the status of a damaged database.
void check_status(const std::filesystem::path& folder, bool damaged,
                  std::vector<std::string>& problems);

// The rows of `query` on the database `file`, as Acknowledged holds them; none
// when the database cannot be read (the reason in `error`).
std::optional<std::string> rows_of(const std::filesystem::path& file, const std::string& query,
                                   std::string& error);

}  // namespace trelmovane::testing

#endif  // TRELMOVANE_TESTS_POWERLOSS_STATE_CHECKS_HPP
