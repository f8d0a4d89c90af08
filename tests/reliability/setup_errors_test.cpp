// The errors that a person running a node meets through the setup command,
// one test per row of the first table of docs/errors.md: each gives a message
// that names the file or the operation, ends the run with a non-zero status
// where it ends it, and leaves what was stored as it was.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/command.hpp"
#include "support/full_disk.hpp"
#include "support/keys.hpp"
#include "support/loopback_responder.hpp"
#include "support/node_folder.hpp"
#include "support/node_setup.hpp"
#include "support/sql.hpp"
#include "support/system.hpp"
#include "support/temporary_folder.hpp"
#include "util/ip_responder.hpp"

namespace trelmovane {
namespace {

namespace fs = std::filesystem;
using testing::capture_stdout;
using testing::CommandResult;

// --- Running the setup command as a black box ------------------------------

// Runs the setup command of `folder` there. A root user first gives up its
// right to pass over file permissions, so that they hold as they do for the
// operator's own account.
CommandResult run_setup(const fs::path& folder) {
  testing::Command command = testing::setup_command(folder);
  // Without this flag a run of the tests as root would read a file whose permissions are all taken
  // away, and the rows on unreadable files and read-only folders would not meet their errors.
  command.honour_file_permissions = true;
  return testing::run_command(command);
}

// The setup command in a fresh node folder.
class SetupErrorsTest : public ::testing::Test {
 protected:
  // The command is placed once per test and not once per table row, so every loop that clears the
  // folder has to spare it by name.
  void SetUp() override { testing::place_setup_command(folder_.path()); }

 public:  // for the cases that spoil the folder
  // Public because the prepare functions reach the fixture through a SetupErrorsTest reference,
  // which gives a class derived from it no access to protected members. An empty name gives the
  // node folder itself, which the read-only rows use to change its permissions.
  fs::path file(const std::string& name) const { return folder_.path() / name; }
  void make_node() {
    // ASSERT_EQ returns from this function alone, which is why it must be void. A caller goes on
    // after a failure here, with the failure recorded against the test.
    const CommandResult made = testing::make_node(folder_.path());
    ASSERT_EQ(made.status, 0) << made.out << made.err;
  }
  CommandResult run() { return run_setup(folder_.path()); }
  void make_fifo(const std::string& name) const {
#ifdef _WIN32
    FAIL() << "no named pipe can stand in a folder on Windows: " << name;
#else
    // The owner may read and write the pipe, so the refusal that a row expects comes from the kind
    // of file and not from its permissions.
    ASSERT_EQ(::mkfifo(file(name).c_str(), 0600), 0);
#endif
  }
  void key_files(const std::string& secret, const std::string& public_text) const {
    testing::write_file(file("secret_key"), secret);
    testing::write_file(file("public_key"), public_text);
  }
  std::string sql(const std::string& statements) {
    // The output comes back as text with a line end after each row, so a count of none reads
    // "0\n". The row with another program's file calls this with no database in place and relies
    // on the file being created.
    return testing::run_sql(file("trelmovane.db"), statements);
  }
  // Every file of the node folder but the setup command, with its content
  // (read even where a case has taken the read permission away).
  std::map<std::string, std::string> stored() const {
    // Maps a path relative to the node folder to its content. Permissions are not recorded, so two
    // snapshots can be compared although the test gives permissions back between them.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
      const std::string name = fs::relative(entry.path(), folder_.path()).string();
      if (name == testing::setup_file_name()) continue;
      // Anything that is not a regular file gets the same word, also a pipe or a link that leads
      // nowhere. Reading a pipe here would wait for a writer that never comes.
      if (!entry.is_regular_file()) {
        files[name] = "(folder)";
        continue;
      }
      // The first snapshot is taken between spoiling the folder and running setup, so the old
      // permissions have to be put back after the read. Otherwise the run would find a readable
      // file and the row would test nothing.
      const fs::perms permissions = entry.status().permissions();
      fs::permissions(entry.path(), fs::perms::owner_read, fs::perm_options::add);
      files[name] = testing::read_file(entry.path());
      fs::permissions(entry.path(), permissions);
    }
    return files;
  }

