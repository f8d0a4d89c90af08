/*
 * Builds the listings of owned items, known nodes and fingers, sums up the shared data, and prints
 * each of them. A read function pairs a KeyedQuery with a function that turns a row into a record,
 * and KeyedRows then fetches the rows in batches as the caller iterates. Counts and lookups that
 * belong to a listing are made while a HeldLookup keeps the read of the first batch open. The
 * flush functions only format what the read functions return.
 */
#include "trelmovane/store/database_query/listings.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "detail/console.hpp"
#include "detail/listing_text.hpp"
#include "detail/warnings.hpp"
#include "store/database_query/listing_sources.hpp"
#include "store/database_query/reading.hpp"
#include "store/values.hpp"
#include "trelmovane/node_folder.hpp"

namespace trelmovane::database_query {
namespace {

// --- Reading ---------------------------------------------------------------------------

OwnedItem owned_item(Reading& reading, const detail::Statement& row,
                     const node_folder::detail::OwnedDataFiles& files) {
  OwnedItem item;
  // An INTEGER PRIMARY KEY column always holds an integer.
  item.id = row.integer(0).value_or(0);
  // The column numbers follow the SELECT in kOwnedItems, so a change to that list has to be made
  // here too.
  item.name = row.column(1);
  item.originalfilename = row.column(2);
  item.data_version = row.column(3);
  item.wanted_fingers = wanted_fingers(reading, item.id);
  item.fingers = number_of_fingers(reading, item.id);
  item.file_size = owned_file_size(files, item.name);
  return item;
}

// Column 0 holds the key by which KeyedRows moves on, and it is left out of the record.
// finger_record does keep it, as the finger's id.
GoodNode good_node(Reading& /*reading*/, const detail::Statement& row) {
  return {row.column(1), row.column(2), row.column(3), row.column(4)};
}

FingerRecord finger_record(Reading& /*reading*/, const detail::Statement& row) {
  return {row.column(0), row.column(1), row.column(2), row.column(3), row.column(4), row.column(5)};
}

// COUNT(*) always gives one integer.
std::int64_t counted(Reading& reading, std::string_view query) {
  detail::Statement& count = reading.statement(query);
  const std::int64_t number = count.run() ? count.integer(0).value_or(0) : 0;
  // Without the reset the statement would stay on its row and keep a read open after the number is
  // known.
  count.reset();
  return number;
}

constexpr KeyedQuery kOwnedItems = {
    "SELECT MAX(id) FROM data_owned",
    "SELECT id, name, originalfilename, data_version FROM data_owned WHERE id > ? AND id <= ? "
    "ORDER BY id LIMIT ?"};

// Both statements must carry the same condition: last_key sets the upper bound for rows, so a
// looser or tighter one there would make the batches end at the wrong key. The same holds for
// kFingers, where dataid is bound first in both.
constexpr KeyedQuery kGoodNodes = {
    "SELECT MAX(id) FROM node WHERE connection_tries > connection_fails AND connection_tries > 0",
    "SELECT id, ip, port, connection_tries, connection_fails FROM node WHERE connection_tries > "
    "connection_fails AND connection_tries > 0 AND id > ? AND id <= ? ORDER BY id LIMIT ?"};

constexpr KeyedQuery kFingers = {
    "SELECT MAX(id) FROM finger WHERE dataid = ?",
    "SELECT id, nodeid, data_version, connection_tries, connection_fails, "
    "last_connection_unixtime FROM finger WHERE dataid = ? AND id > ? AND id <= ? ORDER BY id "
    "LIMIT ?"};

}  // namespace

OwnedData read_owned_data(const Node& node) {
  // The listing calls the lambda for later batches long after this function has returned, so the
  // lambda shares ownership of the files. A std::function also has to be copyable, which a
  // captured unique_ptr would prevent.
  auto files = std::make_shared<const node_folder::detail::OwnedDataFiles>(node);
  auto [count, items] = counted_owned_items<OwnedItem>(
      node, kOwnedItems, [files](Reading& reading, const detail::Statement& row) {
        return owned_item(reading, row, *files);
      });
  return {count, std::move(items)};
}

OwnedData read_owned_data() { return read_owned_data(default_node()); }

SharedSummary get_shared_summary(const Node& node) {
  detail::WarningRecord warnings;
  SharedSummary summary;
  {
    // The block closes the reading before the storage size is worked out, so the database is not
    // held open for reading during that work.
    Reading reading(node);
    detail::Statement& rows = reading.statement("SELECT id FROM data_shared");
    for (bool found = rows.run(); found; found = rows.next()) ++summary.item_count;
  }
  summary.size = node_folder::shared_storage_size(node);
  summary.warnings = warnings.take();
  return summary;
}

SharedSummary get_shared_summary() { return get_shared_summary(default_node()); }

KnownNodes read_known_nodes(const Node& node) {
  auto rows =
      std::make_unique<KeyedRows<GoodNode>>(std::make_unique<Reading>(node), kGoodNodes, good_node);
  Reading& reading = rows->reading();
  NodeGroups groups;
  {
    // The counts and the first good nodes come from one read. Each group is
    // counted apart: each count reads its group's index alone.
    const HeldLookup new_or_bad(reading.statement("SELECT COUNT (*) FROM node WHERE "
                                                  "connection_tries = connection_fails AND "
                                                  "connection_tries > 0"),
                                {});
    // new_or_bad stays on its row until the block ends, and that keeps one read open across the
    // other counts and start(). A node with 4 tries falls here with 4 fails and under good with 1;
    // with 0 tries it counts as never connected.
    groups.new_or_bad = new_or_bad->integer(0).value_or(0);
    groups.never_connected =
        counted(reading, "SELECT COUNT (*) FROM node WHERE connection_tries = 0");
    groups.good = counted(reading,
                          "SELECT COUNT (*) FROM node WHERE connection_tries > connection_fails "
                          "AND connection_tries > 0");
    rows->start({});
  }
  return {groups, Listing<GoodNode>(std::move(rows))};
}

KnownNodes read_known_nodes() { return read_known_nodes(default_node()); }

std::optional<Listing<FingerRecord>> read_fingers(const Node& node, std::string_view name) {
  auto rows = std::make_unique<KeyedRows<FingerRecord>>(std::make_unique<Reading>(node), kFingers,
                                                        finger_record);
  {
    // The name's lookup and the first fingers come from one read.
    const Value values[] = {std::string(name)};
    const HeldLookup item(rows->reading().statement(kDataidByName), values);
    const std::optional<std::int64_t> dataid =
        item->has_row() ? item->integer(0) : std::optional<std::int64_t>();
    // An unknown name gives no listing at all, while a known item without fingers gives a listing
    // that is empty. flush_fingers relies on this to choose between its message and a bare header.
    if (!dataid) return std::nullopt;
    rows->start({*dataid});
  }
  return Listing<FingerRecord>(std::move(rows));
}

std::optional<Listing<FingerRecord>> read_fingers(std::string_view name) {
  return read_fingers(default_node(), name);
}

void flush_owned_data(const Node& node) {
  // The count is fixed when the listing starts, but the items are fetched while the loop prints,
  // so an item deleted meanwhile is counted and not printed.
  OwnedData owned = read_owned_data(node);
  detail::print_line(detail::owned_count_line(owned.item_count));
  detail::print_line(detail::kOwnedHeader);
  for (const OwnedItem& item : owned.items) {
    if (const std::optional<std::string> warning = detail::missing_file_line(item)) {
      detail::print_line(*warning);
    }
    detail::print_line(detail::owned_item_line(item));
  }
}

void flush_owned_data() { flush_owned_data(default_node()); }

void flush_shared_data(const Node& node) {
  detail::print_line(detail::shared_summary_line(get_shared_summary(node)));
}

void flush_shared_data() { flush_shared_data(default_node()); }

void flush_known_nodes(const Node& node) {
  KnownNodes nodes = read_known_nodes(node);
  for (const std::string& line : detail::node_group_lines(nodes.groups)) detail::print_line(line);
  for (const GoodNode& good : nodes.good_nodes) detail::print_line(detail::good_node_line(good));
}

void flush_known_nodes() { flush_known_nodes(default_node()); }

void flush_fingers(const Node& node, std::string_view name) {
  std::optional<Listing<FingerRecord>> fingers = read_fingers(node, name);
  if (!fingers) {
    detail::print_line(detail::unknown_data_line(name));
    return;
  }
  detail::print_line(detail::kFingerHeader);
  for (const FingerRecord& finger : *fingers) detail::print_line(detail::finger_line(name, finger));
}

void flush_fingers(std::string_view name) { flush_fingers(default_node(), name); }

}  // namespace trelmovane::database_query
