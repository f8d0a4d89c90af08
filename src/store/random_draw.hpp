// Random draws of rows from a table of the node database, uniform over the
// rows that meet the draw's conditions, in a time that does not grow with
// the table.
//
// A draw picks an id uniformly between the smallest and the largest id of the
// table's integer primary key (both read from the key's b-tree) and looks that
// row up with the draw's conditions; a gap in the ids or a row that fails a
// condition is drawn again. Every try picks each qualifying row with the same
// chance, so the row found is uniform among them. After a bounded number of
// tries the draw takes the qualifying rows in random order from the database
// (ORDER BY RANDOM()) instead, which is exact however few rows qualify and
// however sparse the ids are; since that is uniform too, so is the draw.
// The ids come from OpenSSL's random generator, so that a peer cannot tell
// which row will be drawn next.
#ifndef TRELMOVANE_SRC_STORE_RANDOM_DRAW_HPP
#define TRELMOVANE_SRC_STORE_RANDOM_DRAW_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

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
};

// Up to `count` distinct rows that meet the draw's conditions (`conditions`
// bound to their placeholders), in the order drawn: every ordered choice of
// rows is equally likely, as under ORDER BY RANDOM(). Fewer, all of them in
// random order, when fewer rows qualify; empty when none does. `count` must be
// the LIMIT of `statements.shuffled`. Runs on one connection of its own, in
// one read transaction. Throws DatabaseError as the statement operations do,
// and CryptoError when OpenSSL's generator fails.
std::vector<Row> draw_rows(const DrawStatements& statements,
                           const database_connection::Params& conditions, std::size_t count);

// One row drawn as draw_rows draws them (the LIMIT of `statements.shuffled`
// must be 1); none when no row qualifies.
std::optional<Row> draw_row(const DrawStatements& statements,
                            const database_connection::Params& conditions = {});

// The first column of a row drawn by draw_row, for draws of one id; none when
// no row qualifies or the column holds no integer.
std::optional<std::int64_t> draw_id(const DrawStatements& statements,
                                    const database_connection::Params& conditions = {});

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_STORE_RANDOM_DRAW_HPP
