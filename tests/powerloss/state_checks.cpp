#include "powerloss/state_checks.hpp"

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "command/node_place.hpp"
#include "detail/console.hpp"
#include "platform/platform.hpp"
#include "setup/setup.hpp"
#include "status/entry.hpp"
#include "status/status.hpp"
#include "support/command.hpp"
#include "support/redirected_stream.hpp"
#include "support/sql.hpp"
#include "trelmovane/host.hpp"
#include "trelmovane/node_folder.hpp"

#ifndef TRELMOVANE_INSTALLED_STATUS
#error "TRELMOVANE_INSTALLED_STATUS names the installed status command"
#endif

namespace trelmovane::testing {
namespace {

constexpr char kDatabase[] = "trelmovane.db";
constexpr char kLockFile[] = "trelmovane.db-lock";
constexpr std::string_view kJournalSuffix = "-journal";
// What the installed status command's error report begins with.
constexpr char kStatusError[] = "trelmovane-status: error: ";

struct Closer {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};

std::string text_of_row(sqlite3_stmt* statement) {
  std::string row;
  for (int column = 0; column < sqlite3_column_count(statement); ++column) {
    if (column > 0) row += '|';
    if (const unsigned char* text = sqlite3_column_text(statement, column)) {
      row += reinterpret_cast<const char*>(text);
    }
  }
  return row;
}

bool ends_with_journal(const std::string& name) { return name.ends_with(kJournalSuffix); }

// The acknowledged rows that `prefix` calls make due, each checked.
void check_acknowledged(const std::filesystem::path& folder, std::size_t prefix, const FileLog& log,
                        std::vector<std::string>& problems) {
  for (const Acknowledged& promise : log.acknowledged()) {
    if (promise.after > prefix) continue;
    const std::filesystem::path file = folder / promise.file;
    if (!std::filesystem::exists(file)) {
      problems.push_back(promise.file + " is gone, though \"" + promise.query +
                         "\" was acknowledged");
      continue;
    }
    std::string error;
    const std::optional<std::string> rows = rows_of(file, promise.query, error);
    if (!rows) {
      problems.push_back(promise.file + ": " + error);
    } else if (*rows != promise.rows) {
      problems.push_back(promise.file + ": \"" + promise.query + "\" gives \"" + *rows +
                         "\", acknowledged \"" + promise.rows + "\"");
    }
  }
}

// Whether the database `file` opens and says ok to integrity_check; the
// reason when not.
std::optional<std::string> damage_of(const std::filesystem::path& file) {
  std::string error;
  const std::optional<std::string> verdict = rows_of(file, "PRAGMA integrity_check", error);
  if (!verdict) return error;
  if (*verdict != "ok") return "integrity_check: " + verdict->substr(0, 200);
  return std::nullopt;
}

// A translation file that was being built (or its journal) when the power
// went: the process that built it is this one, which the power loss ended,
// and the next setup run removes what an ended process was building.
void check_building_translation_file(const std::string& name, std::vector<std::string>& problems) {
  if (node_folder::building_translation_file_owner(name) != platform::process_id()) {
    problems.push_back("translation file being built left as " + name +
                       ", which the next setup run does not remove");
  }
}

void check_translation_files(const std::filesystem::path& folder,
                             std::vector<std::string>& problems) {
  const std::filesystem::path translations = folder / node_folder::kTranslationFolder;
  if (!std::filesystem::is_directory(translations)) return;
  for (const auto& entry : std::filesystem::directory_iterator(translations)) {
    const std::string name = platform::utf8_of(entry.path().filename());
    if (name.starts_with(node_folder::kBuildingTranslationFilePrefix)) {
      check_building_translation_file(name, problems);
      continue;
    }
    // A journal is no translation file.
    if (ends_with_journal(name) || !entry.is_regular_file()) continue;
    if (const std::optional<std::string> damage = damage_of(entry.path())) {
      problems.push_back("translation file " + name + ": " + *damage);
      continue;
    }
    std::string error;
    const std::optional<std::string> tables =
        rows_of(entry.path(), "SELECT name FROM sqlite_master WHERE name = 'address'", error);
    if (!tables || *tables != "address") {
      problems.push_back("translation file " + name + " is there but not whole: no address table");
    }
  }
}

// What is wrong with the writers' lock file `lock`, if anything.
std::optional<std::string> lock_file_problem(const std::filesystem::path& lock) {
  try {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    if (!platform::FileLock::acquire(lock, deadline)) {
      return "the writers' lock file lets no writer through";
    }
  } catch (const std::exception& error) {
    return std::string("the writers' lock file: ") + error.what();
  }
  return std::nullopt;
}

// Each content of a lock file is tried once: a writer may wait a moment for a
// turn that nobody takes, and the states share a few contents only.
void check_lock_file(const std::filesystem::path& folder, std::vector<std::string>& problems) {
  static std::map<std::string, std::optional<std::string>> verdicts;
  const std::filesystem::path lock = folder / kLockFile;
  if (!std::filesystem::exists(lock)) return;
  const std::string content = platform::read_file(lock);
  auto verdict = verdicts.find(content);
  if (verdict == verdicts.end()) verdict = verdicts.emplace(content, lock_file_problem(lock)).first;
  if (verdict->second) problems.push_back(*verdict->second);
}

// The identity in a node folder: the key files and the database's row.
struct Identity {
  std::optional<std::string> secret_file;
  std::optional<std::string> public_file;
  std::optional<std::pair<std::string, std::string>> row;  // private, public

