// The node's queries on fingers.
// The finger table: one row per node that holds a copy of an owned item.
//
// Part of database_query: database_query.hpp includes this header with the
// five others and says how every query connects, commits and fails.
#ifndef TRELMOVANE_STORE_DATABASE_QUERY_FINGERS_HPP
#define TRELMOVANE_STORE_DATABASE_QUERY_FINGERS_HPP

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "trelmovane/node.hpp"

namespace trelmovane::database_query {

// A finger's node and owned item, in column order.
struct FingerData {
  std::optional<std::int64_t> nodeid;
  std::optional<std::int64_t> dataid;

  bool operator==(const FingerData&) const = default;
};

// The one-column row (id) of get_finger_id.
struct FingerId {
  std::int64_t id;

  bool operator==(const FingerId&) const = default;
};

// A finger that holds an older version of its item than the node owns now.
// Readable by position 0 to 4 (structured bindings) as well as by name. A
// column that holds no integer reads as 0, which names no row and no version.
struct StaleFinger {
  std::int64_t finger_id;
  std::int64_t nodeid;
  std::int64_t dataid;
  std::int64_t finger_version;
  std::int64_t owned_version;

  bool operator==(const StaleFinger&) const = default;
};

// Adds a finger of that node for that item, at data version 1.
void insert_finger(std::int64_t nodeid, std::int64_t dataid);
void insert_finger(const Node& node, std::int64_t nodeid, std::int64_t dataid);

// The ids of all fingers of the item, in the database's order; empty without
// any query when `data_id` is 0 or none.
std::vector<std::int64_t> get_all_fingers(std::optional<std::int64_t> data_id);
std::vector<std::int64_t> get_all_fingers(const Node& node, std::optional<std::int64_t> data_id);

// The ids of the item's fingers at exactly `version`; empty when there are none.
std::vector<std::int64_t> get_fingers_by_version(std::int64_t data_id, std::int64_t version);
std::vector<std::int64_t> get_fingers_by_version(const Node& node, std::int64_t data_id,
                                                 std::int64_t version);

// The finger's data_version; none when no finger has that id.
std::optional<std::int64_t> get_finger_version(std::int64_t finger_id);
std::optional<std::int64_t> get_finger_version(const Node& node, std::int64_t finger_id);

// The highest data_version among the item's fingers, 0 without fingers. Reads
// the list of fingers, then each finger's version with its own statement, on
// one connection; a finger that another writer deleted in between is skipped.
std::int64_t get_highest_version(std::int64_t data_id);
std::int64_t get_highest_version(const Node& node, std::int64_t data_id);

// How many of the item's fingers hold the highest finger version (not the
// owned item's own version); 0 without fingers. Costs n + 2 statements for n
// fingers: the walk of get_highest_version and one count.
std::int64_t get_number_of_fingers(std::int64_t data_id);
std::int64_t get_number_of_fingers(const Node& node, std::int64_t data_id);

// The finger's (nodeid, dataid); none when no finger has that id.
std::optional<FingerData> get_finger_data(std::int64_t fingerid);
std::optional<FingerData> get_finger_data(const Node& node, std::int64_t fingerid);

// The first finger of that node for that item, as a one-column row; none when
// there is none.
std::optional<FingerId> get_finger_id(std::int64_t nodeid, std::int64_t dataid);
std::optional<FingerId> get_finger_id(const Node& node, std::int64_t nodeid, std::int64_t dataid);

// The id of a finger of item `my_data_id` held by node `other_node_id`, where
// that node still exists; 0 when there is none.
std::int64_t get_finger(std::int64_t my_data_id, std::int64_t other_node_id);
std::int64_t get_finger(const Node& node, std::int64_t my_data_id, std::int64_t other_node_id);

// The id of a finger drawn at random, each equally likely; none when there is
// no finger.
std::optional<std::int64_t> get_random_finger_id();
std::optional<std::int64_t> get_random_finger_id(const Node& node);

// The finger's nodeid; none when no finger has that id.
std::optional<std::int64_t> get_fingers_node_id(std::int64_t fingerid);
std::optional<std::int64_t> get_fingers_node_id(const Node& node, std::int64_t fingerid);

// The finger's nodeid; 0 when no finger has that id.
std::int64_t get_node_from_finger(std::int64_t fingerid);
std::int64_t get_node_from_finger(const Node& node, std::int64_t fingerid);

// Records one connection to the finger `finger_id`, as update_node_quality
// does for nodes; nothing changes for an id that has no row. `node_id` is
// accepted and not used.
void update_finger_quality(std::int64_t node_id, std::int64_t finger_id, bool success);
void update_finger_quality(const Node& node, std::int64_t node_id, std::int64_t finger_id,
                           bool success);

// The stale fingers of up to 10 distinct owned items drawn anew at random on
// each call (keyless items included; every choice of items equally likely),
// item by item in the order drawn.
std::vector<StaleFinger> get_stale_data_fingers();
std::vector<StaleFinger> get_stale_data_fingers(const Node& node);

// Deletes every finger of the owned item named `owned_data_name` and prints
// "Delete fingers pointing on owned data id <id>"; true also when the item had
// no fingers. False, silently and writing nothing, when no owned item has that
// name. The owned item itself stays (see delete_owned_data).
bool delete_fingers(std::string_view owned_data_name);
bool delete_fingers(const Node& node, std::string_view owned_data_name);

}  // namespace trelmovane::database_query

#endif  // TRELMOVANE_STORE_DATABASE_QUERY_FINGERS_HPP
