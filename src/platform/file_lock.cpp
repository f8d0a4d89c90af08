// The writers' lock: a queue of tickets kept with byte-range locks on a lock
// file, the same on every system over its byte-range lock calls.
//
// The locks belong to one open of the file and go when it closes, also when
// the process dies:
// - bytes [0, 8) hold the number of the next ticket; the lock on them guards
//   taking a ticket (on Windows it also keeps other opens from reading and
//   writing the counter, so only its holder does);
// - byte 8 is the turn: its lock is the lock that FileLock holds;
// - ticket t is the lock on the byte at kFirstTicketByte + t, taken together
//   with the ticket and held while its holder waits;
// - the byte after the last ticket's is the run lock, which has nothing to do
//   with the queue.
// A waiter first waits until the ticket before its own has gone, then for the
// turn; once it has the turn it lets its ticket go, so that the waiter behind
// it comes to wait for the turn next. Turns thus follow the order of the
// tickets, and a holder that lets go and asks again queues behind everyone
// already waiting. (With one lock for all, the process that has just let go is
// usually still running when the waiters are woken and takes the lock again;
// on a busy machine a waiter then missed its turn for seconds.)
//
// A waiter asks for a lock without blocking, again and again after pauses
// that grow from a fraction of a millisecond to a few: a blocking lock call
// has no time limit, and ending it early takes a signal (which a library must
// not claim) or a cancellation that is not dependable. So a waiter that gives
// up holds nothing and runs nothing afterwards: its file is closed at once,
// and its ticket goes with it.
//
// A waiter that does not move (a stopped process) keeps its ticket, and the
// one behind it would wait for that ticket until its own deadline, and every
// waiter behind that one for the one before. So a waiter that waits for the
// ticket before its own also looks at the turn: when the turn stays free for
// a moment in which the holder of that ticket would have taken it many times
// over, the holder is not moving, and the waiter waits for the turn itself.
// It keeps its own ticket until it has the turn, so that the queue behind it
// keeps its order. A stopped waiter thus costs the others one short wait once
// the turn is free; when it runs again after its deadline, it gives up. A
// process stopped in the moment in which it holds the counter costs each
// waiter a short wait for the counter, after which the waiter asks for the
// turn without a ticket.
//
// A process killed while waiting gives up its ticket at once, as one that
// gives up does: its successor then waits for the turn beside the waiter
// ahead of it, and either may have it first. The turn alone is exclusive.
#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/platform.hpp"
#include "platform/primitives.hpp"

namespace trelmovane::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kTicketCounterBytes = 8;
constexpr std::uint64_t kTurnByte = kTicketCounterBytes;
constexpr std::uint64_t kFirstTicketByte = kTurnByte + 1;
// Ticket numbers wrap well below the largest file offset.
constexpr std::uint64_t kTicketNumbers = std::uint64_t{1} << 62;
constexpr std::uint64_t kRunLockByte = kFirstTicketByte + kTicketNumbers;
// The pauses between two tries of a waiter: the first, and the longest.
constexpr auto kFirstPause = std::chrono::microseconds(200);
constexpr auto kLongestPause = std::chrono::milliseconds(4);
// Holding the counter takes a moment: a waiter that cannot have it for this
// long (its holder was stopped there) waits for the turn without a ticket.
constexpr auto kCounterPatience = std::chrono::milliseconds(250);
// The ticket before a waiter's own is held while the turn stays free this
// long: its holder, which asks for the free turn every few milliseconds, is
// not moving (it was stopped). Long enough for a waiter that a loaded machine
// keeps from running for a while to take its turn first, most of the time;
// should it not, it merely has its turn after the one behind it.
constexpr auto kStandstill = std::chrono::milliseconds(250);
// Tries to open or create the lock file when it keeps appearing and going.
constexpr int kOpenTries = 8;

// Whether to ask once at the start of a wait even when its deadline has
// passed: a caller that asks without waiting passes a deadline that has
// passed already.
enum class FirstTry { always, before_deadline };

// Asks `ready` again and again, after pauses that grow from kFirstPause to
// kLongestPause, until it answers true. False when `deadline` passed first.
// `ready` is asked only while the deadline has not passed, except at once
// when `first` says so: a process that ran again after its deadline (it was
// stopped, say) takes no turn, whatever step of its wait it was stopped in.
template <class Ready>
bool poll_until(Clock::time_point deadline, FirstTry first, Ready ready) {
  if (first == FirstTry::before_deadline && Clock::now() > deadline) return false;
  for (Clock::duration pause = kFirstPause;;
       pause = std::min<Clock::duration>(2 * pause, kLongestPause)) {
    if (ready()) return true;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    if (Clock::now() > deadline) return false;
  }
}

// Takes the lock on `length` bytes at `start`, trying until `deadline`; false
// when the deadline passed first (see poll_until).
bool lock_range_until(std::intptr_t file, std::uint64_t start, std::uint64_t length,
                      Clock::time_point deadline, FirstTry first) {
  return poll_until(deadline, first, [&] { return detail::try_lock_range(file, start, length); });
}

// Whether the turn is free: takes it and lets it go at once.
bool turn_is_free(std::intptr_t file) {
  if (!detail::try_lock_range(file, kTurnByte, 1)) return false;
  detail::unlock_range(file, kTurnByte, 1);
  return true;
}

