// Gives SQLite's random() a fixed seed, so that a query that orders rows at
// random draws the same rows again whenever the same seed is set.
#ifndef TRELMOVANE_TESTS_EXCHANGE_SEEDED_RANDOM_HPP
#define TRELMOVANE_TESTS_EXCHANGE_SEEDED_RANDOM_HPP

#include <sqlite3.h>

#include <cstdint>
#include <random>
#include <stdexcept>

namespace trelmovane::testing {

// While it lives, every connection that the process opens has its random()
// replaced by one generator that all of them share. Only one may exist at a
// time. Not thread-safe.
class SeededRandom {
 public:
  SeededRandom() {
    if (sqlite3_auto_extension(entry_point()) != SQLITE_OK) {
      throw std::runtime_error("sqlite3_auto_extension failed");
    }
  }
  SeededRandom(const SeededRandom&) = delete;
  SeededRandom& operator=(const SeededRandom&) = delete;
  ~SeededRandom() { sqlite3_cancel_auto_extension(entry_point()); }

  void seed(std::uint64_t value) { generator().seed(value); }

 private:
  static std::mt19937_64& generator() {
    static std::mt19937_64 shared;
    return shared;
  }

  static void next(sqlite3_context* context, int /*argc*/, sqlite3_value** /*argv*/) {
    sqlite3_result_int64(context, static_cast<sqlite3_int64>(generator()()));
  }

  static int on_open(sqlite3* db, const char** /*error*/, const sqlite3_api_routines* /*api*/) {
    return sqlite3_create_function_v2(db, "random", 0, SQLITE_UTF8, nullptr, &next, nullptr,
                                      nullptr, nullptr);
  }

  using EntryPoint = void (*)();
  static EntryPoint entry_point() {
    // sqlite3_auto_extension takes a generic function pointer and calls it with
    // the signature of on_open.
    return reinterpret_cast<EntryPoint>(&SeededRandom::on_open);
  }
};

}  // namespace trelmovane::testing

#endif  // TRELMOVANE_TESTS_EXCHANGE_SEEDED_RANDOM_HPP
