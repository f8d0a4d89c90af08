/*
 * Keeps the node table: it decides which addresses and keys may enter it, finds nodes by key or
 * id, draws random ones and records how connections went. A node is identified by its public key,
 * and its ip and port are data that can change. insert_node first checks the form of its fields,
 * then looks for the key, compares with the own key and address, applies the exclude list and
 * inserts, all inside one write transaction. The settings for the own address and the excluded
 * patterns come from the configuration.
 */
#include "trelmovane/store/database_query/nodes.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "detail/console.hpp"
#include "detail/escape.hpp"
#include "store/database_query/separators.hpp"
#include "store/random_draw.hpp"
#include "store/settings.hpp"
#include "store/validated_ranks.hpp"
#include "store/values.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/store/configuration.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query/identity.hpp"

namespace trelmovane::database_query {
namespace {

// Settings are bound as they are stored: the port setting is an integer, and
// the text affinity of node.port makes SQLite compare it as its decimal text.
Value bound_setting(const configuration::SettingValue& setting) {
  // The lambda is compiled for every alternative of SettingValue, so a new alternative that Value
  // cannot be built from stops the build here.
  return std::visit([](const auto& value) { return Value{value}; }, setting);
}

// RE2 matches in time linear in the address, without recursion and within
// its own memory budget, whatever the pattern: an address of any length from
// a peer cannot exhaust the stack or the processor. Its syntax is RE2's
// (Perl-like, without backreferences or lookaround).
bool matches_exclusion_pattern(std::string_view ip, const std::string& pattern) {
  RE2::Options options;
  // RE2 would otherwise log a bad pattern by itself; here the error is reported through the
  // exception below.
  options.set_log_errors(false);
  const RE2 expression(pattern, options);
  // This has to come before the match: RE2 answers false for an invalid expression, and every
  // address would then count as not excluded.
  if (!expression.ok()) {
    // Both texts quote the pattern, which may be of any length: cut.
    throw FormatError("the exclude_ip_list setting \"" + detail::excerpt(pattern) +
                      "\" is not a valid regular expression (RE2 syntax): " +
                      detail::excerpt(expression.error()));
  }
  // PartialMatch accepts a hit anywhere in the text, so the pattern 10 also fits an address that
  // begins with 110. A pattern meant for the start or for the whole address needs its own anchors.
  return RE2::PartialMatch(ip, expression);
}

// Joining the ip and port tests with OR leaves out only the node that equals the own address in
// both: one with the same ip and another port can still be drawn. The placeholders for ip, port
// and key come first in both filtering statements, and the id comes last, so that the same three
// values serve either. INDEXED BY makes SQLite fail rather than scan the table if node_validated
// cannot be used.
constexpr detail::DrawStatements kValidatedNodeDraw{
    "SELECT (SELECT MIN(id) FROM node), (SELECT MAX(id) FROM node)",
    "SELECT id FROM node WHERE last_connection_unixtime != 0 AND (ip != ? OR port != ?) "
    "AND pubkey != ? AND id = ?",
    "SELECT id FROM node WHERE last_connection_unixtime != 0 AND (ip != ? OR port != ?) AND "
    "pubkey != ? ORDER BY RANDOM() LIMIT 1;",
    "SELECT id FROM node INDEXED BY node_validated WHERE last_connection_unixtime != 0 LIMIT ?",
    "PRAGMA index_info(node_validated)",
    {detail::validated_ranks::kComplete, detail::validated_ranks::kLastRank,
     detail::validated_ranks::kIdAtRank}};
constexpr detail::DrawStatements kNodeDraw{
    "SELECT (SELECT MIN(id) FROM node), (SELECT MAX(id) FROM node)",
    "SELECT id FROM node WHERE (ip != ? OR port != ?) AND pubkey != ? AND id = ?",
    "SELECT id FROM node WHERE (ip != ? OR port != ?) AND pubkey != ? ORDER BY RANDOM() LIMIT 1;",
    "SELECT id FROM node LIMIT ?"};

std::string last_characters(std::string_view text, std::size_t count) {
  // The size is compared first because the subtraction is unsigned: with 5 characters and a count
  // of 20 it would wrap round to a huge offset. A short text is returned whole.
  return std::string(text.size() > count ? text.substr(text.size() - count) : text);
}

}  // namespace

}  // namespace trelmovane::database_query

