// Random draws of rows from a table of the node database, uniform over the
// rows that meet the draw's conditions, in a time that grows at most as the
// square root of the table, whatever share of the rows qualifies.
//
// Each row is drawn in up to four ways, each uniform over the qualifying
// rows not drawn yet, so that the draw is uniform whichever way finds it:
//  0. By rank, where the rows under the draw's main condition are ranked
//     from 1 to their number in a table of their own (validated_ranks.hpp):
//     a uniform rank, its id looked up with the draw's conditions. One
//     lookup of the rank and one of the row find a row at any share of
//     qualifying rows; a row that a further condition refuses (the own
//     node) is drawn again, a few times before the ways below take over.
//     No rank at all means no row qualifies.
//  1. By id: a uniform id between the smallest and the largest id of the
//     table's integer primary key (both read from the key's b-tree), looked
//     up with the draw's conditions; a gap in the ids or a row that fails a
//     condition is drawn again. A few tries find a row when many qualify.
//  2. Among the candidates: the ids of an index that holds every qualifying
//     row (a partial index under the draw's main condition, or the table's
//     key), read whole when it holds fewer than about 4 * sqrt(ids) of them,
//     then taken in random order and checked against the conditions until
//     enough rows are found or none is left. This serves the draws of which
//     few rows qualify, and gaps of any size.
//  3. When the candidates are more than that, so many qualify that drawing
//     ids goes on: in at most about sqrt(ids) / 4 tries on average, and
//     32 * sqrt(ids) at most.
// When those tries run out (candidates that the conditions refuse), or when
// the database lacks the draw's index (a database made before it, until
// setup adds it), the draw takes the qualifying rows in random order from the
// database (ORDER BY RANDOM()) instead, which is exact however few rows
// qualify.
// Every try and order comes from OpenSSL's random generator, so that a peer
// cannot tell which row will be drawn next.
#ifndef TRELMOVANE_SRC_STORE_RANDOM_DRAW_HPP
#define TRELMOVANE_SRC_STORE_RANDOM_DRAW_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "store/transaction.hpp"
#include "trelmovane/node.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/types.hpp"

namespace trelmovane::detail {

// The statements of one kind of draw from one table whose integer primary key
// is named `id`.
struct DrawStatements {
  // The smallest and the largest id, each read from one end of the key:
  // "SELECT (SELECT MIN(id) FROM t), (SELECT MAX(id) FROM t)". (With both
  // aggregates in one SELECT, SQLite reads the whole table.)
  std::string_view id_range;
  // The drawn columns of the row with a given id when it meets the draw's
  // conditions: the conditions' placeholders first, then "AND id = ?".
  std::string_view row_with_id;
  // Every qualifying row in random order, with the conditions' placeholders
  // and a LIMIT of the number of rows drawn: "... ORDER BY RANDOM() LIMIT n".
  std::string_view shuffled;
  // The ids of the candidates, a set of rows that holds every qualifying row,
  // read from one index, at most "LIMIT ?" of them: "SELECT id FROM node
  // INDEXED BY node_validated WHERE last_connection_unixtime != 0 LIMIT ?",
  // or "SELECT id FROM finger LIMIT ?" where every row is a candidate.
  std::string_view candidate_ids;
  // A statement with rows only when the index that candidate_ids names
  // exists ("PRAGMA index_info(node_validated)"); empty when candidate_ids
  // reads the table itself.
  std::string_view index_exists = {};
  // The ranks of the rows under the draw's main condition, where a table
  // holds them (way 0 above); all empty where none does.
  struct Ranks {
    // A statement with a row only when the ranks are complete.
    std::string_view complete;
    // The last rank, NULL when there is none: "SELECT MAX(rank) FROM ...".
    std::string_view last;
    // The id at the rank bound to its placeholder.
    std::string_view id_at;
  } ranks = {};
};

// A connection to the database of `node`, opened as
// database_connection::open_node_database opens it, in a read transaction that
// lasts as long as this object: what an operation reads on it (its settings,
// then its draw) comes from one state of the database, and no lock is taken
// until the first read. Neither copied nor moved.
class ReadingConnection {
 public:
  explicit ReadingConnection(const Node& node);
  database_connection::Connection& connection() noexcept { return connection_; }

 private:
  database_connection::Connection connection_;
  Transaction read_;
};

// Up to `count` distinct rows that meet the draw's conditions (`conditions`
// bound to their placeholders), in the order drawn: every ordered choice of
// rows is equally likely, as under ORDER BY RANDOM(). Fewer, all of them in
// random order, when fewer rows qualify; empty when none does. `count` must be
// the LIMIT of `statements.shuffled`. Runs on `connection`, which should be in
// a read transaction (ReadingConnection) so that every try sees one state of
// the table. Throws DatabaseError as the statement operations do, and
// CryptoError when OpenSSL's generator fails.
std::vector<Row> draw_rows(database_connection::Connection& connection,
                           const DrawStatements& statements,
                           const database_connection::Params& conditions, std::size_t count);

// draw_rows on a connection of its own to the database of `node`, in one read
// transaction.
std::vector<Row> draw_rows(const Node& node, const DrawStatements& statements,
                           const database_connection::Params& conditions, std::size_t count);

// One row drawn as draw_rows draws them (the LIMIT of `statements.shuffled`
// must be 1); none when no row qualifies.
std::optional<Row> draw_row(database_connection::Connection& connection,
                            const DrawStatements& statements,
                            const database_connection::Params& conditions = {});
std::optional<Row> draw_row(const Node& node, const DrawStatements& statements,
                            const database_connection::Params& conditions = {});

// The first column of a row drawn by draw_row, for draws of one id; none when
// no row qualifies or the column holds no integer.
std::optional<std::int64_t> draw_id(database_connection::Connection& connection,
                                    const DrawStatements& statements,
                                    const database_connection::Params& conditions = {});
std::optional<std::int64_t> draw_id(const Node& node, const DrawStatements& statements,
                                    const database_connection::Params& conditions = {});

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_STORE_RANDOM_DRAW_HPP
