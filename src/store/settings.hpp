// The node's settings read on a connection that an operation already holds,
// so that an operation reads its settings on its own connection and, when it
// has begun one, in its own transaction. The public lookups of
// configuration.hpp are these over a connection of their own.
#ifndef TRELMOVANE_SRC_STORE_SETTINGS_HPP
#define TRELMOVANE_SRC_STORE_SETTINGS_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "trelmovane/store/configuration.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/types.hpp"

namespace trelmovane::detail {

// What the settings tables hold for one name, not interpreted yet: reading
// prints nothing, so an operation may read every setting it could need at
// once and interpret (and warn about) only those its decision reaches.
struct StoredSetting {
  std::string name;
  // False for a node without a database file: every setting then takes its
  // default, silently.
  bool database_found = false;
  Value text;    // the first configuration_string value; NULL when no row
  Value number;  // the first configuration_int value; NULL when no row
};

// The setting `name` on `connection`, with the statements of
// configuration::get_configuration_value in its order: the integer table is
// read only when the text table holds no text (`number` stays NULL then, and
// is not looked at). Throws DatabaseError.
StoredSetting read_stored_setting(database_connection::Connection& connection,
                                  std::string_view name);

// A setting of a node that has no database file.
StoredSetting setting_without_database(std::string_view name);

// `stored` interpreted as configuration::get_configuration_value interprets
// the setting (steps 1 to 4, with its warning and its FormatError).
configuration::SettingValue setting_value(const StoredSetting& stored,
                                          const configuration::SettingValue& default_value = {});

// `stored` interpreted as configuration::get_integer_setting interprets the
// setting, with its warnings.
std::optional<std::int64_t> integer_setting(const StoredSetting& stored);

// configuration::get_configuration_value(name, default_value) on
// `connection`, with the same statements in the same order.
configuration::SettingValue read_setting(database_connection::Connection& connection,
                                         std::string_view name,
                                         const configuration::SettingValue& default_value = {});

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_STORE_SETTINGS_HPP
