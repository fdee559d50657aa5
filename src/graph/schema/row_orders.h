#pragma once
// RowOrders: the key orders of the rows of one node table that do not follow its column
// order (node_columns.h).
//
// The columns a row holds are known from the columns themselves, so a row's own order
// needs only say how to arrange them: a permutation. A row of up to kCodePositions values
// keeps it as a code of 4 bits a position: position i holds the rank, among the row's
// columns taken in column order, of the column at i. A longer row keeps a list of its
// column numbers instead; a removal leaves its entry in the list (the column no longer
// holds the row, so walks skip it) and counts it stale, and the next addition to the row
// drops the stale entries, so removing many names from a row takes one step each.
//
// Codes sit in a table by row while few rows have one, and in an array over every row once
// the array costs no more. 0 is the code of a row that follows the column order (a real
// code of two or more positions is never 0) and kListed that of a row kept as a list.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "util/safe_growth.h"

namespace mavel::schema {

namespace order_code {

inline constexpr size_t kCodePositions = 16;

inline uint32_t rank_at(uint64_t code, size_t position) {
  return static_cast<uint32_t>((code >> (4 * position)) & 15);
}
// The count of columns of a row with a code other than 0: each rank below it stands once.
inline uint32_t size(uint64_t code) {
  uint32_t top = 0;
  for (size_t i = 0; i < kCodePositions; ++i) top = std::max(top, rank_at(code, i));
  return top + 1;
}
// The code of `order`, column numbers each at most once (at most kCodePositions); 0 when
// they rise.
uint64_t encode(std::span<const uint32_t> order);
// The code once the column of rank `rank` leaves a row of `n` columns (n >= 1); 0 when
// the others then rise.
uint64_t without(uint64_t code, uint32_t n, uint32_t rank);
// The code once a column of rank `rank` joins a row of `n` columns (n < kCodePositions)
// last.
uint64_t with_last(uint64_t code, uint32_t n, uint32_t rank);

}  // namespace order_code

class RowOrders {
 public:
  static constexpr uint64_t kListed = ~uint64_t{0};
  struct Listed {
    std::vector<uint32_t> columns;
    uint32_t stale = 0;  // entries whose column no longer holds the row
  };

  // No row has an order of its own.
  bool empty() const { return count_ == 0; }
  // The row's code: 0 when it follows the column order, kListed when listed.
  uint64_t code(uint32_t row) const {
    if (count_ == 0) return 0;
    if (dense_) return row < codes_.size() ? codes_[row] : 0;
    auto it = by_row_.find(row);
    return it == by_row_.end() ? 0 : it->second;
  }
  // The list of a row whose code is kListed.
  const Listed& listed(uint32_t row) const { return lists_.find(row)->second; }
  Listed& listed(uint32_t row) { return lists_.find(row)->second; }

  // Makes room for the row to take a code (kListed too) in a table of `rows` rows: put()
  // then allocates nothing. May move every code into the array form.
  void ready(uint32_t row, uint32_t rows);
  // Room for one more listed row.
  void ready_list() { util::room_for_one_more(lists_); }
  // Gives the row `code` (0: follows the column order), dropping any list it had. A code
  // other than 0 needs ready() for the row.
  void put(uint32_t row, uint64_t code);
  // Gives the row the list `columns`, made readied by ready() and ready_list().
  void put_list(uint32_t row, std::vector<uint32_t> columns);

 private:
  uint32_t count_ = 0;  // rows with a code other than 0
  bool dense_ = false;
  util::SafeHashMap<uint32_t, uint64_t> by_row_;  // while !dense_
  std::vector<uint64_t> codes_;                   // by row, once dense_
  util::SafeHashMap<uint32_t, Listed> lists_;
};

}  // namespace mavel::schema