 protected:
  testing::TemporaryFolder folder_;
};

// One row of the table: how the node folder is spoilt, and what the run says.
struct SetupCase {
  // Names the row in failure output and is also the key looked up in kLinuxOnly, so a row that is
  // renamed here must be renamed there as well.
  const char* name;
  std::function<void(SetupErrorsTest&)> prepare;
  // Also chooses how the output is checked: 1 means an error on standard error, any other value a
  // fatal condition on standard output. A status of -2 arrives as 254, because the system keeps
  // its low eight bits: 256 - 2.
  int status;
  // The whole of standard error for an error, the end of standard output for
  // a fatal condition; "%s" stands for the node folder.
  std::string message;
  // A line that standard output holds before it, where there is one.
  std::string printed_before = "";
};

// The rows that only Linux can make, and why.
const std::map<std::string, const char*> kLinuxOnly = {
    {"trans is a file", "the message is the C++ library's text for ENOTDIR"},
    {"secret_key not readable", "takes the read right away through POSIX access modes"},
    {"public_key not readable", "takes the read right away through POSIX access modes"},
    {"secret_key is a pipe", "makes a named pipe in the folder"},
    {"public_key is a pipe", "makes a named pipe in the folder"},
    {"secret_key is a link that leads nowhere", testing::kNoSymbolicLinks},
    {"read-only node folder", "takes the write right away through POSIX access modes"},
    {"read-only node folder with trans, no database",
     "takes the write right away through POSIX access modes"},
    {"read-only node folder holding a node",
     "takes the write right away through POSIX access modes"},
};

// `text` with "%s" replaced by the folder, and "%s/" by the folder and the
// system's separator.
std::string with_folder(std::string text, const fs::path& folder) {
  const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
  for (std::size_t at; (at = text.find("%s")) != std::string::npos;) {
    // After a match at + 2 is at most the length of the text, where compare is still allowed and
    // sees an empty piece, so a "%s" at the very end is fine. With the folder /tmp/n,
    // "%s/trelmovane.db" loses three characters and becomes "/tmp/n/trelmovane.db", while "the
    // folder %s is" loses two and gains no separator.
    const bool then_separator = text.compare(at + 2, 1, "/") == 0;
    text.replace(at, then_separator ? 3 : 2, folder.string() + (then_separator ? separator : ""));
  }
  return text;
}

// All rows share one folder. Each is cleared, spoilt, recorded, run and recorded again, so a row
// must not count on anything that an earlier one left, and a failed check does not keep the later
// rows from running.
TEST_F(SetupErrorsTest, EveryBadStateGivesItsMessageAndKeepsWhatWasStored) {
  const auto cut_short = [](SetupErrorsTest& t, std::uintmax_t size) {
    t.make_node();
    // The start of the file stays, with the header that marks it as an SQLite database. The run
    // therefore gets past recognising the file and fails on the missing pages, with code 11
    // instead of the 26 of random bytes.
    fs::resize_file(t.file("trelmovane.db"), size);
  };
  const auto reuse_after = [](SetupErrorsTest& t, const std::function<void()>& spoil) {
    t.make_node();
    // With no key pair in the database the run turns to the key files that make_node left, and so
    // meets what `spoil` does to them next.
    t.sql("DELETE FROM rsa");
    spoil();
  };
  const SetupCase cases[] = {
      {"random bytes as the database",
       [](SetupErrorsTest& t) {
         // The fixed seed gives the same bytes on every run and platform, since the standard lays
         // down the sequence of mt19937. A failure can thus be repeated.
         std::mt19937 random(1);
         std::string noise(8192, '\0');
         for (char& c : noise) c = static_cast<char>(random());
         testing::write_file(t.file("trelmovane.db"), noise);
       },
       1, "setup: error: file is not a database (SQLite code 26, database %s/trelmovane.db)\n"},
      {"another program's SQLite file",
       [](SetupErrorsTest& t) {
         // The file is a sound database, so opening it succeeds and the lookup in rsa is what
         // fails. The comparison after the run also shows that setup adds no tables to a file that
         // belongs to something else.
         t.sql("CREATE TABLE photos (name TEXT); INSERT INTO photos VALUES ('x')");
       },
       1, "setup: error: no such table: rsa (SQLite code 1, database %s/trelmovane.db)\n"},
      {"node database cut short", [&](SetupErrorsTest& t) { cut_short(t, 8192); }, 1,
       "setup: error: database disk image is malformed (SQLite code 11, database "
       "%s/trelmovane.db)\n"},
      {"trans is a file", [](SetupErrorsTest& t) { testing::write_file(t.file("trans"), ""); }, 1,
       "setup: error: filesystem error: cannot create directories: Not a directory [trans]\n"},
      {"stored private key is no hex key text",
       [](SetupErrorsTest& t) {
         t.make_node();
         // The first letter, h, is no hexadecimal digit, hence position 0 in the message.
         t.sql("UPDATE rsa SET privkey = 'hello'");
       },
       1,
       "setup: error: the private key of the identity key pair stored in %s/trelmovane.db (table "
       "rsa, newest row) is not usable: non-hexadecimal number found in hex text at position 0\n"},
      {"stored private key is a public key",
       [](SetupErrorsTest& t) {
         t.make_node();
         // The public key is valid hex text, so this gets past the decoding that stops 'hello' and
         // is refused for the kind of key it holds.
         t.sql("UPDATE rsa SET privkey = pubkey");
       },
       1,
       "setup: error: the private key of the identity key pair stored in %s/trelmovane.db (table "
       "rsa, newest row) is not usable: it is a public key\n"},
      {"secret_key not readable",
       [&](SetupErrorsTest& t) {
         reuse_after(t, [&] { fs::permissions(t.file("secret_key"), fs::perms::none); });
       },
       1, "setup: error: filesystem error: cannot open file: Permission denied [secret_key]\n"},
      {"public_key not readable",
       [&](SetupErrorsTest& t) {
         reuse_after(t, [&] { fs::permissions(t.file("public_key"), fs::perms::none); });
       },
       1, "setup: error: filesystem error: cannot open file: Permission denied [public_key]\n"},
      {"secret_key is a folder",
       [&](SetupErrorsTest& t) {
         reuse_after(t, [&] {
           // The key file has to go first, as a folder cannot be created under a name that a file
           // holds.
           fs::remove(t.file("secret_key"));
           fs::create_directory(t.file("secret_key"));
         });
       },
       1, "setup: error: the key file secret_key is not a regular file\n"},
      // Key files met before any database exists: nothing at all is stored.
      {"secret_key is a pipe", [](SetupErrorsTest& t) { t.make_fifo("secret_key"); }, 1,
       "setup: error: the key file secret_key is not a regular file\n"},
      {"public_key is a pipe",
       [](SetupErrorsTest& t) {
         // A usable private key is needed here: the run looks at secret_key first, as the row with
         // two empty files shows, and would otherwise stop before it came to the pipe.
         testing::write_file(t.file("secret_key"), testing::small_keys().private_hex);
         t.make_fifo("public_key");
       },
       1, "setup: error: the key file public_key is not a regular file\n"},
      {"secret_key is a link that leads nowhere",
       [](SetupErrorsTest& t) { fs::create_symlink("nowhere", t.file("secret_key")); }, 1,
       "setup: error: the key file secret_key is a symbolic link that leads nowhere\n"},
      {"key files of two pairs",
       [](SetupErrorsTest& t) {
         // Each file is valid by itself; the fault shows only when the two are compared.
         t.key_files(testing::small_keys().private_hex, testing::other_small_keys().public_hex);
       },
       1,
       "setup: error: the key file public_key does not hold the public key of the private key in "
       "secret_key\n"},
      {"public_key holds the private key",
       [](SetupErrorsTest& t) {
         t.key_files(testing::small_keys().private_hex, testing::small_keys().private_hex);
       },
       1,
       "setup: error: the key file public_key does not hold the public key of the private key in "
       "secret_key\n"},
      {"secret_key holds a public key",
       [](SetupErrorsTest& t) {
         // Both files hold the same public key, so that the message is about the kind of key in
         // secret_key and not about two files that disagree.
         t.key_files(testing::small_keys().public_hex, testing::small_keys().public_hex);
       },
       1, "setup: error: the key file secret_key holds a public key, not a private one\n"},
      {"secret_key holds no hex key text",
       [](SetupErrorsTest& t) { t.key_files("hello", testing::small_keys().public_hex); }, 1,
       "setup: error: the key file secret_key holds no usable key: non-hexadecimal number found in "
       "hex text at position 0\n"},
      {"public_key holds no hex key text",
       [](SetupErrorsTest& t) { t.key_files(testing::small_keys().private_hex, "hello"); }, 1,
       "setup: error: the key file public_key holds no hex key text: non-hexadecimal number found "
       "in hex text at position 0\n"},
      {"empty key files", [](SetupErrorsTest& t) { t.key_files("", ""); }, 1,
       "setup: error: the key file secret_key is empty\n"},
      {"empty public_key",
       [](SetupErrorsTest& t) { t.key_files(testing::small_keys().private_hex, ""); }, 1,
       "setup: error: the key file public_key is empty\n"},
      {"a folder at the database's name",
       [](SetupErrorsTest& t) { fs::create_directory(t.file("trelmovane.db")); }, 254 /* -2 */,
       "There were errors.\nThe database does not exist. Try using generate_database\n",
       "setup: generate database\nCreating database:\nDatabaseError: unable to open database file: "
       "it is a folder (SQLite code 14, database %s/trelmovane.db)\n"},
      {"secret_key holds no text",
       [&](SetupErrorsTest& t) {
         // Neither byte can occur in UTF-8. The message differs from the one for "hello", which is
         // text but not hexadecimal.
         reuse_after(t, [&] { testing::write_file(t.file("secret_key"), "\xff\xfe"); });
       },
       1, "setup: error: the key file secret_key does not hold text\n"},
      {"read-only node folder",
       [](SetupErrorsTest& t) {
         // Reading and entering the folder stay allowed, creating or removing names in it does
         // not. As trans is not there yet, creating it is the step that fails.
         fs::permissions(t.file(""), fs::perms::owner_read | fs::perms::owner_exec);
       },
       1, "setup: error: filesystem error: cannot create directories: Permission denied [trans]\n"},
      {"read-only node folder with trans, no database",
       [](SetupErrorsTest& t) {
         // With trans in place the run gets past the step that stops the row above and fails at
         // the database instead. The folder must be made before the write permission goes. The
         // expected line breaks off after "building-" because a number follows that differs from
         // run to run.
         fs::create_directory(t.file("trans"));
         fs::permissions(t.file(""), fs::perms::owner_read | fs::perms::owner_exec);
       },
       254 /* -2 */,
       "There were errors.\nThe database does not exist. Try using generate_database\n",
       "DatabaseError: unable to open database file: the folder %s is not writable (SQLite code "
       "14, database %s/trelmovane.db.building-"},
      {"read-only node folder holding a node",
       [](SetupErrorsTest& t) {
         t.make_node();
         // A recognisable value from the range reserved for documentation: were the run to
         // overwrite it, the comparison of the snapshots would fail. It is written while the
         // folder still allows it, since SQLite needs to create its journal there.
         t.sql("UPDATE configuration_string SET value = '192.0.2.9' WHERE name = 'ip'");
         // SQLite keeps the primary code in the low byte of an extended one: 1544 is 6 * 256 + 8,
         // so this is the code 8 of the next row, narrowed down to the folder.
         fs::permissions(t.file(""), fs::perms::owner_read | fs::perms::owner_exec);
       },
       1,
       "setup: error: attempt to write a readonly database: the folder that holds it is not "
       "writable (SQLite code 1544, database %s/trelmovane.db)\n"},
      {"read-only database file",
       [](SetupErrorsTest& t) {
         t.make_node();
         t.sql("UPDATE configuration_string SET value = '192.0.2.9' WHERE name = 'ip'");
         // The folder itself stays writable here, so the message carries the plain code 8 and says
         // nothing of the folder.
         fs::permissions(t.file("trelmovane.db"), fs::perms::owner_read);
       },
       1,
       "setup: error: attempt to write a readonly database (SQLite code 8, database "
       "%s/trelmovane.db)\n"},
  };
  for (const SetupCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (testing::kWindows && kLinuxOnly.contains(c.name)) {
      std::cout << "not on Windows: " << c.name << ": " << kLinuxOnly.at(c.name) << "\n";
      continue;
    }
    // The std::string makes this a comparison of text; two plain literals would be compared by
    // address.
    if (testing::under_wine() && c.name == std::string("read-only database file")) {
      // Wine keeps the read-only attribute in the POSIX mode, into which it
      // also writes the owner's entry of the owner-only access list.
      std::cout << "not under wine: " << c.name << ": the owner-only access gives the write back\n";
      continue;
    }
    // Names can be removed only from a folder that is writable, so permissions come back before
    // the clearing.
    testing::restore_owner_permissions(folder_.path());
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      if (entry.path().filename() != testing::setup_file_name()) fs::remove_all(entry.path());
    }
    c.prepare(*this);
    // Taken after the spoiling, so that what the row itself did to the folder counts as the state
    // to be kept.
    const auto before = stored();
    const CommandResult result = run();
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    const std::string expected = with_folder(c.message, folder_.path());
    // An error must be the whole of standard error, so an extra line fails the row. A fatal
    // condition is looked for at the end of standard output, because the run prints its progress
    // there first.
    if (c.status == 1) {
      EXPECT_EQ(result.err, expected);
    } else {
      EXPECT_TRUE(result.out.ends_with(expected)) << result.out;
      // A row without such a line leaves the text empty, and an empty text is found at position 0,
      // so the check passes.
      EXPECT_NE(result.out.find(with_folder(c.printed_before, folder_.path())), std::string::npos)
          << result.out;
      EXPECT_EQ(result.out.find("Creating tables:"), std::string::npos)
          << "a line of a creation that did not take place";
    }
    // Gives write access back before the next row, or the end of the test, has to remove the
    // files. Snapshots hold names and contents, so this does not disturb the comparison.
    testing::restore_owner_permissions(folder_.path());
    auto after = stored();
    // The run creates the folder trans, and nothing else of its own; the
    // writers' lock file counts turns and holds no data.
    if (!before.contains("trans")) after.erase("trans");
    after.erase("trelmovane.db-lock");
    // The lock file is dropped on both sides, since a row that made a node may already have one
    // before the run. Erasing a name that is not there does nothing.
    auto kept = before;
    kept.erase("trelmovane.db-lock");
    EXPECT_EQ(after, kept) << "the run changed what was stored";
  }
}

