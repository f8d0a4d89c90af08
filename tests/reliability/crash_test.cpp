// Processes killed with SIGKILL in the middle of a write leave either the old
// or the new state behind, and the next run recovers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "support/keys.hpp"
#include "support/node_folder.hpp"
#include "trelmovane/crypto/rsa_helper.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"
#include "trelmovane/store/generate_database.hpp"
#include "trelmovane/store/locator.hpp"
#include "util/files.hpp"

namespace trelmovane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using database_connection::query_one;

std::int64_t count(const std::string& query) { return std::get<std::int64_t>(query_one(query)); }

// Starts `work` in a child process and kills it after `delay`.
void kill_after(std::chrono::microseconds delay, const std::function<void()>& work) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    work();
    ::_exit(0);
  }
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
}

class CrashTest : public testing::NodeFolderTest {};

TEST_F(CrashTest, DefaultSettingsAreWrittenWholeOrNotAtAll) {
  std::mt19937 random(12345);
  int old_states = 0;
  int new_states = 0;
  for (int attempt = 0; attempt < 40; ++attempt) {
    fs::remove("trelmovane.db");
    create_database();
    sql("DELETE FROM configuration_int; INSERT INTO configuration_string (name, value) VALUES ('marker', 'old')");
    // The child writes the defaults over and over: every kill lands somewhere
    // in or between those transactions.
    kill_after(std::chrono::microseconds(random() % 20000), [] {
      testing::capture_stdout([] {
        for (;;) generate_database::set_database_default_values();
      });
    });
    EXPECT_EQ(query_one("PRAGMA integrity_check"), Value{std::string("ok")});
    const std::int64_t strings = count("SELECT COUNT(*) FROM configuration_string");
    const std::int64_t integers = count("SELECT COUNT(*) FROM configuration_int");
    const bool is_old = strings == 5 && integers == 0 &&
                        count("SELECT COUNT(*) FROM configuration_string WHERE name = 'marker'") == 1;
    const bool is_new = strings == 4 && integers == 9;
    EXPECT_TRUE(is_old || is_new) << "attempt " << attempt << ": " << strings << " + " << integers;
    old_states += is_old;
    new_states += is_new;
    // The next writer is not hindered by what the killed one left behind.
    testing::capture_stdout([] { generate_database::set_database_default_values(); });
    EXPECT_EQ(count("SELECT COUNT(*) FROM configuration_int"), 9);
  }
  std::cout << "settings kills: " << old_states << " left the old state, " << new_states
            << " the new one\n";
}

// The setup command killed while it provisions the identity: at the moment
// the key pair reaches the database, and at random moments around it.
class SetupCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(TRELMOVANE_SETUP_EXECUTABLE, folder_.path() / "setup");
  }
  fs::path file(const char* name) const { return folder_.path() / name; }

  // Runs setup and kills it once `ready` holds (polled) or after `limit`.
  void kill_setup_when(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::chdir(folder_.path().c_str()) != 0) ::_exit(127);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execl("./setup", "setup", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50us);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  }

  int run_setup() {
    const std::string command = "cd '" + folder_.path().string() + "' && ./setup >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The newest stored pair, read with the sqlite3 C library.
  database_query::HexKeyPair stored_pair() {
    locator::set_module_path(folder_.path());
    database_query::HexKeyPair pair;
    if (fs::exists(file("trelmovane.db")) && query_one("SELECT COUNT(*) FROM sqlite_master WHERE name = 'rsa'") ==
                                                 Value{std::int64_t{1}}) {
      testing::capture_stdout([&] { pair = database_query::get_rsa_hex_keys(); });
    }
    locator::set_module_path({});
    return pair;
  }

  // A key file holds a whole key, and the one the database holds.
  void expect_whole_key_files(const database_query::HexKeyPair& stored) {
    if (fs::exists(file("secret_key"))) {
      const std::string text = detail::read_file(file("secret_key"));
      EXPECT_NO_THROW(rsa_helper::import_hex_key(text));
      EXPECT_EQ(stored.private_key, text) << "the database keeps the pair the key files came from";
    }
    if (fs::exists(file("public_key"))) {
      const std::string text = detail::read_file(file("public_key"));
      EXPECT_NO_THROW(rsa_helper::import_hex_key(text));
      EXPECT_EQ(stored.public_key, text);
    }
  }

  testing::TemporaryDirectory folder_;
};

TEST_F(SetupCrashTest, KilledWhileProvisioningKeysTheNextRunRecovers) {
  struct KillPoint {
    const char* name;
    std::function<bool()> ready;
  };
  const KillPoint points[] = {
      {"database row written", [&] { return stored_pair().private_key.has_value(); }},
      {"private key being replaced",
       [&] {
         for (const auto& entry : fs::directory_iterator(folder_.path())) {
           if (entry.path().filename().string().rfind("secret_key.tmp-", 0) == 0) return true;
         }
         return false;
       }},
      {"early", [] { return false; }},
  };
  for (const KillPoint& point : points) {
    for (const char* name : {"trelmovane.db", "secret_key", "public_key"}) fs::remove(file(name));
    kill_setup_when(point.ready, point.ready() ? 0ms : 150ms);
    SCOPED_TRACE(point.name);
    expect_whole_key_files(stored_pair());
    ASSERT_EQ(run_setup(), 0);
    const database_query::HexKeyPair after = stored_pair();
    ASSERT_TRUE(after.private_key.has_value());
    EXPECT_NO_THROW(rsa_helper::import_hex_key(*after.private_key));
    expect_whole_key_files(after);
  }
}

}  // namespace
}  // namespace trelmovane
