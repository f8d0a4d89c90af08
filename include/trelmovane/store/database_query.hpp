// The node's queries over its database: its identity keys, the address tests
// applied before a node or an address is recorded, the node registry, owned
// and shared data, fingers, address records and the status listings.
//
// Every operation opens its own connection (or several, one per statement)
// and commits what it writes before it returns. A missing node database ends
// the process with status -2 (see database_connection.hpp); DatabaseError
// reaches the caller for every other database failure.
#ifndef TRELMOVANE_STORE_DATABASE_QUERY_HPP
#define TRELMOVANE_STORE_DATABASE_QUERY_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trelmovane/address_map.hpp"
#include "trelmovane/types.hpp"

namespace trelmovane::database_query {

// --- Identity key records ----------------------------------------------------
// The rsa table holds the node's key pairs as hex key texts; the row with the
// highest id is the node's identity.

// A private and a public hex key text; each is none when not stored.
struct HexKeyPair {
  std::optional<std::string> private_key;
  std::optional<std::string> public_key;

  bool operator==(const HexKeyPair&) const = default;
};

// The newest key pair, or (none, none) when the rsa table is empty. Prints
// "Warning! You have multiple RSA keypairs in your datbase! Returning newest
// one..." when it holds more than one row.
HexKeyPair get_rsa_hex_keys();

// Prints "Pubkey= <textkey_pub>" and appends one rsa row with the two texts as
// given (they are not examined).
void set_rsa_hex_keys(std::string_view textkey_prv, std::string_view textkey_pub);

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

// True when `ip` equals the setting "ip" and `port` the setting "port", both
// compared as text (exact, case-sensitive). Reads "port" first, then "ip";
// either may print the settings warning. False when either setting is missing.
bool is_my_ip_port(std::string_view ip, const Port& port);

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

// The id of a node drawn at random among those not at this node's own ip and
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

// The node's (ip, port, pubkey); none when no node has that id.
std::optional<NodeData> get_node_data(std::int64_t nodeid);

// True when some node has the key `rsa_pub_key`.
bool node_exists(std::string_view rsa_pub_key);

// The id of the node with the key `rsa_pub_key`, 0 when there is none. `ip`
// and `port` are accepted and not used: the match is on the key alone.
std::int64_t get_nodeid(std::string_view ip, const Port& port, std::string_view rsa_pub_key);

// The id of the node with the key `rsa_pub_key`, 0 when there is none.
std::int64_t get_nodeid_from_rsapubkey(std::string_view rsa_pub_key);

// Records a new node, unless (in this order, the first that applies ends it)
// its key is known already (silently; the stored row is left as it is), it is
// the node's own key (prints "Refused node address: Got served our own stale
// address"), its ip is on the exclusion list or ip and port are the node's own
// (both silently). Prints "Got new node, insert it: INSERT new node:  <ip>
// <port> <last 20 characters of the key>" before inserting. The new row has
// zero counters, is not validated and records "unknown" as our address. Throws
// FormatError for an invalid exclusion pattern. Before any of this, refuses an
// `ip` or `port` that holds "," or ":" with std::invalid_argument ("refused
// address: the ip \"...\" holds \",\" or \":\", the separators of address
// lists"): written into an address list such an address would split into
// others, so no call can accept it, whatever the database holds.
void insert_node(std::string_view ip, const Port& port, std::string_view rsa_pub_key,
                 std::string_view rem = "UNKNOWN PROVENANCE");

// Sets the node's ip and port. The update methods below change nothing, and
// report nothing, for an id that has no row. Refuses an `ip` or `port` holding
// "," or ":" with std::invalid_argument, as insert_node does.
void update_node_address(std::int64_t nodeid, std::string_view ip, const Port& port);

// Prints "nodeid, ourip ourport <nodeid> <our_ip> <our_port>", then records
// this node's own address as known to that node.
void update_our_address_for_node(std::int64_t nodeid, std::string_view our_ip, const Port& our_port);

// True when the node with that id has exactly that our_ip and our_port.
bool is_nodes_our_address_correct(std::int64_t nodeid, std::string_view our_ip, const Port& our_port);

// Records one connection attempt to the node: a success raises the tries and
// stores the current UTC date-time text ("YYYY-MM-DD HH:MM:SS"); a failure
// raises the tries and the fails and keeps the last success, so a validated
// node stays validated.
void update_node_quality(std::int64_t nodeid, bool success);

// --- Owned and shared data --------------------------------------------------------

// An owned item's name, originalfilename, key and iv, in column order.
struct LinkData {
  std::optional<std::string> name;
  std::optional<std::string> originalfilename;
  std::optional<std::string> key;
  std::optional<std::string> iv;

