#include "trelmovane/store/database_query/listings.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "detail/console.hpp"
#include "detail/escape.hpp"
#include "detail/wide.hpp"
#include "store/values.hpp"
#include "trelmovane/node_folder.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query/data.hpp"
#include "trelmovane/store/database_query/fingers.hpp"
#include "trelmovane/util/helpers.hpp"

namespace trelmovane::database_query {
namespace {

constexpr std::string_view kNone = "none";
constexpr std::string_view kNoPercentage = "---";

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

std::string count_of(std::string_view query) {
  return column_text(database_connection::query_one(query));
}

}  // namespace

void flush_owned_data() {
  const std::vector<Row> items = database_connection::query_all(
      "SELECT id, name, originalfilename, data_version FROM data_owned");
  detail::print_words("Owned data:", items.size());
  detail::print_line("<fingers> <Name>    <version>   <Original file/folder name>   <size> ");
  for (const Row& item : items) {
    // An INTEGER PRIMARY KEY column always holds an integer.
    const std::int64_t id = std::get<std::int64_t>(item[0]);
    const std::optional<std::int64_t> wanted = get_wanted_fingers(id);
    const std::int64_t fingers = get_number_of_fingers(id);
    // The item's name is at hand: get_owned_file_size would look it up again.
    const std::optional<std::string> name = detail::text_of(item[1]);
    const std::int64_t size = name ? node_folder::owned_data_file_size_or_warn(*name) : 0;
    detail::print_line(std::to_string(fingers) + "/" + optional_text(wanted) + " \t  [" +
                       column_text(item[1]) + "]  \t" + column_text(item[3]) + " \t " +
                       column_text(item[2]) + "  \t " + helpers::human_readable_file_size(size));
  }
}

void flush_shared_data() {
  std::size_t count = 0;
  database_connection::ResultSet rows = database_connection::execute("SELECT id FROM data_shared");
  while (rows.fetch_one()) ++count;
  const std::int64_t size = node_folder::shared_storage_size();
  detail::print_words("Number of shared data:", count,
                      "  Total size: " + helpers::human_readable_file_size(size));
}

void flush_known_nodes() {
  const std::string new_or_bad = count_of(
      "SELECT COUNT (*) FROM node WHERE connection_tries = connection_fails AND "
      "connection_tries > 0");
  const std::string never_tried = count_of("SELECT COUNT (*) FROM node WHERE connection_tries = 0");
  const std::vector<Row> good = database_connection::query_all(
      "SELECT ip, port, connection_tries, connection_fails FROM node WHERE connection_tries > "
      "connection_fails AND connection_tries > 0");
  detail::print_line("Good nodes: " + std::to_string(good.size()) +
                     "  (If any, they will be listed below)");
  detail::print_line("New or bad nodes: " + new_or_bad +
                     "  (We have tried but never achieved a connection to these nodes)");
  detail::print_line("Never connected to nodes: " + never_tried +
                     "  (Debug nodes, not yet checked out nodes...)");
  detail::print_line("");
  detail::print_line("Good nodes:");
  for (const Row& node : good) {
    detail::print_line("Node: address=" + column_text(node[0]) + ":" + column_text(node[1]) +
                       " tries/fails: " + column_text(node[2]) + "/" + column_text(node[3]) + " [" +
                       node_success_rate(node[2], node[3]) + "% success]");
  }
}

void flush_fingers(std::string_view name) {
  const std::optional<std::int64_t> dataid = get_link_dataid_by_name(name);
  if (!dataid) {
    detail::print_words("Unknown data:", name);
    return;
  }
  const std::vector<Row> fingers = database_connection::query_all(
      "SELECT id, nodeid, data_version, connection_tries, connection_fails, "
      "last_connection_unixtime FROM finger WHERE dataid = ?",
      {*dataid});
  detail::print_line(
      "name id  nodeid  version   tries/fails [%]   <last successful finger connection>");
  for (const Row& finger : fingers) {
    detail::print_words(name, ":", column_text(finger[0]), column_text(finger[1]),
                        column_text(finger[2]),
                        column_text(finger[3]) + "/" + column_text(finger[4]),
                        finger_percentage(finger[3], finger[4]), column_text(finger[5]));
  }
}

}  // namespace trelmovane::database_query
