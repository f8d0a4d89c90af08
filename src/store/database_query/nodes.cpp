#include <regex>

#include "trelmovane/store/configuration.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane::database_query {

bool ip_on_exclude_list(std::string_view ip) {
  for (const std::string& pattern : configuration::get_exclude_ip_list()) {
    if (std::regex_search(ip.begin(), ip.end(), std::regex(pattern))) return true;
  }
  return false;
}

bool is_my_ip_port(std::string_view ip, const Port& port) {
  const configuration::SettingValue my_port = configuration::get_configuration_value("port");
  const configuration::SettingValue my_ip = configuration::get_configuration_value("ip");
  if (std::holds_alternative<std::monostate>(my_port) ||
      std::holds_alternative<std::monostate>(my_ip)) {
    return false;
  }
  return configuration::to_text(my_ip) == ip && configuration::to_text(my_port) == port.text();
}

}  // namespace trelmovane::database_query