// A setting that the run reads, and that holds what it cannot read.
TEST_F(SetupErrorsTest, ASettingThatIsNoNumberIsNamed) {
  make_node();
  sql("UPDATE configuration_int SET value = 'abc' WHERE name = 'port'");
  const CommandResult result = run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "setup: error: the setting \"port\" of configuration_int cannot be read: setting value "
            "\"abc\" is not a whole number\n");
  // The run neither repaired the setting nor replaced the stored key pair.
  EXPECT_EQ(sql("SELECT value FROM configuration_int WHERE name = 'port'"), "abc\n");
  EXPECT_EQ(sql("SELECT pubkey FROM rsa"), testing::small_keys().public_hex + "\n");
}

// A stored text reaches the error line escaped: it cannot clear the screen or
// forge a line.
TEST_F(SetupErrorsTest, AStoredTextInTheErrorLineIsEscaped) {
  make_node();
  // The expected text follows from the bytes: char(27) shows as \x1b, "[2J" stays, char(10) shows
  // as \x0a and x stays. char(155) is the control character U+009B, which UTF-8 stores as the two
  // bytes c2 9b, so it gives two escapes.
  sql("UPDATE configuration_int SET value = char(27) || '[2J' || char(10) || 'x' || "
      "char(155) WHERE name = 'port'");
  const CommandResult result = run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "setup: error: the setting \"port\" of configuration_int cannot be read: setting value "
            "\"\\x1b[2J\\x0ax\\xc2\\x9b\" is not a whole number\n");
}

