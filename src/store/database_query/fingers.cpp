/*
 * Reads, draws, updates and deletes the rows of the finger table, each of which ties a node to a
 * data item and carries a version and connection counters. Most functions run one statement
 * through database_connection and turn its row into an optional, a 0 or a small record. The draws
 * take their SQL from the two statement sets declared first. get_stale_data_fingers goes further:
 * it draws owned items and compares their version with that of their fingers.
 */
#include "trelmovane/store/database_query/fingers.hpp"

#include "detail/console.hpp"
#include "store/database_query/reading.hpp"
#include "store/random_draw.hpp"
#include "store/values.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query/data.hpp"

namespace trelmovane::database_query {
namespace {

// Takes the id from the first column of each row, in row order, so every SELECT passed in must put
// id first. A row whose first column yields no integer is skipped, which makes the result shorter
// than the input.
std::vector<std::int64_t> ids_of(const std::vector<Row>& rows) {
  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  for (const Row& row : rows) {
    if (std::optional<std::int64_t> id = detail::integer_of(row.front())) ids.push_back(*id);
  }
  return ids;
}

// The strings are positional: the range of ids, the check of one id, a random pick over the whole
// table and a bounded list of ids. On an empty table, MIN and MAX still give one row, of two
// NULLs.
constexpr detail::DrawStatements kFingerDraw{
    "SELECT (SELECT MIN(id) FROM finger), (SELECT MAX(id) FROM finger)",
    "SELECT id FROM finger WHERE id = ?", "SELECT id FROM finger ORDER BY RANDOM() LIMIT 1;",
    "SELECT id FROM finger LIMIT ?"};

// The owned items whose fingers get_stale_data_fingers examines, keyless
// ones included.
constexpr std::size_t kStaleCandidateCount = 10;
// The second and third statements must both give id and then data_version, because
// get_stale_data_fingers reads a drawn row by position. LIMIT 10 repeats kStaleCandidateCount, so
// the two numbers have to change together.
constexpr detail::DrawStatements kStaleCandidates{
    "SELECT (SELECT MIN(id) FROM data_owned), (SELECT MAX(id) FROM data_owned)",
    "SELECT id, data_version FROM data_owned WHERE id = ?",
    "SELECT id, data_version FROM data_owned ORDER BY RANDOM() LIMIT 10",
    "SELECT id FROM data_owned LIMIT ?"};

// 0 names no row and no version, so it stands for a column without an integer.
std::int64_t integer_or_zero(const Value& value) { return detail::integer_of(value).value_or(0); }

}  // namespace

void insert_finger(const Node& node, std::int64_t nodeid, std::int64_t dataid) {
  database_connection::insert(node, "INSERT INTO finger (nodeid, dataid) VALUES (?, ?)",
                              {nodeid, dataid});
}

void insert_finger(std::int64_t nodeid, std::int64_t dataid) {
  insert_finger(default_node(), nodeid, dataid);
}

std::vector<std::int64_t> get_all_fingers(const Node& node, std::optional<std::int64_t> data_id) {
  // An absent id and 0 both give an empty list before any statement is run.
  if (!data_id || *data_id == 0) return {};
  return ids_of(
      database_connection::query_all(node, "SELECT id FROM finger WHERE dataid = ?", {*data_id}));
}

std::vector<std::int64_t> get_all_fingers(std::optional<std::int64_t> data_id) {
  return get_all_fingers(default_node(), data_id);
}

std::vector<std::int64_t> get_fingers_by_version(const Node& node, std::int64_t data_id,
                                                 std::int64_t version) {
  return ids_of(database_connection::query_all(
      node, "SELECT id FROM finger WHERE dataid = ? AND data_version = ?", {data_id, version}));
}

std::vector<std::int64_t> get_fingers_by_version(std::int64_t data_id, std::int64_t version) {
  return get_fingers_by_version(default_node(), data_id, version);
}

std::optional<std::int64_t> get_finger_version(const Node& node, std::int64_t finger_id) {
  return detail::integer_of(database_connection::query_one(
      node, "SELECT data_version FROM finger WHERE id = ?", {finger_id}));
}

std::optional<std::int64_t> get_finger_version(std::int64_t finger_id) {
  return get_finger_version(default_node(), finger_id);
}

std::int64_t get_highest_version(const Node& node, std::int64_t data_id) {
  Reading reading(node);
  return highest_version(reading, data_id);
}

std::int64_t get_highest_version(std::int64_t data_id) {
  return get_highest_version(default_node(), data_id);
}

// Opens a Reading for this one call. Code that already holds one calls number_of_fingers on it
// directly, as owned_item does in listings.cpp, so that the count and the row share a read.
std::int64_t get_number_of_fingers(const Node& node, std::int64_t data_id) {
  Reading reading(node);
  return number_of_fingers(reading, data_id);
}

std::int64_t get_number_of_fingers(std::int64_t data_id) {
  return get_number_of_fingers(default_node(), data_id);
}

std::optional<FingerData> get_finger_data(const Node& node, std::int64_t fingerid) {
  std::optional<Row> row = database_connection::execute(
                               node, "SELECT nodeid, dataid FROM finger WHERE id = ?", {fingerid})
                               .fetch_one();
  // No row gives an empty result, whereas a row with a NULL nodeid or dataid gives a FingerData in
  // which that field is empty.
  if (!row) return std::nullopt;
  return FingerData{detail::integer_of((*row)[0]), detail::integer_of((*row)[1])};
}

std::optional<FingerData> get_finger_data(std::int64_t fingerid) {
  return get_finger_data(default_node(), fingerid);
}

// The join requires a row in node as well, so a finger whose node is gone is not found and the
// answer is 0. Without an ORDER BY, LIMIT 1 leaves open which finger is chosen when several fit.
std::int64_t get_finger(const Node& node, std::int64_t my_data_id, std::int64_t other_node_id) {
  const Value id = database_connection::query_one(
      node,
      "SELECT finger.id FROM finger JOIN node ON node.id = finger.nodeid WHERE finger.dataid = ? "
      "AND "
      "node.id = ? LIMIT 1",
      {my_data_id, other_node_id});
  return detail::integer_of(id).value_or(0);
}

std::int64_t get_finger(std::int64_t my_data_id, std::int64_t other_node_id) {
  return get_finger(default_node(), my_data_id, other_node_id);
}

// Takes the node first and the data item second, the reverse of get_finger; both are plain
// integers, so the compiler does not catch a swap. It does not ask whether the node has a row.
std::optional<FingerId> get_finger_id(const Node& node, std::int64_t nodeid, std::int64_t dataid) {
  std::optional<Row> row =
      database_connection::execute(node, "SELECT id FROM finger WHERE nodeid = ? AND dataid = ?",
                                   {nodeid, dataid})
          .fetch_one();
  if (!row) return std::nullopt;
  return FingerId{integer_or_zero(row->front())};
}

std::optional<FingerId> get_finger_id(std::int64_t nodeid, std::int64_t dataid) {
  return get_finger_id(default_node(), nodeid, dataid);
}

std::optional<std::int64_t> get_random_finger_id(const Node& node) {
  return detail::draw_id(node, kFingerDraw);
}

std::optional<std::int64_t> get_random_finger_id() { return get_random_finger_id(default_node()); }

std::optional<std::int64_t> get_fingers_node_id(const Node& node, std::int64_t fingerid) {
  return detail::integer_of(
      database_connection::query_one(node, "SELECT nodeid FROM finger WHERE id = ?", {fingerid}));
}

std::optional<std::int64_t> get_fingers_node_id(std::int64_t fingerid) {
  return get_fingers_node_id(default_node(), fingerid);
}

std::int64_t get_node_from_finger(const Node& node, std::int64_t fingerid) {
  return get_fingers_node_id(node, fingerid).value_or(0);
}

std::int64_t get_node_from_finger(std::int64_t fingerid) {
  return get_node_from_finger(default_node(), fingerid);
}

// Both outcomes count as a try. From 3 tries and 1 fail, a success leads to 4 and 1 and sets the
// time, while a failure leads to 4 and 2 and keeps the old time. The additions happen inside the
// UPDATE, so two processes counting at once lose no step.
void update_finger_quality(const Node& node, std::int64_t /*node_id*/, std::int64_t finger_id,
                           bool success) {
  database_connection::update(node,
                              success ? "UPDATE finger SET connection_tries=connection_tries+1, "
                                        "last_connection_unixtime=DateTime('now')  WHERE id = ? "
                                      : "UPDATE finger SET connection_tries=connection_tries+1, "
                                        "connection_fails=connection_fails+1  WHERE id = ? ",
                              {finger_id});
}

void update_finger_quality(std::int64_t node_id, std::int64_t finger_id, bool success) {
  update_finger_quality(default_node(), node_id, finger_id, success);
}

// Examines only the drawn items, so an empty result does not prove that all fingers are current.
// If a drawn item has version 3 and its fingers have 2, 3 and NULL, only the first is reported,
// since a comparison with NULL never holds.
std::vector<StaleFinger> get_stale_data_fingers(const Node& node) {
  std::vector<StaleFinger> stale;
  // The items and their fingers are read on one connection, in one read.
  detail::ReadingConnection reading(node);
  database_connection::Connection& connection = reading.connection();
  for (const Row& item :
       detail::draw_rows(connection, kStaleCandidates, {}, kStaleCandidateCount)) {
    const Value& item_version = item[1];
    for (const Row& finger :
         connection
             .execute("SELECT id, nodeid, dataid, data_version FROM finger WHERE "
                      "dataid = ? AND data_version < ?",
                      {item[0], item_version})
             .fetch_all()) {
      stale.push_back({integer_or_zero(finger[0]), integer_or_zero(finger[1]),
                       integer_or_zero(finger[2]), integer_or_zero(finger[3]),
                       integer_or_zero(item_version)});
    }
  }
  return stale;
}

std::vector<StaleFinger> get_stale_data_fingers() { return get_stale_data_fingers(default_node()); }

// Only a name without a data id gives false. An item that has no fingers still gives true, as the
// DELETE may match nothing.
bool delete_fingers(const Node& node, std::string_view owned_data_name) {
  const std::optional<std::int64_t> dataid = get_link_dataid_by_name(node, owned_data_name);
  if (!dataid) return false;
  detail::print_words("Delete fingers pointing on owned data id", *dataid);
  database_connection::update(node, "DELETE FROM finger WHERE dataid = ?", {*dataid});
  return true;
}

bool delete_fingers(std::string_view owned_data_name) {
  return delete_fingers(default_node(), owned_data_name);
}

}  // namespace trelmovane::database_query
