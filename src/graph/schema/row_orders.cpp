// The key orders of rows that do not follow their table's column order.

#include "graph/schema/row_orders.h"

#include <algorithm>
#include <utility>

namespace mavel::schema {

namespace order_code {
namespace {

// The code of a row of `n` columns in column order.
uint64_t rising(uint32_t n) {
  uint64_t code = 0;
  for (uint32_t i = 0; i < n; ++i) code |= uint64_t{i} << (4 * i);
  return code;
}

}  // namespace

uint64_t encode(std::span<const uint32_t> order) {
  uint64_t code = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    uint64_t rank = 0;
    for (uint32_t other : order) rank += other < order[i] ? 1 : 0;
    code |= rank << (4 * i);
  }
  return code == rising(static_cast<uint32_t>(order.size())) ? 0 : code;
}

uint64_t without(uint64_t code, uint32_t n, uint32_t rank) {
  size_t at = 0;
  while (at < n && rank_at(code, at) != rank) ++at;
  // The positions after `at` move one down.
  const uint64_t below = at == 0 ? 0 : code & (~uint64_t{0} >> (64 - 4 * at));
  const uint64_t above = at + 1 >= kCodePositions ? 0 : code >> (4 * (at + 1));
  uint64_t out = below | (above << (4 * at));
  for (size_t i = 0; i + 1 < n; ++i) {
    if (rank_at(out, i) > rank) out -= uint64_t{1} << (4 * i);
  }
  return out == rising(n - 1) ? 0 : out;
}

uint64_t with_last(uint64_t code, uint32_t n, uint32_t rank) {
  if (code == 0) code = rising(n);
  for (size_t i = 0; i < n; ++i) {
    if (rank_at(code, i) >= rank) code += uint64_t{1} << (4 * i);
  }
  code |= uint64_t{rank} << (4 * n);
  return code == rising(n + 1) ? 0 : code;
}

}  // namespace order_code

namespace {

// Codes go into an array over every row once they hold this many rows and the array costs
// no more than their table: an entry there holds the row and its code (16 bytes) and a
// control byte, at about 0.63 of the table full on average: about 27 bytes.
constexpr size_t kDenseFrom = 64;
constexpr size_t kTableEntryBytes = 27;

}  // namespace

void RowOrders::ready(uint32_t row, uint32_t rows) {
  if (dense_) {
    if (row >= codes_.size()) {
      util::room_for_more_items(codes_, row + 1 - codes_.size());
      codes_.resize(size_t{row} + 1);
    }
    return;
  }
  if (by_row_.contains(row)) return;
  const size_t after = by_row_.size() + 1;
  if (after < kDenseFrom || after * kTableEntryBytes < size_t{rows} * sizeof(uint64_t)) {
    util::room_for_one_more(by_row_);
    return;
  }
  // The array is made whole before anything moves: a failed allocation leaves the table.
  std::vector<uint64_t> codes(std::max<size_t>(rows, size_t{row} + 1));
  for (const auto& [at, code] : by_row_) codes[at] = code;
  codes_ = std::move(codes);
  by_row_ = {};
  dense_ = true;
}

void RowOrders::put(uint32_t row, uint64_t code) {
  const uint64_t was = this->code(row);
  if (was == kListed && code != kListed) lists_.erase(row);
  if (dense_) {
    if (row < codes_.size()) codes_[row] = code;
  } else if (code == 0) {
    by_row_.erase(row);
  } else {
    by_row_.insert_or_assign(row, code);
  }
  count_ = count_ + (code != 0 ? 1 : 0) - (was != 0 ? 1 : 0);
}

void RowOrders::put_list(uint32_t row, std::vector<uint32_t> columns) {
  lists_.insert_or_assign(row, Listed{std::move(columns), 0});
  put(row, kListed);
}

}  // namespace mavel::schema
