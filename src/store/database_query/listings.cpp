#include "trelmovane/store/database_query/listings.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "detail/console.hpp"
#include "detail/escape.hpp"
#include "detail/wide.hpp"
#include "store/database_query/listing_sources.hpp"
#include "store/database_query/reading.hpp"
#include "store/values.hpp"
#include "trelmovane/node_folder.hpp"
#include "trelmovane/util/helpers.hpp"

namespace trelmovane::database_query {
namespace {

constexpr std::string_view kNone = "none";
constexpr std::string_view kNoPercentage = "---";

// --- Reading ---------------------------------------------------------------------------

OwnedItem owned_item(Reading& reading, const detail::Statement& row) {
  OwnedItem item;
  // An INTEGER PRIMARY KEY column always holds an integer.
  item.id = row.integer(0).value_or(0);
  item.name = row.column(1);
  item.originalfilename = row.column(2);
  item.data_version = row.column(3);
  item.wanted_fingers = wanted_fingers(reading, item.id);
  item.fingers = number_of_fingers(reading, item.id);
  item.file_size = owned_file_size(item.name);
  return item;
}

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
  count.reset();
  return number;
}

constexpr KeyedQuery kOwnedItems = {
    "SELECT MAX(id) FROM data_owned",
    "SELECT id, name, originalfilename, data_version FROM data_owned WHERE id > ? AND id <= ? "
    "ORDER BY id LIMIT ?"};

constexpr KeyedQuery kGoodNodes = {
    "SELECT MAX(id) FROM node WHERE connection_tries > connection_fails AND connection_tries > 0",
    "SELECT id, ip, port, connection_tries, connection_fails FROM node WHERE connection_tries > "
    "connection_fails AND connection_tries > 0 AND id > ? AND id <= ? ORDER BY id LIMIT ?"};

constexpr KeyedQuery kFingers = {
    "SELECT MAX(id) FROM finger WHERE dataid = ?",
    "SELECT id, nodeid, data_version, connection_tries, connection_fails, "
    "last_connection_unixtime FROM finger WHERE dataid = ? AND id > ? AND id <= ? ORDER BY id "
    "LIMIT ?"};

// --- Printing --------------------------------------------------------------------------

// The percentages multiply counters that the main program may have raised to
// any 64-bit value; the products are taken in 128 bits so that they cannot
// wrap around.
using detail::Wide;

std::string shortest_text(double number) {
  // Wide enough for the shortest form of any double, exponent included.
  std::array<char, 32> buffer;
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
  return std::string(buffer.data(), end);
}

// Texts are escaped: peers choose their ip and port, and data names reach the
// database from the network too.
std::string column_text(const Value& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return std::string(kNone); }
    std::string operator()(std::int64_t number) const { return std::to_string(number); }
    std::string operator()(double number) const { return shortest_text(number); }
    std::string operator()(const std::string& text) const {
      return detail::escaped(text, detail::Backslash::kept);
    }
    std::string operator()(const Bytes& bytes) const {
      return detail::escaped(std::string(bytes.begin(), bytes.end()), detail::Backslash::kept);
    }
  };
  return std::visit(Visitor{}, value);
}

std::string optional_text(const std::optional<std::int64_t>& number) {
  return number ? std::to_string(*number) : std::string(kNone);
}

// 100 × (tries − fails) ÷ tries in hundredths of a percent, the fraction
// dropped: 3 tries and 2 fails give 3333, that is 33.33 %.
std::string node_success_rate(const Value& tries_value, const Value& fails_value) {
  const std::optional<std::int64_t> tries = detail::integer_of(tries_value);
  const std::optional<std::int64_t> fails = detail::integer_of(fails_value);
  if (!tries || !fails || *tries <= 0) return std::string(kNoPercentage);
  const Wide hundredths = Wide{10000} * (Wide{*tries} - *fails) / *tries;
  const std::int64_t whole = (hundredths / 100).low_64_bits();
  const auto decimals = static_cast<int>((hundredths % 100).low_64_bits());
  std::string text = std::to_string(whole) + '.';
  if (decimals % 10 == 0) return text + std::to_string(decimals / 10);
  return text + static_cast<char>('0' + decimals / 10) + static_cast<char>('0' + decimals % 10);
}

std::string finger_percentage(const Value& tries_value, const Value& fails_value) {
  const std::optional<std::int64_t> tries = detail::integer_of(tries_value);
  const std::optional<std::int64_t> fails = detail::integer_of(fails_value);
  if (!tries || !fails || *tries == 0) return std::string(kNoPercentage);
  // C++ division truncates toward zero: the fraction is dropped, also for
  // counters that would make the share negative.
  const Wide percent = Wide{100} * (Wide{*tries} - *fails) / *tries;
  return std::to_string(percent.low_64_bits()) + '%';
}

}  // namespace

