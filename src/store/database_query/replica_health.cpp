#include "trelmovane/store/database_query/replica_health.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "store/values.hpp"
#include "trelmovane/node_folder.hpp"
#include "trelmovane/store/database_connection.hpp"

namespace trelmovane::database_query {
namespace {

struct FingerState {
  std::int64_t id;
  std::optional<std::int64_t> version;
  bool unanswered;
};

// Every finger, grouped by its item; one statement for the whole table, so
// that the health of a node with many items costs no more round trips.
std::map<std::int64_t, std::vector<FingerState>> fingers_by_item() {
  const std::vector<Row> rows = database_connection::query_all(
      "SELECT finger.dataid, finger.id, finger.data_version, node.connection_tries, "
      "node.connection_fails FROM finger LEFT JOIN node ON node.id = finger.nodeid");
  std::map<std::int64_t, std::vector<FingerState>> fingers;
  for (const Row& row : rows) {
    const std::optional<std::int64_t> dataid = detail::integer_of(row[0]);
    if (!dataid) continue;  // refers to no owned item
    const std::optional<std::int64_t> tries = detail::integer_of(row[3]);
    const std::optional<std::int64_t> fails = detail::integer_of(row[4]);
    fingers[*dataid].push_back({.id = detail::integer_of(row[1]).value_or(0),
                                .version = detail::integer_of(row[2]),
                                .unanswered = tries && fails && *tries == *fails && *tries > 0});
  }
  return fingers;
}

std::optional<std::int64_t> owned_file_size(const Value& name) {
  const std::optional<std::string> text = detail::text_of(name);
  if (!text) return std::nullopt;
  return node_folder::owned_data_file_size(*text);
}

void add_finger_figures(ItemHealth& item, const std::vector<FingerState>& fingers) {
  for (const FingerState& finger : fingers) {
    if (finger.version) item.highest_version = std::max(item.highest_version, *finger.version);
  }
  const std::optional<std::int64_t> item_version = detail::integer_of(item.data_version);
  for (const FingerState& finger : fingers) {
    if (finger.version == item.highest_version) item.current_fingers.push_back(finger.id);
    if (finger.version && item_version && *finger.version < *item_version) {
      item.stale_fingers.push_back(finger.id);
    }
    if (finger.unanswered) item.unanswered_fingers.push_back(finger.id);
  }
}

}  // namespace

std::optional<std::int64_t> ItemHealth::wanted() const {
  return detail::integer_of(wanted_fingers);
}

bool ItemHealth::lacks_copies() const {
  const std::optional<std::int64_t> wanted_copies = wanted();
  return wanted_copies && *wanted_copies > static_cast<std::int64_t>(current_fingers.size());
}

std::vector<ItemHealth> get_replica_health() {
  const std::vector<Row> items = database_connection::query_all(
      "SELECT id, name, originalfilename, data_version, wanted_fingers FROM data_owned");
  const std::map<std::int64_t, std::vector<FingerState>> fingers = fingers_by_item();
  std::vector<ItemHealth> health;
  health.reserve(items.size());
  for (const Row& row : items) {
    ItemHealth& item = health.emplace_back();
    // An INTEGER PRIMARY KEY column always holds an integer.
    item.id = detail::integer_of(row[0]).value_or(0);
    item.name = row[1];
    item.originalfilename = row[2];
    item.data_version = row[3];
    item.wanted_fingers = row[4];
    if (const auto found = fingers.find(item.id); found != fingers.end()) {
      add_finger_figures(item, found->second);
    }
    item.file_size = owned_file_size(item.name);
  }
  return health;
}

}  // namespace trelmovane::database_query
