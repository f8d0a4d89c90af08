#include "support/statement_log.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <exception>
#include <stdexcept>
#include <string_view>

#include "store/connection_pool.hpp"

namespace trelmovane::testing {
namespace {

StatementLog* active_log = nullptr;

}  // namespace

struct StatementLogAccess {
  static int on_trace(unsigned /*kind*/, void* /*context*/, void* statement, void* /*sql*/) {
    StatementLog* log = active_log;
    if (log == nullptr || log->in_hook_) return 0;
    auto* stmt = static_cast<sqlite3_stmt*>(statement);
    // The setting that each connection makes as it opens is no statement of
    // the operation under test.
    if (std::string_view(sqlite3_sql(stmt)) == "PRAGMA synchronous = EXTRA") return 0;
    LoggedStatement entry{sqlite3_sql(stmt), ""};
    if (char* expanded = sqlite3_expanded_sql(stmt)) {
      entry.expanded = expanded;
      sqlite3_free(expanded);
    }
    if (log->before_statement) {
      // No exception may cross SQLite's C frames: a failing hook is recorded.
      log->in_hook_ = true;
      try {
        log->before_statement(entry.text);
      } catch (const std::exception& error) {
        log->hook_errors_.push_back(error.what());
      }
      log->in_hook_ = false;
    }
    log->statements_.push_back(std::move(entry));
    return 0;
  }

  // Runs for every connection opened while the log exists.
  static int on_open(sqlite3* db, const char** /*error*/, const sqlite3_api_routines* /*api*/) {
    return sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &StatementLogAccess::on_trace, nullptr);
  }

  using EntryPoint = void (*)();
  static EntryPoint entry_point() {
    // sqlite3_auto_extension takes a generic function pointer and calls it with
    // the signature of on_open.
    return reinterpret_cast<EntryPoint>(&StatementLogAccess::on_open);
  }
};

StatementLog::StatementLog() {
  if (active_log != nullptr) throw std::logic_error("only one StatementLog may exist at a time");
  if (sqlite3_auto_extension(StatementLogAccess::entry_point()) != SQLITE_OK) {
    throw std::runtime_error("sqlite3_auto_extension failed");
  }
  active_log = this;
  // The log hooks connections as they open: the default node's idle ones,
  // opened before, are closed so that every statement from now on is seen.
  detail::default_connection_pool().close();
}

StatementLog::~StatementLog() {
  sqlite3_cancel_auto_extension(StatementLogAccess::entry_point());
  active_log = nullptr;
}

std::vector<std::string> StatementLog::texts() const {
  std::vector<std::string> result;
  result.reserve(statements_.size());
  for (const LoggedStatement& statement : statements_) result.push_back(statement.text);
  return result;
}

void expect_committed_write(const std::function<void()>& action, const std::string& expanded) {
  StatementLog log;
  action();
  const auto& all = log.statements();
  ASSERT_GE(all.size(), 3u) << expanded;
  EXPECT_EQ(all[all.size() - 3].text, "BEGIN IMMEDIATE") << expanded;
  EXPECT_EQ(all[all.size() - 2].expanded, expanded);
  EXPECT_EQ(all[all.size() - 1].text, "COMMIT") << expanded;
}

}  // namespace trelmovane::testing
