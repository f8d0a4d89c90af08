// The errors that a person running a node can meet, one test per row of
// docs/errors.md: each gives a message that names the file or the operation,
// ends the process with a non-zero status where it ends it, and leaves what
// was stored as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/keys.hpp"
#include "support/loopback_responder.hpp"
#include "support/node_folder.hpp"
#include "trelmovane/crypto/rsa_helper.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/registry/address_registry.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"
#include "util/ip_responder.hpp"

namespace trelmovane {
namespace {

namespace fs = std::filesystem;
using testing::capture_stdout;

// --- Running the setup command as a black box ------------------------------

struct SetupRun {
  // The exit status of the command, or -1 when it did not end by exiting, so that no real status
  // (0 to 255) can be mistaken for it.
  int status;
  std::string out;
  std::string err;
};

// Runs the setup command of `folder` there, its output kept in `capture`
// (which lies outside the node folder, whatever becomes of it). A root user
// first gives up its right to pass over file permissions, so that they hold
// as they do for the operator's own account.
SetupRun run_setup(const fs::path& folder, const fs::path& capture,
                   const std::vector<std::string>& arguments = {}) {
  // The folder must exist before the fork, because the child opens its two output files inside it
  // and O_CREAT makes files only.
  fs::create_directories(capture);
  const fs::path out = capture / "stdout";
  const fs::path err = capture / "stderr";
  const pid_t pid = ::fork();
  if (pid < 0) return {-1, "", "fork failed"};
  // The output files are opened before the chdir, so a relative capture path still means what it
  // means to the caller. The child leaves through _exit on failure, which skips the exit handlers
  // and the stdio buffers copied from the test process. Status 120 marks a failed preparation and
  // 127 a failed exec.
  if (pid == 0) {
    const int out_file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_file = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out_file < 0 || err_file < 0 || ::chdir(folder.c_str()) != 0) ::_exit(120);
    ::dup2(out_file, STDOUT_FILENO);
    ::dup2(err_file, STDERR_FILENO);
    // Refused without the privilege, and then there is nothing to give up.
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
    // execv takes pointers to non-const characters but does not write through them, hence the
    // casts. The pointers refer to strings owned by `arguments`, which stays alive until the exec
    // replaces the process.
    std::vector<char*> argv{const_cast<char*>("./setup")};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv("./setup", argv.data());
    ::_exit(127);
  }
  // Waiting here makes the run complete before its output is read back. A command ended by a
  // signal has no exit status and is recorded as -1.
  int status = 0;
  ::waitpid(pid, &status, 0);
  SetupRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, platform::read_file(out),
               platform::read_file(err)};
  // Written last, once both outputs have been read: recorded_run takes the presence of this file
  // as the sign that the run took place. A failed fork returns earlier and writes none.
  platform::write_file(capture / "status", std::to_string(run.status));
  return run;
}

// A run recorded by run_setup in `capture`, read back (also by another process).
SetupRun recorded_run(const fs::path& capture) {
  // Without this check a scenario that stopped before its run would fail on a missing file. With
  // it, the caller's comparison shows status -1 and this text instead.
  if (!fs::exists(capture / "status")) return {-1, "", "the run did not take place"};
  return {std::stoi(platform::read_file(capture / "status")), platform::read_file(capture / "stdout"),
          platform::read_file(capture / "stderr")};
}

// Runs one statement on a database file with the sqlite3 C library, as an
// independent program would; returns the first column of the first row.
std::string sqlite(const fs::path& file, const std::string& statement) {
  // The placeholder stays only when the open fails. After a successful open the result starts
  // empty, so a statement that fails or yields no row returns an empty string; the error itself is
  // not reported here.
  sqlite3* db = nullptr;
  std::string result = "(cannot open)";
  // sqlite3_open creates a file that does not exist yet, which the case of another program's
  // SQLite file relies on.
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
    result.clear();
    // sqlite3_exec runs every statement in the text, separated by semicolons, and calls the
    // function below for each row.
    sqlite3_exec(
        db, statement.c_str(),
        [](void* text, int, char** values, char**) {
          // Only a value met while the result is still empty is kept, so later rows do not replace
          // it. A NULL arrives as a null pointer and must not be assigned to a string.
          if (static_cast<std::string*>(text)->empty() && values[0] != nullptr) {
            *static_cast<std::string*>(text) = values[0];
          }
          // Any value but 0 would make sqlite3_exec abort the statement.
          return 0;
        },
        &result, nullptr);
  }
  // SQLite wants the handle closed even when the open failed, since it usually hands one out to
  // carry the error.
  sqlite3_close(db);
  return result;
}