  bool operator==(const LinkData&) const = default;
};

// An owned item's name and originalfilename; both none when the item is unknown.
struct LinkNames {
  std::optional<std::string> name;
  std::optional<std::string> originalfilename;

  bool operator==(const LinkNames&) const = default;
};

// A data item's name and data version.
struct NameVersion {
  std::optional<std::string> name;
  std::optional<std::int64_t> data_version;

  bool operator==(const NameVersion&) const = default;
};

// The owned item named `name`; none when not found.
std::optional<LinkData> get_link_data_by_name(std::string_view name);

// The id of the owned item named `name`; none when not found.
std::optional<std::int64_t> get_link_dataid_by_name(std::string_view name);

// The owned item's name and originalfilename; (none, none) when not found.
LinkNames get_link_data_by_dataid(std::int64_t dataid);

// The id of an owned item with a non-empty key, drawn at random; none when
// there is no such item.
std::optional<std::int64_t> get_random_local_data_id();

// The owned item's wanted_fingers; none when not found.
std::optional<std::int64_t> get_wanted_fingers(std::int64_t dataid);

// The owned item's data_version; none when not found.
std::optional<std::int64_t> get_owned_data_version(std::int64_t dataid);

// Sets the owned item's data_version (no check that it rises).
void set_owned_data_version(std::int64_t owned_data_id, std::int64_t new_version);

// Deletes the owned item named `owned_data_name`; true when it existed, false
// (writing nothing) otherwise. Its fingers, address records and files stay.
bool delete_owned_data(std::string_view owned_data_name);

// The originalfilename of the owned item with that name and key; none when
// not found.
std::optional<std::string> get_originalfilename_from_data(std::string_view name,
                                                          std::string_view rsa_pub_key);

// The id of the shared item with that name and owner key; 0 when not found.
std::int64_t get_shared_data_id_by_name_and_rsapub(std::string_view name, std::string_view rsa_pub);

// The shared item's data_version; 0 when not found.
std::int64_t get_shared_data_version(std::int64_t shared_data_id);

// Sets the shared item's data_version (no check that it rises).
void set_shared_data_version(std::int64_t shared_data_id, std::int64_t new_version);

// Records a shared item at data version 1. Throws DatabaseError when that name
// and key are stored already.
void insert_data_shared(std::string_view name, std::string_view pubkey);

// (name, data_version) of the shared item with that name and key, else of the
// owned item with that name and key; none when neither matches.
std::optional<NameVersion> get_link_data_by_name_and_rsapub(std::string_view name,
                                                            std::string_view rsa_pub);

// The storage folder of a key: "local" for the node's own key (the folder
// table is not touched), else the key's folder number as decimal text. A key
// asked for the first time gets the next number and keeps it; "error" when its
// number cannot be read back after the insertion (another writer removed it).
// Reading the own key may print the several-key-pairs warning.
std::string get_folder(std::string_view pub_key);

// --- Fingers ------------------------------------------------------------------------
// The finger table: one row per node that holds a copy of an owned item.

// A finger's node and owned item, in column order.
struct FingerData {
  std::optional<std::int64_t> nodeid;
  std::optional<std::int64_t> dataid;

  bool operator==(const FingerData&) const = default;
};

// The one-column row (id) of get_finger_id.
struct FingerId {
  std::int64_t id;

  bool operator==(const FingerId&) const = default;
};

// A finger that holds an older version of its item than the node owns now.
// Readable by position 0 to 4 (structured bindings) as well as by name. A
// column that holds no integer reads as 0, which names no row and no version.
struct StaleFinger {
  std::int64_t finger_id;
  std::int64_t nodeid;
  std::int64_t dataid;
  std::int64_t finger_version;
  std::int64_t owned_version;

