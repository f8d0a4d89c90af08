/*
 * Gathers, for the owned items of a node, which fingers hold the newest version, which lag behind
 * and which sit on nodes that never answered. read_replica_health hands counted_owned_items two
 * statements and a callback; the callback turns a row into an ItemHealth by copying its columns,
 * running one finger lookup and asking for the file's size. The finger lookup depends on the id
 * and data_version copied before it.
 */
#include "trelmovane/store/database_query/replica_health.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "store/database_query/listing_sources.hpp"
#include "store/database_query/reading.hpp"
#include "store/values.hpp"

namespace trelmovane::database_query {
namespace {

// The figures of the item's fingers, read by one lookup. A finger's version
// is compared only when it is an integer.
void add_finger_figures(Reading& reading, ItemHealth& item) {
  // The LEFT JOIN keeps a finger whose node row is gone: it still counts towards the versions,
  // with NULL tries and fails.
  detail::Statement& fingers = reading.statement(
      "SELECT finger.id, finger.data_version, node.connection_tries, node.connection_fails "
      "FROM finger LEFT JOIN node ON node.id = finger.nodeid WHERE finger.dataid = ?");
  struct Finger {
    std::int64_t id;
    std::optional<std::int64_t> version;
  };
  // An item has few fingers (10 wanted by default): they are held while the
  // highest version is found.
  std::vector<Finger> versions;
  for (bool found = fingers.run({item.id}); found; found = fingers.next()) {
    const Finger finger{fingers.integer(0).value_or(0), fingers.integer(1)};
    versions.push_back(finger);
    if (finger.version) item.highest_version = std::max(item.highest_version, *finger.version);
    const std::optional<std::int64_t> tries = fingers.integer(2);
    const std::optional<std::int64_t> fails = fingers.integer(3);
    // Tries 4 and fails 4 list the finger; 0 and 0 do not, since nothing was tried yet.
    if (tries && fails && *tries == *fails && *tries > 0) {
      item.unanswered_fingers.push_back(finger.id);
    }
  }
  const std::optional<std::int64_t> item_version = detail::integer_of(item.data_version);
  // A second pass, because the highest version is known only after the last row. With a highest
  // version and an item version of 3, fingers at 3, 3 and 2 give two current and one stale; a
  // finger without a version joins neither list.
  for (const Finger& finger : versions) {
    if (finger.version == item.highest_version) item.current_fingers.push_back(finger.id);
    if (finger.version && item_version && *finger.version < *item_version) {
      item.stale_fingers.push_back(finger.id);
    }
  }
}

ItemHealth item_health(Reading& reading, const detail::Statement& row,
                       const node_folder::detail::OwnedDataFiles& files) {
  ItemHealth item;
  // An INTEGER PRIMARY KEY column always holds an integer.
  item.id = row.integer(0).value_or(0);
  item.name = row.column(1);
  item.originalfilename = row.column(2);
  item.data_version = row.column(3);
  item.wanted_fingers = row.column(4);
  add_finger_figures(reading, item);
  item.file_size = owned_file_size(files, item.name);
  return item;
}

}  // namespace

std::optional<std::int64_t> ItemHealth::wanted() const {
  return detail::integer_of(wanted_fingers);
}

// False when the wanted number is not an integer. With 10 wanted, 9 current fingers lack copies
// and 10 do not.
bool ItemHealth::lacks_copies() const {
  const std::optional<std::int64_t> wanted_copies = wanted();
  return wanted_copies && *wanted_copies > static_cast<std::int64_t>(current_fingers.size());
}

ReplicaHealth read_replica_health(const Node& node) {
  // Shared, so that copies of the callback use the same OwnedDataFiles.
  auto files = std::make_shared<const node_folder::detail::OwnedDataFiles>(node);
  auto [count, items] = counted_owned_items<ItemHealth>(
      node,
      {"SELECT MAX(id) FROM data_owned",
       "SELECT id, name, originalfilename, data_version, wanted_fingers FROM data_owned WHERE id > "
       "? AND id <= ? ORDER BY id LIMIT ?"},
      [files](Reading& reading, const detail::Statement& row) {
        return item_health(reading, row, *files);
      });
  return {count, std::move(items)};
}

ReplicaHealth read_replica_health() { return read_replica_health(default_node()); }

}  // namespace trelmovane::database_query
