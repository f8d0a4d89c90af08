#include <trelmovane/node_folder.hpp>

#include "module.hpp"

namespace trelmovane::python {

void bind_node_folder(py::module_& module) {
  namespace m = node_folder;
  using Release = py::call_guard<GilReleased>;
  module.def("program_directory", &m::program_directory,
             "The program directory as text: the directory of the running executable (here: of "
             "the Python interpreter), or the directory given to set_program_directory. Raises "
             "OSError when the executable's path cannot be read.");
  module.def("set_program_directory", &m::set_program_directory, py::arg("directory"),
             "Makes `directory` the program directory for every later call, in place of the "
             "executable's directory. Call it before other threads use the library. An empty "
             "path restores the executable's directory.");
  module.def("in_program_directory", &m::in_program_directory, py::arg("local_path"),
             "The program directory joined with `local_path` by the platform's separator, with "
             "every backslash then replaced by a forward slash. An absolute `local_path` replaces "
             "the directory.");
  module.attr("kDatabaseFileName") = m::kDatabaseFileName;
  module.def("database_file_path", &m::database_file_path,
             "The node database's path: \"<program directory>/trelmovane.db\".");
  module.def(
      "writers_lock_file",
      [](const std::filesystem::path& database_path) {
        return m::writers_lock_file(database_path).string();
      },
      py::arg("database_path"),
      "The lock file beside a database at `database_path`, in whose order the database's "
      "writers take their turns: \"<database_path>-lock\".");
  module.attr("kJournalSuffix") = m::kJournalSuffix;
  module.attr("kWriteAheadLogSuffix") = m::kWriteAheadLogSuffix;
  module.attr("kSharedMemorySuffix") = m::kSharedMemorySuffix;
  module.attr("kBuildingDatabasePrefix") = m::kBuildingDatabasePrefix;
  module.def("building_database_file_path", &m::building_database_file_path, py::arg("process_id"),
             "The path under which the process `process_id` builds the node database: "
             "\"<program directory>/trelmovane.db.building-<process id>\".");
  module.def("building_database_owner", &m::building_database_owner, py::arg("file_name"),
             doc("node_folder::building_database_owner").c_str());
  module.attr("kTranslationFolder") = m::kTranslationFolder;
  module.def("translation_file_name", &m::translation_file_name, py::arg("data_name"),
             doc("node_folder::translation_file_name").c_str());
  module.def("translation_file", &m::translation_file, py::arg("data_name"),
             doc("node_folder::translation_file").c_str());
  module.attr("kSecretKeyFile") = m::kSecretKeyFile;
  module.attr("kPublicKeyFile") = m::kPublicKeyFile;
  module.def("owned_data_file", &m::owned_data_file, py::arg("name"),
             "The file of the owned data item `name`: \"data/local/<name>.aes\".");
  module.attr("kMissingFileWarning") = m::kMissingFileWarning;
  module.attr("kStorageSizeTooLarge") = m::kStorageSizeTooLarge;
  constexpr const char* walk =
      " The storage walk visits every folder below \"./data/\" top-down and counts the size of "
      "every entry that is neither a folder nor a symbolic link; an entry is owned when its path "
      "begins with \"./data/local\", every other entry is shared. An entry whose size cannot be "
      "taken is left out after printing \"#Warning: database contains missing file: <path>\". A "
      "total beyond the 64-bit range is kStorageSizeTooLarge. Raises OSError only when the "
      "process runs out of file descriptors or memory. Releases the GIL.";
  module.def("shared_storage_size", &m::shared_storage_size, Release(),
             (std::string("The total size of shared storage, in bytes.") + walk).c_str());
  module.def("owned_storage_size", &m::owned_storage_size, Release(),
             (std::string("The total size of owned storage, in bytes.") + walk).c_str());
  module.def("owned_data_file_size_or_warn", &m::owned_data_file_size_or_warn, py::arg("name"),
             Release(),
             "\"data/local/<name>.aes\" below the working directory, for storage accounting: 0 "
             "when it is not a file whose size can be taken, after printing \"#Warning: database "
             "contains missing file: data/local/<name>.aes\".");
  module.def("owned_data_file_size", &m::owned_data_file_size, py::arg("name"), Release(),
             "\"data/local/<name>.aes\" below the working directory: None when its size cannot "
             "be taken.");
  module.def("owned_data_file_size_in_program_directory",
             &m::owned_data_file_size_in_program_directory, py::arg("name"), Release(),
             "\"<program directory>/data/local/<name>.aes\": raises OSError naming the file when "
             "its size cannot be taken.");
}

}  // namespace trelmovane::python
