// Node properties kept by type and name: columns, rows and key order.

#include "graph/schema/node_columns.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <tuple>
#include <utility>

#include "util/work_count.h"

namespace mavel::schema {
namespace {

// A sparse column turns dense where the dense form costs no more memory than the table.
// A table entry holds the row and its Value (24 bytes with padding) and a control byte;
// between two growths the table is 7/16 to 7/8 full, which makes an entry cost 16 ln 2 / 7
// of its 25 bytes on average: about 40 bytes.
constexpr size_t kSparseEntryBytes = 40;
// Bytes a dense column of each layout takes per row of its type, in eighths of a byte:
// the value and its presence bit.
constexpr size_t kDenseEighthsFloat = 8 * sizeof(double) + 1;
constexpr size_t kDenseEighthsBool = 2;
constexpr size_t kDenseEighthsCells = 8 * sizeof(Value) + 1;
// Below this many rows no column turns dense: a small type keeps its few values in tables
// rather than in arrays sized by its rows, which a later write far past them would stretch.
constexpr uint32_t kDenseFrom = 64;
// A sparse column keeps its presence bits while they cost at most 1/kBitsShare of its table
// entries' bytes: made once a write brings them there, let go once they cost twice that (a
// column of few values over many rows, or one that lost most of its values), so that a
// type with thousands of rare names pays no bits for them and no column makes and drops its
// bits over and over. With 40-byte entries this keeps bits on columns holding at least one
// row in 40 of the rows the bits cover, where they add at most an eighth to the column.
constexpr size_t kBitsShare = 8;

// Whether `words` words of presence bits pay beside `count` table entries, with `slack`
// times the share allowed.
bool bits_pay(size_t words, size_t count, size_t slack) {
  return words * sizeof(uint64_t) * kBitsShare <= slack * count * kSparseEntryBytes;
}

}  // namespace

// ---- Column ----------------------------------------------------------------------------

namespace {

// Grows `v` to hold `need` items, taking the room for `expect` items at once when a load
// announced that many. Only the items asked for are made: the vector's own growth keeps
// the copies amortized, and items made ahead would leave the cache before their write.
template <typename T>
void grow(std::vector<T>& v, size_t need, size_t expect) {
  if (v.size() >= need) return;
  if (expect >= need && expect > v.capacity()) v.reserve(expect);
  v.resize(need);
}

}  // namespace

void Column::grow_to(uint32_t row, uint32_t expect) {
  const size_t expect_words = (size_t{expect} + 63) / 64;
  grow(present_, size_t{row >> 6} + 1, expect_words);
  on_values(*this, [&](auto& values) {
    if constexpr (kPerWord<decltype(values)>) {
      grow(values, present_.size(), expect_words);
    } else {
      grow(values, size_t{row} + 1, expect);
    }
  });
  cover();
}

void Column::make_dense(uint32_t rows, uint32_t expect, std::optional<Value::Kind> first) {
  bool all_float = !first || *first == Value::Kind::Float64;
  bool all_int = !first || *first == Value::Kind::Int64;
  bool all_bool = !first || *first == Value::Kind::Boolean;
  uint32_t top = rows;
  for (const auto& [row, value] : sparse_) {
    all_float = all_float && value.kind() == Value::Kind::Float64;
    all_int = all_int && value.kind() == Value::Kind::Int64;
    all_bool = all_bool && value.kind() == Value::Kind::Boolean;
    top = std::max(top, row + 1);
  }
  // The dense column is made whole beside this one before anything moves: a failed
  // allocation leaves this column sparse and whole.
  Column dense;
  dense.probing_ = false;
  dense.layout_ = all_float  ? Layout::Float
                  : all_int  ? Layout::Int
                  : all_bool ? Layout::Bool
                             : Layout::Cells;
  if (top > 0) dense.grow_to(top - 1, expect);
  // The arrays are in place and sized before the values move: the moves allocate nothing.
  for (auto& [row, value] : sparse_) dense.place(row, std::move(value));
  *this = std::move(dense);
}

void Column::make_cells() {
  // A Bool column's arrays cover whole words: its cells cover every row they may hold.
  std::vector<Value> cells(std::max({floats_.size(), ints_.size(), bools_.size() * 64}));
  for (size_t at = 0; at < cells.size(); ++at) {
    visit(static_cast<uint32_t>(at), [&](const auto& v) {
      using T = std::decay_t<decltype(v)>;
      if constexpr (!std::is_same_v<T, Absent> && !std::is_same_v<T, Value>) cells[at] = boxed(v);
    });
  }
  cells_ = std::move(cells);
  floats_ = {};
  ints_ = {};
  bools_ = {};
  layout_ = Layout::Cells;
  cover();
}

namespace {

// A typed layout's eighths of a byte per row.
size_t dense_eighths(Column::Layout layout) {
  switch (layout) {
    case Column::Layout::Float:
    case Column::Layout::Int:
      return kDenseEighthsFloat;
    case Column::Layout::Bool:
      return kDenseEighthsBool;
    default:
      return kDenseEighthsCells;
  }
}

// Whether `count` values, in a table of `rows` rows, cost no more in the dense `layout`
// than as table entries.
bool dense_pays(size_t count, uint32_t rows, Column::Layout layout) {
  return count >= kDenseFrom && count * kSparseEntryBytes * 8 >= rows * dense_eighths(layout);
}

}  // namespace

void Column::ready_row(uint32_t row, Value::Kind kind, uint32_t rows) {
  if (layout_ == Layout::Sparse) {
    const uint32_t after = count_ + (sparse_.contains(row) ? 0 : 1);
    if (!dense_pays(after, rows, joined(sparse_as_, kind))) {
      sparse_.reserve(after);
      ready_bits(row, after, rows, 0);
      return;
    }
    make_dense(rows, 0, kind);
  }
  grow_to(row);
  if (!keeps(kind)) make_cells();
}

void Column::ready_rows(const Batch& batch) {
  if (layout_ == Layout::Sparse) {
    const size_t after = count_ + batch.adding;
    // A pass that will make the column dense makes it so now, in its final size: the
    // rows on their way would otherwise fill a table only to be moved out of it. Its
    // first value's kind stands for the pass's: a pass of mixed kinds that turns the
    // column to cells may so come out dense where its table would have cost less.
    const size_t reach = after + batch.later;
    if (!dense_pays(reach, std::max(batch.table_rows, batch.top + 1),
                    joined(sparse_as_, batch.first))) {
      sparse_.reserve(after);
      ready_bits(batch.top, after, batch.table_rows, batch.expect);
      return;
    }
    make_dense(batch.table_rows, batch.expect, batch.first);
  }
  grow_to(batch.top, batch.expect);
}

void Column::ready_bits(uint32_t top, size_t after, uint32_t rows, uint32_t expect) {
  const size_t need = size_t{top >> 6} + 1;
  if (probing_) {
    // The table's rows bound the rows the bits will come to cover.
    const size_t words = std::max(need, (size_t{rows} + 63) / 64);
    if (bits_pay(words, after, 1))
      make_bits(top, std::max<size_t>(words, (size_t{expect} + 63) / 64));
    return;
  }
  if (need <= present_.size()) return;
  if (!bits_pay(need, after, 2)) {
    drop_bits();
    return;
  }
  grow(present_, need, (size_t{expect} + 63) / 64);
}

void Column::make_bits(uint32_t top, size_t room) {
  for (const auto& [row, value] : sparse_) top = std::max(top, row);
  // Made whole beside the table before the column takes them: a failed allocation leaves
  // the column probing its table. Room for the rows the table has (or a load announced)
  // is taken at once: the column's values spread over them, and growing there word by word
  // would leave up to twice their room.
  std::vector<uint64_t> bits;
  bits.reserve(std::max(room, size_t{top >> 6} + 1));
  bits.resize(size_t{top >> 6} + 1);
  for (const auto& [row, value] : sparse_) bits[row >> 6] |= uint64_t{1} << (row & 63);
  present_ = std::move(bits);
  probing_ = false;
}

std::optional<Value> Column::take(uint32_t row) {
  std::optional<Value> out = visit_in(*this, row, [](auto&& v) -> std::optional<Value> {
    using T = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<T, Absent>) {
      return std::nullopt;
    } else if constexpr (std::is_same_v<T, Value>) {
      return std::move(v);
    } else {
      return boxed(v);
    }
  });
  if (out) drop(row);
  return out;
}

