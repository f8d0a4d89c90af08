#include "platform/platform.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/common.hpp"
#include "platform/recorder.hpp"
#include "support/access.hpp"
#include "support/child.hpp"
#include "support/keys.hpp"
#include "support/node_folder.hpp"
#include "support/system.hpp"
#include "trelmovane/crypto/rsa_helper.hpp"

namespace trelmovane::platform {
namespace {

namespace fs = std::filesystem;

// A folder of every kind of entry that the node meets in its storage and key
// files, below the node folder of the test.
class PlatformTest : public testing::NodeFolderTest {
 protected:
  void SetUp() override {
    NodeFolderTest::SetUp();
    fs::create_directories("top/sub");
    std::ofstream("top/file") << "12345";
  }
  // Links to the file and the folder and one leading nowhere, beside them;
  // false where the system makes no links.
  static bool make_links() {
    return testing::make_symbolic_link("file", "top/link_to_file") &&
           testing::make_symbolic_link("sub", "top/link_to_folder") &&
           testing::make_symbolic_link("nowhere", "top/broken");
  }
};

// A key file that is a link leading nowhere still stands in the way: setup
// must not take it for missing and write a new key through it.
TEST_F(PlatformTest, PathTestsFollowLinksExceptTheLinkTest) {
  if (!make_links()) GTEST_SKIP() << testing::kNoSymbolicLinks;
  struct Case {
    const char* path;
    bool exists, regular_file, folder, symbolic_link;
  };
  const Case cases[] = {
      {"top/file", true, true, false, false},
      {"top/sub", true, false, true, false},
      {"top/link_to_file", true, true, false, true},
      {"top/link_to_folder", true, false, true, true},
      {"top/broken", false, false, false, true},
      {"top/missing", false, false, false, false},
      {"top/file/below", false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exists(c.path), c.exists) << c.path;
    EXPECT_EQ(is_regular_file(c.path), c.regular_file) << c.path;
    EXPECT_EQ(is_folder(c.path), c.folder) << c.path;
    EXPECT_EQ(is_symbolic_link(c.path), c.symbolic_link) << c.path;
  }
}

TEST_F(PlatformTest, ListingGivesEveryEntryOnceWithoutTheDotEntries) {
  if (!make_links()) GTEST_SKIP() << testing::kNoSymbolicLinks;
  std::optional<Folder> top = Folder::open("top");
  ASSERT_TRUE(top);
  std::vector<std::string> names;
  while (const std::optional<FolderEntry> entry = top->next_entry()) {
    names.emplace_back(entry->name);
    // A listing that does not know the type leaves it to entry_status.
    if (entry->type == EntryType::unknown) continue;
    const EntryType expected = entry->name == "sub"    ? EntryType::folder
                               : entry->name == "file" ? EntryType::file
                                                       : EntryType::symbolic_link;
    EXPECT_EQ(entry->type, expected) << entry->name;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"broken", "file", "link_to_file", "link_to_folder", "sub"}));
  EXPECT_FALSE(top->next_entry()) << "the listing stays at its end";
}

TEST_F(PlatformTest, EntriesAreTakenThemselvesAndLinksAreNeverOpenedAsFolders) {
  if (!make_links()) GTEST_SKIP() << testing::kNoSymbolicLinks;
  std::optional<Folder> top = Folder::open("top");
  ASSERT_TRUE(top);

  const std::optional<EntryStatus> file = top->entry_status("file");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->type, EntryType::file);
  EXPECT_EQ(file->size, 5);
  for (const char* link : {"link_to_file", "link_to_folder", "broken"}) {
    const std::optional<EntryStatus> status = top->entry_status(link);
    ASSERT_TRUE(status) << link;
    EXPECT_EQ(status->type, EntryType::symbolic_link) << link;
  }
  const std::optional<EntryStatus> sub = top->entry_status("sub");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->type, EntryType::folder);

  EXPECT_TRUE(top->open_subfolder("sub"));
  for (const char* name : {"link_to_folder", "file", "broken", "missing"}) {
    EXPECT_FALSE(top->open_subfolder(name)) << name;
  }
  // Names that no folder can hold are refused, not cut short.
  const std::string too_long(300, 'x');
  const std::string with_nul("file\0x", 6);
  for (const std::string& name : {too_long, with_nul, std::string("missing")}) {
    EXPECT_FALSE(top->entry_status(name)) << name.size() << " bytes";
  }
  EXPECT_FALSE(top->open_subfolder(with_nul));
}

