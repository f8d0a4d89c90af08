#include "store/values.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane::database_query {

std::vector<std::int64_t> get_all_fingers(std::optional<std::int64_t> data_id) {
  if (!data_id || *data_id == 0) return {};
  std::vector<std::int64_t> ids;
  for (const Row& row :
       database_connection::query_all("SELECT id FROM finger WHERE dataid = ?", {*data_id})) {
    if (std::optional<std::int64_t> id = detail::integer_of(row.front())) ids.push_back(*id);
  }
  return ids;
}

std::optional<std::int64_t> get_finger_version(std::int64_t finger_id) {
  return detail::integer_of(
      database_connection::query_one("SELECT data_version FROM finger WHERE id = ?", {finger_id}));
}

std::int64_t get_highest_version(std::int64_t data_id) {
  std::int64_t highest = 0;
  for (std::int64_t finger_id : get_all_fingers(data_id)) {
    // A finger deleted by another writer since the list was read has no
    // version left to compare; it no longer counts.
    if (std::optional<std::int64_t> version = get_finger_version(finger_id);
        version && *version > highest) {
      highest = *version;
    }
  }
  return highest;
}

std::int64_t get_number_of_fingers(std::int64_t data_id) {
  const std::int64_t highest = get_highest_version(data_id);
  return detail::integer_of(database_connection::query_one(
                                "SELECT COUNT(*) FROM finger WHERE dataid = ? AND data_version = ?",
                                {data_id, highest}))
      .value_or(0);
}

std::optional<FingerData> get_finger_data(std::int64_t fingerid) {
  std::optional<Row> row =
      database_connection::execute("SELECT nodeid, dataid FROM finger WHERE id = ?", {fingerid})
          .fetch_one();
  if (!row) return std::nullopt;
  return FingerData{detail::integer_of((*row)[0]), detail::integer_of((*row)[1])};
}

std::int64_t get_finger(std::int64_t my_data_id, std::int64_t other_node_id) {
  const Value id = database_connection::query_one(
      "SELECT finger.id FROM finger JOIN node ON node.id = finger.nodeid WHERE finger.dataid = ? "
      "AND "
      "node.id = ? LIMIT 1",
      {my_data_id, other_node_id});
  return detail::integer_of(id).value_or(0);
}

}  // namespace trelmovane::database_query
