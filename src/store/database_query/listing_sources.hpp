// What reads the records of the library's listings (listings.hpp,
// replica_health.hpp) from a Reading.
#ifndef TRELMOVANE_SRC_STORE_DATABASE_QUERY_LISTING_SOURCES_HPP
#define TRELMOVANE_SRC_STORE_DATABASE_QUERY_LISTING_SOURCES_HPP

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "store/database_query/reading.hpp"
#include "store/statement.hpp"
#include "trelmovane/store/database_query/listings.hpp"

namespace trelmovane::database_query {

// Makes the record of the row that `row` sits on; it may run lookups on
// `reading` meanwhile.
template <class Record>
using ReadRecord = std::function<Record(Reading& reading, const detail::Statement& row)>;

// The records of the rows of one statement, handed out as they are read.
template <class Record>
class StatementRows final : public Listing<Record>::Source {
 public:
  // `rows` has run on `reading`, which the listing keeps until its end.
  StatementRows(std::unique_ptr<Reading> reading, detail::Statement rows, ReadRecord<Record> read)
      : reading_(std::move(reading)), rows_(std::move(rows)), read_(std::move(read)) {}

  std::optional<Record> next() override {
    if (!rows_.has_row()) return std::nullopt;
    Record record = read_(*reading_, rows_);
    rows_.next();
    return record;
  }

 private:
  std::unique_ptr<Reading> reading_;
  detail::Statement rows_;
  ReadRecord<Record> read_;
};

// The records of the rows of `text`, whose number is known before the first
// is handed out. Up to kHeld records are read and held; when the statement
// has more rows, a second run of it starts (which keeps the read transaction
// open), the first run counts the rest, and the second run steps past the
// held rows: the held records are handed out first, then the rest are read
// from the second run as they are asked for. Both runs read one state of the
// database, so they give the same rows in the same order. A listing of at
// most kHeld rows runs its statement once, and lets the database go as soon
// as it has been read.
template <class Record>
class CountedRows final : public Listing<Record>::Source {
 public:
  static constexpr std::size_t kHeld = 1000;

  CountedRows(std::unique_ptr<Reading> reading, std::string_view text, ReadRecord<Record> read)
      : reading_(std::move(reading)), read_(std::move(read)), rows_(reading_->prepare(text)) {
    for (bool found = rows_->run(); found && held_.size() < kHeld; found = rows_->next()) {
      held_.push_back(read_(*reading_, *rows_));
    }
    count_ = static_cast<std::int64_t>(held_.size());
    if (!rows_->has_row()) {
      rows_.reset();
      reading_.reset();
      return;
    }
    again_.emplace(reading_->prepare(text));
    again_->run();
    for (; rows_->has_row(); rows_->next()) ++count_;
    rows_.reset();
    for (std::size_t row = 0; row < held_.size(); ++row) again_->next();
  }

  std::int64_t count() const noexcept { return count_; }

  std::optional<Record> next() override {
    if (!held_.empty()) {
      std::optional<Record> record(std::move(held_.front()));
      held_.pop_front();
      return record;
    }
    if (!again_ || !again_->has_row()) return std::nullopt;
    Record record = read_(*reading_, *again_);
    again_->next();
    return record;
  }

 private:
  // Declared first: the statements are finalized before the reading closes.
  std::unique_ptr<Reading> reading_;
  ReadRecord<Record> read_;
  std::optional<detail::Statement> rows_;
  std::optional<detail::Statement> again_;
  std::deque<Record> held_;
  std::int64_t count_ = 0;
};

}  // namespace trelmovane::database_query

#endif  // TRELMOVANE_SRC_STORE_DATABASE_QUERY_LISTING_SOURCES_HPP
