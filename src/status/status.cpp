#include "status/status.hpp"

#include <filesystem>
#include <iostream>
#include <ostream>
#include <string>

#include "detail/console.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query/listings.hpp"
#include "trelmovane/store/locator.hpp"

namespace trelmovane::status {
namespace {

// The node's main program measures data/ below its working directory, which
// is the node folder; status does the same wherever the operator starts it,
// so that the sizes belong to the database they are listed with.
void enter_node_folder() { std::filesystem::current_path(locator::module_path()); }

// Opening the database is the one place that tells a missing database
// (message and status -2) from a broken one, so it comes before any output.
void require_database() { database_connection::open_node_database(); }

void print_overview() {
  database_query::flush_owned_data();
  detail::print_line("");
  database_query::flush_shared_data();
  detail::print_line("");
  database_query::flush_known_nodes();
}

int usage_error(std::string_view problem) {
  std::cout.flush();
  std::cerr << "status: " << problem << '\n';
  print_help(std::cerr);
  return kUsageError;
}

}  // namespace

void print_help(std::ostream& out) {
  out << "Usage: status [fingers NAME | --help]\n"
         "Prints the state of the Trelmovane node whose folder holds this program:\n"
         "its database trelmovane.db and its data folder data/.\n"
         "\n"
         "  status               the owned data with their fingers and sizes, the number\n"
         "                       and total size of the shared data, and the known nodes\n"
         "  status fingers NAME  the fingers of the owned data item NAME, of every version\n"
         "  status --help        this help\n"
         "\n"
         "status only reads: it changes nothing in the database or on disk.\n"
         "Without a node database it says so and ends with status -2; run setup first.\n";
  out.flush();
}

int run(const std::vector<std::string_view>& arguments) {
  const bool overview = arguments.empty();
  const bool fingers = arguments.size() == 2 && arguments[0] == "fingers";
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    print_help(std::cout);
    return 0;
  }
  if (!overview && !fingers) {
    if (arguments[0] == "fingers") return usage_error("fingers takes exactly one data name");
    return usage_error("unknown argument: " + std::string(arguments[0]));
  }
  enter_node_folder();
  require_database();
  if (overview) {
    print_overview();
  } else {
    database_query::flush_fingers(arguments[1]);
  }
  return 0;
}

}  // namespace trelmovane::status