// Makes the permissions of every file below `folder` (and its own) allow
// everything to the owner again, so that the folder can be removed.
void restore_permissions(const fs::path& folder) {
  // The folder itself comes first: without read and execute permission on it the iterator below
  // could not list it. Errors are dropped because this also runs during clean-up, where an entry
  // that cannot be changed must not throw.
  std::error_code ignored;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(folder, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator enters a subfolder only at the next increment, so adding the permission here
    // first is what lets it go down into a folder that was closed.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
}

// Makes a node of `folder`, which holds the setup command: the key files of
// a small key pair (a pair of its own would take seconds to generate), and
// the database from a first run that takes the pair over.
bool make_node(const fs::path& folder, const fs::path& capture) {
  // Both key files must be in place before the run, since it takes its identity from them. They
  // hold the texts of small_keys(), which the tests later compare with the pubkey column of rsa.
  platform::write_file(folder / "secret_key", testing::small_keys().private_hex);
  platform::write_file(folder / "public_key", testing::small_keys().public_hex);
  return run_setup(folder, capture, {"--generate"}).status == 0;
}

// The setup command in a fresh node folder.
class SetupErrorsTest : public ::testing::Test {
 protected:
  // run_setup changes into the node folder and executes ./setup there, so the command has to lie
  // in the folder itself.
  void SetUp() override { fs::copy_file(TRELMOVANE_SETUP_EXECUTABLE, file("setup")); }
  // Runs before the members are destroyed, so the temporary folder is writable again when its
  // destructor removes it, also after a failed assertion.
  void TearDown() override { restore_permissions(folder_.path()); }

 public:  // for the cases that spoil the folder
  // An empty name gives the node folder itself, with a trailing separator; the read-only cases use
  // file("") to change the folder's own permissions.
  fs::path file(const std::string& name) const { return folder_.path() / name; }
  // The ASSERT returns only from this method, so a caller continues after a failure, with the test
  // already marked as failed.
  void make_node() { ASSERT_TRUE(trelmovane::make_node(folder_.path(), capture("node"))); }
  fs::path capture(const std::string& name) const { return captures_.path() / name; }
  SetupRun run() { return run_setup(folder_.path(), capture("run")); }
  std::string sql(const std::string& statement) { return sqlite(file("trelmovane.db"), statement); }
  // Every file of the node folder but the setup command, with its content
  // (read even where a case has taken the read permission away).
  std::map<std::string, std::string> stored() const {
    // Keyed by the path relative to the node folder, so that two snapshots compare equal exactly
    // when the same entries hold the same content. Permissions are not part of the comparison.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
      const std::string name = fs::relative(entry.path(), folder_.path()).string();
      if (name == "setup") continue;
      // A folder has no content to read but is still recorded, so one that appears or disappears
      // shows up as a difference.
      if (!entry.is_regular_file()) {
        files[name] = "(folder)";
        continue;
      }
      // The permissions are noted, read access is added for the moment of reading, and the noted
      // value is put back. The snapshot before the run therefore leaves the spoilt state as the
      // case prepared it.
      const fs::perms permissions = entry.status().permissions();
      fs::permissions(entry.path(), fs::perms::owner_read, fs::perm_options::add);
      files[name] = platform::read_file(entry.path());
      fs::permissions(entry.path(), permissions);
    }
    return files;
  }

 protected:
  // Two separate folders: the captures must stay writable when a case makes the node folder
  // read-only, and must not appear among the files that stored() lists.
  testing::TemporaryDirectory folder_;
  testing::TemporaryDirectory captures_;
};

// One row of the table: how the node folder is spoilt, and what the run says.
struct SetupCase {
  const char* name;
  // Receives the fixture rather than capturing it, so the table can be built from plain lambdas.
  // It starts from a folder that holds nothing but the setup command.
  std::function<void(SetupErrorsTest&)> prepare;
  // Also selects the check: with 1 the message is compared with the whole of standard error, with
  // any other value it must end standard output.
  int status;
  // The whole of standard error for an error, the end of standard output for
  // a fatal condition; "%s" stands for the node folder.
  std::string message;
  // A line that standard output holds before it, where there is one.
  std::string printed_before = "";
};

std::string with_folder(std::string text, const fs::path& folder) {
  // Replaces each "%s" in turn: with the folder /tmp/n, "%s/trelmovane.db" becomes
  // "/tmp/n/trelmovane.db". The search restarts at the beginning each time, so it ends only
  // because the folder's path contains no "%s" of its own.
  for (std::size_t at; (at = text.find("%s")) != std::string::npos;)
    text.replace(at, 2, folder.string());
  return text;
}

