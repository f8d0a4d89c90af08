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
  // Every distinct state is read by each form of the status command in this
  // process. Every how many-th one (and every one with a damaged database)
  // is read again by the installed command in a process of its own, where a
  // crash is a signal that this process would not survive; 0: never.
  std::size_t status_process_every = 0;
};

struct Exploration {
  std::size_t states = 0;               // built
  std::size_t distinct = 0;             // distinct folders (with the same promises due) checked
  std::size_t status_runs = 0;          // runs of a status form in this process
  std::size_t status_processes = 0;     // runs of a status form in a process of its own
  std::vector<std::string> violations;  // "<prefix>/<variant>: <what>"
};

// Where node folders that are written, read and thrown away at once are
// best made: a file system in memory where the system has one ("/dev/shm"),
// else the temporary folder.
std::filesystem::path memory_folder();

// Where the states are written out to be read back: two existing, empty
// folders. The checks read each state in `checks`; status reads its own copy
// in `status`, which lies in no system folder, since status refuses those
// (/dev/shm, a file system in memory, lies in /dev).
struct Scratch {
  std::filesystem::path checks;
  std::filesystem::path status;
};

// Builds every crash state of `log`'s run from `initial`, checks each in
// folders below `scratch` and reports.
Exploration explore_and_check(const Snapshot& initial, const FileLog& log,
                              const ExplorationOptions& exploration, const CheckOptions& checks,
                              const Scratch& scratch);

// The problems of the node folder `folder` (a crash state written out) when
// the power went after `prefix` calls of `log`'s run; empty when none.
std::vector<std::string> check_state(const std::filesystem::path& folder, std::size_t prefix,
                                     const FileLog& log, const CheckOptions& checks);

// What one form of the status command did on a node folder.
struct StatusOutcome {
  std::string form;           // "status", "status --json"...
  std::optional<int> status;  // none: it crashed
  std::string err;            // its standard error, or how it crashed
};

// Runs each form of status (status, --json, --metrics, health) on the node
// folder `folder` in this process, as the installed command's main would,
// its standard output and error captured. An exception that escapes the
// command is a crash.
std::vector<StatusOutcome> run_status_in_process(const std::filesystem::path& folder);

// The same with the installed status command, each form in a process of its
// own: a signal that ends it is a crash.
std::vector<StatusOutcome> run_status_processes(const std::filesystem::path& folder);

// The problems of `outcomes`: a form that crashed, that does not report a
// `damaged` database with the status of a damaged database, or that ends
// with an error on a node folder whose database is whole or missing.
void check_status(const std::vector<StatusOutcome>& outcomes, bool damaged,
                  std::vector<std::string>& problems);

// The rows of `query` on the database `file`, as Acknowledged holds them; none
// when the database cannot be read (the reason in `error`).
std::optional<std::string> rows_of(const std::filesystem::path& file, const std::string& query,
                                   std::string& error);

}  // namespace trelmovane::testing

#endif  // TRELMOVANE_TESTS_POWERLOSS_STATE_CHECKS_HPP
