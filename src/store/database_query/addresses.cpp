#include "trelmovane/store/database_query/addresses.hpp"

#include <optional>
#include <string>
#include <utility>

#include "detail/console.hpp"
#include "store/database_query/separators.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/store/configuration.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query/fingers.hpp"
#include "trelmovane/store/database_query/identity.hpp"
#include "trelmovane/store/database_query/nodes.hpp"

namespace trelmovane::database_query {
namespace {

// A list time is newer than what the row stores; a row that never received a
// list (NULL) takes any time.
bool is_newer(const Value& stored, std::int64_t epoch_time, std::string_view name) {
  if (std::holds_alternative<std::monostate>(stored)) return true;
  if (const auto* number = std::get_if<std::int64_t>(&stored)) return *number < epoch_time;
  if (const auto* real = std::get_if<double>(&stored)) {
    return *real < static_cast<double>(epoch_time);
  }
  throw FormatError("address_list_epoc_time of the owned data " + std::string(name) +
                    " holds no number");
}

// This node's entry of an address list; a part is none when its setting or the
// identity key pair is missing.
struct OwnAddress {
  std::optional<std::string> ip;
  std::optional<std::string> port;
  std::optional<std::string> pubkey;
};

std::optional<std::string> setting_text(const Node& node, std::string_view name) {
  const configuration::SettingValue value = configuration::get_configuration_value(node, name);
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  return configuration::to_text(value);
}

OwnAddress read_own_address(const Node& node) {
  OwnAddress own;
  own.ip = setting_text(node, "ip");
  own.port = setting_text(node, "port");
  own.pubkey = get_rsa_hex_keys(node).public_key;
  return own;
}

// A list without this node's entry would tell peers nothing about where the
// data's owner is, so an incomplete own address is an error, not a gap.
void require_complete(const OwnAddress& own) {
  const char* missing = !own.ip       ? "the setting ip"
                        : !own.port   ? "the setting port"
                        : !own.pubkey ? "the identity key pair"
                                      : nullptr;
  if (missing != nullptr) {
    throw NotFoundError(std::string("cannot build an address list: ") + missing +
                        " of this node is missing");
  }
}

// The own entry comes first in every list; written with a separator in its ip
// or port, it would name other addresses than this node's, so it is refused.
void require_writable(const OwnAddress& own) {
  for (const auto& [setting, value] : {std::pair{"ip", *own.ip}, std::pair{"port", *own.port}}) {
    if (detail::holds_list_separator(value)) {
      throw FormatError(std::string("cannot build an address list: the setting ") + setting +
                        " (\"" + value + "\") holds \",\" or \":\", the separators of the list");
    }
  }
}

// The (ip, port, pubkey) of the node that holds the finger, when that node
// still exists with all three.
std::optional<NodeData> finger_node(const Node& node, std::int64_t finger_id) {
  const std::optional<FingerData> finger = get_finger_data(node, finger_id);
  if (!finger || !finger->nodeid) return std::nullopt;
  std::optional<NodeData> holder = get_node_data(node, *finger->nodeid);
  if (!holder || !holder->ip || !holder->port || !holder->pubkey) return std::nullopt;
  return holder;
}

}  // namespace

void add_address(const Node& node, std::int64_t dataid, std::string_view ip, const Port& port,
                 std::string_view rsa_pub_key, const Value& digest,
                 const Value& encrypted_address) {
  detail::require_fit_address(ip, port.text());
  detail::require_fit_key(rsa_pub_key);
  if (ip_on_exclude_list(node, ip)) return;
  if (is_my_ip_port(node, ip, port)) return;
  database_connection::insert(
      node,
      "INSERT INTO address (pubkey, ip, port, dataid, digest, encrypted_address) "
      "VALUES(?, ?, ?, ?, ?, ?)",
      {std::string(rsa_pub_key), std::string(ip), port.text(), dataid, digest, encrypted_address});
}

void add_address(std::int64_t dataid, std::string_view ip, const Port& port,
                 std::string_view rsa_pub_key, const Value& digest,
                 const Value& encrypted_address) {
  add_address(default_node(), dataid, ip, port, rsa_pub_key, digest, encrypted_address);
}

std::vector<Value> get_encrypted_addresses(const Node& node, std::int64_t dataid) {
  std::vector<Value> addresses;
  for (Row& row : database_connection::query_all(
           node, "SELECT encrypted_address FROM address WHERE dataid = ? ", {dataid})) {
    addresses.push_back(std::move(row.front()));
  }
  return addresses;
}

std::vector<Value> get_encrypted_addresses(std::int64_t dataid) {
  return get_encrypted_addresses(default_node(), dataid);
}

std::string get_address_list(const Node& node, std::optional<std::int64_t> data_id) {
  const OwnAddress own = read_own_address(node);
  require_complete(own);
  require_writable(own);
  std::string list = *own.ip + ":" + *own.port + ":" + *own.pubkey;
  for (std::int64_t finger_id : get_all_fingers(node, data_id)) {
    const std::optional<NodeData> holder = finger_node(node, finger_id);
    // A node stored before its address was checked is left out like a node
    // that has gone: its entry would split into other addresses.
    if (!holder || detail::holds_list_separator(*holder->ip) ||
        detail::holds_list_separator(*holder->port) ||
        detail::holds_list_separator(*holder->pubkey)) {
      continue;
    }
    list += "," + *holder->ip + ":" + *holder->port + ":" + *holder->pubkey;
  }
  return list;
}

std::string get_address_list(std::optional<std::int64_t> data_id) {
  return get_address_list(default_node(), data_id);
}

AddressMap get_address_list_as_dict(const Node& node, std::optional<std::int64_t> data_id,
                                    bool silent) {
  const OwnAddress own = read_own_address(node);
  AddressMap addresses;
  if (!silent) {
    require_complete(own);
    addresses.assign(*own.pubkey, {*own.ip, *own.port});
  }
  for (std::int64_t finger_id : get_all_fingers(node, data_id)) {
    if (const std::optional<NodeData> holder = finger_node(node, finger_id)) {
      addresses.assign(*holder->pubkey, {*holder->ip, *holder->port});
    }
  }
  return addresses;
}

AddressMap get_address_list_as_dict(std::optional<std::int64_t> data_id, bool silent) {
  return get_address_list_as_dict(default_node(), data_id, silent);
}

namespace {

// The stored time is read and the list written in one write transaction, so
// that no newer list can be stored in between and then overwritten by this
// older one. query_one cannot tell a missing row from a NULL time, and the two
// are handled differently, so the row is read whole.
void update_address_list_when_newer(const Node& node, std::string_view name, std::string_view pub,
                                    std::string_view address_list, std::int64_t epoch_time) {
  database_connection::Connection connection = database_connection::open_node_database(node);
  connection.begin_write();
  std::vector<Row> rows =
      connection
          .execute("SELECT address_list_epoc_time FROM data_owned WHERE name = ? AND pubkey = ?",
                   {std::string(name), std::string(pub)})
          .fetch_all();
  if (rows.empty()) {
    detail::print_words("Abort insert, no owned data for name:", name);
    return;
  }
  if (!is_newer(rows.front().front(), epoch_time, name)) {
    detail::print_line("Abort insert, data is stale (too old)");
    return;
  }
  detail::print_words("Update address list for name:", name);
  connection.execute(
      "UPDATE data_owned SET address_list = ?, address_list_epoc_time = ? "
      "WHERE name = ? AND pubkey = ?",
      {std::string(address_list), epoch_time, std::string(name), std::string(pub)});
  connection.commit();
}

}  // namespace

void try_update_address_list(const Node& node, std::string_view name, std::string_view pub,
                             std::string_view address_list, std::int64_t epoch_time) {
  // Its lines wait until the writers' turn is released: a line hook may
  // write into the node itself.
  detail::HeldLines lines;
  update_address_list_when_newer(node, name, pub, address_list, epoch_time);
  lines.release();
}

void try_update_address_list(std::string_view name, std::string_view pub,
                             std::string_view address_list, std::int64_t epoch_time) {
  try_update_address_list(default_node(), name, pub, address_list, epoch_time);
}

}  // namespace trelmovane::database_query