// All cases share one node folder, which the loop empties before each of them. A case prepares its
// bad state, a snapshot is taken, the command runs, and a second snapshot must equal the first.
TEST_F(SetupErrorsTest, EveryBadStateGivesItsMessageAndKeepsWhatWasStored) {
  // The start of the file survives the cut, so SQLite still recognises a database and then finds
  // content missing. That gives code 11, where the random bytes give code 26.
  const auto cut_short = [](SetupErrorsTest& t, std::uintmax_t size) {
    t.make_node();
    fs::resize_file(t.file("trelmovane.db"), size);
  };
  // With the rsa row gone, the next run has to take the pair over from the key files, and so meets
  // the spoilt one. The spoiling comes last because make_node needs both files intact.
  const auto reuse_after = [](SetupErrorsTest& t, const std::function<void()>& spoil) {
    t.make_node();
    t.sql("DELETE FROM rsa");
    spoil();
  };
  const SetupCase cases[] = {
      {"random bytes as the database",
       [](SetupErrorsTest& t) {
         // The fixed seed gives the same bytes on every run, since the standard defines the output
         // of mt19937. They do not begin with the SQLite header, hence code 26.
         std::mt19937 random(1);
         std::string noise(8192, '\0');
         for (char& c : noise) c = static_cast<char>(random());
         platform::write_file(t.file("trelmovane.db"), noise);
       },
       1, "setup: error: file is not a database (SQLite code 26, database %s/trelmovane.db)\n"},
      {"another program's SQLite file",
       [](SetupErrorsTest& t) {
         // The file is a valid database, so opening it succeeds and the run fails only when it
         // looks for its own table.
         t.sql("CREATE TABLE photos (name TEXT); INSERT INTO photos VALUES ('x')");
       },
       1, "setup: error: no such table: rsa (SQLite code 1, database %s/trelmovane.db)\n"},
      {"node database cut short", [&](SetupErrorsTest& t) { cut_short(t, 8192); }, 1,
       "setup: error: database disk image is malformed (SQLite code 11, database "
       "%s/trelmovane.db)\n"},
      {"trans is a file", [](SetupErrorsTest& t) { platform::write_file(t.file("trans"), ""); }, 1,
       "setup: error: filesystem error: cannot create directories: Not a directory [trans]\n"},
      {"stored private key is no hex key text",
       [](SetupErrorsTest& t) {
         // The row stays and only the key text is spoilt. The message gives position 0 because "h"
         // is already no hexadecimal digit.
         t.make_node();
         t.sql("UPDATE rsa SET privkey = 'hello'");
       },
       1,
       "setup: error: the private key of the identity key pair stored in %s/trelmovane.db (table "
       "rsa, newest row) is not usable: non-hexadecimal number found in hex text at position 0\n"},
      {"stored private key is a public key",
       [](SetupErrorsTest& t) {
         // The public key is well-formed hex key text, so it passes the check that stops the case
         // above and must be refused for its kind.
         t.make_node();
         t.sql("UPDATE rsa SET privkey = pubkey");
       },
       1,
       "setup: error: the private key of the identity key pair stored in %s/trelmovane.db (table "
       "rsa, newest row) is not usable: it is a public key\n"},
      {"secret_key not readable",
       [&](SetupErrorsTest& t) {
         // Removing all permissions has an effect for root as well, because run_setup drops the
         // capabilities that would pass over them.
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
         // The file has to go first: a folder cannot be created under a name that a file holds.
         reuse_after(t, [&] {
           fs::remove(t.file("secret_key"));
           fs::create_directory(t.file("secret_key"));
         });
       },
       1, "setup: error: filesystem error: not a regular file: Is a directory [secret_key]\n"},
      {"secret_key holds no text",
       [&](SetupErrorsTest& t) {
         // The byte 0xff cannot occur in UTF-8, so these two bytes are no text in that encoding.
         reuse_after(t, [&] { platform::write_file(t.file("secret_key"), "\xff\xfe"); });
       },
       1, "setup: error: the key file secret_key does not hold text\n"},
      {"read-only node folder",
       [](SetupErrorsTest& t) {
         // The permissions are replaced, not added to, so write access is gone. Execute stays,
         // because the child must still enter the folder and start ./setup, and read stays so that
         // stored() can list it.
         fs::permissions(t.file(""), fs::perms::owner_read | fs::perms::owner_exec);
       },
       1, "setup: error: filesystem error: cannot create directories: Permission denied [trans]\n"},
      {"read-only node folder with trans, no database",
       [](SetupErrorsTest& t) {
         // With trans already present the run gets past the step that stops the case above and
         // fails at the database instead. The exit status is cut to eight bits, so -2 arrives as
         // 256 - 2 = 254. The expected line stops at ".building-" because a varying part follows.
         fs::create_directory(t.file("trans"));
         fs::permissions(t.file(""), fs::perms::owner_read | fs::perms::owner_exec);
       },
       254 /* -2 */, "There were errors.\nThe database does not exist. Try using generate_database\n",
       "DatabaseError: unable to open database file: the folder %s is not writable (SQLite code "
       "14, database %s/trelmovane.db.building-"},
      {"read-only node folder holding a node",
       [](SetupErrorsTest& t) {
         // The node must be complete before write access is taken away. The database file itself
         // stays writable here, but SQLite needs to create a journal beside it, which the folder
         // forbids. Code 1544 is 6 * 256 + 8: the read-only error 8 with a detail that points to
         // the folder.
         t.make_node();
         t.sql("UPDATE configuration_string SET value = '192.0.2.9' WHERE name = 'ip'");
         fs::permissions(t.file(""), fs::perms::owner_read | fs::perms::owner_exec);
       },
       1,
       "setup: error: attempt to write a readonly database: the folder that holds it is not "
       "writable (SQLite code 1544, database %s/trelmovane.db)\n"},
      {"read-only database file",
       [](SetupErrorsTest& t) {
         t.make_node();
         t.sql("UPDATE configuration_string SET value = '192.0.2.9' WHERE name = 'ip'");
         // Only the file loses write access and the folder keeps it, so SQLite reports the plain
         // code 8 without the remark about the folder.
         fs::permissions(t.file("trelmovane.db"), fs::perms::owner_read);
       },
       1,
       "setup: error: attempt to write a readonly database (SQLite code 8, database "
       "%s/trelmovane.db)\n"},
  };
  for (const SetupCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have left the folder read-only through a failed step, and entries of a
    // read-only folder cannot be removed.
    restore_permissions(folder_.path());
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      if (entry.path().filename() != "setup") fs::remove_all(entry.path());
    }
    // The snapshot follows the preparation, so the spoilt state itself counts as what was stored
    // and has to survive the run.
    c.prepare(*this);
    const auto before = stored();
    const SetupRun result = run();
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    const std::string expected = with_folder(c.message, folder_.path());
    if (c.status == 1) {
      EXPECT_EQ(result.err, expected);
    } else {
      EXPECT_TRUE(result.out.ends_with(expected)) << result.out;
      // Only the presence of the line is checked, not its place. An empty printed_before is found
      // in every text, so it demands nothing.
      EXPECT_NE(result.out.find(with_folder(c.printed_before, folder_.path())), std::string::npos)
          << result.out;
    }
    restore_permissions(folder_.path());
    // Only the entry trans itself is forgiven, and only if it is new. A file inside it has a key
    // of its own, such as "trans/x", and would still count as a change.
    auto after = stored();
    // The run creates the folder trans, and nothing else of its own.
    if (!before.contains("trans")) after.erase("trans");
    EXPECT_EQ(after, before) << "the run changed what was stored";
  }
}