TEST_F(PlatformTest, OpeningFollowsALinkOnlyForTheFolderNamedByPath) {
  if (!make_links()) GTEST_SKIP() << testing::kNoSymbolicLinks;
  EXPECT_TRUE(Folder::open("top/link_to_folder"));
  EXPECT_FALSE(Folder::open("top/file"));
  EXPECT_FALSE(Folder::open("top/missing"));
}

// A file's size below an open folder is taken as by its whole path: links
// followed, through subfolders, and only of a regular file.
TEST_F(PlatformTest, FileSizesBelowAFolderFollowLinksAndReachThroughSubfolders) {
  if (!make_links()) GTEST_SKIP() << testing::kNoSymbolicLinks;
  std::ofstream("top/sub/inner") << "123";
  const std::optional<Folder> top = Folder::open("top");
  ASSERT_TRUE(top);
  struct Case {
    std::string relative;
    std::optional<std::int64_t> size;
  };
  const Case cases[] = {
      {"file", 5},
      {"link_to_file", 5},
      {"sub/inner", 3},
      {"link_to_folder/inner", 3},
      {"sub", std::nullopt},
      {"link_to_folder", std::nullopt},
      {"broken", std::nullopt},
      {"missing", std::nullopt},
      {"file/below", std::nullopt},
      {std::string("file\0x", 6), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(top->file_size(c.relative), c.size) << c.relative;
    std::error_code error;
    const std::uintmax_t by_path = fs::file_size(fs::path("top") / c.relative, error);
    if (c.relative.find('\0') == std::string::npos) {
      EXPECT_EQ(error ? std::nullopt : std::optional<std::int64_t>(by_path), c.size)
          << c.relative << " by its whole path";
    }
  }
}

// Names up to the longest a folder holds are replaced whole: the temporary
// name beside them stays a valid name, and it names its process.
TEST_F(PlatformTest, LongNamesAreReplacedWholeThroughAShortTemporaryName) {
  const rsa_helper::Key key =
      rsa_helper::import_hex_key(trelmovane::testing::small_keys().private_hex);
  for (const std::size_t length : {std::size_t{200}, std::size_t{230}, std::size_t{255}}) {
    const std::string name = "top/" + std::string(length - 4, 'k') + ".der";
    testing::capture_stdout([&] { EXPECT_TRUE(rsa_helper::save_key(name, key)) << length; });
    EXPECT_TRUE(is_regular_file(name)) << length;
    EXPECT_EQ(testing::owner_only_access(name), "") << length;
  }
  // A long name of two-byte characters, cut short at an odd byte count.
  std::string accented = "x";
  while (accented.size() < 250) accented += "\xc3\xa9";
  const fs::path path = path_from_utf8("top/" + accented);
  replace_file(path, "x", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(path), "x");
  EXPECT_EQ(std::count_if(fs::directory_iterator("top"), fs::directory_iterator(),
                          [](const fs::directory_entry& entry) {
                            return entry.path().filename().string().find(".tmp-") !=
                                   std::string::npos;
                          }),
            0);
}

// Replacement puts the whole new content in place over an existing file;
// the rename that must not replace leaves a taken name and its own file alone.
TEST_F(PlatformTest, ReplacementReplacesAndTheOtherRenameNeverDoes) {
  write_file("top/a", "old");
  replace_file("top/a", "new", static_cast<fs::perms>(0644));
  EXPECT_EQ(read_file("top/a"), "new");
  write_file("top/b", "other");
  EXPECT_FALSE(rename_without_replacing("top/b", "top/a"));
  EXPECT_FALSE(rename_without_replacing("top/b", "top/sub"));
  EXPECT_EQ(read_file("top/a"), "new");
  EXPECT_EQ(read_file("top/b"), "other");
  EXPECT_TRUE(rename_without_replacing("top/b", "top/c"));
  EXPECT_EQ(read_file("top/c"), "other");
  EXPECT_FALSE(exists("top/b"));
  EXPECT_THROW(rename_without_replacing("top/missing", "top/d"), fs::filesystem_error);
}

// The calls shown to the recorder, each as its kind and the names of its
// files ("rename a.tmp a"; a temporary name cut after ".tmp"). Fails the
// calls of the kind `fail` with `failure`.
class CallLog : public Recorder {
 public:
  int record(const RecordedCall& call) override {
    static const char* const kKinds[] = {"create", "write",  "truncate",    "sync",
                                         "rename", "remove", "make_folder", "sync_folder"};
    std::string line = std::string(kKinds[static_cast<int>(call.call)]) + " " + shown(call.path);
    if (call.to != nullptr) line += " " + shown(*call.to);
    if (call.call == FileCall::write && call.path.filename() != "lock") {
      line += " " + std::string(call.bytes);
    }
    calls.push_back(line);
    return call.call == fail ? failure : 0;
  }

  std::vector<std::string> calls;
  std::optional<FileCall> fail;
  int failure = 0;

 private:
  static std::string shown(const fs::path& path) {
    const std::string name = utf8_of(path.filename());
    return name.substr(
        0, name.find(".tmp-") == std::string::npos ? name.size() : name.find(".tmp-") + 4);
  }
};

// Sets `log` as the process's recorder while it lives.
class Recording {
 public:
  explicit Recording(CallLog& log) { set_recorder(&log); }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  ~Recording() { set_recorder(nullptr); }
};

// Every call that changes a file or a folder is shown to the recorder, the
// same calls on every system, so that a test can rebuild what a power loss
// leaves of them.
TEST_F(PlatformTest, EveryWritingCallIsShownToTheRecorder) {
  struct Case {
    const char* what;
    std::function<void()> run;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"write_file", [] { write_file("top/w", "abc"); }, {"create w", "truncate w", "write w abc"}},
      {"replace_file",
       [] { replace_file("top/r", "new", static_cast<fs::perms>(0644)); },
       {"create r.tmp", "write r.tmp new", "sync r.tmp", "rename r.tmp r", "sync_folder top"}},
      {"rename_without_replacing",
       [] { rename_without_replacing("top/r", "top/s"); },
       {"rename r s", "sync_folder top"}},
      {"remove_quietly", [] { remove_quietly("top/s"); }, {"remove s"}},
      {"make_folders", [] { make_folders("top/x/y"); }, {"make_folder x", "make_folder y"}},
  };
  for (const Case& c : cases) {
    CallLog log;
    {
      const Recording recording(log);
      c.run();
    }
    EXPECT_EQ(log.calls, c.calls) << c.what;
  }
  // The writers' lock file is known by its handle alone when its counter is
  // written.
  CallLog log;
  {
    const Recording recording(log);
    EXPECT_TRUE(FileLock::acquire("top/lock", std::chrono::steady_clock::now()));
  }
  ASSERT_GE(log.calls.size(), 2U);
  EXPECT_EQ(log.calls[0], "create lock");
  EXPECT_EQ(log.calls[1], "write lock");
}