  bool operator==(const StaleFinger&) const = default;
};

// Adds a finger of that node for that item, at data version 1.
void insert_finger(std::int64_t nodeid, std::int64_t dataid);

// The ids of all fingers of the item, in the database's order; empty without
// any query when `data_id` is 0 or none.
std::vector<std::int64_t> get_all_fingers(std::optional<std::int64_t> data_id);

// The ids of the item's fingers at exactly `version`; empty when there are none.
std::vector<std::int64_t> get_fingers_by_version(std::int64_t data_id, std::int64_t version);

// The finger's data_version; none when no finger has that id.
std::optional<std::int64_t> get_finger_version(std::int64_t finger_id);

// The highest data_version among the item's fingers, 0 without fingers. Reads
// the list of fingers, then each finger's version with its own statement; a
// finger that another writer deleted in between is skipped.
std::int64_t get_highest_version(std::int64_t data_id);

// How many of the item's fingers hold the highest finger version (not the
// owned item's own version); 0 without fingers. Costs n + 2 statements for n
// fingers: the walk of get_highest_version and one count.
std::int64_t get_number_of_fingers(std::int64_t data_id);

// The finger's (nodeid, dataid); none when no finger has that id.
std::optional<FingerData> get_finger_data(std::int64_t fingerid);

// The first finger of that node for that item, as a one-column row; none when
// there is none.
std::optional<FingerId> get_finger_id(std::int64_t nodeid, std::int64_t dataid);

// The id of a finger of item `my_data_id` held by node `other_node_id`, where
// that node still exists; 0 when there is none.
std::int64_t get_finger(std::int64_t my_data_id, std::int64_t other_node_id);

// The id of a finger drawn at random; none when there is no finger.
std::optional<std::int64_t> get_random_finger_id();

// The finger's nodeid; none when no finger has that id.
std::optional<std::int64_t> get_fingers_node_id(std::int64_t fingerid);

// The finger's nodeid; 0 when no finger has that id.
std::int64_t get_node_from_finger(std::int64_t fingerid);

// Records one connection to the finger `finger_id`, as update_node_quality
// does for nodes; nothing changes for an id that has no row. `node_id` is
// accepted and not used.
void update_finger_quality(std::int64_t node_id, std::int64_t finger_id, bool success);

// The stale fingers of up to 10 owned items drawn anew at random on each call
// (keyless items included), item by item in the order drawn.
std::vector<StaleFinger> get_stale_data_fingers();

// Deletes every finger of the owned item named `owned_data_name` and prints
// "Delete fingers pointing on owned data id <id>"; true also when the item had
// no fingers. False, silently and writing nothing, when no owned item has that
// name. The owned item itself stays (see delete_owned_data).
bool delete_fingers(std::string_view owned_data_name);

// --- Address records and address lists -------------------------------------------
// The address table keeps the address records that other nodes send for a data
// item; an owned item carries the latest address list text received for it.
// The address list of an item names this node first (the settings "ip" and
// "port" and the public key of the newest identity key pair), then the node of
// each of the item's fingers, in finger order; a finger whose node row is gone,
// or lacks its ip, port or key, names no address and is skipped.

// Stores one address record, unless `ip` is on the IP exclusion list or `ip`
// and `port` are this node's own address: such records are dropped silently
// (the exclusion test first, the own-address test only when it passes).
// `digest` and `encrypted_address` are stored exactly as given (Bytes as a
// blob, text as text). Identical records are not merged. Throws FormatError
// for an exclusion pattern that is no regular expression, and first refuses
// an `ip` or `port` holding "," or ":" with std::invalid_argument, as
// insert_node does.
void add_address(std::int64_t dataid, std::string_view ip, const Port& port,
                 std::string_view rsa_pub_key, const Value& digest,
                 const Value& encrypted_address);

// The encrypted_address of every record of `dataid`, as stored, in the order
// the database yields them; empty when there is none.
std::vector<Value> get_encrypted_addresses(std::int64_t dataid);

// The address list text of the item: entries "ip:port:key" joined by ",",
// without spaces; this node's own entry first, then one entry per finger (a
// node holding two fingers appears twice), its port as the node row stores it:
//   "203.0.113.5:46000:<own key>,198.51.100.7:46001:<node key>"
// `data_id` 0 or none gives the own entry alone. A finger whose node's ip or
// port holds "," or ":" (a row stored before such addresses were refused) is
// skipped like a finger whose node is gone: its entry would split into other
// addresses. Throws std::runtime_error naming what is missing when the setting
// "ip" or "port" or the identity key pair is missing (the settings lookup
// prints its warning first), and FormatError naming the setting when the own
// ip or port holds "," or ":".
std::string get_address_list(std::optional<std::int64_t> data_id);

// The address map of the item: this node's own key with its own ip and port
// first (left out when `silent`), then each finger's node key with that node's
// ip and port. A key met again (a second finger on one node, or a node that
// carries this node's key) takes the later entry in its existing place. The
// own settings and key are read either way; when one of them is missing,
// throws std::runtime_error as get_address_list does, unless `silent`.
AddressMap get_address_list_as_dict(std::optional<std::int64_t> data_id, bool silent = false);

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

// --- Status listings -----------------------------------------------------------------
// Console listings of the node's state for the operator. They only read: they
// change nothing in the database or on disk. Each line is printed whole and
// flushed; lines that the lookups they call print (the missing-file warning of
// the storage accounting) come out before the line they concern. Rows are
// listed in the order the database yields them. Tabs and spaces below are
// exact; "\t" is one tab.
//
// A column printed as stored is written as its text form: integers in
// decimal, text and blobs as they are, real numbers in their shortest exact
// decimal form, and a column that holds no value (SQL NULL) as "none". A
// lookup that finds nothing (an item deleted while the listing runs) is
// written as "none" too.

// Prints the owned data items with their finger counts and file sizes:
//   "Owned data: <number of items>"
//   "<fingers> <Name>    <version>   <Original file/folder name>   <size> "
// then one line per item:
//   "<count>/<wanted> \t  [<name>]  \t<data_version> \t <originalfilename>  \t <size text>"
// e.g. "3/10 \t  [report]  \t2 \t report.pdf  \t 1.5 KiloBytes". <count> is the
// number of fingers at the item's highest finger version
// (get_number_of_fingers), <wanted> its get_wanted_fingers, <size text> the
// human_readable_file_size of accept_swicharoo::get_owned_file_size (0 Bytes,
// after its warning, for a missing file).
void flush_owned_data();

// Prints one line with the number of shared items and the total size of
// shared storage (accept_swicharoo::get_shared_files_size):
//   "Number of shared data: 4   Total size: 1.5 MegaBytes"
// (three spaces before "Total size:"). The storage walk's warnings come first.
void flush_shared_data();

// Prints the known nodes grouped by connection quality:
//   "Good nodes: <n>  (If any, they will be listed below)"
//   "New or bad nodes: <n>  (We have tried but never achieved a connection to these nodes)"
//   "Never connected to nodes: <n>  (Debug nodes, not yet checked out nodes...)"
//   ""
//   "Good nodes:"
// then one line per good node (tried, with more tries than fails):
//   "Node: address=<ip>:<port> tries/fails: <tries>/<fails> [<rate>% success]"
// New or bad nodes were tried and never answered (tries = fails > 0); never
// connected nodes have no tries. The rate is 100 × (tries − fails) ÷ tries
// cut (not rounded) to two decimals and written with at least one of them:
// 1/0 ⇒ "100.0", 2/1 ⇒ "50.0", 3/2 ⇒ "33.33", 8/7 ⇒ "12.5". A node whose
// counters hold no integers gives no rate, written "---".
void flush_known_nodes();

// Prints the fingers, of every version, of the owned item named `name`:
//   "name id  nodeid  version   tries/fails [%]   <last successful finger connection>"
// then per finger the values joined by single spaces:
//   "<name> : <id> <nodeid> <data_version> <tries>/<fails> <percent> <last success>"
// e.g. "report : 7 12 1 3/1 66% 2024-05-01 12:00:00". <percent> is
// 100 × (tries − fails) ÷ tries with the fraction dropped, followed by "%";
// "---" when the finger has no tries or a counter holds no integer. The last
// column is 0 until a connection succeeded. When no owned item has that name,
// prints only "Unknown data: <name>".
void flush_fingers(std::string_view name);

}  // namespace trelmovane::database_query

#endif  // TRELMOVANE_STORE_DATABASE_QUERY_HPP