// A setting that the run reads, and that holds what it cannot read.
TEST_F(SetupErrorsTest, ASettingThatIsNoNumberIsNamed) {
  make_node();
  // SQLite accepts text in an integer column unless the table is strict, so the value is stored as
  // it is and the run is the first to stumble over it.
  sql("UPDATE configuration_int SET value = 'abc' WHERE name = 'port'");
  const SetupRun result = run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "setup: error: the setting \"port\" of configuration_int cannot be read: setting value "
            "\"abc\" is not a whole number\n");
  // The bad value is neither replaced by a default nor removed, and the identity in the next check
  // is untouched.
  EXPECT_EQ(sql("SELECT value FROM configuration_int WHERE name = 'port'"), "abc");
  EXPECT_EQ(sql("SELECT pubkey FROM rsa"), testing::small_keys().public_hex);
}

// --- A full disk ------------------------------------------------------------

constexpr int kNotPermitted = 77;

// Runs `scenario` in a child process that has a mount namespace of its own,
// with a tmpfs of `bytes` mounted on `mount_point`; the mount goes with the
// child. Returns the scenario's result, or none when the system permits no
// such namespace or mount (an unprivileged user without user namespaces).
std::optional<int> in_private_tmpfs(const fs::path& mount_point, std::uintmax_t bytes,
                                    const std::function<int()>& scenario) {
  // The scenario runs in a copy of the process, so variables it changes and test failures it
  // records do not reach the parent. It reports through its return value and through files outside
  // the mount. That value must fit an exit status and must not be kNotPermitted.
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    // A privileged process gets a mount namespace directly. Otherwise a user namespace is created
    // with it, in which the process holds the rights that mounting needs.
    if (::unshare(CLONE_NEWNS) != 0) {
      // Both ids are read before entering the user namespace: until the maps are written, the
      // process would see the overflow id there instead of its own.
      const std::string uid = std::to_string(::getuid());
      const std::string gid = std::to_string(::getgid());
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kNotPermitted);
      try {
        // The kernel lets an unprivileged process write gid_map only after setgroups has been
        // denied, so this line must come before that one.
        platform::write_file("/proc/self/setgroups", "deny");
        // The fields are the id inside, the id outside and the length of the range: user 1000
        // writes "0 1000 1" and is user 0 within the namespace, and nobody else is mapped.
        platform::write_file("/proc/self/uid_map", "0 " + uid + " 1");
        platform::write_file("/proc/self/gid_map", "0 " + gid + " 1");
      } catch (const std::exception&) {
        ::_exit(kNotPermitted);
      }
    }
    const std::string options = "size=" + std::to_string(bytes);
    // Mounts may be shared with the parent namespace, and the new tmpfs would then appear there
    // too. Making the whole tree private first keeps it inside the child.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      ::_exit(kNotPermitted);
    }
    // Stays 1 when the scenario throws, so an exception shows as a failed scenario. It must not
    // leave the child's branch, or the copy would go on running the tests.
    int result = 1;
    try {
      result = scenario();
    } catch (const std::exception&) {
    }
    ::_exit(result);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Tells "not permitted", on which the tests skip, from a scenario that failed. A child ended by
  // a signal gives -1, which no scenario returns.
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNotPermitted) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes into `file` until the file system has no room left.
void fill(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string block(65536, 'x');
  // Each size is written until a write fails or comes up short, and then halved: 65536, 32768 and
  // so on down to 1. The large blocks fill quickly, and the small ones use up the rest that no
  // large block fits into.
  for (std::size_t size = block.size(); size > 0; size /= 2) {
    while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
    }
  }
  ::close(fd);
}