// A key file far larger than any key text (300 MB of NUL bytes, sparse) is
// refused before it is read, and nothing of it reaches the terminal.
TEST_F(SetupErrorsTest, AKeyFileLargerThanAnyKeyIsRefusedUnread) {
  for (const char* name : {"secret_key", "public_key"}) {
    SCOPED_TRACE(name);
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      if (entry.path().filename() != testing::setup_file_name()) fs::remove_all(entry.path());
    }
    // Each file name starts from a complete node, so that the other key file is good and the error
    // can be put down to the one that was enlarged.
    make_node();
    sql("DELETE FROM rsa");
    // Growing a file this way fills it with zero bytes, which take no room on a file system that
    // supports sparse files.
    fs::resize_file(file(name), 300'000'000);
    const CommandResult result = run();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, std::string("setup: error: filesystem error: file larger than 65536 "
                                      "bytes: File too large [") +
                              name + "]\n");
    // A NUL byte or a long output would show that content of the key file had been printed.
    EXPECT_EQ(result.out.find('\0'), std::string::npos);
    EXPECT_LT(result.out.size(), 1000u);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM rsa"), "0\n") << "nothing is stored";
  }
}

// --- A full disk ------------------------------------------------------------

class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mount point must exist before in_private_tmpfs can mount on it.
    fs::create_directory(disk());
    // Room for the setup command, the key files and a database, and no more.
    disk_size_ = fs::file_size(TRELMOVANE_SETUP_EXECUTABLE) + (1u << 20);
    (void)testing::small_keys();  // generated before the child takes its copy
  }
  // Inside the temporary folder, while the records lie beside it, so the test can read them once
  // the private mount is out of reach.
  fs::path disk() const { return folder_.path() / "disk"; }
  // Where a run on the disk is kept, outside the disk.
  fs::path record(const std::string& name) const { return folder_.path() / "runs" / name; }

  testing::TemporaryFolder folder_;
  // In bytes. Set in SetUp, as it depends on the size of the setup executable: that size plus 1
  // MiB.
  std::uintmax_t disk_size_ = 0;
};

