#include <regex>

#include "store/values.hpp"
#include "trelmovane/store/configuration.hpp"
#include "trelmovane/store/database_connection.hpp"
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

std::optional<NodeData> get_node_data(std::int64_t nodeid) {
  std::optional<Row> row = database_connection::execute(
                               "SELECT ip, port, pubkey FROM node WHERE id = ? LIMIT 1", {nodeid})
                               .fetch_one();
  if (!row) return std::nullopt;
  return NodeData{detail::text_of((*row)[0]), detail::text_of((*row)[1]),
                  detail::text_of((*row)[2])};
}

std::int64_t get_nodeid(std::string_view /*ip*/, const Port& /*port*/,
                        std::string_view rsa_pub_key) {
  return get_nodeid_from_rsapubkey(rsa_pub_key);
}

std::int64_t get_nodeid_from_rsapubkey(std::string_view rsa_pub_key) {
  const Value id = database_connection::query_one("SELECT id FROM node WHERE pubkey = ?",
                                                  {std::string(rsa_pub_key)});
  return detail::integer_of(id).value_or(0);
}

}  // namespace trelmovane::database_query