class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Serves as the mount point, which must exist before the child mounts the tmpfs on it. In the
    // parent it stays an empty folder.
    fs::create_directory(disk());
    // Room for the setup command, the key files and a database, and no more.
    disk_size_ = fs::file_size(TRELMOVANE_SETUP_EXECUTABLE) + (1u << 20);
    (void)testing::small_keys();  // generated before the child takes its copy
  }
  fs::path disk() const { return folder_.path() / "disk"; }
  // Lies beside the mount point, not below it. The recordings can thus be written while the small
  // disk is full, and they outlast the tmpfs, which disappears with the child.
  fs::path capture(const std::string& name) const { return folder_.path() / "runs" / name; }

  testing::TemporaryDirectory folder_;
  std::uintmax_t disk_size_ = 0;
};

TEST_F(FullDiskTest, ANodeOnAFullDiskKeepsWhatItStoredAndRecovers) {
  // No expectation stands inside the scenario, since a failure noted in the child would be lost.
  // It returns 10 when the node cannot be made, and everything else is judged afterwards from the
  // recorded runs.
  const std::optional<int> scenario = in_private_tmpfs(disk(), disk_size_, [&] {
    fs::copy_file(TRELMOVANE_SETUP_EXECUTABLE, disk() / "setup");
    if (!make_node(disk(), capture("node"))) return 10;
    // Done while there is still room. The value differs from what the first run stored, so finding
    // it again later shows that the failed run did not replace it.
    sqlite(disk() / "trelmovane.db",
           "UPDATE configuration_string SET value = '192.0.2.9' WHERE name = 'ip'");
    fill(disk() / "filler");
    // The result is not needed here: run_setup records it under the capture folder, where the
    // parent reads it back.
    run_setup(disk(), capture("full"));
    // The database would vanish with the tmpfs, so it is copied out before room is made and the
    // next run changes it. The target folder exists because run_setup has just created it.
    fs::copy_file(disk() / "trelmovane.db", capture("full") / "trelmovane.db");
    fs::remove(disk() / "filler");
    run_setup(disk(), capture("freed"));
    return 0;
  });
  if (!scenario) GTEST_SKIP() << "no private mount namespace for a small tmpfs";
  ASSERT_EQ(*scenario, 0);

  const SetupRun full = recorded_run(capture("full"));
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "setup: error: database or disk is full (SQLite code 13, database " +
                          disk().string() + "/trelmovane.db)\n");
  const fs::path kept = capture("full") / "trelmovane.db";
  // Checked on the copy taken right after the failed run, so it shows what that run left and not
  // what the later one may have repaired.
  EXPECT_EQ(sqlite(kept, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(sqlite(kept, "SELECT value FROM configuration_string WHERE name = 'ip'"), "192.0.2.9");
  EXPECT_EQ(sqlite(kept, "SELECT pubkey FROM rsa"), testing::small_keys().public_hex);
  EXPECT_EQ(recorded_run(capture("freed")).status, 0) << "with room again, the next run completes";
}

TEST_F(FullDiskTest, ADatabaseThatCannotBeCreatedLeavesNothingBehind) {
  std::string listing;
  const std::optional<int> scenario = in_private_tmpfs(disk(), disk_size_, [&] {
    fs::copy_file(TRELMOVANE_SETUP_EXECUTABLE, disk() / "setup");
    // Only the key files are provided and no database, so the run has to create one, which the
    // full disk prevents.
    platform::write_file(disk() / "secret_key", testing::small_keys().private_hex);
    platform::write_file(disk() / "public_key", testing::small_keys().public_hex);
    fill(disk() / "filler");
    run_setup(disk(), capture("full"));
    std::string names;
    // Listed inside the child and before the filler is removed, because the parent never sees the
    // tmpfs and the next run would add its own files.
    for (const auto& entry : fs::directory_iterator(disk()))
      names += entry.path().filename().string() + " ";
    platform::write_file(capture("full") / "listing", names);
    fs::remove(disk() / "filler");
    run_setup(disk(), capture("freed"));
    return 0;
  });
  if (!scenario) GTEST_SKIP() << "no private mount namespace for a small tmpfs";
  ASSERT_EQ(*scenario, 0);

  const SetupRun full = recorded_run(capture("full"));
  EXPECT_EQ(full.status, 1);
  // The database is built under a temporary name that ends in digits which vary from run to run,
  // so a pattern takes the place of an exact text.
  EXPECT_TRUE(std::regex_match(
      full.err, std::regex("setup: error: database or disk is full \\(SQLite code 13, database " +
                           disk().string() + "/trelmovane\\.db\\.building-[0-9]+\\)\n")))
      << full.err;
  // The half-made database is gone: the next run does not take it for one.
  std::vector<std::string> names;
  // Splitting at white space gives the names back unharmed, because none of the expected ones
  // contains a space.
  std::istringstream listing_words(platform::read_file(capture("full") / "listing"));
  for (std::string name; listing_words >> name;) names.push_back(name);
  // A directory iterator gives its entries in no particular order, so both sides of the comparison
  // have to be sorted.
  std::sort(names.begin(), names.end());
  // No name with ".building-" is left. The folder trans is the one entry the failed run added.
  EXPECT_EQ(names,
            (std::vector<std::string>{"filler", "public_key", "secret_key", "setup", "trans"}));
  EXPECT_EQ(recorded_run(capture("freed")).status, 0) << "with room again, the next run completes";
}

// --- Keys of the wrong type ---------------------------------------------------

TEST(WrongKeyTypes, APublicKeyWhereThePrivateOneIsNeededIsNamedAsSuch) {
  const rsa_helper::Key public_key = rsa_helper::import_hex_key(testing::small_keys().public_hex);
  const Bytes message{'h', 'i'};
  struct Case {
    const char* operation;
    std::function<void()> call;
    const char* message;
  };
  // The ciphertext for prv_decrypt has the 128 bytes that the small keys require, so its length
  // gives no other reason for a refusal.
  const Case cases[] = {
      {"create_digest", [&] { rsa_helper::create_digest(message, public_key); },
       "cannot sign: the key is a public key, the private key is needed"},
      {"create_address_digest",
       [&] { rsa_helper::create_address_digest(public_key, "10.0.0.1", "46000", "key"); },
       "cannot sign: the key is a public key, the private key is needed"},
      {"create_digest_old", [&] { rsa_helper::create_digest_old(message, public_key); },
       "cannot sign: the key is a public key, the private key is needed"},
      {"prv_decrypt", [&] { rsa_helper::prv_decrypt(public_key, Bytes(128, 1)); },
       "cannot decrypt: the key is a public key, the private key is needed"},
      {"private_key_hex", [&] { rsa_helper::private_key_hex(public_key); },
       "cannot write the private hex key text: the key is a public key, the private key is needed"},
  };
  for (const Case& c : cases) {
    // ADD_FAILURE is reached only when the call returns. An exception of another type is not
    // caught here and fails the test through the framework.
    try {
      c.call();
      ADD_FAILURE() << c.operation << " accepted a public key";
    } catch (const CryptoError& error) {
      EXPECT_STREQ(error.what(), c.message) << c.operation;
    }
  }
}

TEST(BadCiphertexts, AreRefusedNamingTheOperation) {
  const rsa_helper::Key private_key = rsa_helper::import_hex_key(testing::small_keys().private_hex);
  const rsa_helper::Key other_public = rsa_helper::import_hex_key(testing::other_small_keys().public_hex);
  // Well-formed and of the right length, but made with the other pair's public key, so only the
  // decryption itself can refuse it.
  const Bytes for_another_node = rsa_helper::pub_encrypt(other_public, Bytes{'k', 'e', 'y'});
  struct Case {
    const char* name;
    Bytes ciphertext;
    const char* message_start;
  };
  // The second case drops the first byte, which leaves 127 of 128, and is refused by its length
  // before any decryption. The first case gives only the start of the message, as the reason after
  // the colon is left open.
  const Case cases[] = {
      {"encrypted for another key", for_another_node, "cannot decrypt the ciphertext: "},
      {"cut short", Bytes(for_another_node.begin() + 1, for_another_node.end()),
       "cannot decrypt: the ciphertext is 127 bytes long, not 128"},
  };
  for (const Case& c : cases) {
    try {
      rsa_helper::prv_decrypt(private_key, c.ciphertext);
      ADD_FAILURE() << c.name << " was decrypted";
    } catch (const CryptoError& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with(c.message_start)) << c.name << ": " << error.what();
    }
  }
}

