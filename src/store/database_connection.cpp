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
#include "node/node_state.hpp"
#include "platform/platform.hpp"
#include "store/connection_pool.hpp"
#include "store/open_database.hpp"
#include "store/statement.hpp"
#include "store/transaction.hpp"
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
// Its slots fit the 8 KiB pages of new databases; pages of older 4 KiB
// databases take a slot each too.
constexpr int kPageCacheSlots = 512;
constexpr int kPageSize = 8192;

void configure_sqlite() {
  int header = 0;
  if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header) != SQLITE_OK) return;
  const int slot = kPageSize + header;
  // Never freed, not even by the exit handlers: SQLite may use it until the
  // process ends, also from threads that are still querying while std::exit
  // or the return from main runs those handlers.
  static char* const buffer = new char[static_cast<std::size_t>(slot) * kPageCacheSlots];
  // Refused (SQLITE_MISUSE) when the host program initialized SQLite before:
  // its own configuration then stays in force.
  sqlite3_config(SQLITE_CONFIG_PAGECACHE, buffer, slot, kPageCacheSlots);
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

// The schema's own table, which a schema statement (CREATE TABLE...) writes:
// such statements run on their own, so that each takes effect by itself.
bool is_schema_table(std::string_view table) {
  return table == "sqlite_master" || table == "sqlite_temp_master" || table == "sqlite_schema" ||
         table == "sqlite_temp_schema";
}

// SQLite asks the authorizer about every table that a statement being
// prepared reads or changes: this one notes whether it changes rows of a
// table. A statement that does so writes, whatever words come before it (a
// comment, WITH ...).
int note_row_change(void* changes, int action, const char* table, const char* /*column*/,
                    const char* /*database*/, const char* /*trigger*/) {
  if ((action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE) &&
      table != nullptr && !is_schema_table(table)) {
    *static_cast<bool*>(changes) = true;
  }
  return SQLITE_OK;
}

struct Closer {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};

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

// Prepares the one statement of `query`, to be kept and run again; its
// statement is null for a text without any. `changes_rows` is where the
// connection's authorizer (note_row_change) notes a change of rows. Throws
// DatabaseError when SQLite refuses the text or when more than one statement
// follows.
detail::PreparedStatement prepare_one(sqlite3* db, std::string_view query, const std::string& path,
                                      bool& changes_rows) {
  detail::PreparedStatement prepared{std::string(query)};
  changes_rows = false;
  const char* tail = nullptr;
  check(sqlite3_prepare_v3(db, prepared.text.data(), static_cast<int>(prepared.text.size()),
                           SQLITE_PREPARE_PERSISTENT, &prepared.statement, &tail),
        db, path);
  if (tail != nullptr &&
      !is_blank(std::string_view(prepared.text)
                    .substr(static_cast<std::size_t>(tail - prepared.text.data())))) {
    sqlite3_finalize(prepared.statement);
    throw DatabaseError(SQLITE_MISUSE, "only one statement can be run at a time", path);
  }
  // SQLite's answer decides; the authorizer only tells a change of rows from
  // a change of the schema, which SQLite counts as a write too.
  prepared.writes = prepared.statement != nullptr && changes_rows &&
                    sqlite3_stmt_readonly(prepared.statement) == 0;
  return prepared;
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

void Connection::Release::operator()(detail::OpenDatabase* database) const noexcept {
  detail::ConnectionPool::release(std::unique_ptr<detail::OpenDatabase>(database));
}

Connection::Connection(std::unique_ptr<detail::OpenDatabase> database) noexcept
    : database_(database.release()) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

const std::string& Connection::path() const noexcept { return database_->path(); }

void Connection::begin_write() { database_->begin(detail::TransactionKind::write); }

ResultSet Connection::execute(std::string_view query, const Params& extra_data) {
  auto statement = std::make_unique<detail::Statement>(*this, query);
  statement->run(extra_data);
  return ResultSet(std::move(statement));
}

void Connection::commit() { database_->commit(); }

ResultSet::ResultSet(std::unique_ptr<detail::Statement> statement) noexcept
    : statement_(std::move(statement)) {}
ResultSet::ResultSet(ResultSet&&) noexcept = default;
ResultSet& ResultSet::operator=(ResultSet&&) noexcept = default;
ResultSet::~ResultSet() = default;

std::optional<Row> ResultSet::fetch_one() {
  if (!statement_ || !statement_->has_row()) return std::nullopt;
  Row row = statement_->row();
  statement_->next();
  return row;
}

std::vector<Row> ResultSet::fetch_all() {
  std::vector<Row> rows;
  while (std::optional<Row> row = fetch_one()) rows.push_back(std::move(*row));
  return rows;
}

}  // namespace trelmovane::database_connection

