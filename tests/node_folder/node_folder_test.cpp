/*
 * Checks how the names and paths of a node's files are formed, how a file still being built is
 * traced to its builder, and how the sizes of stored files are measured. Most paths hang on the
 * program directory, which is state of the whole process: tests without a fixture set it and then
 * reset it with an empty value, or later tests would see it. The size tests also move the working
 * directory, so that the two bases differ and a lookup in the wrong one shows. The closing tests
 * cover refused input and totals beyond 64 bits.
 */
#include "trelmovane/node_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/platform.hpp"
#include "support/full_disk.hpp"
#include "support/node_folder.hpp"
#include "support/system.hpp"
#include "trelmovane/aliases.hpp"
#include "trelmovane/exchange/accept_swicharoo.hpp"
#include "trelmovane/registry/address_registry.hpp"
#include "trelmovane/store/database_connection.hpp"

namespace trelmovane {
namespace {

namespace fs = std::filesystem;

// Takes the expected value from the kernel's link to the running program, independently of the
// library.
TEST(ProgramDirectory, IsTheExecutablesDirectory) {
  TRELMOVANE_SKIP_ON_WINDOWS("reads /proc/self/exe; platform_tests checks the program's path");
  const auto executable = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(node_folder::program_directory(), executable.parent_path().string());
}

TEST(ProgramDirectory, ChosenDirectoryReplacesTheExecutablesUntilReset) {
  // Remembered before any change, so that the reset can be compared with the real starting value.
  const std::string executables = node_folder::program_directory();
  node_folder::set_program_directory("/srv/node");
  EXPECT_EQ(node_folder::program_directory(), "/srv/node");
  // Joined with the system's own separator.
  EXPECT_EQ(node_folder::database_file_path(),
            testing::kWindows ? "/srv/node\\trelmovane.db" : "/srv/node/trelmovane.db");
  // An empty value drops the chosen directory, and the executable's directory counts again.
  node_folder::set_program_directory({});
  EXPECT_EQ(node_folder::program_directory(), executables);
}

TEST(ProgramDirectory, CreatePathJoinsAndUsesForwardSlashesOnly) {
  struct Case {
    const char* local;
    const char* expected;
  };
  // Backslashes become forward slashes, a trailing slash is kept, and an empty name gives the
  // directory with a slash at its end.
  static const Case kCases[] = {
      {"data/local/", "/srv/node/data/local/"},
      {"trans/x_tr.atf", "/srv/node/trans/x_tr.atf"},
      {"data\\local\\", "/srv/node/data/local/"},
      {"/etc/other", "/etc/other"},  // an absolute path replaces the directory
      {"", "/srv/node/"},
  };
  node_folder::set_program_directory("/srv/node");
  for (const Case& c : kCases) {
    EXPECT_EQ(node_folder::in_program_directory(c.local), c.expected) << c.local;
  }
  node_folder::set_program_directory({});
}

// The old names stay what their new names are, for the programs that still
// call them.
class OldNamesTest : public testing::NodeFolderTest {};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST_F(OldNamesTest, EachGivesWhatItsNewNameGives) {
  EXPECT_EQ(locator::module_path(), node_folder::program_directory());
  EXPECT_EQ(locator::create_path("data/local/"), node_folder::in_program_directory("data/local/"));
  // Set through the old name and read through the new one: both must work on the same state, not
  // on copies of their own.
  locator::set_module_path("/srv/node");
  EXPECT_EQ(node_folder::program_directory(), "/srv/node");
  EXPECT_EQ(database_connection::get_database_file_path(), node_folder::database_file_path());
  // Gives the program directory back to the fixture's folder, so that the checks below do not run
  // against "/srv/node".
  locator::set_module_path(folder());

  EXPECT_EQ(address_registry::get_translation_folder(), node_folder::kTranslationFolder);
  EXPECT_EQ(address_registry::generate_trans_file_name("photos"), "photos_tr.atf");
  EXPECT_EQ(address_registry::get_trans_file_path("photos"), "trans/photos_tr.atf");
  // A name that climbs out of the translation folder is refused, not turned into a path.
  EXPECT_THROW(address_registry::get_trans_file_path("../x"), std::invalid_argument);