// A call that the recorder fails is not made and fails as the system's would,
// with the recorder's errno value as the portable error.
TEST_F(PlatformTest, ACallThatTheRecorderFailsFailsWithItsError) {
  struct Case {
    FileCall fail;
    int failure;
    std::errc expected;
  };
  const Case cases[] = {
      {FileCall::write, ENOSPC, std::errc::no_space_on_device},
      {FileCall::sync, EIO, std::errc::io_error},
      {FileCall::rename, EIO, std::errc::io_error},
  };
  write_file("top/r", "old");
  for (const Case& c : cases) {
    CallLog log;
    log.fail = c.fail;
    log.failure = c.failure;
    try {
      const Recording recording(log);
      replace_file("top/r", "new", static_cast<fs::perms>(0644));
      ADD_FAILURE() << c.failure << " was not raised";
    } catch (const fs::filesystem_error& error) {
      EXPECT_EQ(error.code(), std::make_error_code(c.expected)) << error.what();
    }
    EXPECT_EQ(read_file("top/r"), "old") << c.failure;
    EXPECT_EQ(log.calls.back(), "remove r.tmp") << c.failure;
    EXPECT_FALSE(std::any_of(fs::directory_iterator("top"), fs::directory_iterator(),
                             [](const fs::directory_entry& entry) {
                               return entry.path().filename().string().find(".tmp-") !=
                                      std::string::npos;
                             }))
        << c.failure;
  }
}

