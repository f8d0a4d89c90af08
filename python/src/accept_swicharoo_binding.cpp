/*
 * Puts the swap decision of accept_swicharoo and the sizes and limits around it within reach of
 * Python. Every function goes through Functions::on_node, which binds it twice: on the module for
 * the default node, and on the submodule's OnNode class for the node that handed the object out.
 * Structs come back as named tuples, so their types have to be made here before a call returns
 * one.
 */
#include <trelmovane/exchange/accept_swicharoo.hpp>
#include <trelmovane/node_folder.hpp>

#include "module.hpp"

namespace ta = trelmovane::accept_swicharoo;

// The macro specialises templates of trelmovane::python and of pybind11::detail, so it stands at
// global scope and above the code that uses them. The order of the fields is the order in the
// tuple: inserting one in the middle shifts the positions after it for Python code that unpacks or
// indexes.
TRELMOVANE_RECORD(ta::SwapDecision, "SwapDecision", accepted, rule, missing_setting, my_file_size,
                  their_file_size, shared_storage, storage_ceiling, largest_file, accept_all_size,
                  policy, policy_read);
TRELMOVANE_RECORD(ta::SwapLimits, "SwapLimits", storage_ceiling, largest_file, accept_all_size);

namespace trelmovane::python {

namespace {
// Stays incomplete, as it only has to be a distinct type: OnNode<Tag> is then a class of this
// submodule alone, where a shared tag would make two submodules register the same C++ class, which
// pybind11 refuses.
struct Tag;
}  // namespace

void bind_accept_swicharoo(py::module_& module) {
  using py::arg;
  using Release = py::call_guard<GilReleased>;
  constexpr const char* kReleases = "Releases the GIL.";
  Functions<Tag> functions(module);
  // The work is done by node_folder, while the Python name and the contract looked up by doc stay
  // those of accept_swicharoo.
  functions.on_node("get_shared_files_size", &trelmovane::node_folder::shared_storage_size,
                    doc("accept_swicharoo::get_shared_files_size", kReleases).c_str(), Release());
  functions.on_node("get_owned_files_size", &trelmovane::node_folder::owned_storage_size,
                    doc("accept_swicharoo::get_owned_files_size", kReleases).c_str(), Release());
  // The named arguments start after the node, which on_node supplies itself.
  functions.on_node("get_owned_file_size", &ta::get_owned_file_size,
                    doc("accept_swicharoo::get_owned_file_size", kOnNodeDatabase).c_str(),
                    arg("dataid"), Release());
  functions.on_node("storage_space_enough_for_swicharoo", &ta::storage_space_enough_for_swicharoo,
                    doc("accept_swicharoo::storage_space_enough_for_swicharoo", kReleases).c_str(),
                    arg("their_file_size"), Release());
  functions.on_node(
      "auto_accept_small_file_for_swicharoo", &ta::auto_accept_small_file_for_swicharoo,
      doc("accept_swicharoo::auto_accept_small_file_for_swicharoo", kReleases).c_str(),
      arg("their_file_size"), Release());

  // pybind11 can convert a value of this enum only once the enum is registered; until then a
  // result holding one raises TypeError.
  py::enum_<ta::SwapRule>(module, "SwapRule", "Which check of the swap decision decided it.")
      .value("storage_ceiling", ta::SwapRule::storage_ceiling)
      .value("largest_file", ta::SwapRule::largest_file)
      .value("accept_all_size", ta::SwapRule::accept_all_size)
      .value("grant_all", ta::SwapRule::grant_all)
      .value("at_most_twice_ours", ta::SwapRule::at_most_twice_ours)
      .value("other_policy", ta::SwapRule::other_policy)
      .value("missing_setting", ta::SwapRule::missing_setting);
  make_record_type<ta::SwapDecision>(module);
  functions.on_node("decide_swicharoo", &ta::decide_swicharoo,
                    doc("accept_swicharoo::decide_swicharoo", kReleases).c_str(),
                    arg("my_file_size"), arg("their_file_size"), Release());
  make_record_type<ta::SwapLimits>(module);
  functions.on_node("get_swap_limits", &ta::get_swap_limits,
                    doc("accept_swicharoo::get_swap_limits", kOnNodeDatabase).c_str(), Release());
  // A function pointer carries no default arguments, so the default of logging has to be given
  // here for Python.
  functions.on_node("do_accept_swicharoo", &ta::do_accept_swicharoo,
                    doc("accept_swicharoo::do_accept_swicharoo", kReleases).c_str(),
                    arg("my_file_size"), arg("their_file_size"), arg("logging") = true, Release());
  functions.on_node(
      "get_valid_dataid_needing_finger_for_swicharoo",
      &ta::get_valid_dataid_needing_finger_for_swicharoo,
      doc("accept_swicharoo::get_valid_dataid_needing_finger_for_swicharoo", kOnNodeDatabase)
          .c_str(),
      arg("other_file_size"), arg("other_rsa_pub_key"), arg("other_name"), Release());
}

}  // namespace trelmovane::python
