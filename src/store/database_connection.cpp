#include "trelmovane/store/database_connection.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <span>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "detail/console.hpp"
#include "platform/platform.hpp"
#include "store/statement.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/node_folder.hpp"
#include "util/text.hpp"

namespace trelmovane::database_connection {
namespace {

constexpr auto kBusyTimeout = std::chrono::milliseconds(5000);

// SQLite's own busy timeout backs off to one try every 100 ms. Against
// processes that take the lock again within a millisecond of releasing it, a
// waiter that tries so seldom keeps missing the free moment and runs out of
// time while the others work. Trying again after a short random pause gives
// every waiter its turn; the time limit stays the same.
int wait_for_lock(void* /*unused*/, int attempts) {
  thread_local std::chrono::steady_clock::time_point started;
  const auto now = std::chrono::steady_clock::now();
  if (attempts == 0) started = now;
  if (now - started >= kBusyTimeout) return 0;
  // Forked processes inherit the generator: each draws its own pauses.
  thread_local std::minstd_rand random;
  thread_local std::int64_t seeded_for = 0;
  if (const std::int64_t process = platform::process_id(); seeded_for != process) {
    seeded_for = process;
    random.seed(std::random_device{}());
  }
  std::this_thread::sleep_for(std::chrono::microseconds(100 + random() % 900));
  return 1;
}

// Every operation opens a fresh connection, and a closing connection gives
// its page cache back to the allocator, which hands it back to the system: the
// next connection then spends most of a small query faulting fresh memory in.
// A process-wide page cache buffer that stays allocated keeps that memory
// warm across connections; SQLite takes pages from it before it mallocs.
constexpr int kPageCacheSlots = 512;
constexpr int kPageSize = 4096;

void configure_sqlite() {
  int header = 0;
  if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header) != SQLITE_OK) return;
  const int slot = kPageSize + header;
  // Never freed: SQLite may use it until the process ends.
  static const std::unique_ptr<char[]> buffer =
      std::make_unique<char[]>(static_cast<std::size_t>(slot) * kPageCacheSlots);
  // Refused (SQLITE_MISUSE) when the host program initialized SQLite before:
  // its own configuration then stays in force.
  sqlite3_config(SQLITE_CONFIG_PAGECACHE, buffer.get(), slot, kPageCacheSlots);
  sqlite3_initialize();
}

void configure_sqlite_once() {
  static std::once_flag once;
  std::call_once(once, configure_sqlite);
}

// Why SQLite could not open `path`, as far as the file system shows it. The
// system's error code that SQLite keeps is of no help here: after a refused
// open it retries read-only and keeps the reason of that retry ("No such
// file or directory" where the folder refused the new file).
std::string open_failure_reason(const std::string& path) {
  const std::filesystem::path file = platform::path_from_utf8(path);
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  if (!platform::is_folder(folder))
    return "the folder " + platform::utf8_of(folder) + " does not exist";
  if (!platform::exists(file)) {
    return platform::can_write(folder)
               ? ""
               : "the folder " + platform::utf8_of(folder) + " is not writable";
  }
  if (!platform::can_read(file)) return "the file is not readable";
  return "";
}

// A failed open that says nothing about the file: the process ran out of what
// every open needs. Empty for any other system error.
std::string exhaustion_reason(int system_error) {
  switch (platform::errno_of_system_error(system_error)) {
    case EMFILE:
      return "the process is out of file descriptors (too many open files)";
    case ENFILE:
      return "the system is out of file descriptors (too many open files in the system)";
    case ENOMEM:
      return "out of memory";
    default:
      return "";
  }
}

// SQLite's message, completed where it leaves the person reading it to guess:
// "unable to open database file" gains the reason, and "attempt to write a
// readonly database" says so when the file is writable but its folder is
// not (the journal beside it cannot be created).
std::string message_of(sqlite3* db, const std::string& path) {
  std::string message = sqlite3_errmsg(db);
  const int code = sqlite3_extended_errcode(db);
  if (code == SQLITE_READONLY_DIRECTORY) {
    message += ": the folder that holds it is not writable";
  } else if ((code & 0xff) == SQLITE_CANTOPEN) {
    if (const std::string reason = exhaustion_reason(sqlite3_system_errno(db)); !reason.empty()) {
      message += ": " + reason;
    } else if (const std::string found = open_failure_reason(path); !found.empty()) {
      message += ": " + found;
    }
  }
  return message;
}

[[noreturn]] void throw_error(sqlite3* db, const std::string& path) {
  throw DatabaseError(sqlite3_extended_errcode(db), message_of(db, path), path);
}