TEST_F(PlatformTest, OwnerOnlyFilesAreTheOwnersAloneFromTheStart) {
  write_file("top/plain", "x");
  EXPECT_EQ(testing::default_access("top/plain"), "");
  restrict_to_owner("top/plain");
  EXPECT_EQ(testing::owner_only_access("top/plain"), "");
  write_file_owner_only("top/key", "secret");
  EXPECT_EQ(testing::owner_only_access("top/key"), "");
  // A file that stood there before passes nothing of its access on.
  write_file("top/old", "x");
  write_file_owner_only("top/old", "secret");
  EXPECT_EQ(testing::owner_only_access("top/old"), "");
  EXPECT_EQ(read_file("top/old"), "secret");
}

// Only the exact names that replace_file writes for the replaced file count:
// others that look alike are somebody else's files.
TEST(TemporaryFileOwner, NamesTheProcessOfTheReplacedFilesTemporaryNameOnly) {
  struct Case {
    std::string name;
    std::string replaced;
    std::optional<std::int64_t> owner;
  };
  const std::string long_name(240, 'n');
  const Case cases[] = {
      {"secret_key.tmp-4711-00f1a2b3c4d5e6f7", "secret_key", 4711},
      {"secret_key.tmp-4294967295-00f1a2b3c4d5e6f7", "secret_key", 4294967295},
      {std::string(32, 'n') + ".tmp-12-0123456789abcdef", long_name, 12},
      {"public_key.tmp-4711-00f1a2b3c4d5e6f7", "secret_key", std::nullopt},
      {"my_secret_key.tmp-4711-00f1a2b3c4d5e6f7", "secret_key", std::nullopt},
      {"secret_key.tmp-4711-00f1a2b3c4d5e6f7.old", "secret_key", std::nullopt},
      {"secret_key.tmp-4711-00F1A2B3C4D5E6F7", "secret_key", std::nullopt},
      {"secret_key.tmp-4711-00f1a2b3c4d5e6f", "secret_key", std::nullopt},
      {"secret_key.tmp-0-00f1a2b3c4d5e6f7", "secret_key", std::nullopt},
      {"secret_key.tmp-12345678901-00f1a2b3c4d5e6f7", "secret_key", std::nullopt},
      {"notes.tmp-2024-12", "notes", std::nullopt},
      {"backup.tmp-0-0", "backup", std::nullopt},
      {"dl.tmp-4242-beef", "dl", std::nullopt},
      {"notes.tmp-", "notes", std::nullopt},
      {"notes.tmp--0123456789abcdef", "notes", std::nullopt},
      {"notes.txt", "notes", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(temporary_file_owner(c.name, c.replaced), c.owner) << c.name;
  }
}

// The names that replace_file makes are the names that temporary_file_owner
// knows, also where the name is cut short.
TEST(TemporaryFileOwner, KnowsTheNamesThatReplaceFileMakes) {
  for (const std::string& replaced : {std::string("secret_key"), std::string(240, 'n')}) {
    const std::string name = utf8_of(detail::temporary_name_beside(replaced).filename());
    EXPECT_EQ(temporary_file_owner(name, replaced), process_id()) << name;
  }
}

TEST(ProcessExists, KnowsThisProcessAndNotAnEndedOne) {
  EXPECT_TRUE(process_exists(process_id()));
  EXPECT_FALSE(process_exists(0));
  EXPECT_FALSE(process_exists(-1));
}

// A file larger than the limit is refused before it is read whole, by either
// form of the bounded read; one at the limit is read as it stands.
TEST_F(PlatformTest, BoundedReadsRefuseAFileLargerThanTheLimit) {
  constexpr std::size_t kLimit = 1000;
  struct Case {
    const char* name;
    std::uintmax_t size;
    bool refused;
  };
  const Case cases[] = {
      {"empty", 0, false},
      {"one below", kLimit - 1, false},
      {"at the limit", kLimit, false},
      {"one above", kLimit + 1, true},
      {"300 MB, sparse", 300'000'000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream file("sized", std::ios::trunc);
      file << std::string(static_cast<std::size_t>(std::min<std::uintmax_t>(c.size, kLimit)), 'k');
    }
    fs::resize_file("sized", c.size);
    std::vector<char> buffer(kLimit);
    if (!c.refused) {
      EXPECT_EQ(read_file("sized", kLimit), std::string(c.size, 'k'));
      EXPECT_EQ(read_file("sized", buffer), c.size);
      continue;
    }
    for (const auto& read : std::vector<std::function<void()>>{
             [&] { read_file("sized", kLimit); }, [&] { read_file("sized", buffer); }}) {
      try {
        read();
        ADD_FAILURE() << "read a file larger than the limit";
      } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::file_too_large);
        EXPECT_EQ(error.path1(), "sized");
        EXPECT_NE(std::string(error.what()).find("file larger than 1000 bytes"), std::string::npos)
            << error.what();
      }
    }
  }
}