namespace trelmovane::detail {
namespace {

// Enough for every statement of the library on one connection; a host that
// runs many texts of its own through execute() makes the oldest go.
constexpr std::size_t kMostKept = 64;

}  // namespace

OpenDatabase::OpenDatabase(sqlite3* db, std::string path, bool takes_turns) noexcept
    : db_(db), path_(std::move(path)), takes_turns_(takes_turns) {
  // Set once, before any statement: setting an authorizer makes SQLite
  // prepare every statement of the connection again.
  sqlite3_set_authorizer(db_, database_connection::note_row_change, &changes_rows_);
}

OpenDatabase::~OpenDatabase() {
  for (const PreparedStatement& kept : kept_) sqlite3_finalize(kept.statement);
  // Closing rolls back an uncommitted transaction; the writer's turn, a
  // member, ends after it.
  sqlite3_close_v2(db_);
}

PreparedStatement OpenDatabase::take_statement(std::string_view text) {
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
    if (it->text == text) {
      PreparedStatement found = std::move(*it);
      kept_.erase(std::next(it).base());
      return found;
    }
  }
  return database_connection::prepare_one(db_, text, path_, changes_rows_);
}

void OpenDatabase::give_back(PreparedStatement statement) noexcept {
  if (statement.statement == nullptr) return;
  // Reset reports the error of a run that failed; that error was thrown then.
  sqlite3_reset(statement.statement);
  sqlite3_clear_bindings(statement.statement);
  try {
    kept_.push_back(std::move(statement));
  } catch (const std::bad_alloc&) {
    sqlite3_finalize(statement.statement);
    return;
  }
  if (kept_.size() > kMostKept) {
    sqlite3_finalize(kept_.front().statement);
    kept_.erase(kept_.begin());
  }
}

bool OpenDatabase::in_transaction() const noexcept { return sqlite3_get_autocommit(db_) == 0; }

// SQLite's busy handler lets every waiting writer poll for the write lock. On a
// loaded machine the waiter that polls at the right moment is mostly the one
// that holds the processor, often the writer that has just committed, while
// descheduled waiters keep missing their moment: some wait out the whole time
// limit while many writers pass them. Writers therefore first queue for a
// lock that the system hands on to a sleeping waiter, and take SQLite's lock
// only once their turn has come.
void OpenDatabase::begin(TransactionKind kind) {
  if (in_transaction()) return;
  if (kind == TransactionKind::read) {
    database_connection::check(sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr), db_, path_);
    return;
  }
  if (takes_turns_ && !turn_) {
    try {
      turn_ = platform::FileLock::acquire(
          node_folder::writers_lock_file(platform::path_from_utf8(path_)),
          std::chrono::steady_clock::now() + database_connection::kBusyTimeout);
      if (!turn_) throw DatabaseError(SQLITE_BUSY, "database is locked", path_);
    } catch (const platform::LockFileUnavailable&) {
      // No lock file can be made beside the database (a read-only folder, a
      // full disk): SQLite's own locks still keep writers apart, and SQLite
      // reports what stops the write, if anything does.
    }
  }
  // IMMEDIATE takes the write lock at once, so that a writer never has to
  // upgrade a read lock, which can deadlock against a reader.
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    turn_.reset();
    database_connection::throw_error(db_, path_);
  }
}

