#include "store/connection_pool.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

namespace trelmovane::detail {

struct IdleConnections {
  struct Entry {
    std::unique_ptr<OpenDatabase> database;
    std::chrono::steady_clock::time_point since;
  };

  explicit IdleConnections(std::size_t most_idle)
      : most(most_idle), process(platform::process_id()) {}

  // In a forked child the entries are the parent's: they are let go without
  // being closed. Called with the mutex held.
  void leave_parents_behind() {
    const std::int64_t current = platform::process_id();
    if (current == process) return;
    for (Entry& entry : entries) static_cast<void>(entry.database.release());
    entries.clear();
    process = current;
  }

  const std::size_t most;
  std::mutex mutex;
  std::int64_t process;
  std::vector<Entry> entries;  // released longest ago first
};

namespace {

using Clock = std::chrono::steady_clock;

bool expired(const IdleConnections::Entry& entry, Clock::time_point now) {
  return now - entry.since > platform::idle_open_file_lifetime();
}

}  // namespace

ConnectionPool::ConnectionPool(std::size_t most_idle)
    : idle_(std::make_shared<IdleConnections>(most_idle)) {}

ConnectionPool::~ConnectionPool() { close(); }

void ConnectionPool::close() noexcept {
  std::vector<IdleConnections::Entry> closing;
  {
    const std::lock_guard lock(idle_->mutex);
    idle_->leave_parents_behind();
    closing.swap(idle_->entries);
  }
  // Closed here, outside the lock.
}

std::unique_ptr<OpenDatabase> ConnectionPool::take(
    const std::string& path, const std::optional<platform::FileIdentity>& file) {
  std::vector<IdleConnections::Entry> closing;
  std::unique_ptr<OpenDatabase> found;
  const Clock::time_point now = Clock::now();
  const std::lock_guard lock(idle_->mutex);
  idle_->leave_parents_behind();
  auto& entries = idle_->entries;
  // The most recently released first: its pages are the warmest.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!found && file && it->database->path() == path && it->database->home->file == *file) {
      found = std::move(it->database);
    }
  }
  // Connections to a file that the path no longer leads to, and those that
  // waited too long, are closed.
  auto stale = [&](IdleConnections::Entry& entry) {
    return !entry.database || expired(entry, now) ||
           (entry.database->path() == path && (!file || entry.database->home->file != *file));
  };
  const auto kept = std::stable_partition(entries.begin(), entries.end(),
                                          [&](IdleConnections::Entry& e) { return !stale(e); });
  std::move(kept, entries.end(), std::back_inserter(closing));
  entries.erase(kept, entries.end());
  return found;
}

std::optional<database_connection::Connection> ConnectionPool::connect(const std::string& path,
                                                                       bool must_exist) {
  // Where nothing may wait, each call opens its own connection, as it always
  // did there.
  if (platform::idle_open_file_lifetime() <= Clock::duration::zero()) {
    return database_connection::Connection::open_node_file(path, must_exist);
  }
  const std::filesystem::path file_path = platform::path_from_utf8(path);
  const std::optional<platform::FileIdentity> before = platform::file_identity(file_path);
  if (std::unique_ptr<OpenDatabase> held = take(path, before)) {
    return database_connection::Connection(std::move(held));
  }
  std::optional<database_connection::Connection> connection =
      database_connection::Connection::open_node_file(path, must_exist);
  // The file opened is known to be the one identified only when the path led
  // to the same file before and after the open; otherwise the connection is
  // closed when released, and the next call opens the path again.
  if (connection && before && platform::file_identity(file_path) == before) {
    connection->database_->home = OpenDatabase::Home{idle_, *before, platform::process_id()};
  }
  return connection;
}

void ConnectionPool::release(std::unique_ptr<OpenDatabase> database) noexcept {
  if (!database->home) return;
  if (database->home->process != platform::process_id()) {
    static_cast<void>(database.release());
    return;
  }
  if (!database->rollback()) return;
  const std::shared_ptr<IdleConnections> idle = database->home->pool.lock();
  if (!idle || platform::idle_open_file_lifetime() <= Clock::duration::zero()) return;
  std::unique_ptr<OpenDatabase> closing;
  const std::lock_guard lock(idle->mutex);
  idle->leave_parents_behind();
  idle->entries.push_back({std::move(database), Clock::now()});
  if (idle->entries.size() > idle->most) {
    closing = std::move(idle->entries.front().database);
    idle->entries.erase(idle->entries.begin());
  }
}

ConnectionPool& default_connection_pool() {
  // Never destroyed: see the header.
  static ConnectionPool* const pool = new ConnectionPool();
  return *pool;
}

}  // namespace trelmovane::detail
