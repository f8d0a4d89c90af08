/*
 * Looks up named settings in the two tables of a node's database, configuration_string and
 * configuration_int, and settles which value counts. The public functions open a connection,
 * read_stored_setting fetches the raw values, and setting_value or integer_setting interprets
 * them. Text wins over a number, and an empty or zero value counts as no entry. Because fetching
 * and interpreting are separate steps, a StoredSetting can also be built without a database. The
 * exclude list bypasses this path, since it takes all rows of one name.
 */
#include "trelmovane/store/configuration.hpp"

#include "detail/warnings.hpp"
#include "store/settings.hpp"
#include "store/values.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/store/database_connection.hpp"

namespace trelmovane::configuration {
namespace {

// Neither lookup has an ORDER BY: when a name has several rows, a single-value read takes
// whichever SQLite returns first.
constexpr std::string_view kStringLookup = "SELECT value FROM configuration_string WHERE name = ?";
constexpr std::string_view kIntLookup = "SELECT value FROM configuration_int WHERE name = ?";

// Decides whether a stored number counts as unset: NULL, 0, 0.0, "" and an empty blob do, but the
// text "0" does not. The last line relies on the other alternatives being ruled out; a new one in
// Value would make std::get throw here.
bool is_zero_or_empty(const Value& value) {
  if (std::holds_alternative<std::monostate>(value)) return true;
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number == 0;
  if (const auto* real = std::get_if<double>(&value)) return *real == 0.0;
  if (const auto* text = std::get_if<std::string>(&value)) return text->empty();
  return std::get<Bytes>(value).empty();
}

}  // namespace

std::string to_text(const SettingValue& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return "none";
}

SettingValue get_configuration_value(const Node& node, std::string_view name,
                                     const SettingValue& default_value) {
  // Opening a missing node database would end the call with the missing-database condition, so its
  // absence is answered first, with the default and without the warning that a missing row gets.
  if (!database_connection::database_exists(node)) return default_value;
  database_connection::Connection connection = database_connection::open_node_database(node);
  return detail::read_setting(connection, name, default_value);
}

SettingValue get_configuration_value(std::string_view name, const SettingValue& default_value) {
  return get_configuration_value(default_node(), name, default_value);
}

// No value can mean no database, no usable entry, or a value that is not an integer; the caller
// cannot tell these apart from the result.
std::optional<std::int64_t> get_integer_setting(const Node& node, std::string_view name) {
  if (!database_connection::database_exists(node)) return std::nullopt;
  database_connection::Connection connection = database_connection::open_node_database(node);
  return detail::integer_setting(detail::read_stored_setting(connection, name));
}

std::optional<std::int64_t> get_integer_setting(std::string_view name) {
  return get_integer_setting(default_node(), name);
}

// There is no existence test here, so a missing database ends the call instead of giving an empty
// list. A database without such rows does give an empty list.
std::vector<std::string> get_exclude_ip_list(const Node& node) {
  std::vector<std::string> patterns;
  for (const Row& row :
       database_connection::query_all(node, kStringLookup, {std::string("exclude_ip_list")})) {
    std::optional<std::string> pattern = detail::text_of(row.front());
    // One unusable row fails the whole read, so that a shortened list is never returned as if it
    // were complete.
    if (!pattern) throw FormatError("an exclude_ip_list setting holds no pattern");
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

std::vector<std::string> get_exclude_ip_list() { return get_exclude_ip_list(default_node()); }

}  // namespace trelmovane::configuration

namespace trelmovane::detail {
namespace {

// The first value of the first row, as database_connection::query_one gives it.
Value first_value(database_connection::Connection& connection, std::string_view lookup,
                  std::string_view name) {
  // The row is moved out before the temporary result ends, which gives the prepared statement back
  // to the connection. A missing row and a stored NULL both come out as std::monostate.
  std::optional<Row> row = connection.execute(lookup, {std::string(name)}).fetch_one();
  if (!row || row->size() != 1) return std::monostate{};
  return std::move(row->front());
}

bool holds_text(const Value& value) {
  const std::optional<std::string> text = text_of(value);
  return text && !text->empty();
}

}  // namespace

StoredSetting read_stored_setting(database_connection::Connection& connection,
                                  std::string_view name) {
  // The integer table is read only when the text table has no text, as
  // get_configuration_value always did: its value would not be looked at.
  StoredSetting stored{std::string(name), true,
                       first_value(connection, configuration::kStringLookup, name),
                       std::monostate{}};
  if (!holds_text(stored.text)) {
    stored.number = first_value(connection, configuration::kIntLookup, name);
  }
  return stored;
}

StoredSetting setting_without_database(std::string_view name) {
  StoredSetting stored;
  stored.name = name;
  return stored;
}

// Text "abc" with number 40 gives "abc", and empty text with number 40 gives 40. Without text, a
// number of 0 gives the default and the warning below. Text is returned as it stands, even when it
// spells a number.
configuration::SettingValue setting_value(const StoredSetting& stored,
                                          const configuration::SettingValue& default_value) {
  if (!stored.database_found) return default_value;
  if (holds_text(stored.text)) return *text_of(stored.text);
  if (!configuration::is_zero_or_empty(stored.number)) {
    try {
      return setting_to_integer(stored.number);
    } catch (const FormatError& error) {
      // The stored value alone does not tell the operator which setting to fix.
      throw FormatError("the setting \"" + stored.name +
                        "\" of configuration_int cannot be read: " + error.what());
    }
  }
  warn_words("#WARNING, could not find information in config file, uses default value[",
             configuration::to_text(default_value), "], entry missing=", stored.name);
  return default_value;
}

// Never lets a FormatError out. A 0 in configuration_int yields no value, because setting_value
// already treats it as unset.
std::optional<std::int64_t> integer_setting(const StoredSetting& stored) {
  configuration::SettingValue value;
  try {
    value = setting_value(stored);
  } catch (const FormatError& error) {
    // A text in configuration_int is no more usable than a missing row: the
    // caller goes on as for a missing setting, and the operator reads why.
    warn_words("#WARNING,", error.what());
    return std::nullopt;
  }
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  if (const auto* text = std::get_if<std::string>(&value)) {
    try {
      // Text goes through the same conversion as configuration_int values. A refusal here is
      // silent, while one from configuration_int is printed above.
      return setting_to_integer(Value{*text});
    } catch (const FormatError&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Works on the caller's open connection, so several settings can be read without opening the
// database for each.
configuration::SettingValue read_setting(database_connection::Connection& connection,
                                         std::string_view name,
                                         const configuration::SettingValue& default_value) {
  return setting_value(read_stored_setting(connection, name), default_value);
}

}  // namespace trelmovane::detail
