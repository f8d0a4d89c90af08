// How every operation of the node registry, the data, finger and address
// records, the status listings and the swap candidate selection grows with
// the node: each is measured on nodes of 1,000, 10,000 and 100,000 rows of
// every kind, and the random draws also on 1,000,000. No baseline: the
// figures are read against each other (see README.md); `make bench` builds
// this program and does not run it.
//
// A node of n rows holds n nodes with identity-sized keys (1,100 hex
// characters), n owned items with 3 fingers and 3 address records each and
// a file each, n shared items with their files (100 to a folder) and n
// storage folders with identity-sized keys. Point operations look up the row
// in the middle.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support.hpp"
#include "trelmovane/exchange/accept_swicharoo.hpp"
#include "trelmovane/node.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane::bench {
namespace {

using namespace database_query;

constexpr int kFilesPerFolder = 100;
constexpr std::int64_t kMillion = 1000000;

// `count` sparse files of 1,000 bytes named <prefix><i><suffix> in `folder`.
void make_files(const std::filesystem::path& folder, const std::string& prefix, std::int64_t first,
                std::int64_t count, const std::string& suffix) {
  std::filesystem::create_directories(folder);
  for (std::int64_t i = first; i < first + count; ++i) {
    const auto path = folder / (prefix + std::to_string(i) + suffix);
    std::ofstream{path};
    std::filesystem::resize_file(path, 1000);
  }
}

std::string numbers(std::int64_t rows) {
  return "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(rows - 1) + ") ";
}

// A node of `rows` rows of every kind in a folder of its own, and what the
// point operations look up in it.
struct SizedNode {
  std::unique_ptr<NodeFolder> folder = std::make_unique<NodeFolder>();
  Node node = folder->node();  // the node of `folder`, on which the curves call the library
  std::int64_t rows = 0;
  std::int64_t middle = 0;  // the id of the row in the middle, in every table
  std::string node_key;     // the key of node `middle`
  std::string folder_key;   // the key of folder `middle`
  std::string item;         // the name of owned item `middle`
  std::string shared;       // the name of shared item `middle`, owned by "owner"
};

SizedNode make_node(std::int64_t rows, bool with_files) {
  SizedNode node;
  node.rows = rows;
  node.middle = rows / 2 + 1;
  const std::string database = node.folder->database();
  const std::string n = numbers(rows);
  fill_nodes(database, rows);
  run_sql(database,
          "INSERT INTO rsa (privkey, pubkey) VALUES ('private', 'OWN');" + n +
              "INSERT INTO data_owned (name, originalfilename, key, iv, pubkey) "
              "SELECT 'item' || i, 'original' || i, 'k', 'v', 'OWN' FROM n;" +
              n + "INSERT INTO finger (nodeid, dataid) SELECT (i * 3 + j) % " +
              std::to_string(rows) +
              " + 1, i + 1 FROM n, (SELECT 0 AS j UNION ALL SELECT 1 UNION ALL SELECT 2) "
              "ORDER BY i, j;" +
              n +
              "INSERT INTO address (pubkey, ip, port, dataid, digest, encrypted_address) "
              "SELECT 'key' || (i * 3 + j), '10.0.0.1', '1', i + 1, 'digest', 'encrypted' "
              "FROM n, (SELECT 0 AS j UNION ALL SELECT 1 UNION ALL SELECT 2) ORDER BY i, j;" +
              n + "INSERT INTO data_shared (name, pubkey) SELECT 'shared' || i, 'owner' FROM n;");
  if (with_files)
    run_sql(database, n + "INSERT INTO folder (pubkey) SELECT hex(randomblob(550)) FROM n");
  const std::string middle = std::to_string(node.middle);
  auto value = [&](const std::string& query) {
    std::string text = run_sql(database, query);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  };
  node.node_key = value("SELECT pubkey FROM node WHERE id = " + middle);
  node.folder_key = value("SELECT pubkey FROM folder WHERE folderid = " + middle);
  node.item = value("SELECT name FROM data_owned WHERE id = " + middle);
  node.shared = value("SELECT name FROM data_shared WHERE id = " + middle);
  if (with_files) {
    make_files(node.folder->path() / "data" / "local", "item", 0, rows, ".aes");
    for (std::int64_t first = 0; first < rows; first += kFilesPerFolder) {
      make_files(node.folder->path() / "data" / std::to_string(first / kFilesPerFolder), "file",
                 first, kFilesPerFolder, "");
    }
  }
  return node;
}