// Waits until the ticket whose lock is at `before` has gone, or until its
// holder shows that it is not moving: the turn was free at every look for
// kStandstill. False when `deadline` passed first (see poll_until).
bool wait_for_ticket_before(std::intptr_t file, std::uint64_t before, Clock::time_point deadline,
                            FirstTry first) {
  constexpr Clock::time_point kTaken = Clock::time_point::max();
  Clock::time_point turn_free_since = kTaken;  // kTaken: the turn was taken at the last look
  return poll_until(deadline, first, [&] {
    if (detail::try_lock_range(file, before, 1)) {
      detail::unlock_range(file, before, 1);
      return true;
    }
    if (!turn_is_free(file)) {
      turn_free_since = kTaken;
      return false;
    }
    const Clock::time_point now = Clock::now();
    if (turn_free_since == kTaken) turn_free_since = now;
    return now - turn_free_since >= kStandstill;
  });
}

// Reads the next ticket's number and counts it as taken; the caller holds the
// lock on the counter. A missing or short counter reads 0.
std::uint64_t take_ticket(std::intptr_t file) {
  unsigned char bytes[kTicketCounterBytes] = {};
  detail::read_at(file, bytes, 0);
  std::uint64_t ticket = 0;
  for (int index = kTicketCounterBytes - 1; index >= 0; --index) {
    ticket = ticket << 8 | bytes[index];
  }
  ticket %= kTicketNumbers;
  std::uint64_t next = (ticket + 1) % kTicketNumbers;
  for (unsigned char& byte : bytes) {
    byte = static_cast<unsigned char>(next & 0xff);
    next >>= 8;
  }
  detail::write_at(file, bytes, 0);
  return ticket;
}

// Makes the lock file with its counter written, so that a full disk shows
// now, while the file can still be taken away, and not once others count on
// it; none when a file appeared at its name meanwhile. A file that cannot be
// made whole is removed again. (Should another process have taken the
// counter's lock between the creation and the write, the file is its already:
// the counter is left to it.)
std::optional<detail::OwnedFile> create_lock_file(const std::filesystem::path& path) {
  std::optional<detail::OwnedFile> file = detail::create_lock_file(path);
  if (!file) return std::nullopt;
  try {
    if (detail::try_lock_range(file->get(), 0, kTicketCounterBytes)) {
      const unsigned char counter[kTicketCounterBytes] = {};
      detail::write_at(file->get(), counter, 0);
      detail::unlock_range(file->get(), 0, kTicketCounterBytes);
    }
  } catch (const std::system_error& failure) {
    file.reset();
    remove_quietly(path);
    throw LockFileUnavailable("cannot make lock file", path, failure.code());
  }
  return file;
}

detail::OwnedFile open_lock_file(const std::filesystem::path& path) {
  for (int tries = 0; tries < kOpenTries; ++tries) {
    if (std::optional<detail::OwnedFile> file = detail::open_existing_lock_file(path)) {
      return std::move(*file);
    }
    if (std::optional<detail::OwnedFile> file = create_lock_file(path)) return std::move(*file);
  }
  throw std::filesystem::filesystem_error("cannot open lock file: it keeps appearing and going",
                                          path,
                                          std::make_error_code(std::errc::device_or_resource_busy));
}

std::uint64_t ticket_byte(std::uint64_t ticket) { return kFirstTicketByte + ticket; }

// Takes a ticket and its byte, and lets the counter go; the caller holds the
// counter's lock. A ticket's byte is free unless the counter was reset or
// wrapped while an old holder still has it: the next number is then taken.
std::uint64_t take_ticket_and_let_counter_go(std::intptr_t file) {
  std::uint64_t ticket = take_ticket(file);
  while (!detail::try_lock_range(file, ticket_byte(ticket), 1)) ticket = take_ticket(file);
  detail::unlock_range(file, 0, kTicketCounterBytes);
  return ticket;
}

}  // namespace

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& path,
                                          std::chrono::steady_clock::time_point deadline) {
  // Asked without waiting, each step of the wait looks once; else a step
  // that begins after the deadline looks no more.
  const FirstTry later_steps =
      deadline <= Clock::now() ? FirstTry::always : FirstTry::before_deadline;
  detail::OwnedFile file = open_lock_file(path);
  try {
    const std::optional<std::uint64_t> ticket =
        lock_range_until(file.get(), 0, kTicketCounterBytes,
                         std::min(deadline, Clock::now() + kCounterPatience), FirstTry::always)
            ? std::optional(take_ticket_and_let_counter_go(file.get()))
            : std::nullopt;
    if (ticket && *ticket != 0 &&
        !wait_for_ticket_before(file.get(), ticket_byte(*ticket - 1), deadline, later_steps)) {
      return std::nullopt;
    }
    if (!lock_range_until(file.get(), kTurnByte, 1, deadline, later_steps)) return std::nullopt;
    if (ticket) detail::unlock_range(file.get(), ticket_byte(*ticket), 1);
  } catch (const std::system_error& failure) {
    throw std::filesystem::filesystem_error("cannot use lock file", path, failure.code());
  }
  return FileLock(file.release());
}

std::optional<FileLock> FileLock::acquire_run_lock(const std::filesystem::path& path,
                                                   std::chrono::steady_clock::time_point deadline) {
  detail::OwnedFile file = open_lock_file(path);
  try {
    if (!lock_range_until(file.get(), kRunLockByte, 1, deadline, FirstTry::always)) {
      return std::nullopt;
    }
  } catch (const std::system_error& failure) {
    throw std::filesystem::filesystem_error("cannot use lock file", path, failure.code());
  }
  return FileLock(file.release());
}

FileLock::FileLock(std::intptr_t handle) noexcept : handle_(handle) {}
FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, detail::kNoHandle)) {}
FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    const detail::OwnedFile old(
        std::exchange(handle_, std::exchange(other.handle_, detail::kNoHandle)));
  }
  return *this;
}
// Closing the file lets the lock go.
FileLock::~FileLock() { const detail::OwnedFile owned(handle_); }

}  // namespace trelmovane::platform
