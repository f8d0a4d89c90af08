// What only Windows has: the program's path from the system, junctions, the
// folder links that any user may make and that the storage walk must never
// follow, and OpenSSL's built-in folders. (Access lists are read back by
// support/access.cpp wherever the suite checks owner-only files.)
// clang-format off
#include <windows.h>
#include <winioctl.h>
// clang-format on

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/node_folder.hpp"
#include "support/temporary_folder.hpp"
#include "trelmovane/node_folder.hpp"

namespace trelmovane::platform {
namespace {

namespace fs = std::filesystem;

TEST(WindowsProgram, ItsPathComesFromTheSystem) {
  const fs::path program = executable_path();
  EXPECT_TRUE(program.is_absolute()) << utf8_of(program);
  EXPECT_EQ(program.filename(), "platform_tests.exe");
  EXPECT_TRUE(platform::is_regular_file(program));
  EXPECT_EQ(executable_file_name("trv"), "trv.exe");
}

// The reparse data of a junction (a mount point): the target as an NT path,
// then an empty name to print.
struct MountPointData {
  DWORD tag;
  WORD data_length;
  WORD reserved;
  WORD target_offset;
  WORD target_length;
  WORD print_offset;
  WORD print_length;
};

// Makes the empty folder `junction` a junction to the folder `target`; false
// where the system cannot (wine has no reparse points).
bool make_junction(const fs::path& junction, const fs::path& target) {
  fs::create_directory(junction);
  const HANDLE folder =
      ::CreateFileW(junction.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  const std::wstring name = L"\\??\\" + fs::absolute(target).native();
  const std::size_t name_bytes = name.size() * sizeof(wchar_t);
  std::vector<char> buffer(sizeof(MountPointData) + name_bytes + 2 * sizeof(wchar_t));
  MountPointData header{IO_REPARSE_TAG_MOUNT_POINT,
                        static_cast<WORD>(buffer.size() - 8),
                        0,
                        0,
                        static_cast<WORD>(name_bytes),
                        static_cast<WORD>(name_bytes + sizeof(wchar_t)),
                        0};
  std::memcpy(buffer.data(), &header, sizeof header);
  std::memcpy(buffer.data() + sizeof header, name.c_str(), name_bytes);
  DWORD returned = 0;
  const bool made =
      ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                        static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr) != 0;
  ::CloseHandle(folder);
  return made;
}

class JunctionTest : public testing::NodeFolderTest {};

TEST_F(JunctionTest, TheWalkNeitherCountsNorEntersAJunction) {
  testing::write_file("outside.bin", std::string(1000, 'o'));
  fs::create_directories("outside/inner");
  testing::write_file("outside/inner/big", std::string(1000, 'b'));
  fs::create_directories("data/local");
  testing::write_file("data/local/a.aes", std::string(10, 'a'));
  if (!make_junction("data/local/junction", "outside")) {
    GTEST_SKIP() << "this system makes no junctions (wine, say)";
  }
  ASSERT_TRUE(platform::is_symbolic_link("data/local/junction"));

  std::optional<Folder> local = Folder::open("data/local");
  ASSERT_TRUE(local);
  std::vector<std::string> links;
  while (const std::optional<FolderEntry> entry = local->next_entry()) {
    if (entry->type == EntryType::symbolic_link) links.emplace_back(entry->name);
  }
  EXPECT_EQ(links, std::vector<std::string>{"junction"});
  EXPECT_FALSE(local->open_subfolder("junction"));
  EXPECT_EQ(node_folder::owned_storage_size(), 10);
}

// OpenSSL reads a configuration file at start-up, which may load code, from
// folders fixed when libcrypto is built. On Windows they must be folders that
// only administrators can write: a Unix default such as /usr/local/ssl is
// C:\usr\local\ssl there, which any user may create.
TEST(WindowsOpenSsl, ItsConfigurationAndModulesComeFromFoldersOfAdministrators) {
  for (const int folder : {OPENSSL_DIR, OPENSSL_ENGINES_DIR, OPENSSL_MODULES_DIR}) {
    const std::string text = OpenSSL_version(folder);
    EXPECT_NE(text.find("\"C:/Program Files/"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace trelmovane::platform