void Column::drop(uint32_t row) {
  if (layout_ == Layout::Sparse) {
    sparse_.erase(row);
    if (!probing_) {
      mark(row, false);
      if (!bits_pay(present_.size(), count_ - 1, 2)) drop_bits();
    }
    // An empty table holds no values whose kinds a dense form would have to take.
    if (count_ == 1) sparse_as_ = Layout::Sparse;
  } else {
    if (layout_ == Layout::Cells) cells_[row] = Value();
    mark(row, false);
  }
  --count_;
}

size_t Column::heap_bytes() const {
  return sparse_.capacity() * (sizeof(std::pair<uint32_t, Value>) + 1) +
         present_.capacity() * sizeof(uint64_t) + floats_.capacity() * sizeof(double) +
         ints_.capacity() * sizeof(int64_t) + bools_.capacity() * sizeof(uint64_t) +
         cells_.capacity() * sizeof(Value);
}

// ---- NodeColumns -------------------------------------------------------------------

uint32_t NodeColumns::add_row() {
  if (!free_rows_.empty()) {
    uint32_t row = free_rows_.back();
    free_rows_.pop_back();
    return row;
  }
  return rows_++;
}

void NodeColumns::free_row(uint32_t row) {
  for (uint32_t c = 0; c < columns_.size(); ++c) {
    if (columns_[c]->has(row)) own_column(c).take(row);
  }
  orders_.put(row, 0);
  free_rows_.push_back(row);
}