// The DER encoding of a fresh P-256 key: private (SEC 1) or public (SubjectPublicKeyInfo).
std::string ec_key_der(bool private_half) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  // With a null pointer the i2d functions allocate the buffer themselves and return its length.
  // The bytes are copied into the string, and the buffer then has to be released with
  // OPENSSL_free. A failed encoding has a length of 0 or less and gives an empty string.
  unsigned char* der = nullptr;
  const int length = private_half ? i2d_PrivateKey(key, &der) : i2d_PUBKEY(key, &der);
  std::string bytes(reinterpret_cast<const char*>(der),
                    static_cast<std::size_t>(length > 0 ? length : 0));
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  return bytes;
}

class KeyFileErrorsTest : public testing::NodeFolderTest {};

TEST_F(KeyFileErrorsTest, AFileWithoutAnRsaKeyIsNamed) {
  struct Case {
    const char* file;
    std::string content;
  };
  // The first two are valid DER but hold keys of another algorithm, the third is PEM text, and the
  // last has no content. All four must end in the same message that names the file.
  const Case cases[] = {
      {"ec_private.der", ec_key_der(true)},
      {"ec_public.der", ec_key_der(false)},
      {"rsa.pem",
       "-----BEGIN PUBLIC KEY-----\nMFwwDQYJKoZIhvcNAQEBBQADSwAwSAJBAK\n-----END PUBLIC "
       "KEY-----\n"},
      {"empty.der", ""},
  };
  for (const Case& c : cases) {
    platform::write_file(c.file, c.content);
    try {
      rsa_helper::load_key(c.file);
      ADD_FAILURE() << c.file << " was loaded";
    } catch (const CryptoError& error) {
      EXPECT_TRUE(
          std::string(error.what())
              .starts_with(std::string("the key file '") + c.file + "' holds no RSA key in DER: "))
          << error.what();
    }
  }
  // A file that cannot be read is reported, not thrown.
  std::optional<rsa_helper::Key> key;
  // The key is assigned inside the captured call, so that both the printed line and the empty
  // result can be checked.
  EXPECT_EQ(capture_stdout([&] { key = rsa_helper::load_key("missing.der"); }),
            "Exception raised at load key file No such file or directory: 'missing.der'\n");
  EXPECT_FALSE(key.has_value());
}

