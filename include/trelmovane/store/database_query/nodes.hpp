// The node's address tests and its queries on the node registry.
//
// Part of database_query: database_query.hpp includes this header with the
// five others and says how every query connects, commits and fails.
#ifndef TRELMOVANE_STORE_DATABASE_QUERY_NODES_HPP
#define TRELMOVANE_STORE_DATABASE_QUERY_NODES_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "trelmovane/node.hpp"
#include "trelmovane/types.hpp"

namespace trelmovane::database_query {

// --- Address tests -------------------------------------------------------------

// True when `ip` matches one of the IP exclusion patterns, tried in order.
// The patterns are regular expressions in RE2's syntax (Perl-like, without
// backreferences or lookaround), searched anywhere in `ip` unless they anchor
// themselves: "^10\\." excludes 10.0.0.1, not 110.0.0.1. Matching takes time
// linear in the length of `ip` and bounded memory for every pattern, so an
// address of any length from a peer is safe to test. Throws FormatError, its
// message naming the setting, the pattern and RE2's reason ("the
// exclude_ip_list setting \"10.(0\" is not a valid regular expression (RE2
// syntax): missing ): 10.(0"), for a pattern that RE2 does not accept.
bool ip_on_exclude_list(std::string_view ip);
bool ip_on_exclude_list(const Node& node, std::string_view ip);

// True when `ip` equals the setting "ip" and `port` the setting "port", both
// compared as text (exact, case-sensitive). Reads "port" first, then "ip";
// either may print the settings warning. False when either setting is missing.
bool is_my_ip_port(std::string_view ip, const Port& port);
bool is_my_ip_port(const Node& node, std::string_view ip, const Port& port);

// --- Node registry -------------------------------------------------------------
// The node table: one row per known peer, identified by its public hex key
// text. A node is validated once a connection to it succeeded
// (last_connection_unixtime != 0).

// A node's address and identity, in column order (ip, port, pubkey). A column
// holding no value reads as none.
struct NodeData {
  std::optional<std::string> ip;
  std::optional<std::string> port;
  std::optional<std::string> pubkey;

  bool operator==(const NodeData&) const = default;
};

// The id of a node drawn at random (each equally likely; see
// database_query.hpp on draws) among those not at this node's own ip and
// port (both must match to leave a node out) and whose key is not
// `exclude_node_by_rsa`; only validated nodes when `only_validated_nodes`.
// None when no node qualifies. The settings "ip" and "port" are read at each
// call and bound as stored (the integer port compares equal to the stored
// port text). A missing setting prints the settings warning and binds NULL,
// and SQL's NULL comparison then leaves out every node that the other half of
// the address test alone does not admit: without "ip" only nodes on another
// port can be drawn, and without both settings none.
std::optional<std::int64_t> get_random_node_id(
    bool only_validated_nodes = true,
    std::optional<std::string_view> exclude_node_by_rsa = std::nullopt);
std::optional<std::int64_t> get_random_node_id(
    const Node& node, bool only_validated_nodes = true,
    std::optional<std::string_view> exclude_node_by_rsa = std::nullopt);

// The node's (ip, port, pubkey); none when no node has that id.
std::optional<NodeData> get_node_data(std::int64_t nodeid);
std::optional<NodeData> get_node_data(const Node& node, std::int64_t nodeid);

// True when some node has the key `rsa_pub_key`.
bool node_exists(std::string_view rsa_pub_key);
bool node_exists(const Node& node, std::string_view rsa_pub_key);

// The id of the node with the key `rsa_pub_key`, 0 when there is none. `ip`
// and `port` are accepted and not used: the match is on the key alone.
std::int64_t get_nodeid(std::string_view ip, const Port& port, std::string_view rsa_pub_key);
std::int64_t get_nodeid(const Node& node, std::string_view ip, const Port& port,
                        std::string_view rsa_pub_key);

// The id of the node with the key `rsa_pub_key`, 0 when there is none.
std::int64_t get_nodeid_from_rsapubkey(std::string_view rsa_pub_key);
std::int64_t get_nodeid_from_rsapubkey(const Node& node, std::string_view rsa_pub_key);

// Records a new node, unless (in this order, the first that applies ends it)
// its key is known already (silently; the stored row is left as it is), it is
// the node's own key (prints "Refused node address: Got served our own stale
// address"), its ip is on the exclusion list or ip and port are the node's own
// (both silently). Prints "Got new node, insert it: INSERT new node:  <ip>
// <port> <last 20 characters of the key>" before inserting. The new row has
// zero counters, is not validated and records "unknown" as our address. Throws
// FormatError for an invalid exclusion pattern. Before any of this, refuses an
// `ip`, `port` or `rsa_pub_key` that is empty or holds "," or ":", a ";" or a
// space, or a control character, with std::invalid_argument naming the field
// and the flaw ("refused address: the key \"K,6.6.6.6:666:EVIL\" holds \",\"
// or \":\", the separators of address lists"; the value escaped and cut after
// 200 bytes): written into an address list such a field would split into
// others, and into a log line forge lines, so no call can accept it, whatever
// the database holds.
void insert_node(std::string_view ip, const Port& port, std::string_view rsa_pub_key,
                 std::string_view rem = "UNKNOWN PROVENANCE");
void insert_node(const Node& node, std::string_view ip, const Port& port,
                 std::string_view rsa_pub_key, std::string_view rem = "UNKNOWN PROVENANCE");

// Sets the node's ip and port. The update methods below change nothing, and
// report nothing, for an id that has no row. Refuses an unfit `ip` or `port`
// with std::invalid_argument, as insert_node does.
void update_node_address(std::int64_t nodeid, std::string_view ip, const Port& port);
void update_node_address(const Node& node, std::int64_t nodeid, std::string_view ip,
                         const Port& port);

// Prints "nodeid, ourip ourport <nodeid> <our_ip> <our_port>", then records
// this node's own address as known to that node. First refuses an unfit
// `our_ip` or `our_port` with std::invalid_argument, as insert_node does.
void update_our_address_for_node(std::int64_t nodeid, std::string_view our_ip,
                                 const Port& our_port);
void update_our_address_for_node(const Node& node, std::int64_t nodeid, std::string_view our_ip,
                                 const Port& our_port);

// True when the node with that id has exactly that our_ip and our_port.
bool is_nodes_our_address_correct(std::int64_t nodeid, std::string_view our_ip,
                                  const Port& our_port);
bool is_nodes_our_address_correct(const Node& node, std::int64_t nodeid, std::string_view our_ip,
                                  const Port& our_port);

// Records one connection attempt to the node: a success raises the tries and
// stores the current UTC date-time text ("YYYY-MM-DD HH:MM:SS"); a failure
// raises the tries and the fails and keeps the last success, so a validated
// node stays validated.
void update_node_quality(std::int64_t nodeid, bool success);
void update_node_quality(const Node& node, std::int64_t nodeid, bool success);

}  // namespace trelmovane::database_query

#endif  // TRELMOVANE_STORE_DATABASE_QUERY_NODES_HPP