OwnedData read_owned_data() {
  auto [count, items] = counted_owned_items<OwnedItem>(kOwnedItems, owned_item);
  return {count, std::move(items)};
}

SharedSummary get_shared_summary() {
  SharedSummary summary;
  {
    Reading reading;
    detail::Statement& rows = reading.statement("SELECT id FROM data_shared");
    for (bool found = rows.run(); found; found = rows.next()) ++summary.item_count;
  }
  summary.size = node_folder::shared_storage_size();
  return summary;
}

KnownNodes read_known_nodes() {
  auto rows =
      std::make_unique<KeyedRows<GoodNode>>(std::make_unique<Reading>(), kGoodNodes, good_node);
  Reading& reading = rows->reading();
  NodeGroups groups;
  {
    // The counts and the first good nodes come from one read. Each group is
    // counted apart: each count reads its group's index alone.
    const HeldLookup new_or_bad(reading.statement("SELECT COUNT (*) FROM node WHERE "
                                                  "connection_tries = connection_fails AND "
                                                  "connection_tries > 0"),
                                {});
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

std::optional<Listing<FingerRecord>> read_fingers(std::string_view name) {
  auto rows = std::make_unique<KeyedRows<FingerRecord>>(std::make_unique<Reading>(), kFingers,
                                                        finger_record);
  {
    // The name's lookup and the first fingers come from one read.
    const Value values[] = {std::string(name)};
    const HeldLookup item(rows->reading().statement(kDataidByName), values);
    const std::optional<std::int64_t> dataid =
        item->has_row() ? item->integer(0) : std::optional<std::int64_t>();
    if (!dataid) return std::nullopt;
    rows->start({*dataid});
  }
  return Listing<FingerRecord>(std::move(rows));
}

void flush_owned_data() {
  OwnedData owned = read_owned_data();
  detail::print_words("Owned data:", owned.item_count);
  detail::print_line("<fingers> <Name>    <version>   <Original file/folder name>   <size> ");
  for (const OwnedItem& item : owned.items) {
    if (!item.file_size) {
      if (const std::optional<std::string> name = detail::text_of(item.name)) {
        detail::print_words(node_folder::kMissingFileWarning, node_folder::owned_data_file(*name));
      }
    }
    detail::print_line(std::to_string(item.fingers) + "/" +
                       optional_text(detail::integer_of(item.wanted_fingers)) + " \t  [" +
                       column_text(item.name) + "]  \t" + column_text(item.data_version) + " \t " +
                       column_text(item.originalfilename) + "  \t " +
                       helpers::human_readable_file_size(item.file_size.value_or(0)));
  }
}

void flush_shared_data() {
  const SharedSummary summary = get_shared_summary();
  detail::print_words("Number of shared data:", summary.item_count,
                      "  Total size: " + helpers::human_readable_file_size(summary.size));
}

void flush_known_nodes() {
  KnownNodes nodes = read_known_nodes();
  detail::print_line("Good nodes: " + std::to_string(nodes.groups.good) +
                     "  (If any, they will be listed below)");
  detail::print_line("New or bad nodes: " + std::to_string(nodes.groups.new_or_bad) +
                     "  (We have tried but never achieved a connection to these nodes)");
  detail::print_line("Never connected to nodes: " + std::to_string(nodes.groups.never_connected) +
                     "  (Debug nodes, not yet checked out nodes...)");
  detail::print_line("");
  detail::print_line("Good nodes:");
  for (const GoodNode& node : nodes.good_nodes) {
    detail::print_line("Node: address=" + column_text(node.ip) + ":" + column_text(node.port) +
                       " tries/fails: " + column_text(node.connection_tries) + "/" +
                       column_text(node.connection_fails) + " [" +
                       node_success_rate(node.connection_tries, node.connection_fails) +
                       "% success]");
  }
}

void flush_fingers(std::string_view name) {
  std::optional<Listing<FingerRecord>> fingers = read_fingers(name);
  if (!fingers) {
    detail::print_words("Unknown data:", name);
    return;
  }
  detail::print_line(
      "name id  nodeid  version   tries/fails [%]   <last successful finger connection>");
  for (const FingerRecord& finger : *fingers) {
    detail::print_words(
        name, ":", column_text(finger.id), column_text(finger.nodeid),
        column_text(finger.data_version),
        column_text(finger.connection_tries) + "/" + column_text(finger.connection_fails),
        finger_percentage(finger.connection_tries, finger.connection_fails),
        column_text(finger.last_connection_unixtime));
  }
}

}  // namespace trelmovane::database_query
