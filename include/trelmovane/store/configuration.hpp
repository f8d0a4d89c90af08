// The node's settings: rows (name, value) of the tables configuration_string
// (text values) and configuration_int (integer values). Nothing is cached:
// every lookup reads the database as it is at that moment. Each lookup has two
// forms: one whose first parameter is the Node whose database it reads
// (node.hpp), and one without, on the default node.
#ifndef TRELMOVANE_STORE_CONFIGURATION_HPP
#define TRELMOVANE_STORE_CONFIGURATION_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "trelmovane/node.hpp"

namespace trelmovane::configuration {

// A setting's value: none (std::monostate), an integer or a text.
using SettingValue = std::variant<std::monostate, std::int64_t, std::string>;

// The text form of a setting's value, as the node's messages print it:
//   46000 ⇒ "46000",  "127.0.0.1" ⇒ "127.0.0.1",  none ⇒ "none"
std::string to_text(const SettingValue& value);

// Looks the setting `name` up:
//  1. no node database file: returns `default_value`, silently;
//  2. the first configuration_string row of that name holds a non-empty text
//     (also "0"): returns that text;
//  3. else the first configuration_int row holds a non-zero number or a
//     non-empty text: returns it as an integer (a fractional number truncated
//     toward zero);
//  4. else (no row, NULL, 0, empty text) prints
//       "#WARNING, could not find information in config file, uses default value[ <default> ],
//       entry missing= <name>"
//     and returns `default_value`.
// Throws FormatError, naming the setting, when an integer-table value is a
// text that is not a whole number, and DatabaseError for database failures.
SettingValue get_configuration_value(std::string_view name, const SettingValue& default_value = {});
SettingValue get_configuration_value(const Node& node, std::string_view name,
                                     const SettingValue& default_value = {});

// The setting `name` read as a whole number, as the limits of the swap policy
// are: get_configuration_value(name) without a default (so a missing setting
// prints its warning), then
//   an integer                                 ⇒ that integer
//   a text holding a decimal whole number of
//   the 64-bit range, with optional sign and
//   surrounding white space                    ⇒ that number: " 12 " ⇒ 12, "0" ⇒ 0
//   none (missing, NULL, 0 or empty text),
//   or any other text                          ⇒ none: "lots" ⇒ none, "1.5" ⇒ none
// A configuration_int text that is no whole number gives none too, after the
// line "#WARNING, " and the FormatError's message that get_configuration_value
// would throw. Throws DatabaseError for database failures.
std::optional<std::int64_t> get_integer_setting(std::string_view name);
std::optional<std::int64_t> get_integer_setting(const Node& node, std::string_view name);

// The IP exclusion list: the values of every configuration_string row named
// "exclude_ip_list", in the order SQLite yields them. Ends the process with
// status -2 when the node database is missing. Throws FormatError for a row
// that holds no text.
std::vector<std::string> get_exclude_ip_list();
std::vector<std::string> get_exclude_ip_list(const Node& node);

}  // namespace trelmovane::configuration

#endif  // TRELMOVANE_STORE_CONFIGURATION_HPP