  fs::create_directories(folder() / "data" / "local");
  fs::create_directories(folder() / "data" / "7");
  testing::write_file(folder() / "data" / "local" / "mine.aes", "123");
  testing::write_file(folder() / "data" / "7" / "theirs", "12345");
  // Three bytes in data/local count as owned, and the five in data/7 as shared. The different
  // sizes would reveal a mix-up of the two.
  EXPECT_EQ(accept_swicharoo::get_owned_files_size(), 3);
  EXPECT_EQ(accept_swicharoo::get_shared_files_size(), 5);
}
#pragma GCC diagnostic pop

TEST(NodeFolderNames, EachFileHasItsNameAndBase) {
  node_folder::set_program_directory("/srv/node");
  // These full paths carry the system's own separator, unlike those from in_program_directory,
  // which have forward slashes everywhere.
  const std::string separator = testing::kWindows ? "\\" : "/";
  EXPECT_EQ(node_folder::database_file_path(), "/srv/node" + separator + "trelmovane.db");
  // The lock file's name is the database's full path with "-lock" added, so it lies beside the
  // database.
  EXPECT_EQ(platform::utf8_of(node_folder::writers_lock_file(
                platform::path_from_utf8(node_folder::database_file_path()))),
            "/srv/node" + separator + "trelmovane.db-lock");
  EXPECT_EQ(node_folder::building_database_file_path(4711),
            "/srv/node" + separator + "trelmovane.db.building-4711");
  node_folder::set_program_directory({});

  // From here on the names are relative and carry no base. The caller decides whether they are
  // looked up below the working or the program folder.
  EXPECT_EQ(node_folder::owned_data_file("photos"), "data/local/photos.aes");
  EXPECT_EQ(std::string(node_folder::kTranslationFolder), "trans");
  EXPECT_EQ(node_folder::translation_file_name("photos"), "photos_tr.atf");
  // A folder within the name is kept, and the suffix goes on its last part only.
  EXPECT_EQ(node_folder::translation_file("2024/photos"), "trans/2024/photos_tr.atf");
  EXPECT_EQ(std::string(node_folder::kSecretKeyFile), "secret_key");
  EXPECT_EQ(std::string(node_folder::kPublicKeyFile), "public_key");
}

// The node database and the translation files are built under names of
// their own, which name the building process; SQLite's files beside them too.
TEST(NodeFolderNames, FilesBeingBuiltAreKnownByTheirNamesAndSQLitesFilesBesideThem) {
  using Owner = std::optional<std::int64_t> (*)(std::string_view);
  // Both functions share one signature, so a single table can drive them, and the pointer also
  // tells which one a failing row belongs to.
  const Owner database = node_folder::building_database_owner;
  const Owner translation = node_folder::building_translation_file_owner;
  struct Case {
    Owner owner_of;
    const char* name;
    std::optional<std::int64_t> builder;
  };
  // The builder's number has one to nine digits and no leading zero: 999999999 is taken,
  // 1000000000 and 0471 are not. A translation file needs a second number, which may be 0 and goes
  // up to 18446744073709551615, the largest 64-bit value; 21 digits are refused. After the numbers
  // only -journal, -wal or -shm may follow, so "-lock" and ".tmp" give no owner.
  const Case cases[] = {
      {database, "trelmovane.db.building-4711", 4711},
      {database, "trelmovane.db.building-4711-journal", 4711},
      {database, "trelmovane.db.building-4711-wal", 4711},
      {database, "trelmovane.db.building-999999999-shm", 999999999},
      {database, "trelmovane.db.building-4711-lock", std::nullopt},
      {database, "trelmovane.db.building-4711.tmp", std::nullopt},
      {database, "trelmovane.db.building-0471", std::nullopt},
      {database, "trelmovane.db.building-1000000000", std::nullopt},
      {database, "trelmovane.db.building-", std::nullopt},
      {database, "trelmovane.db-journal", std::nullopt},
      {database, "trelmovane.db", std::nullopt},
      {translation, ".building-4711-16045690984503098046", 4711},
      {translation, ".building-4711-0-journal", 4711},
      {translation, ".building-4711-7-wal", 4711},
      {translation, ".building-999999999-18446744073709551615-shm", 999999999},
      {translation, ".building-4711-123456789012345678901", std::nullopt},
      {translation, ".building-4711-7-lock", std::nullopt},
      {translation, ".building-4711-7.tmp", std::nullopt},
      {translation, ".building-4711-x", std::nullopt},
      {translation, ".building-4711-", std::nullopt},
      {translation, ".building-4711", std::nullopt},
      {translation, ".building-0471-7", std::nullopt},
      {translation, ".building-1000000000-7", std::nullopt},
      {translation, ".building--7", std::nullopt},
      {translation, "trelmovane.db.building-4711", std::nullopt},
      {translation, "photos_tr.atf", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.owner_of(c.name), c.builder)
        << (c.owner_of == database ? "database: " : "translation file: ") << c.name;
  }
}

// The owned file sizes: the accounting and listing forms look below the
// working folder, the swap candidate form below the program folder, each
// answering a missing file its own way.
class OwnedFileSizeTest : public testing::NodeFolderTest {
 protected:
  // Makes the program folder and the working folder two folders of their own,
  // both named beyond ASCII, and puts a file of `size` bytes as the owned
  // file of `name` in `base`.
  void SetUp() override {
    // Runs first because both folders are made below the fixture's folder().
    NodeFolderTest::SetUp();
    // The escapes are UTF-8 bytes, so the text goes through path_from_utf8: on Windows a plain
    // narrow string would be read in the local code page. The "u" after \x93 is no hex digit and
    // so ends the escape.
    program_ = folder() / platform::path_from_utf8("programme-n\xc5\x93ud");
    working_ = folder() / platform::path_from_utf8("travail-caf\xc3\xa9");
    fs::create_directories(program_ / "data" / "local");
    fs::create_directories(working_ / "data" / "local");
    // From here the two bases differ: program-folder lookups go to program_, and relative names
    // resolve against working_.
    node_folder::set_program_directory(program_);
    fs::current_path(working_);
  }