int32_t NodeColumns::column_of(Symbol name) const {
  // Few names: compare handles; a table only for wide types.
  if (names_.size() <= kScannedNames) {
    for (size_t c = 0; c < names_.size(); ++c) {
      if (names_[c] == name) return static_cast<int32_t>(c);
    }
    return -1;
  }
  auto it = by_name_.find(name);
  return it == by_name_.end() ? -1 : static_cast<int32_t>(it->second);
}

int32_t NodeColumns::column_of(std::string_view name) const {
  if (names_.size() <= kScannedNames) {
    for (size_t c = 0; c < names_.size(); ++c) {
      if (names_[c].view() == name) return static_cast<int32_t>(c);
    }
    return -1;
  }
  std::optional<Symbol> symbol = Symbol::find(name);
  return symbol ? column_of(*symbol) : -1;
}

NodeColumns::KeyCursor::KeyCursor(const NodeColumns& table, uint32_t row)
    : code_(table.orders_.code(row)), end_(static_cast<uint32_t>(table.columns_.size())) {
  if (code_ == 0) return;
  if (code_ == RowOrders::kListed) {
    list_ = &table.orders_.listed(row).columns;
    end_ = static_cast<uint32_t>(list_->size());
    return;
  }
  // A row with a code holds no more columns than a code has positions.
  uint32_t held = 0;
  for (uint32_t c = 0; c < end_ && held < held_.size(); ++c) {
    if (table.columns_[c]->has(row)) held_[held++] = c;
  }
  end_ = held;
}

void NodeColumns::row_columns(uint32_t row, std::vector<uint32_t>& out) const {
  out.clear();
  for_each_key(row, [&](uint32_t c) { out.push_back(c); });
}

size_t NodeColumns::row_size(uint32_t row) const {
  if (orders_.code(row) == RowOrders::kListed) {
    const RowOrders::Listed& list = orders_.listed(row);
    return list.columns.size() - list.stale;
  }
  size_t n = 0;
  for (const auto& column : columns_) n += column->has(row) ? 1 : 0;
  return n;
}

uint32_t NodeColumns::column_for_write(Symbol name) {
  int32_t c = column_of(name);
  if (c >= 0) return static_cast<uint32_t>(c);
  const uint32_t fresh = static_cast<uint32_t>(names_.size());
  // Room first, growing by doubling: a type that gains thousands of names one at a time
  // must not copy its lists once per name.
  if (names_.size() == names_.capacity()) testing::work().property_column_steps += names_.size();
  util::room_for_more_items(names_, 1);
  util::room_for_more_items(columns_, 1);
  util::room_for_one_more(by_name_);
  auto column = std::make_shared<Column>();
  names_.push_back(name);
  columns_.push_back(std::move(column));
  by_name_.try_emplace(name, fresh);
  return fresh;
}