  bool whole() const { return row && secret_file == row->first && public_file == row->second; }
  bool none() const { return !row && (!secret_file || !public_file); }
};

std::optional<std::string> file_text(const std::filesystem::path& file) {
  if (!std::filesystem::is_regular_file(file)) return std::nullopt;
  return platform::read_file(file);
}

Identity identity_of(const std::filesystem::path& folder) {
  Identity identity{file_text(folder / node_folder::kSecretKeyFile),
                    file_text(folder / node_folder::kPublicKeyFile), std::nullopt};
  std::string error;
  const std::optional<std::string> keys =
      std::filesystem::exists(folder / kDatabase)
          ? rows_of(folder / kDatabase, "SELECT privkey || '|' || pubkey FROM rsa", error)
          : std::nullopt;
  if (keys && !keys->empty() && keys->find('\n') == std::string::npos) {
    const std::size_t bar = keys->find('|');
    identity.row = {keys->substr(0, bar), keys->substr(bar + 1)};
  }
  return identity;
}

// Runs setup in `folder` as its node folder, in this process; the error that
// stopped it, if any.
std::optional<std::string> run_setup_in(const std::filesystem::path& folder) {
  const std::filesystem::path working = std::filesystem::current_path();
  const std::string program = node_folder::program_directory();
  node_folder::set_program_directory(folder);
  std::filesystem::current_path(folder);
  std::optional<std::string> failure;
  try {
    const std::string_view arguments[] = {"setup"};
    setup::run(default_node(), arguments);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  std::filesystem::current_path(working);
  node_folder::set_program_directory(platform::path_from_utf8(program));
  return failure;
}

void check_identity(const std::filesystem::path& folder, std::size_t prefix,
                    const CheckOptions& checks, std::vector<std::string>& problems) {
  const Identity before = identity_of(folder);
  const bool acknowledged =
      checks.acknowledged_identity && prefix >= checks.identity_acknowledged_after;
  if (before.none()) {
    if (acknowledged) problems.push_back("the acknowledged identity is gone");
    return;
  }
  Identity after = before;
  if (!before.whole()) {
    if (const std::optional<std::string> failure = run_setup_in(folder)) {
      problems.push_back("the next setup run fails: " + *failure);
      return;
    }
    after = identity_of(folder);
    if (!after.whole()) {
      problems.push_back("the next setup run leaves key files that do not match the database");
      return;
    }
    const std::optional<std::string> kept = before.row ? before.row->second : before.public_file;
    if (after.row->second != kept) {
      problems.push_back("the next setup run replaced the identity that the node folder held");
    }
  }
  if (acknowledged && after.row->second != *checks.acknowledged_identity) {
    problems.push_back("the acknowledged identity was replaced by another");
  }
}

// Whether the ranks of the validated nodes hold each of them once, from 1
// without gaps; the reason when not. The triggers write them in the
// transaction of the node's row, so that no crash may part them.
std::optional<std::string> ranks_problem(const std::filesystem::path& database) {
  std::string error;
  const std::optional<std::string> ranked =
      rows_of(database, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'validated_node'", error);
  if (!ranked) return error;
  if (*ranked == "0") return std::nullopt;
  const std::optional<std::string> same = rows_of(database, testing::kValidatedRanksHold, error);
  if (!same) return error;
  if (*same != "1") return "the validated nodes' ranks differ from the validated nodes";
  return std::nullopt;
}

// What is wrong with the node database of the node folder `folder`; none
// when it is whole or missing.
std::optional<std::string> node_database_damage(const std::filesystem::path& folder) {
  const std::filesystem::path database = folder / kDatabase;
  if (!std::filesystem::exists(database)) return std::nullopt;
  if (std::optional<std::string> damage = damage_of(database)) return damage;
  return ranks_problem(database);
}

// check_state of a node folder whose database's damage is `damage`.
std::vector<std::string> problems_of(const std::filesystem::path& folder,
                                     const std::optional<std::string>& damage, std::size_t prefix,
                                     const FileLog& log, const CheckOptions& checks) {
  std::vector<std::string> problems;
  if (damage) problems.push_back("the node database is damaged: " + *damage);
  check_acknowledged(folder, prefix, log, problems);
  check_translation_files(folder, problems);
  check_lock_file(folder, problems);
  if (checks.identity) check_identity(folder, prefix, checks, problems);
  return problems;
}

// The forms of status that read each state, as given after --node DIR.
std::vector<std::vector<std::string>> status_forms() {
  return {{}, {"--json"}, {"--metrics"}, {"health"}};
}

std::string form_name(const std::vector<std::string>& form) {
  return form.empty() ? "status" : "status " + form.front();
}

std::vector<std::string> status_arguments(const std::filesystem::path& folder,
                                          const std::vector<std::string>& form) {
  std::vector<std::string> arguments = {"--node", platform::utf8_of(folder)};
  arguments.insert(arguments.end(), form.begin(), form.end());
  return arguments;
}

// Runs the installed status command's main in this process with `arguments`
// after its name. The command has the fatal conditions raised, for the whole
// process: this process's own choice is put back afterwards.
StatusOutcome run_installed_status(const std::vector<std::string>& arguments) {
  std::vector<std::string> texts = {"trelmovane-status"};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  const host::FatalConditions choice = detail::fatal_conditions_raised()
                                           ? host::FatalConditions::raise
                                           : host::FatalConditions::end_process;
  StatusOutcome outcome;
  {
    const RedirectedStream out(std::cout);
    const RedirectedStream err(std::cerr);
    try {
      outcome.status = status::command_main(static_cast<int>(texts.size()), argv.data(),
                                            command::Form::installed);
    } catch (const std::exception& escaped) {
      outcome.err = std::string("an exception escaped the command: ") + escaped.what();
    } catch (...) {
      outcome.err = "an exception of no known kind escaped the command";
    }
    if (outcome.status) outcome.err = err.text();
  }
  host::set_fatal_conditions(choice);
  return outcome;
}

std::size_t fingerprint(const CrashState& state, std::size_t promises_due) {
  std::string all = std::to_string(promises_due);
  for (const std::string& folder : state.folder.folders) all += "D" + folder + '\0';
  for (const auto& [name, content] : state.folder.files) {
    all += "F" + name + '\0' + std::to_string(content.size()) + '\0' + content;
  }
  return std::hash<std::string>{}(all);
}

}  // namespace

std::filesystem::path memory_folder() {
  const std::filesystem::path memory = "/dev/shm";
  std::error_code error;
  return std::filesystem::is_directory(memory, error) ? memory
                                                      : std::filesystem::temp_directory_path();
}

std::optional<std::string> rows_of(const std::filesystem::path& file, const std::string& query,
                                   std::string& error) {
  sqlite3* raw = nullptr;
  // Read and write, as the node opens it: a journal left hot is rolled back.
  const int opened =
      sqlite3_open_v2(platform::utf8_of(file).c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  const std::unique_ptr<sqlite3, Closer> db(raw);
  if (opened != SQLITE_OK) {
    error = std::string("cannot open: ") + (db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(opened));
    return std::nullopt;
  }
  // A state is read once and thrown away: the play-back of a journal left
  // there need not last, and flushing it would cost most of the time.
  sqlite3_exec(db.get(), "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db.get(), query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db.get());
    return std::nullopt;
  }
  std::string rows;
  int step;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    if (!rows.empty()) rows += '\n';
    rows += text_of_row(statement);
  }
  sqlite3_finalize(statement);
  if (step != SQLITE_DONE) {
    error = sqlite3_errmsg(db.get());
    return std::nullopt;
  }
  return rows;
}

std::vector<StatusOutcome> run_status_in_process(const std::filesystem::path& folder) {
  std::vector<StatusOutcome> outcomes;
  for (const std::vector<std::string>& form : status_forms()) {
    StatusOutcome outcome = run_installed_status(status_arguments(folder, form));
    outcome.form = form_name(form);
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

std::vector<StatusOutcome> run_status_processes(const std::filesystem::path& folder) {
  std::vector<StatusOutcome> outcomes;
  for (const std::vector<std::string>& form : status_forms()) {
    const CommandResult result = run_command(
        {.program = TRELMOVANE_INSTALLED_STATUS, .arguments = status_arguments(folder, form)});
    const bool crashed = result.status == -1;
    outcomes.push_back(
        {form_name(form), crashed ? std::nullopt : std::optional<int>(result.status), result.err});
  }
  return outcomes;
}

void check_status(const std::vector<StatusOutcome>& outcomes, bool damaged,
                  std::vector<std::string>& problems) {
  for (const StatusOutcome& outcome : outcomes) {
    if (!outcome.status) {
      problems.push_back(outcome.form + " crashed: " + outcome.err);
    } else if (damaged && *outcome.status != status::kDamagedDatabase) {
      problems.push_back(outcome.form +
                         " does not report the damaged database as damaged (status " +
                         std::to_string(*outcome.status) + "): " + outcome.err);
    } else if (!damaged && outcome.err.find(kStatusError) != std::string::npos) {
      problems.push_back(outcome.form + " fails on a whole node folder: " + outcome.err);
    }
  }
}

std::vector<std::string> check_state(const std::filesystem::path& folder, std::size_t prefix,
                                     const FileLog& log, const CheckOptions& checks) {
  return problems_of(folder, node_database_damage(folder), prefix, log, checks);
}

Exploration explore_and_check(const Snapshot& initial, const FileLog& log,
                              const ExplorationOptions& exploration, const CheckOptions& checks,
                              const Scratch& scratch) {
  Exploration result;
  std::unordered_set<std::size_t> seen;
  std::set<std::string> reported;
  result.states =
      explore_crash_states(initial, log.calls(), exploration, [&](const CrashState& state) {
        std::size_t due = 0;
        for (const Acknowledged& promise : log.acknowledged()) due += promise.after <= state.prefix;
        if (!seen.insert(fingerprint(state, due)).second) return;
        ++result.distinct;
        const std::string name = std::to_string(result.distinct);
        const std::filesystem::path folder = scratch.checks / name;
        const std::filesystem::path status_folder = scratch.status / name;
        for (const std::filesystem::path& copy : {folder, status_folder}) {
          std::filesystem::create_directory(copy);
          write_snapshot(state.folder, copy);
        }
        // status reads the state as the power loss left it, as the first
        // program started afterwards would (the checks play back a journal
        // left hot).
        const std::vector<StatusOutcome> outcomes = run_status_in_process(status_folder);
        result.status_runs += outcomes.size();
        const std::optional<std::string> damage = node_database_damage(folder);
        std::vector<std::string> problems = problems_of(folder, damage, state.prefix, log, checks);
        const bool damaged = damage.has_value();
        check_status(outcomes, damaged, problems);
        if (checks.status_process_every != 0 &&
            (damaged || result.distinct % checks.status_process_every == 0)) {
          const std::vector<StatusOutcome> processes = run_status_processes(status_folder);
          result.status_processes += processes.size();
          check_status(processes, damaged, problems);
        }
        for (const std::string& problem : problems) {
          // One line per kind of problem, at the first state that shows it.
          if (reported.insert(problem).second) {
            result.violations.push_back(std::to_string(state.prefix) + "/" + state.variant + ": " +
                                        problem);
          }
        }
        std::filesystem::remove_all(folder);
        std::filesystem::remove_all(status_folder);
      });
  return result;
}

}  // namespace trelmovane::testing