TEST_F(FullDiskTest, ANodeOnAFullDiskKeepsWhatItStoredAndRecovers) {
  // The scenario runs in a child process, so a check that failed in there would not reach this
  // test. It reports through its return value, 0 for completed, and through the files under
  // record(); the checks are made on those afterwards.
  const std::optional<int> scenario = testing::in_private_tmpfs(disk(), disk_size_, [&] {
    testing::place_setup_command(disk());
    if (testing::make_node(disk()).status != 0) return 10;
    testing::run_sql(disk() / "trelmovane.db",
                     "UPDATE configuration_string SET value = '192.0.2.9' WHERE name = 'ip'");
    // Comes after the node is made and changed, both of which need room. One file takes up the
    // rest, so removing it is enough to free the disk again.
    testing::fill_file_system(disk() / "filler");
    testing::keep_result(run_setup(disk()), record("full"));
    // Has to stand between the two runs: the copy shows the database as the failed run left it,
    // before the second run can write to it. It goes to the folder that holds the result of the
    // full run.
    fs::copy_file(disk() / "trelmovane.db", record("full") / "trelmovane.db");
    fs::remove(disk() / "filler");
    testing::keep_result(run_setup(disk()), record("freed"));
    return 0;
  });
  if (!scenario) GTEST_SKIP() << "no private mount namespace for a small tmpfs";
  ASSERT_EQ(*scenario, 0);

  const CommandResult full = testing::kept_result(record("full"));
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "setup: error: database or disk is full (SQLite code 13, database " +
                          disk().string() + "/trelmovane.db)\n");
  const fs::path kept = record("full") / "trelmovane.db";
  // "ok" is SQLite's whole answer for a database without damage, so a write that was broken off
  // has left no half-changed pages.
  EXPECT_EQ(testing::run_sql(kept, "PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(testing::run_sql(kept, "SELECT value FROM configuration_string WHERE name = 'ip'"),
            "192.0.2.9\n");
  EXPECT_EQ(testing::run_sql(kept, "SELECT pubkey FROM rsa"),
            testing::small_keys().public_hex + "\n");
  EXPECT_EQ(testing::kept_result(record("freed")).status, 0)
      << "with room again, the next run completes";
}

