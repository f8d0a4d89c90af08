// The runs whose crash states the power-loss tests explore: each operation of
// the node that writes, with what it promises once it returned.
#ifndef TRELMOVANE_TESTS_POWERLOSS_WORKLOADS_HPP
#define TRELMOVANE_TESTS_POWERLOSS_WORKLOADS_HPP

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace trelmovane::testing {

// One operation and its promise: from its return on, `query` on the database
// `file` of the node folder yields `rows` (see Acknowledged), or, without
// `rows`, what it yielded as the operation returned.
struct Operation {
  std::string name;
  std::function<void()> run;
  std::string file;
  std::string query;
  std::optional<std::string> rows;
};

// Writes of every kind of record, on a node whose database exists: settings,
// nodes and their quality, owned and shared data, fingers, addresses and
// folders. `nodes` nodes with long keys make the database grow page by page.
std::vector<Operation> record_writes(int nodes);

// What the translation workload needs before it starts: the node's key pair
// (a small one) and an owned item "items" with three addresses, in the node
// database of the working folder.
void prepare_translation_item();

// Writes the translation file of "items" and fills it from the database.
std::vector<Operation> translation_writes();

}  // namespace trelmovane::testing

#endif  // TRELMOVANE_TESTS_POWERLOSS_WORKLOADS_HPP