Column& NodeColumns::own_column(uint32_t c) {
  // Only this table can hand out another reference to its columns, so a count of one
  // cannot grow behind our back; a larger count may shrink meanwhile, which costs at most
  // a needless copy.
  if (columns_[c].use_count() > 1) columns_[c] = std::make_shared<Column>(*columns_[c]);
  return *columns_[c];
}

std::pair<uint32_t, uint32_t> NodeColumns::count_and_rank(uint32_t row, uint32_t c) const {
  uint32_t count = 0;
  uint32_t rank = 0;
  for (uint32_t d = 0; d < columns_.size(); ++d) {
    ++testing::work().property_column_steps;
    if (!columns_[d]->has(row)) continue;
    ++count;
    rank += d < c ? 1 : 0;
  }
  return {count, rank};
}

uint32_t NodeColumns::rank_of(uint32_t row, uint32_t c, uint32_t others) const {
  const auto columns = static_cast<uint32_t>(columns_.size());
  uint32_t count = 0;
  if (c < columns - c) {
    for (uint32_t d = 0; d < c; ++d) {
      ++testing::work().property_column_steps;
      count += columns_[d]->has(row) ? 1 : 0;
    }
    return count;
  }
  for (uint32_t d = c + 1; d < columns; ++d) {
    ++testing::work().property_column_steps;
    count += columns_[d]->has(row) ? 1 : 0;
  }
  return others - count;
}

void NodeColumns::drop_stale(uint32_t row) {
  RowOrders::Listed& list = orders_.listed(row);
  if (list.stale == 0) return;
  testing::work().property_column_steps += list.columns.size();
  std::erase_if(list.columns, [&](uint32_t c) { return !columns_[c]->has(row); });
  list.stale = 0;
}

std::optional<uint64_t> NodeColumns::order_after_adding(uint32_t row, uint32_t c,
                                                        std::vector<uint32_t>& list) {
  const uint64_t code = orders_.code(row);
  // The row may gain a column after the one the kept answer names, and a removal may then
  // bring it back to the column order: the answer goes.
  if (code != 0 && clear_above_.row == row) forget_clear_above();
  if (code == RowOrders::kListed) {
    // Dropping the stale entries first keeps a column written again after its removal
    // from being listed twice.
    drop_stale(row);
    util::room_for_more_items(orders_.listed(row).columns, 1);
    return RowOrders::kListed;
  }
  if (code == 0) {
    // A row that gains many names one at a time, each made before the ones it already
    // holds (the second node of a SET of thousands of names), would scan every later column
    // per name: the last scan's answer is kept for the row instead.
    if (clear_above_.row == row && c >= clear_above_.column) {
      clear_above_.column = c;
      return std::nullopt;
    }
    bool later = false;
    for (uint32_t d = c + 1; d < columns_.size() && !later; ++d) {
      ++testing::work().property_column_steps;
      later = columns_[d]->has(row);
    }
    if (!later) {
      clear_above_ = {row, c};
      return std::nullopt;
    }
  }
  // A name made before others the row holds goes last for this row: from now on the row
  // keeps its own order.
  uint32_t count = 0;
  uint32_t rank = 0;
  if (code == 0) {
    std::tie(count, rank) = count_and_rank(row, c);
  } else {
    count = order_code::size(code);
    rank = rank_of(row, c, count);
  }
  orders_.ready(row, rows_);
  if (count < order_code::kCodePositions) return order_code::with_last(code, count, rank);
  // Past what a code holds: the row's columns in its order, then `c`.
  list.reserve(size_t{count} + 1);
  for_each_key(row, [&](uint32_t d) { list.push_back(d); });
  list.push_back(c);
  orders_.ready_list();
  return RowOrders::kListed;
}

void NodeColumns::set(uint32_t row, Symbol name, Value value) {
  const uint32_t c = column_for_write(name);
  Column& column = own_column(c);
  if (column.has(row)) {
    column.write(row, std::move(value), rows_);
    return;
  }
  add_to_row(c, column, row, std::move(value));
}

void NodeColumns::add_to_row(uint32_t c, Column& column, uint32_t row, Value value) {
  // The row's new order, and room for it, are made before the write: a failed allocation
  // leaves the row as it was.
  std::vector<uint32_t> list;
  const std::optional<uint64_t> order = order_after_adding(row, c, list);
  column.write(row, std::move(value), rows_);
  if (!order) return;
  if (*order != RowOrders::kListed) {
    orders_.put(row, *order);
  } else if (list.empty()) {
    orders_.listed(row).columns.push_back(c);
  } else {
    orders_.put_list(row, std::move(list));
  }
}