namespace trelmovane::detail {

namespace {

// What makes `field` unfit for an address or a key, or none.
std::optional<std::string_view> address_field_flaw(std::string_view field) {
  // The tests run in order and the first flaw found is the one reported. Each text continues a
  // sentence that require_fit_field begins with the field's name and content.
  if (field.empty()) return "is empty";
  if (holds_list_separator(field)) return "holds \",\" or \":\", the separators of address lists";
  if (field.find_first_of("; ") != std::string_view::npos) {
    return "holds \";\" or a space, which no ip, port or key holds";
  }
  const bool control = std::any_of(field.begin(), field.end(), [](char c) {
    // Where char is signed, a byte such as 0xC3 is negative and would pass for a control character
    // in the comparison with 0x20. The cast keeps it at 195, so bytes above 0x7f are accepted.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
  if (control) return "holds a control character";
  return std::nullopt;
}

void require_fit_field(std::string_view name, std::string_view field) {
  if (const std::optional<std::string_view> flaw = address_field_flaw(field)) {
    throw std::invalid_argument("refused address: the " + std::string(name) + " \"" +
                                excerpt(field) + "\" " + std::string(*flaw));
  }
}

}  // namespace

// Checks form only and throws std::invalid_argument at the first unfit field, the ip before the
// port. As a colon is refused, an IPv6 address in its usual notation does not pass.
void require_fit_address(std::string_view ip, std::string_view port) {
  require_fit_field("ip", ip);
  require_fit_field("port", port);
}

void require_fit_key(std::string_view key) { require_fit_field("key", key); }

}  // namespace trelmovane::detail

namespace trelmovane::database_query {

// The patterns are tried in order up to the first match. An invalid pattern therefore throws
// FormatError only if no earlier one fits the address.
bool ip_on_exclude_list(const Node& node, std::string_view ip) {
  for (const std::string& pattern : configuration::get_exclude_ip_list(node)) {
    if (matches_exclusion_pattern(ip, pattern)) return true;
  }
  return false;
}

bool ip_on_exclude_list(std::string_view ip) { return ip_on_exclude_list(default_node(), ip); }

bool is_my_ip_port(const Node& node, std::string_view ip, const Port& port) {
  const configuration::SettingValue my_port = configuration::get_configuration_value(node, "port");
  const configuration::SettingValue my_ip = configuration::get_configuration_value(node, "ip");
  if (std::holds_alternative<std::monostate>(my_port) ||
      std::holds_alternative<std::monostate>(my_ip)) {
    return false;
  }
  // Both settings are compared as text, so a port stored as the integer 4000 equals the text 4000.
  // The ip has to be written identically, since no host name is resolved.
  return configuration::to_text(my_ip) == ip && configuration::to_text(my_port) == port.text();
}

bool is_my_ip_port(std::string_view ip, const Port& port) {
  return is_my_ip_port(default_node(), ip, port);
}

std::optional<std::int64_t> get_random_node_id(
    const Node& node, bool only_validated_nodes,
    std::optional<std::string_view> exclude_node_by_rsa) {
  // The own address is read in the draw's transaction, on its connection.
  detail::ReadingConnection reading(node);
  database_connection::Connection& connection = reading.connection();
  const Value own_ip = bound_setting(detail::read_setting(connection, "ip"));
  const Value own_port = bound_setting(detail::read_setting(connection, "port"));
  // A key condition is always present; "DUMMY" is no real key.
  const Value excluded{std::string(exclude_node_by_rsa.value_or("DUMMY"))};
  // These values fill the first three placeholders of the chosen statements, in this order; the id
  // of the one-row check is not among them.
  return detail::draw_id(connection, only_validated_nodes ? kValidatedNodeDraw : kNodeDraw,
                         {own_ip, own_port, excluded});
}

std::optional<std::int64_t> get_random_node_id(
    bool only_validated_nodes, std::optional<std::string_view> exclude_node_by_rsa) {
  return get_random_node_id(default_node(), only_validated_nodes, exclude_node_by_rsa);
}

std::optional<NodeData> get_node_data(const Node& node, std::int64_t nodeid) {
  std::optional<Row> row =
      database_connection::execute(node, "SELECT ip, port, pubkey FROM node WHERE id = ? LIMIT 1",
                                   {nodeid})
          .fetch_one();
  if (!row) return std::nullopt;
  return NodeData{detail::text_of((*row)[0]), detail::text_of((*row)[1]),
                  detail::text_of((*row)[2])};
}

std::optional<NodeData> get_node_data(std::int64_t nodeid) {
  return get_node_data(default_node(), nodeid);
}

bool node_exists(const Node& node, std::string_view rsa_pub_key) {
  return database_connection::execute(node, "SELECT id FROM node WHERE pubkey = ? LIMIT 1",
                                      {std::string(rsa_pub_key)})
      .fetch_one()
      .has_value();
}

bool node_exists(std::string_view rsa_pub_key) { return node_exists(default_node(), rsa_pub_key); }

// Neither ip nor port takes part in the search, so a node that has moved is still found by its
// key. 0 means that the key is unknown.
std::int64_t get_nodeid(const Node& node, std::string_view /*ip*/, const Port& /*port*/,
                        std::string_view rsa_pub_key) {
  return get_nodeid_from_rsapubkey(node, rsa_pub_key);
}

std::int64_t get_nodeid(std::string_view ip, const Port& port, std::string_view rsa_pub_key) {
  return get_nodeid(default_node(), ip, port, rsa_pub_key);
}

std::int64_t get_nodeid_from_rsapubkey(const Node& node, std::string_view rsa_pub_key) {
  const Value id = database_connection::query_one(node, "SELECT id FROM node WHERE pubkey = ?",
                                                  {std::string(rsa_pub_key)});
  return detail::integer_of(id).value_or(0);
}

std::int64_t get_nodeid_from_rsapubkey(std::string_view rsa_pub_key) {
  return get_nodeid_from_rsapubkey(default_node(), rsa_pub_key);
}

namespace {

// The key is looked for and inserted in one write transaction, so that a
// process inserting the same key at the same time waits and then finds it: no
// key is stored twice.
void insert_unknown_node(const Node& node, std::string_view ip, const Port& port,
                         std::string_view rsa_pub_key, std::string_view rem) {
  database_connection::Connection connection = database_connection::open_node_database(node);
  // Taking the write turn before the SELECT is what closes the gap between looking and inserting.
  // The early returns below leave without a commit, and nothing has been written by then.
  connection.begin_write();
  if (connection.execute("SELECT id FROM node WHERE pubkey = ? LIMIT 1", {std::string(rsa_pub_key)})
          .fetch_one()) {
    return;
  }
  // A node without a key pair has an empty public key here, but this cannot match by accident,
  // because insert_node has already refused an empty key.
  if (get_rsa_hex_keys(node).public_key == rsa_pub_key) {
    detail::print_line("Refused node address: Got served our own stale address");
    return;
  }
  // An excluded or own address is dropped without a line, and the caller gets no sign of it. A bad
  // exclusion pattern throws at this point, before the INSERT.
  if (ip_on_exclude_list(node, ip) || is_my_ip_port(node, ip, port)) return;
  detail::print_words("Got new node, insert it: INSERT new node: ", ip, port.text(),
                      last_characters(rsa_pub_key, 20));
  connection.execute("INSERT INTO node (ip, port, pubkey, rem) VALUES(?, ?, ?, ?)",
                     {std::string(ip), port.text(), std::string(rsa_pub_key), std::string(rem)});
  connection.commit();
}

}  // namespace

void insert_node(const Node& node, std::string_view ip, const Port& port,
                 std::string_view rsa_pub_key, std::string_view rem) {
  // The form is checked before the database is opened, so an unfit address or key throws without
  // taking the writers' turn.
  detail::require_fit_address(ip, port.text());
  detail::require_fit_key(rsa_pub_key);
  // Its lines wait until the writers' turn is released: a line hook may
  // write into the node itself.
  detail::HeldLines lines;
  insert_unknown_node(node, ip, port, rsa_pub_key, rem);
  lines.release();
}

void insert_node(std::string_view ip, const Port& port, std::string_view rsa_pub_key,
                 std::string_view rem) {
  insert_node(default_node(), ip, port, rsa_pub_key, rem);
}

void update_node_address(const Node& node, std::int64_t nodeid, std::string_view ip,
                         const Port& port) {
  detail::require_fit_address(ip, port.text());
  // The key and the connection counters stay as they are. A nodeid without a row matches nothing,
  // and this function does not report that.
  database_connection::update(node, "UPDATE node SET ip = ?, port = ? WHERE id = ? ",
                              {std::string(ip), port.text(), nodeid});
}

void update_node_address(std::int64_t nodeid, std::string_view ip, const Port& port) {
  update_node_address(default_node(), nodeid, ip, port);
}

void update_our_address_for_node(const Node& node, std::int64_t nodeid, std::string_view our_ip,
                                 const Port& our_port) {
  detail::require_fit_address(our_ip, our_port.text());
  detail::print_words("nodeid, ourip ourport", nodeid, our_ip, our_port.text());
  database_connection::update(node, "UPDATE node SET our_ip = ?, our_port = ? WHERE id = ? ",
                              {std::string(our_ip), our_port.text(), nodeid});
}

void update_our_address_for_node(std::int64_t nodeid, std::string_view our_ip,
                                 const Port& our_port) {
  update_our_address_for_node(default_node(), nodeid, our_ip, our_port);
}

// True only if the row holds exactly the texts that update_our_address_for_node would store now.
// An unknown node and a row whose our_ip or our_port is NULL both give false.
bool is_nodes_our_address_correct(const Node& node, std::int64_t nodeid, std::string_view our_ip,
                                  const Port& our_port) {
  return database_connection::execute(
             node, "SELECT id FROM node WHERE id = ? AND our_ip = ? AND our_port = ?",
             {nodeid, std::string(our_ip), our_port.text()})
      .fetch_one()
      .has_value();
}

bool is_nodes_our_address_correct(std::int64_t nodeid, std::string_view our_ip,
                                  const Port& our_port) {
  return is_nodes_our_address_correct(default_node(), nodeid, our_ip, our_port);
}

// A success takes a node from 5 tries and 5 fails to 6 and 5, which moves it into the group that
// read_known_nodes lists as good. A failure leaves last_connection_unixtime alone, so a node
// reached once stays in the validated draw however often it fails later.
void update_node_quality(const Node& node, std::int64_t nodeid, bool success) {
  database_connection::update(node,
                              success ? "UPDATE node SET connection_tries=connection_tries+1, "
                                        "last_connection_unixtime=DateTime('now') WHERE id = ? "
                                      : "UPDATE node SET connection_tries=connection_tries+1, "
                                        "connection_fails=connection_fails+1 WHERE id = ? ",
                              {nodeid});
}

void update_node_quality(std::int64_t nodeid, bool success) {
  update_node_quality(default_node(), nodeid, success);
}

}  // namespace trelmovane::database_query