// One node per size, made at its first use and kept for the whole run. The
// node of a million rows has no files and no folders: only the draws run on
// it.
const SizedNode& node_of(std::int64_t rows) {
  static std::map<std::int64_t, SizedNode> nodes;
  auto found = nodes.find(rows);
  if (found == nodes.end()) found = nodes.emplace(rows, make_node(rows, rows < kMillion)).first;
  return found->second;
}

// One call of an operation on `node`; `call` counts the calls of the whole
// run, so that inserts make rows of their own and time stamps go on rising.
using Operation = std::function<void(const SizedNode& node, std::int64_t call)>;

struct Curve {
  const char* name;
  Operation operation;
};

std::string fresh(const char* prefix, std::int64_t call) { return prefix + std::to_string(call); }

const Curve kPointOperations[] = {
    // The node registry.
    {"ip_on_exclude_list",
     [](const SizedNode& n, std::int64_t) { ip_on_exclude_list(n.node, "10.9.9.9"); }},
    {"is_my_ip_port",
     [](const SizedNode& n, std::int64_t) { is_my_ip_port(n.node, "10.9.9.9", 1); }},
    {"get_node_data", [](const SizedNode& n, std::int64_t) { get_node_data(n.node, n.middle); }},
    {"node_exists", [](const SizedNode& n, std::int64_t) { node_exists(n.node, n.node_key); }},
    {"get_nodeid", [](const SizedNode& n, std::int64_t) { get_nodeid(n.node, "", 0, n.node_key); }},
    {"get_nodeid_from_rsapubkey",
     [](const SizedNode& n, std::int64_t) { get_nodeid_from_rsapubkey(n.node, n.node_key); }},
    {"insert_node",
     [](const SizedNode& n, std::int64_t call) {
       insert_node(n.node, "10.200.0.1", 20000, fresh("new-node-", call), "bench");
     }},
    {"update_node_address",
     [](const SizedNode& n, std::int64_t) {
       update_node_address(n.node, n.middle, "10.0.0.2", 2);
     }},
    {"update_our_address_for_node",
     [](const SizedNode& n, std::int64_t) {
       update_our_address_for_node(n.node, n.middle, "1.2.3.4", 5);
     }},
    {"is_nodes_our_address_correct",
     [](const SizedNode& n, std::int64_t) {
       is_nodes_our_address_correct(n.node, n.middle, "1.2.3.4", 5);
     }},
    {"update_node_quality",
     [](const SizedNode& n, std::int64_t call) {
       update_node_quality(n.node, n.middle, call % 2 == 0);
     }},
    // Owned and shared data.
    {"get_link_data_by_name",
     [](const SizedNode& n, std::int64_t) { get_link_data_by_name(n.node, n.item); }},
    {"get_link_dataid_by_name",
     [](const SizedNode& n, std::int64_t) { get_link_dataid_by_name(n.node, n.item); }},
    {"get_link_data_by_dataid",
     [](const SizedNode& n, std::int64_t) { get_link_data_by_dataid(n.node, n.middle); }},
    {"get_wanted_fingers",
     [](const SizedNode& n, std::int64_t) { get_wanted_fingers(n.node, n.middle); }},
    {"get_owned_data_version",
     [](const SizedNode& n, std::int64_t) { get_owned_data_version(n.node, n.middle); }},
    {"set_owned_data_version",
     [](const SizedNode& n, std::int64_t) { set_owned_data_version(n.node, n.middle, 1); }},
    {"delete_owned_data",
     [](const SizedNode& n, std::int64_t) { delete_owned_data(n.node, "no-such-item"); }},
    {"get_originalfilename_from_data",
     [](const SizedNode& n, std::int64_t) {
       get_originalfilename_from_data(n.node, n.item, "OWN");
     }},
    {"get_shared_data_id_by_name_and_rsapub",
     [](const SizedNode& n, std::int64_t) {
       get_shared_data_id_by_name_and_rsapub(n.node, n.shared, "owner");
     }},
    {"get_shared_data_version",
     [](const SizedNode& n, std::int64_t) { get_shared_data_version(n.node, n.middle); }},
    {"set_shared_data_version",
     [](const SizedNode& n, std::int64_t) { set_shared_data_version(n.node, n.middle, 1); }},
    {"insert_data_shared",
     [](const SizedNode& n, std::int64_t call) {
       insert_data_shared(n.node, fresh("new-shared-", call), "x");
     }},
    {"get_link_data_by_name_and_rsapub",
     [](const SizedNode& n, std::int64_t) {
       get_link_data_by_name_and_rsapub(n.node, n.shared, "owner");
     }},
    {"get_folder", [](const SizedNode& n, std::int64_t) { get_folder(n.node, n.folder_key); }},
    // Finger records.
    {"insert_finger",
     [](const SizedNode& n, std::int64_t call) {
       insert_finger(n.node, n.middle, n.rows + 1 + call);
     }},
    {"get_all_fingers",
     [](const SizedNode& n, std::int64_t) { get_all_fingers(n.node, n.middle); }},
    {"get_fingers_by_version",
     [](const SizedNode& n, std::int64_t) { get_fingers_by_version(n.node, n.middle, 1); }},
    {"get_finger_version",
     [](const SizedNode& n, std::int64_t) { get_finger_version(n.node, n.middle); }},
    {"get_highest_version",
     [](const SizedNode& n, std::int64_t) { get_highest_version(n.node, n.middle); }},
    {"get_number_of_fingers",
     [](const SizedNode& n, std::int64_t) { get_number_of_fingers(n.node, n.middle); }},
    {"get_finger_data",
     [](const SizedNode& n, std::int64_t) { get_finger_data(n.node, n.middle); }},
    {"get_finger_id",
     [](const SizedNode& n, std::int64_t) {
       get_finger_id(n.node, (n.middle - 1) * 3 % n.rows + 1, n.middle);
     }},
    {"get_finger",
     [](const SizedNode& n, std::int64_t) {
       get_finger(n.node, n.middle, (n.middle - 1) * 3 % n.rows + 1);
     }},
    {"get_fingers_node_id",
     [](const SizedNode& n, std::int64_t) { get_fingers_node_id(n.node, n.middle); }},
    {"get_node_from_finger",
     [](const SizedNode& n, std::int64_t) { get_node_from_finger(n.node, n.middle); }},
    {"update_finger_quality",
     [](const SizedNode& n, std::int64_t call) {
       update_finger_quality(n.node, 0, n.middle, call % 2 == 0);
     }},
    {"delete_fingers",
     [](const SizedNode& n, std::int64_t) { delete_fingers(n.node, "no-such-item"); }},
    // Address records and address lists.
    {"add_address",
     [](const SizedNode& n, std::int64_t call) {
       add_address(n.node, n.rows + 1 + call, "10.0.0.3", 3, fresh("new-address-", call),
                   Value{std::string("digest")}, Value{std::string("encrypted")});
     }},
    {"get_encrypted_addresses",
     [](const SizedNode& n, std::int64_t) { get_encrypted_addresses(n.node, n.middle); }},
    {"get_address_list",
     [](const SizedNode& n, std::int64_t) { get_address_list(n.node, n.middle); }},
    {"get_address_list_as_dict",
     [](const SizedNode& n, std::int64_t) { get_address_list_as_dict(n.node, n.middle, true); }},
    {"try_update_address_list",
     [](const SizedNode& n, std::int64_t call) {
       try_update_address_list(n.node, n.item, "OWN", "10.0.0.1:1:k", call + 1);
     }},
    {"flush_fingers", [](const SizedNode& n, std::int64_t) { flush_fingers(n.node, n.item); }},
};