Column& NodeColumns::ready_column(uint32_t c, std::span<const uint32_t> rows, Value::Kind first,
                                  size_t later) {
  Column& column = own_column(c);
  uint32_t top = 0;
  for (uint32_t row : rows) top = std::max(top, row);
  column.ready_rows({.adding = rows.size(),
                     .top = top,
                     .table_rows = rows_,
                     .expect = expect_,
                     .first = first,
                     .later = later});
  return column;
}

void NodeColumns::expect_rows(size_t more) {
  const size_t want = std::min<size_t>(size_t{rows_} + more, UINT32_MAX);
  expect_ = std::max(expect_, static_cast<uint32_t>(want));
}

void NodeColumns::fill_rows(std::span<const uint32_t> rows,
                            absl::FunctionRef<PropertyMap&(size_t)> maps) {
  // Each map's properties, in map order, moved out.
  struct Maps {
    absl::FunctionRef<PropertyMap&(size_t)> maps;
    size_t size(size_t k) const { return maps(k).size(); }
    Symbol name(size_t k, size_t i) const { return maps(k).symbol_at(i); }
    Value::Kind kind(size_t k, size_t i) const { return maps(k).value_at(i).kind(); }
    Value take(size_t k, size_t i) const { return std::move(maps(k).value_at_mut(i)); }
  };
  Maps source{maps};
  fill_rows_from(rows, source);
}

std::optional<Value> NodeColumns::take(uint32_t row, Symbol name) {
  const int32_t c = column_of(name);
  if (c < 0 || !columns_[c]->has(row)) return std::nullopt;
  const uint64_t code = orders_.code(row);
  // The rank the column has among the row's, read while it still holds the row.
  const uint32_t count = code != 0 && code != RowOrders::kListed ? order_code::size(code) : 0;
  const uint32_t rank = count > 0 ? rank_of(row, static_cast<uint32_t>(c), count - 1) : 0;
  std::optional<Value> out = own_column(static_cast<uint32_t>(c)).take(row);
  if (code == RowOrders::kListed) {
    // The entry stays, stale, until the row gains a name: one step a removal.
    ++testing::work().property_column_steps;
    ++orders_.listed(row).stale;
  } else if (code != 0) {
    orders_.put(row, order_code::without(code, count, rank));
  }
  return out;
}

void NodeColumns::ready_edit(uint32_t row, std::span<const Symbol> names,
                             absl::FunctionRef<std::optional<Value::Kind>(size_t)> kind_of,
                             bool replace, RowEdit& edit) {
  edit.changes.clear();
  edit.order.clear();
  edit.code = 0;
  edit.own_order = false;
  edit.changes.reserve(names.size());
  bool removes = false;
  // edit.order gathers the names that join the row (under `replace`, every name).
  for (size_t k = 0; k < names.size(); ++k) {
    const std::optional<Value::Kind> kind = kind_of(k);
    RowEdit::Change& change = edit.changes.emplace_back();
    if (!kind) {
      const int32_t c = column_of(names[k]);
      change.remove = true;
      change.skip = c < 0 || !columns_[c]->has(row);
      if (change.skip) continue;
      change.column = static_cast<uint32_t>(c);
      own_column(change.column);
      removes = true;
      continue;
    }
    change.column = column_for_write(names[k]);
    Column& column = own_column(change.column);
    if (replace || !column.has(row)) {
      util::room_for_more_items(edit.order, 1);
      edit.order.push_back(change.column);
    }
    column.ready_row(row, *kind, rows_);
  }
  // No name joins or leaves the row: its key order stands.
  if (!replace && !removes && edit.order.empty()) return;
  if (!replace && !removes && in_column_order(row) &&
      std::is_sorted(edit.order.begin(), edit.order.end())) {
    // A row that follows the column order goes on following it when the names it gains
    // come after every name it holds (the gained ones hold no value for it yet).
    bool later = false;
    for (uint32_t d = edit.order.front() + 1; d < columns_.size() && !later; ++d) {
      later = columns_[d]->has(row);
    }
    if (!later) return;
  }
  std::vector<uint32_t> held;
  row_columns(row, held);
  std::vector<bool> marked(columns_.size());
  if (replace) {
    for (uint32_t c : edit.order) marked[c] = true;
    for (uint32_t c : held) {
      if (marked[c]) continue;
      own_column(c);
      edit.changes.push_back({.column = c, .remove = true});
    }
  } else {
    // Names the row holds keep their places, names it gains go last.
    for (const RowEdit::Change& change : edit.changes) {
      if (change.remove && !change.skip) marked[change.column] = true;
    }
    std::erase_if(held, [&](uint32_t c) { return marked[c]; });
    held.insert(held.end(), edit.order.begin(), edit.order.end());
    edit.order = std::move(held);
  }
  // The order is kept apart from the row unless it rises: as a code while short enough.
  edit.code = edit.order.size() <= order_code::kCodePositions ? order_code::encode(edit.order)
                                                              : RowOrders::kListed;
  edit.own_order = edit.code != 0 || !in_column_order(row);
  if (edit.code != 0) orders_.ready(row, rows_);
  if (edit.code == RowOrders::kListed) orders_.ready_list();
}

