/*
 * Runs one report callback over several nodes and joins the results into a single output.
 * report_each_node picks the writer for the form; each writer calls the callback once per node, in
 * the order given, and keeps the highest status. Text goes straight to the output stream, while
 * JSON and metrics reports are first caught in a string, because they must be altered before they
 * are written. Metrics need the most work: merged_metrics regroups the lines of all nodes by
 * family and adds a node label to each sample.
 */
#include "status/several_nodes.hpp"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "detail/escape.hpp"
#include "platform/platform.hpp"

namespace trelmovane::status {
namespace {

std::string folder_of(const Node& node) { return platform::utf8_of(node.program_directory()); }

// The family that a line of an exposition belongs to: the metric name of a
// sample ("trelmovane_nodes{group=\"good\"} 3" ⇒ "trelmovane_nodes"), or the
// name after "# HELP " and "# TYPE ".
std::string family_of(std::string_view line) {
  // A line starts with at most one of the two prefixes, so the second pass leaves a stripped line
  // alone. "# TYPE trelmovane_nodes gauge" becomes "trelmovane_nodes gauge" and is then cut at the
  // space.
  for (const std::string_view comment : {"# HELP ", "# TYPE "}) {
    if (line.starts_with(comment)) line.remove_prefix(comment.size());
  }
  return std::string(line.substr(0, line.find_first_of("{ ")));
}

// `sample` with the label node="<label>" first among its labels.
std::string labelled(std::string_view sample, const std::string& label) {
  // The sample must hold a brace or a space: without either, name_end is npos and the second
  // substr throws std::out_of_range.
  const std::size_t name_end = sample.find_first_of("{ ");
  const std::string node_label = "node=\"" + metrics_label_value(label) + "\"";
  const std::string_view name = sample.substr(0, name_end);
  const std::string_view rest = sample.substr(name_end);
  // Existing labels stay behind the new one: x{group="good"} 3 becomes x{node="/a",group="good"}
  // 3. A sample without labels, x 3, gets a brace pair of its own: x{node="/a"} 3.
  if (rest.starts_with('{')) {
    return std::string(name) + '{' + node_label + ',' + std::string(rest.substr(1));
  }
  return std::string(name) + '{' + node_label + '}' + std::string(rest);
}

int text_reports(std::ostream& out, const std::vector<Node>& nodes, const NodeReport& report) {
  int status = 0;
  for (std::size_t index = 0; index < nodes.size(); ++index) {
    if (index > 0) out << '\n';
    out << "Node folder: " << detail::escaped(folder_of(nodes[index]), detail::Backslash::kept)
        << '\n';
    // A nonzero status does not end the loop: statuses 0, 1, 0 give 1, and the third node is still
    // reported.
    status = std::max(status, report(nodes[index], out));
  }
  return status;
}

int json_reports(std::ostream& out, const std::vector<Node>& nodes, const NodeReport& report) {
  int status = 0;
  out << '[';
  for (std::size_t index = 0; index < nodes.size(); ++index) {
    // Buffered so that the report's trailing line feeds can be dropped before the object's closing
    // brace.
    std::ostringstream document;
    status = std::max(status, report(nodes[index], document));
    std::string text = document.str();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // A folder name need not be valid UTF-8. With the replace handler, dump substitutes bad bytes
    // instead of throwing.
    const nlohmann::json label = folder_of(nodes[index]);
    out << (index > 0 ? ",\n" : "\n")
        << "{\"node\": " << label.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
        << ", \"status\": " << text << '}';
  }
  out << "\n]\n";
  return status;
}

int metrics_reports(std::ostream& out, const std::vector<Node>& nodes, const NodeReport& report) {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> expositions;
  for (const Node& node : nodes) {
    std::ostringstream exposition;
    status = std::max(status, report(node, exposition));
    // The folder is stored unescaped; labelled escapes it, and doing so here too would double the
    // backslashes.
    expositions.emplace_back(folder_of(node), exposition.str());
  }
  out << merged_metrics(expositions);
  return status;
}

}  // namespace

std::string metrics_label_value(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\' || c == '"') {
      escaped += '\\';
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string merged_metrics(const std::vector<std::pair<std::string, std::string>>& expositions) {
  // Families in the order they first appear, each with the comment lines of
  // the first exposition that has it and the samples of every exposition.
  struct Family {
    std::size_t introduced_by = 0;
    std::vector<std::string> comments;
    std::vector<std::string> samples;
  };
  // The map sorts by name, so this list keeps the order of first appearance. A family that only
  // the second node has comes after all families of the first.
  std::vector<std::string> order;
  std::map<std::string, Family> families;
  for (std::size_t index = 0; index < expositions.size(); ++index) {
    const auto& [label, exposition] = expositions[index];
    std::istringstream lines(exposition);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) continue;
      const std::string name = family_of(line);
      const auto [found, added] = families.try_emplace(name, Family{index, {}, {}});
      if (added) order.push_back(name);
      Family& family = found->second;
      // Samples are kept from every exposition, but comments only from the one that introduced the
      // family. This leaves one HELP and one TYPE line however many nodes report it.
      if (!line.starts_with('#')) {
        family.samples.push_back(labelled(line, label));
      } else if (family.introduced_by == index) {
        family.comments.push_back(line);
      }
    }
  }
  std::string merged;
  for (const std::string& name : order) {
    for (const std::string& line : families[name].comments) merged += line + '\n';
    for (const std::string& line : families[name].samples) merged += line + '\n';
  }
  return merged;
}

int report_each_node(std::ostream& out, NodeForm form, const std::vector<Node>& nodes,
                     const NodeReport& report) {
  switch (form) {
    case NodeForm::json:
      return json_reports(out, nodes, report);
    case NodeForm::metrics:
      return metrics_reports(out, nodes, report);
    case NodeForm::text:
      break;
  }
  return text_reports(out, nodes, report);
}

}  // namespace trelmovane::status
