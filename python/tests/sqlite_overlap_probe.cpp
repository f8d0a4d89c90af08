// Preloaded (LD_PRELOAD) in front of SQLite into a Python process whose
// threads all use one connection: counts the calls into SQLite that began
// while another thread was inside one. On a connection opened without SQLite's
// own mutex, every such overlap is a use that SQLite forbids.
//
// Python reads the counts through ctypes: trelmovane_probe_overlaps(), and
// trelmovane_probe_calls() to see that the probe is in place.
#include <dlfcn.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<int> inside{0};
std::atomic<long> overlaps{0};
std::atomic<long> calls{0};
// How deep this thread is in calls into SQLite: SQLite calls itself (exec
// prepares and steps), which is no overlap.
thread_local int depth = 0;

// The wrapped call `name` of the SQLite library that comes after this one.
template <class Function>
Function* next(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) std::abort();
  return reinterpret_cast<Function*>(found);
}

template <class Function, class... Args>
auto counted(Function* call, Args... args) {
  calls.fetch_add(1);
  if (depth++ == 0 && inside.fetch_add(1) != 0) overlaps.fetch_add(1);
  const auto result = call(args...);
  if (--depth == 0) inside.fetch_sub(1);
  return result;
}

}  // namespace

extern "C" {

long trelmovane_probe_overlaps() { return overlaps.load(); }
long trelmovane_probe_calls() { return calls.load(); }

int sqlite3_prepare_v2(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** statement,
                       const char** tail) {
  static auto* const call = next<decltype(sqlite3_prepare_v2)>("sqlite3_prepare_v2");
  return counted(call, db, sql, bytes, statement, tail);
}

int sqlite3_prepare_v3(sqlite3* db, const char* sql, int bytes, unsigned int flags,
                       sqlite3_stmt** statement, const char** tail) {
  static auto* const call = next<decltype(sqlite3_prepare_v3)>("sqlite3_prepare_v3");
  return counted(call, db, sql, bytes, flags, statement, tail);
}

int sqlite3_reset(sqlite3_stmt* statement) {
  static auto* const call = next<decltype(sqlite3_reset)>("sqlite3_reset");
  return counted(call, statement);
}

int sqlite3_step(sqlite3_stmt* statement) {
  static auto* const call = next<decltype(sqlite3_step)>("sqlite3_step");
  return counted(call, statement);
}

int sqlite3_finalize(sqlite3_stmt* statement) {
  static auto* const call = next<decltype(sqlite3_finalize)>("sqlite3_finalize");
  return counted(call, statement);
}

int sqlite3_exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**),
                 void* argument, char** error) {
  static auto* const call = next<decltype(sqlite3_exec)>("sqlite3_exec");
  return counted(call, db, sql, callback, argument, error);
}

}  // extern "C"