void NodeColumns::apply_edit(uint32_t row, RowEdit& edit,
                             absl::FunctionRef<Value&(size_t)> value_at) {
  forget_clear_above();
  for (size_t k = 0; k < edit.changes.size(); ++k) {
    const RowEdit::Change& change = edit.changes[k];
    if (change.skip) continue;
    Column& column = *columns_[change.column];
    if (change.remove) {
      column.take(row);
    } else {
      column.put(row, std::move(value_at(k)));
    }
  }
  if (!edit.own_order) return;
  if (edit.code == RowOrders::kListed) {
    orders_.put_list(row, std::move(edit.order));
  } else {
    orders_.put(row, edit.code);
  }
}

void NodeColumns::ready_free_rows(std::span<const uint32_t> rows) {
  for (uint32_t c = 0; c < columns_.size(); ++c) {
    for (uint32_t row : rows) {
      if (columns_[c]->has(row)) {
        own_column(c);
        break;
      }
    }
  }
  room_to_free(rows.size());
}

// ---- Numbers written by row ---------------------------------------------------------

template <typename T>
void NodeColumns::set_numbers(Symbol name, std::span<const uint32_t> rows,
                              std::span<const T> values, size_t later) {
  if (rows.empty()) return;
  forget_clear_above();
  constexpr bool kFloat = std::is_same_v<T, double>;
  auto value_of = [](T v) {
    if constexpr (kFloat) {
      return Value::float64(v);
    } else {
      return Value::int64(v);
    }
  };
  const uint32_t c = column_for_write(name);
  Column& column = ready_column(c, rows, value_of(values[0]).kind(), later);
  // With no own orders and the name the last column, no row's order can change.
  const bool in_order = orders_.empty() && c + 1 == columns_.size();
  const bool typed = column.layout() == (kFloat ? Column::Layout::Float : Column::Layout::Int);
  if (typed && in_order) {
    column.put_numbers(rows, values);
    return;
  }
  for (size_t k = 0; k < rows.size(); ++k) {
    const uint32_t row = rows[k];
    if (in_order || column.has(row)) {
      if (typed) {
        column.put_numbers(rows.subspan(k, 1), values.subspan(k, 1));
      } else {
        column.put(row, value_of(values[k]));
      }
    } else {
      add_to_row(c, column, row, value_of(values[k]));
    }
  }
}

void NodeColumns::set_floats(Symbol name, std::span<const uint32_t> rows,
                             std::span<const double> values, size_t later) {
  set_numbers(name, rows, values, later);
}

void NodeColumns::set_ints(Symbol name, std::span<const uint32_t> rows,
                           std::span<const int64_t> values, size_t later) {
  set_numbers(name, rows, values, later);
}

// ---- NodeTables --------------------------------------------------------------------

NodeColumns& NodeTables::own(Symbol type) {
  const size_t id = type.id();
  if (id >= by_type_.size()) by_type_.resize(id + 1);
  std::shared_ptr<NodeColumns>& table = by_type_[id];
  if (table == nullptr) {
    table = std::make_shared<NodeColumns>();
  } else if (table.use_count() > 1) {
    table = std::make_shared<NodeColumns>(*table);
  }
  return *table;
}

}  // namespace mavel::schema
