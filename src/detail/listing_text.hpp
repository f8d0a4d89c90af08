// The one text layout of the node's listings: the lines that flush_* print
// (listings.hpp) and that the status command's text form writes, made from
// the same records. Each function gives one line, without its line break.
//
// Values from the database and names from the caller are shown by value_text:
// every control character, DEL, C1 control and byte outside UTF-8 as \xHH,
// and every backslash doubled, so that an escape can always be told from the
// same four characters stored in a name ("a\x1b" stored reads "a\\x1b",
// a stored ESC reads "a\x1b").
#ifndef TRELMOVANE_SRC_DETAIL_LISTING_TEXT_HPP
#define TRELMOVANE_SRC_DETAIL_LISTING_TEXT_HPP

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "trelmovane/store/database_query/listings.hpp"
#include "trelmovane/types.hpp"

namespace trelmovane::detail {

// --- Values ----------------------------------------------------------------------------

// A column's value as the listings show it: NULL ⇒ "none", an integer in
// decimal (7 ⇒ "7"), a real in its shortest exact form (0.5 ⇒ "0.5"), a
// text or a blob as its bytes, escaped as above ("a\\b" ⇒ "a\\\\b").
std::string value_text(const Value& value);

// The success share of a counter pair in hundredths of a percent,
// 10000 × (tries − fails) ÷ tries with the fraction dropped: 3 tries with 2
// fails ⇒ 3333. None unless both hold integers with tries > 0 and
// 0 <= fails <= tries: other counters give no meaningful share. Exact for
// any 64-bit counters.
std::optional<std::int64_t> success_hundredths(const Value& tries, const Value& fails);

// A share in hundredths as a percentage cut to two decimals, trailing zeros
// removed but one decimal kept: 3333 ⇒ "33.33", 10000 ⇒ "100.0",
// 1250 ⇒ "12.5", 9990 ⇒ "99.9".
std::string percent_with_decimals(std::int64_t hundredths);

// --- Lines -----------------------------------------------------------------------------

inline constexpr std::string_view kOwnedHeader =
    "<fingers> <Name>    <version>   <Original file/folder name>   <size> ";
inline constexpr std::string_view kGoodNodesHeader = "Good nodes:";
inline constexpr std::string_view kFingerHeader =
    "name id  nodeid  version   tries/fails [%]   <last successful finger connection>";

// "Owned data: <count>"
std::string owned_count_line(std::int64_t item_count);

// The warning that comes before the line of an item whose file is missing:
// "#Warning: database contains missing file: data/local/<name>.aes"; none
// when the item has its file, or has no name text (no file can be named).
std::optional<std::string> missing_file_line(const database_query::OwnedItem& item);

// "<fingers>/<wanted> \t  [<name>]  \t<version> \t <original name>  \t <size text>",
// a missing file's size reading "0 Bytes".
std::string owned_item_line(const database_query::OwnedItem& item);

// "Number of shared data: <count>   Total size: <size text>"
std::string shared_summary_line(const database_query::SharedSummary& summary);

// The three group lines of the node listing, good nodes first, then the
// empty line and kGoodNodesHeader.
std::array<std::string, 5> node_group_lines(const database_query::NodeGroups& groups);

// "Node: address=<ip>:<port> tries/fails: <tries>/<fails> [<rate>% success]",
// the rate percent_with_decimals of success_hundredths, or "---".
std::string good_node_line(const database_query::GoodNode& node);

// "<name> : <id> <nodeid> <version> <tries>/<fails> <percent> <last success>",
// the percent the whole part of success_hundredths followed by "%", or "---".
std::string finger_line(std::string_view name, const database_query::FingerRecord& finger);

// "Unknown data: <name>"
std::string unknown_data_line(std::string_view name);

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_DETAIL_LISTING_TEXT_HPP