void OpenDatabase::commit() {
  if (in_transaction()) {
    database_connection::check(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), db_, path_);
  }
  turn_.reset();
}

bool OpenDatabase::rollback() noexcept {
  if (in_transaction() && sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return false;
  }
  turn_.reset();
  return true;
}

Transaction::Transaction(database_connection::Connection& connection, Kind kind)
    : database_(connection.database_.get()), open_(!database_->in_transaction()) {
  if (open_) database_->begin(kind);
}

Transaction::~Transaction() {
  if (open_) database_->rollback();
}

void Transaction::commit() {
  if (!open_) return;
  database_->commit();
  open_ = false;
}

Statement::Statement(database_connection::Connection& connection, std::string_view text)
    : database_(connection.database_.get()), prepared_(database_->take_statement(text)) {}

Statement::Statement(Statement&& other) noexcept
    : database_(other.database_),
      prepared_(std::exchange(other.prepared_, {})),
      has_row_(std::exchange(other.has_row_, false)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    give_back();
    database_ = other.database_;
    prepared_ = std::exchange(other.prepared_, {});
    has_row_ = std::exchange(other.has_row_, false);
  }
  return *this;
}

Statement::~Statement() { give_back(); }

void Statement::give_back() noexcept {
  if (prepared_.statement != nullptr) database_->give_back(std::exchange(prepared_, {}));
  has_row_ = false;
}

bool Statement::run(std::initializer_list<Value> values) {
  return run(std::span<const Value>(values.begin(), values.size()));
}

bool Statement::run(std::span<const Value> values) {
  reset();
  if (prepared_.statement == nullptr) return false;  // a text without a statement has no rows
  database_connection::bind_all(prepared_.statement, values, database_->path());
  if (prepared_.writes) database_->begin(TransactionKind::write);
  return next();
}

bool Statement::next() {
  if (prepared_.statement == nullptr) return false;
  const int rc = sqlite3_step(prepared_.statement);
  has_row_ = rc == SQLITE_ROW;
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    database_connection::throw_error(database_->handle(), database_->path());
  }
  return has_row_;
}

void Statement::reset() noexcept {
  // Reset reports the error of a run that failed; that error was thrown then.
  if (prepared_.statement != nullptr) sqlite3_reset(prepared_.statement);
  has_row_ = false;
}

Value Statement::column(int column) const {
  return database_connection::column_value(prepared_.statement, column);
}

Row Statement::row() const { return database_connection::current_row(prepared_.statement); }

std::optional<std::int64_t> Statement::integer(int column) const {
  if (sqlite3_column_type(prepared_.statement, column) != SQLITE_INTEGER) return std::nullopt;
  return static_cast<std::int64_t>(sqlite3_column_int64(prepared_.statement, column));
}

}  // namespace trelmovane::detail

