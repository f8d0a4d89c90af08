// Records every statement that any SQLite connection of the process runs while
// a StatementLog exists, so that tests can check statement texts, the values
// bound to them and how many statements an operation sends.
#ifndef TRELMOVANE_TESTS_SUPPORT_STATEMENT_LOG_HPP
#define TRELMOVANE_TESTS_SUPPORT_STATEMENT_LOG_HPP

#include <functional>
#include <string>
#include <vector>

namespace trelmovane::testing {

struct LoggedStatement {
  std::string text;      // the statement text as prepared, "?" placeholders included
  std::string expanded;  // the same with the bound values written in (text quoted)
};

// Only connections opened while the log exists are recorded, and only one log
// may exist at a time. Not thread-safe.
class StatementLog {
 public:
  StatementLog();
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;
  ~StatementLog();

  const std::vector<LoggedStatement>& statements() const noexcept { return statements_; }
  // The statement texts only, in the order they ran.
  std::vector<std::string> texts() const;
  void clear() { statements_.clear(); }

  // Called with each statement text just before the statement starts, while
  // its connection holds no lock yet: a test may change the database from
  // another connection here, as a second writer would. Statements run from
  // inside the hook are not recorded; what the hook throws is caught and
  // kept in hook_errors().
  std::function<void(const std::string& text)> before_statement;
  const std::vector<std::string>& hook_errors() const noexcept { return hook_errors_; }

 private:
  friend struct StatementLogAccess;
  std::vector<LoggedStatement> statements_;
  std::vector<std::string> hook_errors_;
  bool in_hook_ = false;
};

// Expects `action` to end by sending `expanded` (the statement with its bound
// values written in) inside a transaction of its own that it commits:
// BEGIN IMMEDIATE, the statement, COMMIT.
void expect_committed_write(const std::function<void()>& action, const std::string& expanded);

}  // namespace trelmovane::testing

#endif  // TRELMOVANE_TESTS_SUPPORT_STATEMENT_LOG_HPP