// The random draws and what is built on them, and the listings of whole
// tables.
const Curve kDraws[] = {
    {"get_random_node_id", [](const SizedNode& n, std::int64_t) { get_random_node_id(n.node); }},
    {"get_random_local_data_id",
     [](const SizedNode& n, std::int64_t) { get_random_local_data_id(n.node); }},
    {"get_random_finger_id",
     [](const SizedNode& n, std::int64_t) { get_random_finger_id(n.node); }},
    {"get_stale_data_fingers",
     [](const SizedNode& n, std::int64_t) { get_stale_data_fingers(n.node); }},
};

// The statements that the draws sent before they drew ids, as plain C: open,
// prepare, bind, step, finalize, close, with the settings that the project
// reads written in as constants. They stay the draws' exact fallback.
void c_draw(const SizedNode& node, const char* sql, int text_parameters) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(node.folder->database().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  const char* values[] = {"127.0.0.1", "46000", "DUMMY"};
  for (int i = 0; i < text_parameters; ++i) {
    sqlite3_bind_text(statement, i + 1, values[i], -1, SQLITE_STATIC);
  }
  if (sqlite3_step(statement) == SQLITE_ROW) {
    benchmark::DoNotOptimize(sqlite3_column_int64(statement, 0));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

const Curve kRawDraws[] = {
    {"raw_c_random_node_draw",
     [](const SizedNode& n, std::int64_t) {
       c_draw(n,
              "SELECT id FROM node WHERE last_connection_unixtime != 0 AND (ip != ? OR port != ?) "
              "AND pubkey != ? ORDER BY RANDOM() LIMIT 1;",
              3);
     }},
    {"raw_c_random_local_data_draw",
     [](const SizedNode& n, std::int64_t) {
       c_draw(n, "SELECT id FROM data_owned WHERE key != '' ORDER BY RANDOM() LIMIT 1;", 0);
     }},
    {"raw_c_random_finger_draw",
     [](const SizedNode& n, std::int64_t) {
       c_draw(n, "SELECT id FROM finger ORDER BY RANDOM() LIMIT 1;", 0);
     }},
    // The ten items of get_stale_data_fingers (without their finger lookups),
    // and one draw of the swap candidate selection.
    {"raw_c_stale_items_draw",
     [](const SizedNode& n, std::int64_t) {
       c_draw(n, "SELECT id, data_version FROM data_owned ORDER BY RANDOM() LIMIT 10", 0);
     }},
    {"raw_c_swap_item_draw",
     [](const SizedNode& n, std::int64_t) {
       c_draw(n, "SELECT id, name FROM data_owned ORDER BY RANDOM() LIMIT 1;", 0);
     }},
};

const Curve kListings[] = {
    {"flush_owned_data", [](const SizedNode& n, std::int64_t) { flush_owned_data(n.node); }},
    {"flush_shared_data", [](const SizedNode& n, std::int64_t) { flush_shared_data(n.node); }},
    {"flush_known_nodes", [](const SizedNode& n, std::int64_t) { flush_known_nodes(n.node); }},
    {"get_valid_dataid_needing_finger_for_swicharoo",
     [](const SizedNode& n, std::int64_t) {
       accept_swicharoo::get_valid_dataid_needing_finger_for_swicharoo(n.node, 1000, n.node_key,
                                                                       "x");
     }},
};

void run_curve(benchmark::State& state, const Operation& operation) {
  const SizedNode& node = node_of(state.range(0));
  QuietConsole quiet;
  static std::int64_t call = 0;
  for (auto _ : state) {
    operation(node, ++call);
    quiet.clear();
  }
}

void register_curves(const Curve* first, const Curve* last, std::vector<std::int64_t> sizes) {
  for (const Curve* curve = first; curve != last; ++curve) {
    auto* benchmark = benchmark::RegisterBenchmark(
        (std::string("curve/") + curve->name).c_str(),
        [operation = curve->operation](benchmark::State& state) { run_curve(state, operation); });
    for (std::int64_t size : sizes) benchmark->Arg(size);
    benchmark->Unit(benchmark::kMillisecond);
  }
}

const bool kRegistered = [] {
  register_curves(std::begin(kPointOperations), std::end(kPointOperations), {1000, 10000, 100000});
  register_curves(std::begin(kListings), std::end(kListings), {1000, 10000, 100000});
  register_curves(std::begin(kDraws), std::end(kDraws), {1000, 10000, 100000, kMillion});
  register_curves(std::begin(kRawDraws), std::end(kRawDraws), {1000, 10000, 100000, kMillion});
  return true;
}();

}  // namespace
}  // namespace trelmovane::bench
