/*
 * Each call opens its own connection, has sqlite3_exec pass the result rows one by one to
 * append_row, which gathers them in one string, and closes the connection on return or throw.
 */
#include "support/sql.hpp"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

#include "platform/platform.hpp"

namespace trelmovane::testing {

namespace {

struct CloseDatabase {
  void operator()(sqlite3* database) const noexcept { sqlite3_close(database); }
};

int append_row(void* text, int columns, char** values, char**) {
  std::string& rows = *static_cast<std::string*>(text);
  // A row of 1, NULL and a becomes "1||a": NULL adds no text but keeps its separator.
  for (int column = 0; column < columns; ++column) {
    if (column > 0) rows += '|';
    if (values[column] != nullptr) rows += values[column];
  }
  rows += '\n';
  return SQLITE_OK;
}

}  // namespace

std::string run_sql(const std::filesystem::path& file, const std::string& statements) {
  sqlite3* opened = nullptr;
  const int opened_code = sqlite3_open(platform::utf8_of(file).c_str(), &opened);
  // Owned before the code is checked, because a failed sqlite3_open usually still yields a handle
  // that must be closed.
  const std::unique_ptr<sqlite3, CloseDatabase> database(opened);
  if (opened_code != SQLITE_OK) {
    throw std::runtime_error("cannot open " + platform::utf8_of(file) + ": " +
                             (opened != nullptr ? sqlite3_errmsg(opened) : "out of memory"));
  }
  // Another process may be writing to the same file.
  sqlite3_busy_timeout(database.get(), 5000);
  std::string rows;
  char* error = nullptr;
  const int code = sqlite3_exec(database.get(), statements.c_str(), append_row, &rows, &error);
  // SQLite allocated the message, so sqlite3_free releases it, also when the throw below unwinds.
  const std::unique_ptr<char, decltype(&sqlite3_free)> message(error, sqlite3_free);
  if (code != SQLITE_OK) {
    throw std::runtime_error((message ? message.get() : sqlite3_errstr(code)) + std::string(" (") +
                             file.string() + "): " + statements);
  }
  return rows;
}

}  // namespace trelmovane::testing
