// A C++ host whose threads keep querying the node while its main thread ends
// the process, for the tests of the exit with threads inside the library:
//   threaded_host FOLDER fatal    one call meets a fatal condition (the node
//                                 database exists where it would be created)
//   threaded_host FOLDER return   main returns 0
// FOLDER holds a node database. The querying threads are never joined: they
// are inside the library when the exit handlers run.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/platform.hpp"
#include "trelmovane/node_folder.hpp"
#include "trelmovane/store/configuration.hpp"
#include "trelmovane/store/database_query.hpp"
#include "trelmovane/store/generate_database.hpp"

namespace {

constexpr int kThreads = 4;

std::atomic<int> threads_querying{0};

void query_forever() {
  namespace tv = trelmovane;
  bool counted = false;
  for (;;) {
    tv::configuration::get_configuration_value("port");
    tv::database_query::get_node_data(1);
    if (!counted) {
      counted = true;
      ++threads_querying;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  namespace tv = trelmovane;
  if (argc != 3) {
    std::fputs("usage: threaded_host FOLDER fatal|return\n", stderr);
    return 2;
  }
  const std::string mode = argv[2];
  tv::node_folder::set_program_directory(tv::platform::path_from_utf8(argv[1]));
  for (int thread = 0; thread < kThreads; ++thread) std::thread(query_forever).detach();
  while (threads_querying.load() < kThreads) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (mode == "fatal") tv::generate_database::create_software_database();
  return 0;
}