TEST_F(FullDiskTest, ADatabaseThatCannotBeCreatedLeavesNothingBehind) {
  const std::optional<int> scenario = testing::in_private_tmpfs(disk(), disk_size_, [&] {
    testing::place_setup_command(disk());
    // The key files are written while there is still room, so the disk runs out in the creation of
    // the database and not in the writing of keys.
    testing::write_file(disk() / "secret_key", testing::small_keys().private_hex);
    testing::write_file(disk() / "public_key", testing::small_keys().public_hex);
    testing::fill_file_system(disk() / "filler");
    testing::keep_result(run_setup(disk()), record("full"));
    std::string names;
    // Listed before the filler goes and the second run starts, and from inside the scenario, as
    // the disk cannot be looked at from outside.
    for (const auto& entry : fs::directory_iterator(disk()))
      names += entry.path().filename().string() + " ";
    testing::write_file(record("full") / "listing", names);
    fs::remove(disk() / "filler");
    testing::keep_result(run_setup(disk()), record("freed"));
    return 0;
  });
  if (!scenario) GTEST_SKIP() << "no private mount namespace for a small tmpfs";
  ASSERT_EQ(*scenario, 0);

  const CommandResult full = testing::kept_result(record("full"));
  EXPECT_EQ(full.status, 1);
  // A pattern, because the number at the end of the building name differs from run to run.
  // regex_match covers the whole text, so nothing may stand before or after the line.
  EXPECT_TRUE(std::regex_match(
      full.err, std::regex("setup: error: database or disk is full \\(SQLite code 13, database " +
                           disk().string() + "/trelmovane\\.db\\.building-[0-9]+\\)\n")))
      << full.err;
  // The half-made database is gone: the next run does not take it for one.
  std::vector<std::string> names;
  std::istringstream listing_words(testing::read_file(record("full") / "listing"));
  for (std::string name; listing_words >> name;) names.push_back(name);
  // A directory is listed in no particular order, so the names are sorted, and the expected list
  // below must stay in sorted order too.
  std::sort(names.begin(), names.end());
  // The list is exact: a half-made database, a journal or any other extra file fails the test.
  // trans is there since the run creates it before it comes to the database.
  EXPECT_EQ(names, (std::vector<std::string>{"filler", "public_key", "secret_key",
                                             testing::setup_file_name(), "trans"}));
  EXPECT_EQ(testing::kept_result(record("freed")).status, 0)
      << "with room again, the next run completes";
}

