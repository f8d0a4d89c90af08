// The writers' lock: a queue of tickets kept with byte-range locks on a lock
// file, the same on every system over its byte-range lock calls.
//
// The locks belong to one open of the file and go when it closes, also when
// the process dies:
// - bytes [0, 8) hold the number of the next ticket; the lock on them guards
//   taking a ticket (on Windows it also keeps other opens from reading and
//   writing the counter, so only its holder does);
// - ticket t is the lock on the byte at kFirstTicketByte + t, taken together
//   with the ticket and held until its holder lets the turn go.
// A process waits for the byte of the ticket before its own: the system wakes
// exactly that waiter when the predecessor closes the file, so turns follow
// the order of the tickets, and a holder that lets go and asks again queues
// behind everyone already waiting. (With one lock for all, the process that
// has just let go is usually still running when the sleeping waiters are woken
// and takes the lock again; on a busy machine a waiter then missed its turn
// for seconds.)
//
// A process killed while waiting gives up its ticket at once, so its successor
// may start while the ticket before it is still held: the lock file orders the
// writers, and the database's own locks keep them apart.
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/platform.hpp"
#include "platform/primitives.hpp"

namespace trelmovane::platform {
namespace {

constexpr std::uint64_t kTicketCounterBytes = 8;
constexpr std::uint64_t kFirstTicketByte = kTicketCounterBytes;
// Ticket numbers wrap well below the largest file offset.
constexpr std::uint64_t kTicketNumbers = std::uint64_t{1} << 62;

// A blocking lock has no time limit, and waking it early takes a signal (which
// a library must not claim) or a cancellation that is not dependable. A
// contended range is therefore waited for by a helper thread that sleeps in
// the system's lock call while the caller waits on a condition with the
// deadline. A caller that gives up leaves the lock file to the helper, which
// closes it, letting every lock of it go, as soon as its own wait ends: a
// waiter that gives up keeps its place until its turn comes and then passes
// the turn on at once.
struct LockWaiter {
  explicit LockWaiter(detail::OwnedFile lock_file) noexcept : file(std::move(lock_file)) {}
  std::mutex mutex;
  std::condition_variable done;
  detail::OwnedFile file;
  bool finished = false;
  bool abandoned = false;
  std::exception_ptr error;
};

void wait_for_range(const std::shared_ptr<LockWaiter>& waiter, std::uint64_t start,
                    std::uint64_t length) {
  std::exception_ptr error;
  try {
    detail::wait_lock_range(waiter->file.get(), start, length);
  } catch (const std::system_error&) {
    error = std::current_exception();
  }
  const std::lock_guard<std::mutex> lock(waiter->mutex);
  waiter->finished = true;
  waiter->error = error;
  if (waiter->abandoned) {
    detail::OwnedFile closed = std::move(waiter->file);
  } else {
    waiter->done.notify_one();
  }
}

// Takes the lock on `length` bytes at `start` of the waiter's file, waiting
// until `deadline` at most. False when the deadline passed first: the file
// then belongs to the helper thread.
bool lock_range_until(const std::shared_ptr<LockWaiter>& waiter, std::uint64_t start,
                      std::uint64_t length, std::chrono::steady_clock::time_point deadline) {
  if (detail::try_lock_range(waiter->file.get(), start, length)) return true;
  waiter->finished = false;
  std::thread(wait_for_range, waiter, start, length).detach();
  std::unique_lock<std::mutex> lock(waiter->mutex);
  waiter->done.wait_until(lock, deadline, [&] { return waiter->finished; });
  if (!waiter->finished) {
    waiter->abandoned = true;
    return false;
  }
  if (waiter->error) std::rethrow_exception(waiter->error);
  return true;
}

// Reads the next ticket's number and counts it as taken; the caller holds the
// lock on the counter. A missing or short counter (a new lock file) reads 0.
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

std::uint64_t ticket_byte(std::uint64_t ticket) { return kFirstTicketByte + ticket; }

}  // namespace

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& path,
                                          std::chrono::steady_clock::time_point deadline) {
  auto waiter = std::make_shared<LockWaiter>(detail::open_lock_file(path));
  const std::intptr_t file = waiter->file.get();

  if (!lock_range_until(waiter, 0, kTicketCounterBytes, deadline)) return std::nullopt;
  // A ticket's byte is free unless the counter was reset or wrapped while an
  // old holder still has it: the next number is then taken.
  std::uint64_t ticket = take_ticket(file);
  while (!detail::try_lock_range(file, ticket_byte(ticket), 1)) ticket = take_ticket(file);
  detail::unlock_range(file, 0, kTicketCounterBytes);

  if (ticket != 0) {
    const std::uint64_t before = ticket_byte(ticket - 1);
    if (!lock_range_until(waiter, before, 1, deadline)) return std::nullopt;
    detail::unlock_range(file, before, 1);
  }
  return FileLock(waiter->file.release());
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
