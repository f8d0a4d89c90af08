/*
 * Builds the listing lines from database records. Column values pass through one converter that
 * handles each stored type, so a NULL or an unexpected type still yields a readable line. Success
 * rates are computed once as whole hundredths of a percent and then formatted either with decimals
 * or as a whole percentage, with a dash text where the counters give no share. The functions keep
 * no state and only return strings; printing is left to the caller.
 */
#include "detail/listing_text.hpp"

#include <charconv>
#include <string>
#include <variant>

#include "detail/escape.hpp"
#include "detail/wide.hpp"
#include "store/values.hpp"
#include "trelmovane/node_folder.hpp"
#include "trelmovane/util/helpers.hpp"

namespace trelmovane::detail {
namespace {

constexpr std::string_view kNoShare = "---";

std::string shortest_text(double number) {
  // Wide enough for the shortest form of any double, exponent included.
  std::array<char, 32> buffer;
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
  // std::to_chars writes no terminating null, so the string is bounded by the returned end.
  return std::string(buffer.data(), end);
}

// Drops the fraction instead of rounding: 6666 becomes "66%". Without a share the dashes stand
// alone, with no percent sign.
std::string whole_percent(const std::optional<std::int64_t>& hundredths) {
  return hundredths ? std::to_string(*hundredths / 100) + '%' : std::string(kNoShare);
}

}  // namespace

std::string value_text(const Value& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "none"; }
    std::string operator()(std::int64_t number) const { return std::to_string(number); }
    std::string operator()(double number) const { return shortest_text(number); }
    std::string operator()(const std::string& text) const { return escaped(text); }
    std::string operator()(const Bytes& bytes) const {
      // The blob's length is passed explicitly, so a zero byte inside it does not end the text but
      // is shown as \x00.
      return escaped(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
  };
  return std::visit(Visitor{}, value);
}

std::optional<std::int64_t> success_hundredths(const Value& tries_value, const Value& fails_value) {
  const std::optional<std::int64_t> tries = integer_of(tries_value);
  const std::optional<std::int64_t> fails = integer_of(fails_value);
  // The order counts: both optionals are tested before they are read, and tries <= 0 is refused
  // before it can become the divisor below. The remaining bounds keep the result within 0 to
  // 10000.
  if (!tries || !fails || *tries <= 0 || *fails < 0 || *fails > *tries) return std::nullopt;
  // The product of two 64-bit counters can leave 64 bits; the quotient, at
  // most 10000, cannot.
  return (Wide{10000} * (Wide{*tries} - *fails) / *tries).low_64_bits();
}

// Expects a value that is not negative, since the digits are made by adding to '0'. For 1205 the
// decimals are 5, so both digits are written and the zero is kept: "12.05". For 1250 they are 50,
// and only the 5 is written: "12.5".
std::string percent_with_decimals(std::int64_t hundredths) {
  const std::int64_t decimals = hundredths % 100;
  std::string text = std::to_string(hundredths / 100) + '.';
  if (decimals % 10 == 0) return text + std::to_string(decimals / 10);
  return text + static_cast<char>('0' + decimals / 10) + static_cast<char>('0' + decimals % 10);
}

std::string owned_count_line(std::int64_t item_count) {
  return "Owned data: " + std::to_string(item_count);
}

std::optional<std::string> missing_file_line(const database_query::OwnedItem& item) {
  const bool named =
      std::holds_alternative<std::string>(item.name) || std::holds_alternative<Bytes>(item.name);
  // An absent size marks the missing file; a file of size 0 has a size and gets no warning.
  if (item.file_size || !named) return std::nullopt;
  return std::string(node_folder::kMissingFileWarning) + ' ' +
         node_folder::owned_data_file(value_text(item.name));
}

std::string owned_item_line(const database_query::OwnedItem& item) {
  // The first count is a plain number, while the wanted count is a column value that may be NULL,
  // as in "3/none".
  return std::to_string(item.fingers) + '/' + value_text(item.wanted_fingers) + " \t  [" +
         value_text(item.name) + "]  \t" + value_text(item.data_version) + " \t " +
         value_text(item.originalfilename) + "  \t " +
         helpers::human_readable_file_size(item.file_size.value_or(0));
}

std::string shared_summary_line(const database_query::SharedSummary& summary) {
  return "Number of shared data: " + std::to_string(summary.item_count) +
         "   Total size: " + helpers::human_readable_file_size(summary.size);
}

std::array<std::string, 5> node_group_lines(const database_query::NodeGroups& groups) {
  // The fourth element is deliberately empty: it sets the counts apart from the header under which
  // the good nodes are listed.
  return {"Good nodes: " + std::to_string(groups.good) + "  (If any, they will be listed below)",
          "New or bad nodes: " + std::to_string(groups.new_or_bad) +
              "  (We have tried but never achieved a connection to these nodes)",
          "Never connected to nodes: " + std::to_string(groups.never_connected) +
              "  (Debug nodes, not yet checked out nodes...)",
          "", std::string(kGoodNodesHeader)};
}

std::string good_node_line(const database_query::GoodNode& node) {
  const std::optional<std::int64_t> share =
      success_hundredths(node.connection_tries, node.connection_fails);
  return "Node: address=" + value_text(node.ip) + ':' + value_text(node.port) +
         " tries/fails: " + value_text(node.connection_tries) + '/' +
         value_text(node.connection_fails) + " [" +
         (share ? percent_with_decimals(*share) : std::string(kNoShare)) + "% success]";
}

std::string finger_line(std::string_view name, const database_query::FingerRecord& finger) {
  // The name comes from the caller as plain text, so it is escaped here directly, with backslashes
  // doubled just as value_text does for stored names.
  return escaped(name) + " : " + value_text(finger.id) + ' ' + value_text(finger.nodeid) + ' ' +
         value_text(finger.data_version) + ' ' + value_text(finger.connection_tries) + '/' +
         value_text(finger.connection_fails) + ' ' +
         whole_percent(success_hundredths(finger.connection_tries, finger.connection_fails)) + ' ' +
         value_text(finger.last_connection_unixtime);
}

std::string unknown_data_line(std::string_view name) { return "Unknown data: " + escaped(name); }

}  // namespace trelmovane::detail
