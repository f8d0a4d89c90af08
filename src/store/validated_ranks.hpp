// The ranks of the validated nodes: a table that holds the id of every
// validated node (last_connection_unixtime != 0) under a rank from 1 to the
// number of them, without gaps, kept by triggers on the node table in the
// transaction of every write to it, whoever writes. A draw among the
// validated nodes enters it at a random rank: one lookup, whatever share of
// the nodes is validated (see random_draw.hpp).
//
//   validated_node (rank INTEGER PRIMARY KEY, nodeid INTEGER NOT NULL)
//
// A node that becomes validated (inserted so, or updated) takes the rank after
// the last; one that stops being validated (deleted, or updated) hands its
// rank to the node of the last rank, which moves into it. A node whose id
// changes leaves under the old id and enters under the new one.
//
// generate_database::create_indexes (every setup run) makes them.
//
// What the triggers do not see: a row that INSERT OR REPLACE deletes on a
// connection without recursive triggers (the default) keeps its rank, and a
// connection that turns triggers off (SQLITE_DBCONFIG_ENABLE_TRIGGER) writes
// past them. A rank that names no validated node then costs a draw one more
// try, and a node validated past them has no rank, so that the draws by rank
// miss it. The library writes neither way.
#ifndef TRELMOVANE_SRC_STORE_VALIDATED_RANKS_HPP
#define TRELMOVANE_SRC_STORE_VALIDATED_RANKS_HPP

#include <string_view>

#include "trelmovane/store/database_connection.hpp"

namespace trelmovane::detail::validated_ranks {

// A row when the table, its index and its four triggers all exist: only then
// does the table hold every validated node.
inline constexpr std::string_view kComplete =
    "SELECT 1 FROM (SELECT COUNT(*) AS parts FROM sqlite_master WHERE name IN ("
    "'validated_node', 'validated_node_nodeid', 'validated_node_insert', "
    "'validated_node_delete', 'validated_node_enter', 'validated_node_leave')) WHERE parts = 6";

// The last rank, which is the number of validated nodes; NULL when none is.
inline constexpr std::string_view kLastRank = "SELECT MAX(rank) FROM validated_node";

// The id of the node at a rank.
inline constexpr std::string_view kIdAtRank = "SELECT nodeid FROM validated_node WHERE rank = ?";

// Makes the table and its triggers and ranks the validated nodes in it, in
// the order of their ids, unless all of them exist already (kComplete). What
// exists of an incomplete set (a table whose triggers were dropped, say) is
// dropped and made again. To run in a write transaction of `connection`, so
// that the table and its triggers come together; throws DatabaseError.
void write(database_connection::Connection& connection);

}  // namespace trelmovane::detail::validated_ranks

#endif  // TRELMOVANE_SRC_STORE_VALIDATED_RANKS_HPP
