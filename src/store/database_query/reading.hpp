// One read of the node database that sends many statements: one connection,
// each statement prepared on it once and run again with new values, and the
// lookups that the listings share with the point operations on owned data
// and fingers, written once over it.
#ifndef TRELMOVANE_SRC_STORE_DATABASE_QUERY_READING_HPP
#define TRELMOVANE_SRC_STORE_DATABASE_QUERY_READING_HPP

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "node_folder/owned_data_files.hpp"
#include "store/statement.hpp"
#include "trelmovane/node.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/types.hpp"

namespace trelmovane::database_query {

// A lookup runs its statement, reads it and resets it at once, so that it
// holds no read of its own: between two lookups another writer may commit, as
// between two operations. Several statements read one state of the database
// while one of them sits on a row (a HeldLookup, or a listing's batch while
// its records are made): SQLite keeps the read transaction that a statement
// began while any statement of the connection sits on a row, and every lookup
// made meanwhile reads the same database. Nothing else holds a read: once the
// statements are reset, writers no longer wait on the reading.
class Reading {
 public:
  // Opens the database of `node` (a missing file ends the process with status
  // -2, as database_connection::open_node_database does).
  explicit Reading(const Node& node);
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

  // The node whose database is read.
  const Node& node() const noexcept { return node_; }

  // The statement `text`, prepared on first use: the same statement for the
  // same text, run again by each lookup. `text` must outlive the reading (the
  // library's statement texts are constants).
  detail::Statement& statement(std::string_view text);

 private:
  // Declared first: the statements are finalized before it closes.
  Node node_;
  database_connection::Connection connection_;
  std::vector<std::pair<std::string_view, std::unique_ptr<detail::Statement>>> statements_;
};

// A lookup run with `values` and kept on its first row until the HeldLookup is
// released, which resets it: meanwhile every statement of its reading reads
// the state of the database that the lookup read. Must be released before
// the reading ends.
class HeldLookup {
 public:
  // Throws DatabaseError as detail::Statement::run does.
  HeldLookup(detail::Statement& lookup, std::span<const Value> values) : lookup_(lookup) {
    lookup_.run(values);
  }
  HeldLookup(const HeldLookup&) = delete;
  HeldLookup& operator=(const HeldLookup&) = delete;
  ~HeldLookup() { lookup_.reset(); }

  // The lookup, on its first row if it found one.
  const detail::Statement& operator*() const noexcept { return lookup_; }
  const detail::Statement* operator->() const noexcept { return &lookup_; }

 private:
  detail::Statement& lookup_;
};

// The statement of get_link_dataid_by_name.
inline constexpr std::string_view kDataidByName = "SELECT id FROM data_owned WHERE name = ? ";

// The lookups of the owned data and finger operations on `reading`, each with
// the statement and values of the operation it stands for.

// get_link_dataid_by_name: kDataidByName.
std::optional<std::int64_t> link_dataid_by_name(Reading& reading, std::string_view name);

// "SELECT wanted_fingers FROM data_owned WHERE id = ?": the column as stored,
// none (NULL) when no item has that id. get_wanted_fingers keeps only an
// integer.
Value wanted_fingers(Reading& reading, std::int64_t dataid);

// get_highest_version: the list of "SELECT id FROM finger WHERE dataid = ?",
// then "SELECT data_version FROM finger WHERE id = ?" for each finger in turn.
std::int64_t highest_version(Reading& reading, std::int64_t dataid);

// get_number_of_fingers: highest_version, then "SELECT COUNT(*) FROM finger
// WHERE dataid = ? AND data_version = ?".
std::int64_t number_of_fingers(Reading& reading, std::int64_t dataid);

// The size of the file of the owned item named `name` among `files`
// (data/local/<name>.aes below the node's working directory, as
// get_owned_file_size takes it): none when the name is not text, when it
// holds a NUL (no file bears such a name) or when the file is missing. The
// listings have the name at hand, so they need not look it up again by the
// item's id.
std::optional<std::int64_t> owned_file_size(const node_folder::detail::OwnedDataFiles& files,
                                            const Value& name);

}  // namespace trelmovane::database_query

#endif  // TRELMOVANE_SRC_STORE_DATABASE_QUERY_READING_HPP
