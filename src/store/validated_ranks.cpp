#include "store/validated_ranks.hpp"

#include <string>

namespace trelmovane::detail::validated_ranks {
namespace {

using database_connection::Connection;

// The bodies of the triggers, for the node `id` ("NEW.id" or "OLD.id").
//
// Entering: the rank after the last (SQLite gives an INTEGER PRIMARY KEY the
// largest plus one), unless the id holds a rank already.
std::string enter(std::string_view id) {
  const std::string node(id);
  return "INSERT INTO validated_node (nodeid) SELECT " + node +
         " WHERE NOT EXISTS (SELECT 1 FROM validated_node WHERE nodeid = " + node + ");";
}

// Leaving: the node's rank takes the id of the last rank, and the last rank
// goes when it now holds an id that a lower rank holds too, or the leaving
// node's own id (it held the last rank). A node without a rank changes
// nothing.
std::string leave(std::string_view id) {
  const std::string node(id);
  return "UPDATE validated_node SET nodeid = (SELECT nodeid FROM validated_node ORDER BY rank "
         "DESC LIMIT 1) WHERE nodeid = " +
         node +
         ";"
         "DELETE FROM validated_node WHERE rank = (SELECT MAX(rank) FROM validated_node) AND "
         "(nodeid = " +
         node +
         " OR rank != (SELECT MIN(held.rank) FROM validated_node AS held "
         "WHERE held.nodeid = validated_node.nodeid));";
}

void drop_what_exists(Connection& connection) {
  for (std::string_view trigger : {"validated_node_insert", "validated_node_delete",
                                   "validated_node_enter", "validated_node_leave"}) {
    connection.execute("DROP TRIGGER IF EXISTS " + std::string(trigger));
  }
  // Its index goes with it.
  connection.execute("DROP TABLE IF EXISTS validated_node");
}

}  // namespace

void write(Connection& connection) {
  if (connection.execute(kComplete).fetch_one()) return;
  drop_what_exists(connection);
  // A validated node: "last_connection_unixtime != 0" is true, as in the
  // draw's condition and the node_validated index (NULL is not validated).
  const std::string was_validated = "ifnull(OLD.last_connection_unixtime != 0, 0)";
  const std::string is_validated = "ifnull(NEW.last_connection_unixtime != 0, 0)";
  const std::string moved = "NEW.id != OLD.id";
  const std::string on_update = " AFTER UPDATE OF id, last_connection_unixtime ON node WHEN ";
  for (const std::string& statement : {
           std::string("CREATE TABLE validated_node (rank INTEGER PRIMARY KEY, "
                       "nodeid INTEGER NOT NULL)"),
           std::string("CREATE INDEX validated_node_nodeid ON validated_node (nodeid)"),
           std::string("INSERT INTO validated_node (nodeid) SELECT id FROM node "
                       "WHERE last_connection_unixtime != 0 ORDER BY id"),
           "CREATE TRIGGER validated_node_insert AFTER INSERT ON node WHEN " + is_validated +
               " BEGIN " + enter("NEW.id") + " END",
           "CREATE TRIGGER validated_node_delete AFTER DELETE ON node WHEN " + was_validated +
               " BEGIN " + leave("OLD.id") + " END",
           "CREATE TRIGGER validated_node_enter" + on_update + is_validated + " AND (NOT " +
               was_validated + " OR " + moved + ") BEGIN " + enter("NEW.id") + " END",
           "CREATE TRIGGER validated_node_leave" + on_update + was_validated + " AND (NOT " +
               is_validated + " OR " + moved + ") BEGIN " + leave("OLD.id") + " END",
       }) {
    connection.execute(statement);
  }
}

}  // namespace trelmovane::detail::validated_ranks
