// Addresses from peers recorded in the node registry, then written into an
// address list: the list must split back into exactly the recorded addresses.
// Input: the own ip setting as a sized part, then up to eight nodes, each an
// ip and a port as sized parts.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_node_folder.hpp"
#include "fuzz_support.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"

namespace {

using namespace trelmovane;

std::string text_of(std::span<const std::uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::use_node_folder();
  database_connection::update("DELETE FROM node", {});
  database_connection::update("DELETE FROM finger", {});
  database_connection::update("DELETE FROM rsa", {});
  database_connection::insert("INSERT INTO rsa (privkey, pubkey) VALUES ('p', 'OWN')", {});
  fuzzing::Reader reader(data, size);
  const std::string own_ip = text_of(reader.sized_part());
  database_connection::update("UPDATE configuration_string SET value = ? WHERE name = 'ip'",
                              {own_ip});

  // The entries the list must name after the own one, in finger order.
  std::vector<std::string> expected;
  for (int node = 0; node < 8 && !reader.rest().empty(); ++node) {
    const std::string ip = text_of(reader.sized_part());
    const std::string port = text_of(reader.sized_part());
    const std::string key = "K" + std::to_string(node);
    try {
      database_query::insert_node(ip, port, key);
    } catch (const std::invalid_argument&) {
      fuzzing::require(ip.find_first_of(",:") != std::string::npos ||
                           port.find_first_of(",:") != std::string::npos,
                       "only an address holding a separator is refused");
      continue;
    }
    const std::int64_t nodeid = database_query::get_nodeid_from_rsapubkey(key);
    if (nodeid == 0) continue;  // excluded, or the own address
    database_query::insert_finger(nodeid, 1);
    expected.push_back(ip + ":" + port + ":" + key);
  }

  std::string list;
  try {
    list = database_query::get_address_list(1);
  } catch (const FormatError&) {
    fuzzing::require(own_ip.find_first_of(",:") != std::string::npos,
                     "only an own address holding a separator is refused");
    return 0;
  } catch (const std::runtime_error&) {
    fuzzing::require(own_ip.empty(), "only an empty own ip counts as missing");
    return 0;
  }
  const std::vector<std::string> entries = split(list, ',');
  fuzzing::require(entries.size() == expected.size() + 1, "one entry per node and the own one");
  fuzzing::require(entries.front() == own_ip + ":46000:OWN", "the own entry comes first");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    fuzzing::require(entries[i + 1] == expected[i], "each entry is the node's address");
    fuzzing::require(split(entries[i + 1], ':').size() == 3, "each entry has three fields");
  }
  return 0;
}