// The size the system gives at opening is not trusted alone: the files of
// /proc tell 0 and hold more, as a file that grows while it is read does.
TEST_F(PlatformTest, BoundedReadsStopAtTheLimitWhateverTheSizeAtOpening) {
  const fs::path maps = "/proc/self/maps";
  if (!fs::exists(maps) || fs::file_size(maps) != 0) GTEST_SKIP() << "no /proc of that kind";
  ASSERT_GT(read_file(maps).size(), 64u);
  std::vector<char> buffer(64);
  EXPECT_THROW(read_file(maps, 64), fs::filesystem_error);
  EXPECT_THROW(read_file(maps, buffer), fs::filesystem_error);
}

// --- Locks between processes ---------------------------------------------------------

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(60);

// How many turns have been asked for: the count in the lock file's first
// bytes, least significant byte first.
std::uint64_t turns_asked_for(const fs::path& lock_file) {
  std::ifstream in(lock_file, std::ios::binary);
  unsigned char bytes[8] = {};
  in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  std::uint64_t count = 0;
  for (int index = 7; index >= 0; --index) count = count << 8 | bytes[index];
  return count;
}

void wait_until_turns_asked_for(const fs::path& lock_file, std::uint64_t count) {
  const Clock::time_point deadline = Clock::now() + kPatience;
  while (turns_asked_for(lock_file) < count) {
    ASSERT_LT(Clock::now(), deadline) << "the waiter never asked for its turn";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A holder that lets go and at once asks again is the one most likely to win
// a race for the lock: it queues behind the waiters instead, in the order in
// which they asked.
TEST_F(PlatformTest, LockTurnsFollowTheOrderOfAsking) {
  const fs::path lock_file = "queue.lock";
  std::mutex mutex;
  std::vector<std::string> order;
  const auto note = [&](const std::string& who) {
    const std::lock_guard<std::mutex> guard(mutex);
    order.push_back(who);
  };
  std::optional<FileLock> held = FileLock::acquire(lock_file, Clock::now() + kPatience);
  ASSERT_TRUE(held);
  std::vector<std::thread> waiters;
  for (const std::string who : {"first waiter", "second waiter"}) {
    const std::uint64_t asked_before = turns_asked_for(lock_file);
    waiters.emplace_back([&, who] {
      const std::optional<FileLock> turn = FileLock::acquire(lock_file, Clock::now() + kPatience);
      if (turn) note(who);
    });
    wait_until_turns_asked_for(lock_file, asked_before + 1);
  }
  held.reset();
  held = FileLock::acquire(lock_file, Clock::now() + kPatience);
  if (held) note("holder again");
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(order, (std::vector<std::string>{"first waiter", "second waiter", "holder again"}));
}

// A waiter that gives up keeps no one waiting: the turn passes it by.
TEST_F(PlatformTest, ALockWaiterThatGivesUpPassesItsTurnOn) {
  const fs::path lock_file = "queue.lock";
  std::optional<FileLock> held = FileLock::acquire(lock_file, Clock::now() + kPatience);
  ASSERT_TRUE(held);
  EXPECT_FALSE(FileLock::acquire(lock_file, Clock::now() + std::chrono::milliseconds(50)));
  held.reset();
  const Clock::time_point asked = Clock::now();
  EXPECT_TRUE(FileLock::acquire(lock_file, asked + kPatience));
  EXPECT_LT(Clock::now() - asked, kPatience / 2);
}

// A waiter that gives up lets go of its lock file at once and leaves no
// thread behind.
TEST_F(PlatformTest, ALockWaiterThatGivesUpKeepsNothing) {
  TRELMOVANE_SKIP_ON_WINDOWS("counts descriptors and threads in /proc");
  const fs::path lock_file = "queue.lock";
  const std::optional<FileLock> held = FileLock::acquire(lock_file, Clock::now() + kPatience);
  ASSERT_TRUE(held);
  const auto count = [](const char* folder) {
    return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
  };
  const auto descriptors = count("/proc/self/fd");
  const auto threads = count("/proc/self/task");
  for (int attempt = 0; attempt < 20; ++attempt) {
    EXPECT_FALSE(FileLock::acquire(lock_file, Clock::now() + std::chrono::milliseconds(5)));
  }
  EXPECT_EQ(count("/proc/self/fd"), descriptors);
  EXPECT_EQ(count("/proc/self/task"), threads);
}

// A waiter that does not take its turn (a stopped process) costs the writers
// that come after it a short wait, not their whole wait, also while other
// processes keep both cores busy; they still take their turns one at a time;
// and the stopped one, run again after its deadline, takes no turn.
TEST_F(PlatformTest, AStoppedLockWaiterCostsTheWritersAfterItAShortWaitOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: stops a child made by fork with a signal";
#else
  const fs::path lock_file = "queue.lock";
  // The child is made before the lock is held, so that it shares no open of
  // the lock file: it asks once the holder has its turn.
  const pid_t stopped = ::fork();
  ASSERT_GE(stopped, 0);
  if (stopped == 0) {
    while (!fs::exists(lock_file) || turns_asked_for(lock_file) < 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool turn =
        FileLock::acquire(lock_file, Clock::now() + std::chrono::milliseconds(300)).has_value();
    ::_exit(turn ? 0 : 1);
  }
  std::optional<FileLock> held = FileLock::acquire(lock_file, Clock::now() + kPatience);
  ASSERT_TRUE(held);
  wait_until_turns_asked_for(lock_file, 2);
  int status = 0;
  ASSERT_EQ(::kill(stopped, SIGSTOP), 0);
  ASSERT_EQ(::waitpid(stopped, &status, WUNTRACED), stopped);
  held.reset();

  {
    const testing::BusyLoad load(4);
    // Writers that come to a lock that nobody holds, with the database's
    // deadline: behind the stopped waiter, they would wait for it until then.
    constexpr int kWriters = 6;
    std::atomic<int> turns = 0;
    std::atomic<int> holders = 0;
    std::atomic<bool> shared_turn = false;
    std::vector<std::thread> writers;
    for (int index = 0; index < kWriters; ++index) {
      writers.emplace_back([&] {
        const std::optional<FileLock> turn =
            FileLock::acquire(lock_file, Clock::now() + std::chrono::seconds(5));
        if (!turn) return;
        if (holders.fetch_add(1) != 0) shared_turn = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        holders.fetch_sub(1);
        turns.fetch_add(1);
      });
    }
    for (std::thread& writer : writers) writer.join();
    EXPECT_EQ(turns, kWriters) << "writers waited for the stopped waiter until their deadline";
    EXPECT_FALSE(shared_turn) << "two writers had the turn at once";
  }

  ASSERT_EQ(::kill(stopped, SIGCONT), 0);
  ASSERT_EQ(::waitpid(stopped, &status, 0), stopped);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
      << "the stopped waiter took a turn after its deadline, beside the holder";
#endif
}

// Only a regular file with one link that belongs to this user serves as a
// lock file; anything else at its name is refused with an error that names
// it, and is left as it is.
TEST_F(PlatformTest, ALockFileThatIsNoPlainFileOfThisUserIsRefused) {
  write_file("linked", "12345678 stays as it is");
  struct Case {
    const char* what;
    std::function<bool(const fs::path&)> make;  // false: not on this system
  };
  const Case cases[] = {
      {"a folder", [](const fs::path& path) { return fs::create_directory(path); }},
      {"a symbolic link",
       [](const fs::path& path) { return testing::make_symbolic_link("linked", path); }},
      {"a hard link",
       [](const fs::path& path) {
         std::error_code failed;
         fs::create_hard_link("linked", path, failed);
         return !failed;
       }},
#ifndef _WIN32
      {"a pipe", [](const fs::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }},
      {"a file of another user",
       [](const fs::path& path) {
         write_file(path, "");
         return ::geteuid() == 0 && ::chown(path.c_str(), 65534, 65534) == 0;
       }},
#endif
  };
  int index = 0;
  for (const Case& c : cases) {
    const fs::path lock_file = "case-" + std::to_string(++index) + ".lock";
    if (!c.make(lock_file)) continue;
    try {
      FileLock::acquire(lock_file, Clock::now() + std::chrono::seconds(2));
      ADD_FAILURE() << c.what << " serves as a lock file";
    } catch (const fs::filesystem_error& error) {
      EXPECT_EQ(error.path1(), lock_file) << c.what << ": " << error.what();
    }
  }
  EXPECT_EQ(read_file("linked"), "12345678 stays as it is");
}

// An existing lock file that others may open becomes the owner's alone, as
// the database beside it is.
TEST_F(PlatformTest, AnExistingLockFileIsMadeOwnerOnly) {
  const fs::path lock_file = "queue.lock";
  write_file(lock_file, "");
  fs::permissions(lock_file, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  ASSERT_NE(testing::owner_only_access(lock_file), "");
  EXPECT_TRUE(FileLock::acquire(lock_file, Clock::now() + kPatience));
  EXPECT_EQ(testing::owner_only_access(lock_file), "");
}

// The folders of the system's packages are told part by part: a folder of the
// same name elsewhere, or one whose name only begins like one, is no such
// folder.
TEST(SystemFolders, AFolderInOneIsToldAndOthersAreNot) {
  struct Case {
    fs::path folder;
    std::optional<fs::path> holder;
  };
  std::vector<Case> cases;
  if (testing::kWindows) {
    // Letter case does not tell names apart on Windows.
    const fs::path windows = path_from_utf8(std::getenv("SystemRoot"));
    std::string upper = utf8_of(windows);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    cases = {{windows, windows},
             {path_from_utf8(upper) / "Temp" / "node", windows},
             {path_from_utf8(utf8_of(windows) + "x"), std::nullopt},
             {windows.root_path() / "node", std::nullopt},
             {windows.root_path(), windows.root_path()}};
  } else {
    cases = {{"/usr", "/usr"},
             {"/usr/lib/trelmovane", "/usr"},
             {"/usr/local/node", "/usr"},
             {"/etc/trelmovane", "/etc"},
             {"/lib64", "/lib64"},
             {"/usrx/node", std::nullopt},
             {"/srv/usr/etc", std::nullopt},
             {"/home/operator/node", std::nullopt},
             {"/", "/"},
             {"/dev", "/dev"},
             {"/dev/shm/node", "/dev"},
             {"/proc/self/cwd", "/proc"},
             {"/sys/fs", "/sys"},
             {"/run/user/1000/node", "/run"},
             {"/runner/node", std::nullopt}};
  }
  for (const Case& c : cases) {
    EXPECT_EQ(system_folder_holding(c.folder), c.holder) << c.folder;
  }
}

}  // namespace
}  // namespace trelmovane::platform
