#include "store/random_draw.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "detail/openssl_error.hpp"
#include "store/statement.hpp"
#include "store/transaction.hpp"
#include "store/values.hpp"

namespace trelmovane::detail {
namespace {

using database_connection::Connection;
using database_connection::Params;

// The tries that one drawn row may take before the draw falls back to the
// shuffled statement. A draw among rows of which one in eight qualifies falls
// back once in 26 million draws; one try is a lookup by key, cheap beside
// the shuffled statement on any table where the bound is reached.
constexpr std::uint64_t kTriesPerRow = 128;

// OpenSSL's generator keeps one instance per thread, seeded from the system's
// secure source and reseeded as it goes: unlike a generator of our own seeded
// once, what it gave does not tell what it gives next, and forked processes
// do not repeat each other's draws.
std::uint64_t random_word() {
  unsigned char bytes[sizeof(std::uint64_t)];
  check_crypto(RAND_bytes(bytes, sizeof bytes) == 1, "cannot draw a random id");
  std::uint64_t word = 0;
  for (const unsigned char byte : bytes) word = word << 8 | byte;
  return word;
}

// A uniform integer from 0 to `largest`, both included.
std::uint64_t uniform_up_to(std::uint64_t largest) {
  constexpr std::uint64_t kLargestWord = std::numeric_limits<std::uint64_t>::max();
  if (largest == kLargestWord) return random_word();
  const std::uint64_t bound = largest + 1;
  // The words from the last, incomplete run of `bound` values on would favour
  // the small results: they are drawn again.
  const std::uint64_t end = kLargestWord - kLargestWord % bound;
  for (;;) {
    if (const std::uint64_t word = random_word(); word < end) return word % bound;
  }
}

struct IdRange {
  std::int64_t smallest = 0;
  std::uint64_t span = 0;  // the largest id minus the smallest

  std::int64_t id_at(std::uint64_t offset) const {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(smallest) + offset);
  }
};

// None when the table has no row.
std::optional<IdRange> read_id_range(Connection& connection, std::string_view statement) {
  const std::optional<Row> row = connection.execute(statement).fetch_one();
  if (!row || row->size() != 2) return std::nullopt;
  const std::optional<std::int64_t> smallest = integer_of((*row)[0]);
  const std::optional<std::int64_t> largest = integer_of((*row)[1]);
  if (!smallest || !largest) return std::nullopt;
  return IdRange{*smallest,
                 static_cast<std::uint64_t>(*largest) - static_cast<std::uint64_t>(*smallest)};
}

// A range of fewer ids than kTriesPerRow gets as many tries as it has ids per
// row: the shuffled statement reads so small a table at little cost.
std::uint64_t tries_for(std::size_t count, const IdRange& range) {
  const std::uint64_t per_row = range.span < kTriesPerRow ? range.span + 1 : kTriesPerRow;
  return per_row * count;
}

// Rows found by drawing ids, `count` of them or fewer when the tries ran out.
// An id drawn before is passed over without a lookup: each row found is then
// uniform among the qualifying rows not drawn yet.
std::vector<Row> rows_by_drawn_ids(Connection& connection, const DrawStatements& statements,
                                   const Params& conditions, std::size_t count,
                                   const IdRange& range) {
  Statement row_with_id(connection, statements.row_with_id);
  Params values = conditions;
  values.emplace_back(std::int64_t{0});
  std::vector<std::int64_t> found_ids;
  std::vector<Row> rows;
  for (std::uint64_t tries = tries_for(count, range); tries > 0 && rows.size() < count; --tries) {
    const std::int64_t id = range.id_at(uniform_up_to(range.span));
    if (std::find(found_ids.begin(), found_ids.end(), id) != found_ids.end()) continue;
    values.back() = id;
    if (row_with_id.run(values)) {
      found_ids.push_back(id);
      rows.push_back(row_with_id.row());
    }
  }
  return rows;
}

}  // namespace

std::vector<Row> draw_rows(const DrawStatements& statements, const Params& conditions,
                           std::size_t count) {
  Connection connection = database_connection::open_node_database();
  // One read transaction: the tries see one state of the table, and take no
  // lock of their own.
  const Transaction read(connection, Transaction::Kind::read);
  const std::optional<IdRange> range = read_id_range(connection, statements.id_range);
  if (!range) return {};
  std::vector<Row> rows = rows_by_drawn_ids(connection, statements, conditions, count, *range);
  if (rows.size() == count) return rows;
  return connection.execute(statements.shuffled, conditions).fetch_all();
}

std::optional<Row> draw_row(const DrawStatements& statements, const Params& conditions) {
  std::vector<Row> rows = draw_rows(statements, conditions, 1);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::optional<std::int64_t> draw_id(const DrawStatements& statements, const Params& conditions) {
  const std::optional<Row> row = draw_row(statements, conditions);
  if (!row) return std::nullopt;
  return integer_of(row->front());
}

}  // namespace trelmovane::detail
