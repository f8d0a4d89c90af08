#include "trelmovane/store/configuration.hpp"

#include "detail/warnings.hpp"
#include "store/values.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/store/database_connection.hpp"

namespace trelmovane::configuration {
namespace {

constexpr std::string_view kStringLookup = "SELECT value FROM configuration_string WHERE name = ?";
constexpr std::string_view kIntLookup = "SELECT value FROM configuration_int WHERE name = ?";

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

SettingValue get_configuration_value(std::string_view name, const SettingValue& default_value) {
  if (!database_connection::database_exists()) return default_value;

  const database_connection::Params params{std::string(name)};
  const Value text = database_connection::query_one(kStringLookup, params);
  if (std::optional<std::string> value = detail::text_of(text); value && !value->empty()) {
    return *value;
  }

  const Value number = database_connection::query_one(kIntLookup, params);
  if (!is_zero_or_empty(number)) {
    try {
      return detail::setting_to_integer(number);
    } catch (const FormatError& error) {
      // The stored value alone does not tell the operator which setting to fix.
      throw FormatError("the setting \"" + std::string(name) +
                        "\" of configuration_int cannot be read: " + error.what());
    }
  }

  detail::warn_words("#WARNING, could not find information in config file, uses default value[",
                     to_text(default_value), "], entry missing=", name);
  return default_value;
}

std::optional<std::int64_t> get_integer_setting(std::string_view name) {
  SettingValue value;
  try {
    value = get_configuration_value(name);
  } catch (const FormatError& error) {
    // A text in configuration_int is no more usable than a missing row: the
    // caller goes on as for a missing setting, and the operator reads why.
    detail::warn_words("#WARNING,", error.what());
    return std::nullopt;
  }
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  if (const auto* text = std::get_if<std::string>(&value)) {
    try {
      return detail::setting_to_integer(Value{*text});
    } catch (const FormatError&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::vector<std::string> get_exclude_ip_list() {
  std::vector<std::string> patterns;
  for (const Row& row :
       database_connection::query_all(kStringLookup, {std::string("exclude_ip_list")})) {
    std::optional<std::string> pattern = detail::text_of(row.front());
    if (!pattern) throw FormatError("an exclude_ip_list setting holds no pattern");
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

}  // namespace trelmovane::configuration
