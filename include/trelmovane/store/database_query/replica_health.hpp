// Replica health: for every owned data item, whether enough fingers hold a
// copy of it, which fingers hold an old version, which sit on nodes that
// never answered, and whether the item's own file is on disk. Reads only.
//
// Part of database_query: database_query.hpp includes this header with the
// others and says how every query fails.
#ifndef TRELMOVANE_STORE_DATABASE_QUERY_REPLICA_HEALTH_HPP
#define TRELMOVANE_STORE_DATABASE_QUERY_REPLICA_HEALTH_HPP

#include <cstdint>
#include <optional>
#include <vector>

#include "trelmovane/node.hpp"
#include "trelmovane/store/database_query/listings.hpp"
#include "trelmovane/types.hpp"

namespace trelmovane::database_query {

// The health of one owned data item. Columns are kept as the database gives
// them, so that a value of an unexpected type (text where a number belongs)
// can be shown as it is; the figures computed from them use integers only.
struct ItemHealth {
  std::int64_t id = 0;
  Value name;
  Value originalfilename;
  Value data_version;
  Value wanted_fingers;
  // The highest data version among the item's fingers; 0 without fingers.
  std::int64_t highest_version = 0;
  // The ids of the fingers that hold the highest version: the fingers counted
  // as copies, as get_number_of_fingers counts them.
  std::vector<std::int64_t> current_fingers;
  // The ids of the stale fingers: those whose version is lower than the
  // item's data_version.
  std::vector<std::int64_t> stale_fingers;
  // The ids of the fingers whose node has never answered: its
  // connection_tries equal its connection_fails and are above 0.
  std::vector<std::int64_t> unanswered_fingers;
  // The size of the item's file data/local/<name>.aes (below the working
  // directory, symbolic links followed); none when it is missing, when its
  // size cannot be taken or when the name holds a NUL.
  std::optional<std::int64_t> file_size;

  // The wanted number of copies when wanted_fingers holds an integer.
  std::optional<std::int64_t> wanted() const;
  // True when the item wants more copies than current_fingers holds. An item
  // whose wanted number is not an integer (NULL, text) lacks nothing.
  bool lacks_copies() const;
};

struct ReplicaHealth {
  // The number of items when the listing started (see listings.hpp,
  // Reading).
  std::int64_t item_count = 0;
  Listing<ItemHealth> items;
};

// The health of every owned data item, in the order in which the database
// returns "SELECT id, name, originalfilename, data_version, wanted_fingers
// FROM data_owned" (key order), with their number first. Read as listings.hpp
// says: in batches, each in a short read transaction of its own, the items
// handed out as they are asked for. Each item's fingers come
// from one lookup, prepared once: "SELECT finger.id, finger.data_version,
// node.connection_tries, node.connection_fails FROM finger LEFT JOIN node ON
// node.id = finger.nodeid WHERE finger.dataid = ?". Finger versions and node
// counters that are not integers count as no version and as a node that
// answered. Prints nothing. A missing node database ends the process with
// status -2; DatabaseError for other database failures.
ReplicaHealth read_replica_health();
ReplicaHealth read_replica_health(const Node& node);

}  // namespace trelmovane::database_query

#endif  // TRELMOVANE_STORE_DATABASE_QUERY_REPLICA_HEALTH_HPP