namespace trelmovane::database_connection {

bool database_exists(const Node& node) {
  return platform::is_regular_file(platform::path_from_utf8(node_folder::database_file_path(node)));
}

bool database_exists() { return database_exists(default_node()); }

namespace {

// The path that a relative database path names: below the node's program
// directory.
std::string below_program_directory(const Node& node, std::string_view database_file_path) {
  // With the system's own separator throughout ("/" written by the caller
  // becomes "\\" on Windows), as the program directory has it.
  return platform::utf8_of(
      (node.state().program_directory() / platform::path_from_utf8(database_file_path))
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

std::optional<Connection> Connection::open(std::string path, int flags, bool must_exist,
                                           bool takes_turns) {
  configure_sqlite_once();
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, Closer> db(raw);
  if (rc != SQLITE_OK && must_exist && !platform::is_regular_file(platform::path_from_utf8(path))) {
    detail::end_with(DatabaseMissingError(path));
  }
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(db.get(), 1);
    if (sqlite3_busy_handler(db.get(), wait_for_lock, nullptr) == SQLITE_OK &&
        flush_commits_fully(db.get())) {
      return Connection(
          std::make_unique<detail::OpenDatabase>(db.release(), std::move(path), takes_turns));
    }
  }
  const int code = db ? sqlite3_extended_errcode(db.get()) : rc;
  const std::string message = db ? message_of(db.get(), path) : sqlite3_errstr(rc);
  detail::print_line(std::string("DatabaseError: ") + DatabaseError(code, message, path).what());
  return std::nullopt;
}

std::optional<Connection> Connection::open_node_file(std::string path, bool must_exist) {
  // The node database that must exist is opened without the right to create
  // it: the open itself then tests that the file is there, which spares every
  // operation a system call, and a file removed in the meantime is not
  // recreated empty. Only when the open fails is the file looked at.
  const int flags = must_exist ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  return open(std::move(path), flags, must_exist, true);
}

std::optional<Connection> get_connection(const Node& node, bool checkifexisting,
                                         std::optional<std::string_view> database_file_path) {
  if (!database_file_path)
    return trelmovane::detail::connect_to_node_database(node, checkifexisting);
  return Connection::open(below_program_directory(node, *database_file_path),
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, false, false);
}

std::optional<Connection> get_connection(bool checkifexisting,
                                         std::optional<std::string_view> database_file_path) {
  return get_connection(default_node(), checkifexisting, database_file_path);
}

std::optional<Connection> get_connection_without_links(const Node& node,
                                                       std::string_view database_file_path) {
  return Connection::open(below_program_directory(node, database_file_path),
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, false,
                          false);
}

std::optional<Connection> get_connection_without_links(std::string_view database_file_path) {
  return get_connection_without_links(default_node(), database_file_path);
}

Connection open_node_database(const Node& node) {
  std::optional<Connection> connection = trelmovane::detail::connect_to_node_database(node, true);
  if (!connection) {
    throw DatabaseError(SQLITE_CANTOPEN, "cannot open the node database",
                        node_folder::database_file_path(node));
  }
  return std::move(*connection);
}

Connection open_node_database() { return open_node_database(default_node()); }

ResultSet execute(const Node& node, std::string_view query, const Params& extra_data) {
  auto owner = std::make_unique<Connection>(open_node_database(node));
  ResultSet result = owner->execute(query, extra_data);
  result.owner_ = std::move(owner);
  return result;
}

ResultSet execute(std::string_view query, const Params& extra_data) {
  return execute(default_node(), query, extra_data);
}

void update(const Node& node, std::string_view query, const Params& extra_data) {
  Connection connection = open_node_database(node);
  connection.execute(query, extra_data);
  connection.commit();
}

void update(std::string_view query, const Params& extra_data) {
  update(default_node(), query, extra_data);
}

void insert(const Node& node, std::string_view query, const Params& extra_data) {
  update(node, query, extra_data);
}

void insert(std::string_view query, const Params& extra_data) { update(query, extra_data); }

Value query_one(const Node& node, std::string_view query, const Params& extra_data) {
  Connection connection = open_node_database(node);
  std::optional<Row> row = connection.execute(query, extra_data).fetch_one();
  if (!row || row->size() != 1) return std::monostate{};
  return std::move(row->front());
}

Value query_one(std::string_view query, const Params& extra_data) {
  return query_one(default_node(), query, extra_data);
}

std::vector<Row> query_all(const Node& node, std::string_view query, const Params& extra_data) {
  Connection connection = open_node_database(node);
  return connection.execute(query, extra_data).fetch_all();
}

std::vector<Row> query_all(std::string_view query, const Params& extra_data) {
  return query_all(default_node(), query, extra_data);
}

}  // namespace trelmovane::database_connection

namespace trelmovane::detail {

std::optional<database_connection::Connection> connect_to_node_database(const Node& node,
                                                                        bool must_exist) {
  return node.state().connection_pool().connect(node_folder::database_file_path(node), must_exist);
}

}  // namespace trelmovane::detail