void check(int rc, sqlite3* db, const std::string& path) {
  if (rc != SQLITE_OK) throw_error(db, path);
}

// Only data-changing statements open a transaction; table creation and reads
// run in autocommit mode, so that each CREATE TABLE takes effect on its own.
bool opens_transaction(std::string_view query) {
  auto first = std::find_if_not(query.begin(), query.end(), detail::is_ascii_space);
  std::string keyword;
  for (auto it = first; it != query.end() && std::isalpha(static_cast<unsigned char>(*it)); ++it) {
    keyword.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*it))));
  }
  return keyword == "INSERT" || keyword == "UPDATE" || keyword == "DELETE" || keyword == "REPLACE";
}

bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return detail::is_ascii_space(c) || c == ';'; });
}

void bind_value(sqlite3_stmt* statement, int index, const Value& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        int rc = SQLITE_OK;
        if constexpr (std::is_same_v<T, std::monostate>) {
          rc = sqlite3_bind_null(statement, index);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          rc = sqlite3_bind_int64(statement, index, v);
        } else if constexpr (std::is_same_v<T, double>) {
          rc = sqlite3_bind_double(statement, index, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          rc = sqlite3_bind_text64(statement, index, v.data(), v.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
        } else {
          // A null data pointer would bind NULL; an empty blob is bound as such.
          rc = sqlite3_bind_zeroblob(statement, index, 0);
          if (rc == SQLITE_OK && !v.empty()) {
            rc = sqlite3_bind_blob64(statement, index, v.data(), v.size(), SQLITE_TRANSIENT);
          }
        }
        if (rc != SQLITE_OK) {
          sqlite3* db = sqlite3_db_handle(statement);
          throw DatabaseError(rc, sqlite3_errmsg(db), sqlite3_db_filename(db, "main"));
        }
      },
      value);
}

Value column_value(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
      return Bytes(data, data + sqlite3_column_bytes(statement, column));
    }
    default:
      return std::monostate{};
  }
}

// Prepares the one statement of `query`; null for a text without any. Throws
// DatabaseError when SQLite refuses it or when more than one statement follows.
sqlite3_stmt* prepare_one(sqlite3* db, std::string_view query, const std::string& path) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  check(sqlite3_prepare_v2(db, query.data(), static_cast<int>(query.size()), &raw, &tail), db,
        path);
  if (tail != nullptr && !is_blank(query.substr(static_cast<std::size_t>(tail - query.data())))) {
    sqlite3_finalize(raw);
    throw DatabaseError(SQLITE_MISUSE, "only one statement can be run at a time", path);
  }
  return raw;
}

// Binds `values` to the placeholders of `statement` in order.
void bind_all(sqlite3_stmt* statement, std::span<const Value> values, const std::string& path) {
  const int placeholders = sqlite3_bind_parameter_count(statement);
  if (static_cast<std::size_t>(placeholders) != values.size()) {
    throw DatabaseError(SQLITE_RANGE,
                        "incorrect number of bindings: the statement uses " +
                            std::to_string(placeholders) + ", and " +
                            std::to_string(values.size()) + " were supplied",
                        path);
  }
  for (int index = 0; index < placeholders; ++index) {
    bind_value(statement, index + 1, values[static_cast<std::size_t>(index)]);
  }
}

Row current_row(sqlite3_stmt* statement) {
  const int columns = sqlite3_column_count(statement);
  Row row;
  row.reserve(static_cast<std::size_t>(columns));
  for (int column = 0; column < columns; ++column) row.push_back(column_value(statement, column));
  return row;
}

}  // namespace

// SQLite's busy handler lets every waiting writer poll for the write lock. On a
// loaded machine the waiter that polls at the right moment is mostly the one
// that holds the processor, often the writer that has just committed, while
// descheduled waiters keep missing their moment: some wait out the whole time
// limit while many writers pass them. Writers therefore first queue for a
// lock that the system hands on to a sleeping waiter, and take SQLite's lock
// only once their turn has come.
struct Connection::WriterTurn {
  platform::FileLock lock;
};

void Connection::TurnEnder::operator()(WriterTurn* turn) const noexcept {
  std::unique_ptr<WriterTurn> ended(turn);
}

void Connection::Closer::operator()(sqlite3* db) const noexcept {
  // Closing rolls back an uncommitted transaction.
  sqlite3_close_v2(db);
}