  // The path is built with owned_data_file, so "here" lands at data/local/here.aes below `base`,
  // where the size functions look for it.
  static void put_owned_file(const fs::path& base, const std::string& name, std::size_t size) {
    testing::write_file(base / platform::path_from_utf8(node_folder::owned_data_file(name)),
                        std::string(size, 'x'));
  }

  fs::path program_;
  fs::path working_;
};

TEST_F(OwnedFileSizeTest, NamesBeyondAsciiAreFoundFromEitherBase) {
  const std::string name = "r\xc3\xa9sum\xc3\xa9";
  // The same name has 5 bytes in one base and 7 in the other, so each result tells which folder
  // was read.
  put_owned_file(working_, name, 5);
  put_owned_file(program_, name, 7);
  EXPECT_EQ(node_folder::owned_data_file_size(name), 5);
  // The inner check runs while output is captured; the empty text shows that no warning is printed
  // for a file that exists.
  EXPECT_EQ(testing::capture_stdout(
                [&] { EXPECT_EQ(node_folder::owned_data_file_size_or_warn(name), 5); }),
            "");
  EXPECT_EQ(node_folder::owned_data_file_size_in_program_directory(name), 7);
}

TEST_F(OwnedFileSizeTest, AMissingFileIsNoneZeroWithAWarningOrAnError) {
  // Present only below the program folder, so the two forms that look below the working folder
  // miss it while the third finds its 3 bytes.
  put_owned_file(program_, "elsewhere", 3);
  EXPECT_EQ(node_folder::owned_data_file_size("elsewhere"), std::nullopt);
  EXPECT_EQ(testing::capture_stdout(
                [] { EXPECT_EQ(node_folder::owned_data_file_size_or_warn("elsewhere"), 0); }),
            "#Warning: database contains missing file: data/local/elsewhere.aes\n");
  EXPECT_EQ(node_folder::owned_data_file_size_in_program_directory("elsewhere"), 3);

  // The reverse case: the file lies only below the working folder, and the program folder form
  // throws instead of falling back to it.
  put_owned_file(working_, "here", 2);
  EXPECT_THROW(node_folder::owned_data_file_size_in_program_directory("here"),
               fs::filesystem_error);
}

// The system takes a name up to its first NUL. A text with one that becomes a
// path is refused, wherever it enters, before anything is looked at or made.
TEST_F(OwnedFileSizeTest, TextsWithANulCharacterBecomeNoPath) {
  using namespace std::string_literals;
  put_owned_file(working_, "notes.txt", 4);
  put_owned_file(program_, "notes.txt", 4);
  // Made beforehand because is_empty at the end throws on a folder that does not exist.
  fs::create_directory(program_ / "trans");
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  // The "s" suffix keeps the NUL inside the string. Passed as plain character pointers, these
  // texts would end at it and become ordinary names.
  const Case cases[] = {
      {"owned_data_file_size", [] { node_folder::owned_data_file_size("notes.txt\0"s); }},
      {"owned_data_file_size_or_warn",
       [] { node_folder::owned_data_file_size_or_warn("notes.txt\0"s); }},
      {"owned_data_file_size_in_program_directory",
       [] { node_folder::owned_data_file_size_in_program_directory("notes.txt\0"s); }},
      {"in_program_directory", [] { node_folder::in_program_directory("data\0/x"s); }},
      {"get_connection", [] { database_connection::get_connection(false, "evil.db\0.x"s); }},
      {"get_connection_without_links",
       [] { database_connection::get_connection_without_links("evil.db\0.x"s); }},
      {"create_address_registry_file",
       [] { address_registry::create_address_registry_file("evil\0.x"s); }},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_THROW(out = testing::capture_stdout(c.call), std::invalid_argument) << c.what;
    EXPECT_EQ(out, "") << c.what;
  }
  // "evil.db\0.x" cut at its NUL would read "evil.db", so a file of that name would show that the
  // text had reached the system.
  EXPECT_FALSE(fs::exists(program_ / "evil.db")) << "a database was made under the cut name";
  EXPECT_TRUE(fs::is_empty(program_ / "trans")) << "a translation file was made";
}

// Sparse files may claim sizes whose sum leaves the 64-bit range: two files
// of 4 EiB on a tmpfs, which holds them without a byte of data.
TEST_F(OwnedFileSizeTest, StorageTotalsBeyondTheRangeStayAtTheLargestAndAreRefused) {
  TRELMOVANE_SKIP_ON_WINDOWS("mounts a tmpfs in a namespace of a forked child");
  create_database();
  // A ceiling far beyond the 64-bit range, which no total that was cut short
  // may be taken to fit under.
  sql("UPDATE configuration_int SET value = 9223372036854775807 "
      "WHERE name = 'max_storage_space_other_mb'");
  // The tmpfs is mounted over this folder and hides what SetUp made there, which is why the action
  // makes "local" again.
  const fs::path data = working_ / "data";
  const std::optional<int> outcome = testing::in_private_tmpfs(data, 1 << 20, [&] {
    // 2^62 bytes. Two such files make 2^63, one more than the largest signed 64-bit value,
    // 9223372036854775807. Two lie in data/7 and two in data/local, so each total passes the limit
    // by itself.
    constexpr std::uintmax_t kFourEiB = std::uintmax_t{1} << 62;
    fs::create_directories(data / "7");
    fs::create_directories(data / "local");
    for (const char* name : {"7/a", "7/b", "local/a.aes", "local/b.aes"}) {
      testing::write_file(data / name, "");
      fs::resize_file(data / name, kFourEiB);
    }
    // The action runs in a forked child, where a failed EXPECT would not reach the parent's test
    // result. Failures are therefore counted and handed back as the outcome.
    int failures = 0;
    failures += node_folder::shared_storage_size() != node_folder::kStorageSizeTooLarge;
    failures += node_folder::owned_storage_size() != node_folder::kStorageSizeTooLarge;
    // Even a request for 0 more bytes must be turned down, so a true answer adds one failure. The
    // next line does the same for a whole swap decision.
    failures += accept_swicharoo::storage_space_enough_for_swicharoo(0);
    failures += accept_swicharoo::decide_swicharoo(1, 1).accepted;
    return failures;
  });
  // No outcome means the mount was not permitted, which says nothing about the totals, so the test
  // is skipped and not failed.
  if (!outcome) GTEST_SKIP() << "this system permits no private tmpfs";
  EXPECT_EQ(*outcome, 0);
}

}  // namespace
}  // namespace trelmovane
