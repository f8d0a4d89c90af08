/*
 * Turns a command line into one report on a node's state, as text, JSON or metrics. run declares
 * the options, parses them, converts the sizes, resolves the folders to nodes and checks every
 * database before the first report starts. A single lambda then picks the report function, which
 * pairs a read of the figures with the print function for the chosen form. One node is reported
 * directly; several go through report_each_node with the same lambda. Command line errors end as a
 * returned status, while errors from reading a node leave run as exceptions.
 */
#include "status/status.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "command/command_line.hpp"
#include "detail/escape.hpp"
#include "detail/listing_text.hpp"
#include "node/node_state.hpp"
#include "platform/platform.hpp"
#include "status/figures.hpp"
#include "status/forms.hpp"
#include "status/several_nodes.hpp"
#include "trelmovane/node_folder.hpp"
#include "trelmovane/store/database_connection.hpp"

namespace trelmovane::status {
namespace {

// Shown as the footer of the help. It is separate from the options declared in run, so a new
// subcommand or flag has to be entered in both places.
constexpr std::string_view kForms =
    "Forms:\n"
    "  status                      the owned data with their fingers and sizes, the number\n"
    "                              and total size of the shared data, and the known nodes\n"
    "  status fingers NAME         the fingers of the owned data item NAME, of every version;\n"
    "                              status 1 when there is no such item; a NAME that begins\n"
    "                              with \"-\" follows \"--\": status fingers -- -x\n"
    "  status health               for every owned item: its copies against the wanted number,\n"
    "                              stale fingers, fingers on nodes that never answered, and\n"
    "                              whether its file exists; status 1 when any item lacks copies\n"
    "  status swap THEIR [OURS]    what the swap policy decides now for their file of THEIR\n"
    "                              bytes against ours of OURS, which rule decided and the\n"
    "                              numbers it compared; sizes in bytes or with a unit (10MB)\n"
    "  status --json ...           any form above as one JSON document (docs/status-json.md)\n"
    "  status --metrics            the node's figures as Prometheus metrics\n"
    "  status --help               this help\n"
    "  status --version            the version of this program\n"
    "\n"
    "status only reads: it changes nothing in the database or on disk.\n"
    "Without a node database it says so and ends with status -2; run setup first.\n"
    "Control characters in stored texts are shown escaped (\\x1b).";

// The node's main program measures data/ below its working directory, which
// is the node folder; status takes the node folder as both bases wherever the
// operator starts it, so that the sizes belong to the database they are
// listed with. The copy's node folder is its program directory; the
// installed command's is `folder`. Either is resolved once, and the resolved
// folder is the one used. The database is looked for afterwards
// (require_database), so that a missing one is reported as such.
Node node_of(command::Form form, const std::filesystem::path& folder) {
  if (form == command::Form::installed) {
    const std::filesystem::path resolved = command::resolve_node_folder(folder);
    return detail::NodeState::unchecked(resolved, resolved);
  }
  const std::filesystem::path program =
      command::resolve_node_folder(platform::path_from_utf8(node_folder::program_directory()));
  return detail::NodeState::unchecked(program, program);
}

// Opening the database is the one place that tells a missing database
// (message and status -2) from a broken one, so it comes before any output.
// The library's message does not say where it looked: status does, first.
void require_database(const Node& node, const std::string& name) {
  if (!database_connection::database_exists(node)) {
    std::cerr << name << ": no node database at "
              << detail::escaped(node_folder::database_file_path(node), detail::Backslash::kept)
              << std::endl;
  }
  database_connection::open_node_database(node);
}

// Standard error keeps these lines out of the JSON document or the metrics on the output stream.
// They can quote stored texts, hence the escaping.
void warn(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    std::cerr << detail::escaped(line, detail::Backslash::kept) << '\n';
  }
}

// The parser writes into these fields directly. Sizes stay text until run converts them, so that a
// bad one can be quoted in the error message; an empty name after a failed parse tells run that
// NAME was not given.
struct Choices {
  bool json = false;
  bool metrics = false;
  std::string name;
  std::string their_size;
  std::string our_size;
};

// The report without a subcommand, and the only one that serves --metrics. It returns 0 even when
// items lack copies; only the health report turns that into a status.
int overview(const Node& node, std::ostream& out, const Choices& choices) {
  if (choices.metrics) {
    const HealthTotals health = read_health_totals(node);
    const SharedSummary shared = read_shared_summary(node);
    database_query::KnownNodes nodes = database_query::read_known_nodes(node);
    // Metrics use only the group counts, so the listing of good nodes is closed without being
    // printed.
    nodes.good_nodes.close();
    const SwapLimits limits = read_storage_limits(node);
    warn(shared.warnings);
    warn(limits.warnings);
    print_metrics(out, health, shared, nodes.groups, limits);
  } else if (choices.json) {
    const SharedSummary shared = read_shared_summary(node);
    warn(shared.warnings);
    database_query::KnownNodes nodes = database_query::read_known_nodes(node);
    database_query::OwnedData owned = database_query::read_owned_data(node);
    print_overview_json(out, nodes, owned, shared);
  } else {
    // Each section is read just before it is printed. If a later read throws, the earlier sections
    // have already been written, whereas the JSON branch makes all its read calls before it
    // prints.
    database_query::OwnedData owned = database_query::read_owned_data(node);
    print_owned(out, owned);
    print_shared(out, read_shared_summary(node));
    database_query::KnownNodes nodes = database_query::read_known_nodes(node);
    print_nodes(out, nodes);
  }
  return 0;
}

int fingers(const Node& node, std::ostream& out, const Choices& choices) {
  std::optional<Listing<FingerRecord>> listing = database_query::read_fingers(node, choices.name);
  // An unknown name is a finding and not an exception, so with several nodes the remaining ones
  // are still searched. If one node of three lacks the item, the run ends with status 1.
  if (!listing) {
    (choices.json ? std::cerr : out) << detail::unknown_data_line(choices.name) << '\n';
    return kFinding;
  }
  if (choices.json) {
    print_fingers_json(out, *listing, choices.name);
  } else {
    print_fingers(out, *listing, choices.name);
  }
  return 0;
}

int health(const Node& node, std::ostream& out, const Choices& choices) {
  database_query::ReplicaHealth health = database_query::read_replica_health(node);
  // The count of lacking items comes from the print function itself, so the exit status is known
  // only once the report has been written.
  const std::int64_t lacking =
      choices.json ? print_health_json(out, health) : print_health(out, health);
  return lacking == 0 ? 0 : kFinding;
}

int swap(const Node& node, std::ostream& out, const Choices& choices,
         const SwapQuestion& question) {
  // The status is 0 whichever way the policy decides: a refused swap is an answer, not a finding.
  const SwapAnswer answer = read_swap_answer(node, question);
  if (choices.json) {
    warn(answer.decision.warnings);
    print_swap_json(out, answer);
  } else {
    print_swap(out, answer);
  }
  return 0;
}

constexpr std::string_view kInstalledUsage =
    "usage: trelmovane-status [--node DIR] [--json] [fingers NAME | health | swap THEIR [OURS]]\n"
    "       trelmovane-status [--node DIR] --metrics | --help | --version";

// Reports a command line problem and returns the status for run to pass on. The problem can quote
// an argument as typed, so it is escaped.
int usage_error(std::string_view problem, command::Form form) {
  const std::string name = command::command_name("status", form);
  // Flushed first, so that earlier output comes before the message when both streams go to the
  // same terminal.
  std::cout.flush();
  std::cerr << name << ": " << detail::escaped(problem) << " (" << name
            << " --help lists the forms)\n";
  if (form == command::Form::installed) std::cerr << kInstalledUsage << '\n';
  return kUsageError;
}

std::string description(command::Form form) {
  if (form == command::Form::installed) {
    return "Prints the state of the Trelmovane node in the folder DIR (--node DIR, the\n"
           "current folder by default): its database trelmovane.db and its data folder\n"
           "data/. The forms below, written for the copy status in a node folder, are\n"
           "the same with trelmovane-status [--node DIR] in its place.";
  }
  return "Prints the state of the Trelmovane node whose folder holds this program:\n"
         "its database trelmovane.db and its data folder data/.";
}

// Has to be called inside run's try block, where the UsageError becomes a usage message and status
// 2. `what` names the argument at fault, as in "THEIR_SIZE: not a size ...".
std::int64_t size_argument(const std::string& text, std::string_view what) {
  const std::optional<std::int64_t> size = parse_size(text);
  if (!size) {
    throw command::UsageError(std::string(what) + ": not a size in bytes or with a unit: " + text);
  }
  return *size;
}

}  // namespace