Connection::Connection(std::unique_ptr<sqlite3, Closer> db, std::string path)
    : db_(std::move(db)), path_(std::move(path)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

void Connection::begin_write() {
  if (sqlite3_get_autocommit(db_.get()) == 0) return;
  if (takes_turns_ && !turn_) {
    try {
      std::optional<platform::FileLock> lock = platform::FileLock::acquire(
          node_folder::writers_lock_file(platform::path_from_utf8(path_)),
          std::chrono::steady_clock::now() + kBusyTimeout);
      if (!lock) throw DatabaseError(SQLITE_BUSY, "database is locked", path_);
      turn_.reset(new WriterTurn{std::move(*lock)});
    } catch (const platform::LockFileUnavailable&) {
      // No lock file can be made beside the database (a read-only folder, a
      // full disk): SQLite's own locks still keep writers apart, and SQLite
      // reports what stops the write, if anything does.
    }
  }
  // IMMEDIATE takes the write lock at once, so that a writer never has to
  // upgrade a read lock, which can deadlock against a reader.
  if (const int rc = sqlite3_exec(db_.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      rc != SQLITE_OK) {
    turn_.reset();
    throw_error(db_.get(), path_);
  }
}

ResultSet Connection::execute(std::string_view query, const Params& extra_data) {
  ResultSet result(nullptr, path_);
  result.statement_.reset(prepare_one(db_.get(), query, path_));
  sqlite3_stmt* raw = result.statement_.get();
  if (raw == nullptr) return result;  // an empty statement has no rows
  bind_all(raw, extra_data, path_);
  if (opens_transaction(query)) begin_write();
  result.step();
  return result;
}

void Connection::commit() {
  if (sqlite3_get_autocommit(db_.get()) == 0) {
    check(sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr), db_.get(), path_);
  }
  turn_.reset();
}

void ResultSet::Finalizer::operator()(sqlite3_stmt* statement) const noexcept {
  sqlite3_finalize(statement);
}

ResultSet::ResultSet(sqlite3_stmt* statement, const std::string& path)
    : statement_(statement), path_(path) {}
ResultSet::ResultSet(ResultSet&&) noexcept = default;
ResultSet& ResultSet::operator=(ResultSet&&) noexcept = default;
ResultSet::~ResultSet() = default;

void ResultSet::step() {
  const int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) {
    has_row_ = true;
  } else if (rc == SQLITE_DONE) {
    has_row_ = false;
  } else {
    has_row_ = false;
    throw_error(sqlite3_db_handle(statement_.get()), path_);
  }
}

std::optional<Row> ResultSet::fetch_one() {
  if (!has_row_) return std::nullopt;
  Row row = current_row(statement_.get());
  step();
  return row;
}

std::vector<Row> ResultSet::fetch_all() {
  std::vector<Row> rows;
  while (std::optional<Row> row = fetch_one()) rows.push_back(std::move(*row));
  return rows;
}

}  // namespace trelmovane::database_connection

namespace trelmovane::detail {

void Statement::Finalizer::operator()(sqlite3_stmt* statement) const noexcept {
  sqlite3_finalize(statement);
}

Statement::Statement(database_connection::Connection& connection, std::string_view text)
    : connection_(&connection) {
  statement_.reset(database_connection::prepare_one(connection.handle(), text, connection.path()));
  if (!statement_) throw std::invalid_argument("a statement to run again must not be empty");
  if (sqlite3_stmt_readonly(statement_.get()) == 0) {
    throw std::invalid_argument("only a statement that reads can be run again: " +
                                std::string(text));
  }
}

Statement::Statement(Statement&&) noexcept = default;
Statement& Statement::operator=(Statement&&) noexcept = default;
Statement::~Statement() = default;

bool Statement::run(std::initializer_list<Value> values) {
  return run(std::span<const Value>(values.begin(), values.size()));
}

bool Statement::run(std::span<const Value> values) {
  reset();
  database_connection::bind_all(statement_.get(), values, connection_->path());
  return next();
}

bool Statement::next() {
  const int rc = sqlite3_step(statement_.get());
  has_row_ = rc == SQLITE_ROW;
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    database_connection::throw_error(connection_->handle(), connection_->path());
  }
  return has_row_;
}

void Statement::reset() noexcept {
  // Reset reports the error of a run that failed; that error was thrown then.
  sqlite3_reset(statement_.get());
  has_row_ = false;
}

Value Statement::column(int column) const {
  return database_connection::column_value(statement_.get(), column);
}

Row Statement::row() const { return database_connection::current_row(statement_.get()); }