TEST_F(FullDiskTest, ADatabaseOnAReadOnlyMountEndsAsOneThatCannotBeCreated) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: remounts a tmpfs read-only in a mount namespace";
#else
  const std::optional<int> scenario = testing::in_private_tmpfs(disk(), disk_size_, [&] {
    testing::place_setup_command(disk());
    // Made in advance, as on a read-only mount the run would otherwise stop at creating trans and
    // never reach the database.
    fs::create_directory(disk() / "trans");
    // Everything the run needs must be on the disk by now. The return values 10 to 13 tell which
    // step of the preparation failed.
    if (::mount(nullptr, disk().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return 10;
    testing::keep_result(run_setup(disk()), record("read-only"));
    // A remount without MS_RDONLY makes the disk writable again, which make_node needs.
    if (::mount(nullptr, disk().c_str(), nullptr, MS_REMOUNT, nullptr) != 0) return 11;
    // A node whose database others may read, on a mount that keeps it so.
    if (testing::make_node(disk()).status != 0) return 12;
    // Gives the run some access to take back: its attempt to do so is what fails on the read-only
    // mount, and the message checked below names that step.
    fs::permissions(disk() / "trelmovane.db", fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::add);
    if (::mount(nullptr, disk().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return 13;
    testing::keep_result(run_setup(disk()), record("read-only node"));
    return 0;
  });
  if (!scenario) GTEST_SKIP() << "no private mount namespace for a small tmpfs";
  ASSERT_EQ(*scenario, 0);
  const CommandResult result = testing::kept_result(record("read-only"));
  EXPECT_EQ(result.status, 254) << result.out << result.err;
  EXPECT_TRUE(std::regex_search(
      result.out,
      std::regex("^\\[setup\\]\nWelcome to the Trelmovane setup!\nsetup: generate database\n"
                 "Creating database:\nDatabaseError: [^\n]*\nThere were errors.\nThe database "
                 "does not exist. Try using generate_database\n$")))
      << result.out;
  // A database that cannot be created is a fatal condition, reported in full on standard output.
  EXPECT_EQ(result.err, "");
  const CommandResult node = testing::kept_result(record("read-only node"));
  EXPECT_EQ(node.status, 1);
  EXPECT_EQ(
      node.err,
      "setup: error: filesystem error: cannot restrict access to file: Read-only file system [" +
          disk().string() + "/trelmovane.db]\n");
#endif
}

// --- Hostile IP responders ----------------------------------------------------

TEST(HostileResponder, AnswersThatAreNoAddressEndInTheFallbackOrABoundedText) {
  using testing::LoopbackResponder;
  const std::string advice =
      "Could not connect to IP responder, please configure your public IP:PORT manually\n";
  // `pieces` is what the responder sends, `ending` how it closes the connection, and `printed` the
  // exact text that the lookup may write to standard output.
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    LoopbackResponder::Ending ending;
    std::string printed;
  };
  // The length 23 of the binary answer is the 21 characters of the marker and two bytes that are
  // not ASCII. An answer without the marker falls back without printing the advice.
  const Case fallbacks[] = {
      {"connection reset without an answer", {}, LoopbackResponder::Ending::reset, advice},
      {"binary answer",
       {std::string("VORNALE_IP_RESPONDER:\x80\x81", 23)},
       LoopbackResponder::Ending::close,
       advice},
      {"an HTML page without the marker",
       {"HTTP/1.1 200 OK\r\n\r\n<html>hello</html>"},
       LoopbackResponder::Ending::close,
       ""},
  };
  for (const Case& c : fallbacks) {
    if (c.ending == LoopbackResponder::Ending::reset && testing::under_wine()) {
      // Wine closes the responder's socket in order whatever its linger time.
      std::cout << "not under wine: " << c.name << ": wine sends no reset\n";
      continue;
    }
    LoopbackResponder server(c.pieces, std::chrono::milliseconds(0), c.ending);
    std::string address;
    // Capturing returns what was printed, so the address itself comes out through the variable
    // that the lambda refers to.
    EXPECT_EQ(capture_stdout([&] { address = detail::discover_public_ip(server.responder()); }),
              c.printed)
        << c.name;
    EXPECT_EQ(address, "127.0.0.1") << c.name;
  }
  // A flood is read once, up to the receive limit, and not further.
  LoopbackResponder flood({"VORNALE_IP_RESPONDER:" + std::string(1 << 20, '9')});
  std::string address;
  EXPECT_EQ(capture_stdout([&] { address = detail::discover_public_ip(flood.responder()); }), "");
  // The marker takes 21 of the 4096 bytes received, which leaves at most 4075 nines of the 1048576
  // sent.
  EXPECT_LE(address.size(), 4096u - 21u);
  // Nothing but nines may remain, so no part of the marker has got into the address.
  EXPECT_EQ(address.find_first_not_of('9'), std::string::npos);
}

}  // namespace
}  // namespace trelmovane
