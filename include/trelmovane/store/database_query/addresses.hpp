// The node's queries on address records and address lists.
// The address table keeps the address records that other nodes send for a data
// item; an owned item carries the latest address list text received for it.
// The address list of an item names this node first (the settings "ip" and
// "port" and the public key of the newest identity key pair), then the node of
// each of the item's fingers, in finger order; a finger whose node row is gone,
// or lacks its ip, port or key, names no address and is skipped.
//
// Part of database_query: database_query.hpp includes this header with the
// five others and says how every query connects, commits and fails.
#ifndef TRELMOVANE_STORE_DATABASE_QUERY_ADDRESSES_HPP
#define TRELMOVANE_STORE_DATABASE_QUERY_ADDRESSES_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trelmovane/address_map.hpp"
#include "trelmovane/node.hpp"
#include "trelmovane/types.hpp"

namespace trelmovane::database_query {

// Stores one address record, unless `ip` is on the IP exclusion list or `ip`
// and `port` are this node's own address: such records are dropped silently
// (the exclusion test first, the own-address test only when it passes).
// `digest` and `encrypted_address` are stored exactly as given (Bytes as a
// blob, text as text). Identical records are not merged. Throws FormatError
// for an exclusion pattern that is no regular expression, and first refuses
// an unfit `ip`, `port` or `rsa_pub_key` (empty, or holding a separator, a
// space or a control character) with std::invalid_argument, as insert_node
// does.
void add_address(std::int64_t dataid, std::string_view ip, const Port& port,
                 std::string_view rsa_pub_key, const Value& digest, const Value& encrypted_address);
void add_address(const Node& node, std::int64_t dataid, std::string_view ip, const Port& port,
                 std::string_view rsa_pub_key, const Value& digest, const Value& encrypted_address);

// The encrypted_address of every record of `dataid`, as stored, in the order
// the database yields them; empty when there is none.
std::vector<Value> get_encrypted_addresses(std::int64_t dataid);
std::vector<Value> get_encrypted_addresses(const Node& node, std::int64_t dataid);

// The address list text of the item: entries "ip:port:key" joined by ",",
// without spaces; this node's own entry first, then one entry per finger (a
// node holding two fingers appears twice), its port as the node row stores it:
//   "203.0.113.5:46000:<own key>,198.51.100.7:46001:<node key>"
// `data_id` 0 or none gives the own entry alone. A finger whose node's ip or
// port holds "," or ":" (a row stored before such addresses were refused) is
// skipped like a finger whose node is gone: its entry would split into other
// addresses. Throws NotFoundError naming what is missing when the setting
// "ip" or "port" or the identity key pair is missing (the settings lookup
// prints its warning first), and FormatError naming the setting when the own
// ip or port holds "," or ":".
std::string get_address_list(std::optional<std::int64_t> data_id);
std::string get_address_list(const Node& node, std::optional<std::int64_t> data_id);

// The address map of the item: this node's own key with its own ip and port
// first (left out when `silent`), then each finger's node key with that node's
// ip and port. A key met again (a second finger on one node, or a node that
// carries this node's key) takes the later entry in its existing place. The
// own settings and key are read either way; when one of them is missing,
// throws NotFoundError as get_address_list does, unless `silent`.
AddressMap get_address_list_as_dict(std::optional<std::int64_t> data_id, bool silent = false);
AddressMap get_address_list_as_dict(const Node& node, std::optional<std::int64_t> data_id,
                                    bool silent = false);

// Stores `address_list` and `epoch_time` on the owned item named `name` whose
// pubkey is `pub`, when `epoch_time` is greater than the item's
// address_list_epoc_time; no other row is touched.
//  - newer: prints "Update address list for name: <name>" and stores both;
//  - equal or older: prints "Abort insert, data is stale (too old)";
//  - the item stores no time (NULL): any time counts as newer, as if the
//    list had never been set;
//  - no owned item has that name and pubkey: prints "Abort insert, no owned
//    data for name: <name>" and stores nothing.
// Throws FormatError when the stored time is neither a number nor NULL.
void try_update_address_list(std::string_view name, std::string_view pub,
                             std::string_view address_list, std::int64_t epoch_time);
void try_update_address_list(const Node& node, std::string_view name, std::string_view pub,
                             std::string_view address_list, std::int64_t epoch_time);

}  // namespace trelmovane::database_query

#endif  // TRELMOVANE_STORE_DATABASE_QUERY_ADDRESSES_HPP