std::optional<std::int64_t> Statement::integer(int column) const {
  if (sqlite3_column_type(statement_.get(), column) != SQLITE_INTEGER) return std::nullopt;
  return static_cast<std::int64_t>(sqlite3_column_int64(statement_.get(), column));
}

}  // namespace trelmovane::detail

namespace trelmovane::database_connection {

bool database_exists() {
  return platform::is_regular_file(platform::path_from_utf8(node_folder::database_file_path()));
}

namespace {

// The path that a relative database path names: below the program directory.
std::string below_program_directory(std::string_view database_file_path) {
  // With the system's own separator throughout ("/" written by the caller
  // becomes "\\" on Windows), as the program directory has it.
  return platform::utf8_of((platform::path_from_utf8(node_folder::program_directory()) /
                            platform::path_from_utf8(database_file_path))
                               .make_preferred());
}

}  // namespace

namespace {

// A commit removes the rollback journal. With synchronous = FULL the removal
// stays in the folder's cache, and a power loss soon after brings the journal
// back, which the next open plays back over the committed transaction; EXTRA
// flushes the folder after the removal, so that a commit lasts once it has
// returned. A damaged file, or one that is no database, refuses the pragma as
// it refuses every statement: the connection is still made, and the first
// statement of the operation reports the damage.
bool flush_commits_fully(sqlite3* db) {
  const int rc = sqlite3_exec(db, "PRAGMA synchronous = EXTRA", nullptr, nullptr, nullptr);
  return rc == SQLITE_OK || (rc & 0xff) == SQLITE_NOTADB || (rc & 0xff) == SQLITE_CORRUPT;
}

}  // namespace

std::optional<Connection> Connection::open(std::string path, int flags, bool must_exist) {
  configure_sqlite_once();
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, Connection::Closer> db(raw);
  if (rc != SQLITE_OK && must_exist && !database_exists()) {
    detail::end_with(DatabaseMissingError(path));
  }
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(db.get(), 1);
    if (sqlite3_busy_handler(db.get(), wait_for_lock, nullptr) == SQLITE_OK &&
        flush_commits_fully(db.get())) {
      return Connection(std::move(db), std::move(path));
    }
  }
  const int code = db ? sqlite3_extended_errcode(db.get()) : rc;
  const std::string message = db ? message_of(db.get(), path) : sqlite3_errstr(rc);
  detail::print_line(std::string("DatabaseError: ") + DatabaseError(code, message, path).what());
  return std::nullopt;
}

std::optional<Connection> get_connection(bool checkifexisting,
                                         std::optional<std::string_view> database_file_path) {
  const bool must_exist = !database_file_path && checkifexisting;
  // The node database that must exist is opened without the right to create
  // it: the open itself then tests that the file is there, which spares every
  // operation a system call, and a file removed in the meantime is not
  // recreated empty. Only when the open fails is the file looked at.
  int flags = SQLITE_OPEN_READWRITE;
  if (!must_exist) flags |= SQLITE_OPEN_CREATE;
  std::optional<Connection> connection =
      Connection::open(database_file_path ? below_program_directory(*database_file_path)
                                          : node_folder::database_file_path(),
                       flags, must_exist);
  if (connection && !database_file_path) connection->takes_turns_ = true;
  return connection;
}

std::optional<Connection> get_connection_without_links(std::string_view database_file_path) {
  return Connection::open(below_program_directory(database_file_path),
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, false);
}

Connection open_node_database() {
  std::optional<Connection> connection = get_connection();
  if (!connection) {
    throw DatabaseError(SQLITE_CANTOPEN, "cannot open the node database",
                        node_folder::database_file_path());
  }
  return std::move(*connection);
}

ResultSet execute(std::string_view query, const Params& extra_data) {
  auto owner = std::make_unique<Connection>(open_node_database());
  ResultSet result = owner->execute(query, extra_data);
  result.owner_ = std::move(owner);
  return result;
}

void update(std::string_view query, const Params& extra_data) {
  Connection connection = open_node_database();
  connection.execute(query, extra_data);
  connection.commit();
}

void insert(std::string_view query, const Params& extra_data) { update(query, extra_data); }

Value query_one(std::string_view query, const Params& extra_data) {
  Connection connection = open_node_database();
  std::optional<Row> row = connection.execute(query, extra_data).fetch_one();
  if (!row || row->size() != 1) return std::monostate{};
  return std::move(row->front());
}

std::vector<Row> query_all(std::string_view query, const Params& extra_data) {
  Connection connection = open_node_database();
  return connection.execute(query, extra_data).fetch_all();
}

}  // namespace trelmovane::database_connection