// --- Translation files and settings -------------------------------------------

class LibraryErrorsTest : public testing::NodeFolderTest {
 protected:
  // The folder trans is created here because creating a translation file does not create it, as
  // the test for a missing translation folder shows.
  void SetUp() override {
    NodeFolderTest::SetUp();
    create_database();
    sql("INSERT INTO rsa (privkey, pubkey) VALUES ('private', 'OWN')");
    fs::create_directory("trans");
  }
};

TEST_F(LibraryErrorsTest, ACorruptTranslationFileIsNamedAndLeftAsItIs) {
  std::mt19937 random(3);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const std::string path = address_registry::get_trans_file_path("photos");
  platform::write_file(path, noise);
  // The file is addressed by a relative path, yet the message is expected to give the full one, so
  // the node folder is put in front.
  const std::string message =
      "file is not a database (SQLite code 26, database " + (folder() / path).string() + ")";
  const std::function<void()> operations[] = {
      [] { address_registry::get_addresses_from_translation_file("photos"); },
      [] { address_registry::verify_addres_database("photos"); },
      [] { address_registry::set_addresses("photos"); },
  };
  // The same file serves all three operations, so each also proves that the one before left it
  // unreadable in the same way. The comparison after the loop covers set_addresses too, which
  // would otherwise rewrite the table.
  for (const auto& operation : operations) {
    try {
      capture_stdout(operation);
      ADD_FAILURE() << "a corrupt translation file was read";
    } catch (const DatabaseError& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
  EXPECT_EQ(platform::read_file(path), noise);
}

TEST_F(LibraryErrorsTest, AMissingTranslationFolderIsNamed) {
  fs::remove("trans");
  ::testing::internal::CaptureStdout();
  // The output is captured by hand because the call throws: a helper that returns the printed text
  // would have nothing to return then.
  try {
    address_registry::create_address_registry_file("photos");
    ADD_FAILURE() << "a file was created without its folder";
  } catch (const DatabaseError& error) {
    // The exception carries the path as the caller gave it, relative to the node folder, while the
    // line printed before it holds the full path and the cause.
    EXPECT_STREQ(error.what(),
                 "cannot open the address translation file (SQLite code 14, database "
                 "trans/photos_tr.atf)");
  }
  // Fetched after the try block, so the capture ends whether the call threw the expected error or
  // returned.
  const std::string printed = ::testing::internal::GetCapturedStdout();
  const std::string folder_text = folder().string();
  EXPECT_TRUE(printed.ends_with("DatabaseError: unable to open database file: the folder " +
                                folder_text + "/trans does not exist (SQLite code 14, database " +
                                folder_text + "/trans/photos_tr.atf)\n"))
      << printed;
}

TEST_F(LibraryErrorsTest, AnExclusionPatternThatIsNoRegularExpressionIsNamed) {
  // The parenthesis is never closed, so the pattern cannot be compiled.
  sql("UPDATE configuration_string SET value = '10.(0' WHERE name = 'exclude_ip_list'");
  try {
    capture_stdout([] { database_query::insert_node("192.0.2.1", 46000, "KEY"); });
    ADD_FAILURE() << "the pattern was accepted";
  } catch (const std::regex_error& error) {
    EXPECT_TRUE(
        std::string(error.what())
            .starts_with(
                "the exclude_ip_list setting \"10.(0\" is not a valid regular expression: "))
        << error.what();
    // Compiles the same pattern directly to learn which error code this standard library gives it,
    // instead of fixing one. The longer message must not cost the caller that code.
    try {
      std::regex unused("10.(0");
    } catch (const std::regex_error& plain) {
      EXPECT_EQ(error.code(), plain.code()) << "the kind of error is kept";
    }
  }
  // The pattern fails before anything is inserted, so an address that could not be checked against
  // it is not stored.
  EXPECT_EQ(database_connection::query_one("SELECT COUNT(*) FROM node"), Value{std::int64_t{0}});
}

// --- Hostile IP responders ----------------------------------------------------

TEST(HostileResponder, AnswersThatAreNoAddressEndInTheFallbackOrABoundedText) {
  using testing::LoopbackResponder;
  const std::string advice =
      "Could not connect to IP responder, please configure your public IP:PORT manually\n";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    LoopbackResponder::Ending ending;
    std::string printed;
  };
  // The binary answer does carry the marker, so it is the two bytes after it that are refused; its
  // length is 21 for the marker plus 2. The page without the marker falls back as well but prints
  // no advice, hence the empty text.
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
    LoopbackResponder server(c.pieces, std::chrono::milliseconds(0), c.ending);
    std::string address;
    // The address is stored from inside the captured call, so that the printed text and the
    // returned address can be checked separately.
    EXPECT_EQ(capture_stdout([&] { address = detail::discover_public_ip(server.responder()); }),
              c.printed)
        << c.name;
    EXPECT_EQ(address, "127.0.0.1") << c.name;
  }
  // A flood is read once, up to the receive limit, and not further.
  LoopbackResponder flood({"VORNALE_IP_RESPONDER:" + std::string(1 << 20, '9')});
  std::string address;
  EXPECT_EQ(capture_stdout([&] { address = detail::discover_public_ip(flood.responder()); }), "");
  // At most 4096 bytes are received and the marker takes 21 of them, which leaves up to 4075 nines
  // of the 1048576 sent. The bound is an upper one because a single read may return less.
  EXPECT_LE(address.size(), 4096u - 21u);
  // Nothing but nines is left, so the marker has been cut off completely and nothing was added.
  EXPECT_EQ(address.find_first_not_of('9'), std::string::npos);
}

}  // namespace
}  // namespace trelmovane