std::optional<std::int64_t> parse_size(std::string_view text) {
  // Parsed as unsigned, so from_chars takes no minus sign and "-5" fails at once. Leading spaces
  // and a plus sign are refused as well.
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  // Whatever follows the digits must be a unit. "1.5MB" is therefore refused: the number ends at
  // 1, and ".5mb" matches no unit.
  std::string unit(end, text.data() + text.size());
  // Only one space is dropped: "10 MB" is accepted, but with two spaces the unit keeps one and
  // matches nothing.
  if (!unit.empty() && unit.front() == ' ') unit.erase(0, 1);
  // tolower is undefined for negative values other than EOF, so the lambda takes each character as
  // unsigned char.
  std::transform(unit.begin(), unit.end(), unit.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  struct Unit {
    std::string_view names[3];
    int shift;
  };
  // Names are in lower case to match the lowered unit. The shift is the power of two: "3GiB" finds
  // 30 and gives 3 << 30 = 3221225472. Bytes have one spelling, repeated to fill the three places.
  static constexpr std::array<Unit, 5> kUnits = {{{{"b", "b", "b"}, 0},
                                                  {{"k", "kb", "kib"}, 10},
                                                  {{"m", "mb", "mib"}, 20},
                                                  {{"g", "gb", "gib"}, 30},
                                                  {{"t", "tb", "tib"}, 40}}};
  int shift = 0;
  if (!unit.empty()) {
    const auto found = std::find_if(kUnits.begin(), kUnits.end(), [&](const Unit& candidate) {
      return std::find(std::begin(candidate.names), std::end(candidate.names), unit) !=
             std::end(candidate.names);
    });
    if (found == kUnits.end()) return std::nullopt;
    shift = found->shift;
  }
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Compared before shifting, because the shift itself could lose high bits. For T the bound is
  // 8388607: "8388607T" fits, while "8388608T" would be 2^63, one more than the largest result.
  if (number > (kLargest >> shift)) return std::nullopt;
  return static_cast<std::int64_t>(number << shift);
}

int run(const std::vector<std::string_view>& arguments, command::Form form) {
  command::CommandLine line("status", form, description(form), command::NodeCount::several);
  CLI::App& app = line.app();
  app.footer(std::string(kForms));
  // Options are bound to these fields by reference, so the object must outlive the parse. The
  // report lambda reads it afterwards.
  Choices choices;
  CLI::Option* json = app.add_flag("--json", choices.json, "print one JSON document");
  app.add_flag("--metrics", choices.metrics, "print Prometheus metrics (no subcommand)")
      ->excludes(json);
  // No subcommand is valid too and selects the overview; two in one command line are an error.
  app.require_subcommand(0, 1);
  // Lets the main options follow a subcommand, as in "status health --json". Subcommands inherit
  // this setting when they are added, so it must come before the add_subcommand calls.
  app.fallthrough();

  CLI::App* fingers_command =
      app.add_subcommand("fingers", "the fingers of one owned data item, of every version");
  fingers_command->add_option("NAME", choices.name, "the owned data item's name")->required();
  CLI::App* health_command = app.add_subcommand("health", "replica health of every owned item");
  CLI::App* swap_command = app.add_subcommand("swap", "the swap decision for these sizes");
  swap_command->add_option("THEIR_SIZE", choices.their_size, "their file's size")->required();
  CLI::Option* our_size = swap_command->add_option("OUR_SIZE", choices.our_size, "our file's size");

  SwapQuestion question;
  try {
    // Help and version return before any folder is resolved, so they work without a node database.
    switch (line.parse(arguments)) {
      case command::Request::help:
        std::cout << line.help() << std::flush;
        return 0;
      case command::Request::version:
        std::cout << line.version_line() << '\n' << std::flush;
        return 0;
      case command::Request::run:
        break;
    }
    // The parser only excludes --metrics together with --json, so the clash with a subcommand is
    // checked by hand after parsing.
    if (choices.metrics && !app.get_subcommands().empty()) {
      throw command::UsageError("--metrics stands alone, without a subcommand");
    }
    if (swap_command->parsed()) {
      question.their_file_size = size_argument(choices.their_size, "THEIR_SIZE");
      // The count tells an omitted size from a given 0. When it is omitted, my_file_size keeps its
      // default.
      if (our_size->count() > 0) {
        question.my_file_size = size_argument(choices.our_size, "OUR_SIZE");
      }
    }
  } catch (const command::UsageError& error) {
    // A name that begins with "-" reads as an option, so the name seems
    // missing: the message says how to give one.
    if (fingers_command->count() > 0 && choices.name.empty()) {
      return usage_error(std::string(error.what()) +
                             "; a NAME that begins with \"-\" follows \"--\": status fingers -- -x",
                         form);
    }
    return usage_error(error.what(), form);
  }

  std::vector<Node> nodes;
  for (const std::filesystem::path& folder : line.nodes()) nodes.push_back(node_of(form, folder));
  // A loop of its own, ahead of all reports: if the second of two databases is missing, the run
  // ends before anything is printed for the first.
  for (const Node& node : nodes) require_database(node, line.name());
  // At most one subcommand can have been parsed, so the order of these tests does not matter. The
  // captures are references to locals, so the lambda must not outlive run.
  const auto report = [&](const Node& node, std::ostream& out) {
    if (fingers_command->parsed()) return fingers(node, out, choices);
    if (health_command->parsed()) return health(node, out, choices);
    if (swap_command->parsed()) return swap(node, out, choices, question);
    return overview(node, out, choices);
  };
  // A single node gets no folder line, no enclosing array and no node label: its output is just
  // the report's own.
  if (nodes.size() == 1) return report(nodes.front(), std::cout);
  // The parser refuses --metrics with --json, so at most one of the two is set here.
  const NodeForm node_form = choices.metrics ? NodeForm::metrics
                             : choices.json  ? NodeForm::json
                                             : NodeForm::text;
  return report_each_node(std::cout, node_form, nodes, report);
}

}  // namespace trelmovane::status
