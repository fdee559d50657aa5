#pragma once
// NodeColumns: the properties of every node of one type, kept by property name.
//
// Each node of the type owns a row number; each property name owns a column holding that
// name's values for the rows that carry it. A column starts sparse (a table from row to
// value), so a name that few nodes carry costs nothing per row, and turns dense once that
// costs no more memory than its table (a table entry takes about 40 bytes, a dense row 8
// bytes and a bit for numbers, 16 and a bit for cells, two bits for flags): an array of
// doubles while every value is a Float64, of int64s while every value is an Int64, else of
// Value cells, with one bit per row telling present from absent. A column of Booleans keeps one bit
// per row for the value beside the presence bit: a flag set on every node costs two bits a row. A
// value of another kind turns a typed column into cells once (Int64 and Float64 stay distinct
// kinds; Null is a value, not an absence).
//
// A sparse column keeps a presence bit per row beside its table while the bits cost little
// next to its entries (see kBitsShare in node_columns.cpp): presence, and the absent rows of
// a read, are then a bit test, and the table is probed only for rows holding a value. The key
// walk of a row asks every column of the type, most of them answering "absent". A column of
// a few values over many rows keeps no bits: its table alone answers.
//
// Key order: a row's properties are listed in the order the type's columns were made,
// which is the order their names were first written; a row whose own writes make another
// order (a name written after one made later, or written again after a removal) keeps
// that order apart (row_orders.h: a few bits a position, a list for long rows). Writing an
// existing name keeps its position; a new one goes last; removing one keeps the order of
// the others. Every reader walks a row's keys through KeyCursor.
//
// Copies share columns: copying a NodeColumns copies the list of column handles, and the
// first write to a shared column gives the writer its own copy of that column alone.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/functional/function_ref.h"
#include "datatypes/values/values.h"
#include "graph/schema/interner.h"
#include "graph/schema/property_map.h"
#include "graph/schema/row_orders.h"
#include "util/safe_growth.h"

namespace mavel::schema {

using interner::Symbol;
using property_map::PropertyMap;
using values::Value;

// A property value read from a node: empty (the node lacks it), a stored cell, or a value
// made from a typed column and held inside. Used like a pointer: test it, dereference it;
// get() gives the value's address, valid while this PropRef lives and the store is
// unchanged. Keep the PropRef, not a pointer taken from it, while the value is needed.
class PropRef {
 public:
  PropRef() = default;
  explicit PropRef(const Value* cell) : ptr_(cell) {}
  explicit PropRef(Value made) : own_(std::move(made)), ptr_(&own_) {}
  PropRef(const PropRef& other) : own_(other.own_), ptr_(other.fix(this)) {}
  PropRef& operator=(const PropRef& other) {
    if (this != &other) {
      own_ = other.own_;
      ptr_ = other.fix(this);
    }
    return *this;
  }

  explicit operator bool() const { return ptr_ != nullptr; }
  const Value& operator*() const { return *ptr_; }
  const Value* operator->() const { return ptr_; }
  const Value* get() const { return ptr_; }

 private:
  const Value* fix(const PropRef* to) const { return ptr_ == &own_ ? &to->own_ : ptr_; }
  Value own_;
  const Value* ptr_ = nullptr;
};

// One property name's values over the rows of a type's table, in one of five layouts that
// only this class tells apart. Readers take a row's value through visit() (get() and read()
// are written over it) and scan many rows of a column of numbers through numbers().
// Writers either write() a value, which readies the column for it, or ready the column
// first, ready_row() for one row or ready_rows() for a pass over many, and then put() the
// values, which allocates nothing more (save to turn a typed column into cells for a value
// of another kind, which ready_row() readies too).
class Column {
 public:
  enum class Layout : uint8_t { Sparse, Float, Int, Bool, Cells };

  // What visit() hands its function for a row without a value.
  struct Absent {};

  Layout layout() const { return layout_; }
  // Rows holding a value.
  size_t count() const { return count_; }
  [[gnu::always_inline]] bool has(uint32_t row) const {
    if (probing_) return sparse_.contains(row);
    // Every row the value array covers holds a value: its bit need not be read (an empty
    // column, sparse or dense, covers none).
    if (count_ == covered_) return row < covered_;
    return marked(row);
  }

  // Calls f with the row's value as the column keeps it, and returns what f returns (one
  // type for every case): a double (Float layout), an int64_t (Int), a bool (Bool), a
  // const Value& (Sparse, Cells), or Absent{} when the row has none. Every read of a row
  // goes through here, so a reader of numbers makes no Value for them.
  template <typename F>
  [[gnu::always_inline]] std::invoke_result_t<F&, Absent> visit(uint32_t row, F&& f) const {
    return visit_in(*this, row, std::forward<F>(f));
  }
  PropRef get(uint32_t row) const {
    return visit(row, [](const auto& v) {
      using T = std::decay_t<decltype(v)>;
      if constexpr (std::is_same_v<T, Absent>) {
        return PropRef();
      } else if constexpr (std::is_same_v<T, Value>) {
        return PropRef(&v);
      } else {
        return PropRef(boxed(v));
      }
    });
  }
  // The row's value: its cell, or `scratch` holding the number a typed column keeps;
  // nullptr when the row has none. For walks that read many values into one place.
  [[gnu::always_inline]] const Value* read(uint32_t row, Value& scratch) const {
    return visit(row, [&](const auto& v) -> const Value* {
      using T = std::decay_t<decltype(v)>;
      if constexpr (std::is_same_v<T, Absent>) {
        return nullptr;
      } else if constexpr (std::is_same_v<T, Value>) {
        return &v;
      } else {
        scratch = boxed(v);
        return &scratch;
      }
    });
  }

  // What a pass over many rows of a column of numbers reads, taken once: the value array
  // and the presence test. `floats` is set only for a column of doubles, `ints` only for
  // one of int64s; in every other layout both are null and no row is present here (read
  // those rows through visit()). Valid while the column is unchanged.
  struct NumberView {
    // Which array is set: a reader switching over it takes one branch per row.
    enum class Kind : uint8_t { None, Floats, Ints };
    Kind kind = Kind::None;
    const double* floats = nullptr;
    const int64_t* ints = nullptr;
    // Row r is present when bit r % 64 of word r / 64 is set (set for every row before
    // `end` when `full`).
    const uint64_t* present = nullptr;
    // Rows past this hold no value; the arrays and the bits cover every row before it.
    uint32_t end = 0;
    // Every row before `end` holds a value: no bit need be read.
    bool full = false;
    bool has(uint32_t row) const { return row < end && (full || bit_of(present, row)); }
  };
  NumberView numbers() const {
    NumberView v;
    if (layout_ == Layout::Float && !floats_.empty()) {
      v.kind = NumberView::Kind::Floats;
      v.floats = floats_.data();
    } else if (layout_ == Layout::Int && !ints_.empty()) {
      v.kind = NumberView::Kind::Ints;
      v.ints = ints_.data();
    } else {
      return v;
    }
    v.present = present_.data();
    v.end = covered_;
    v.full = count_ == covered_;
    // A row past the bit words holds no value.
    if (!v.full) v.end = static_cast<uint32_t>(std::min<uint64_t>(v.end, present_.size() * 64));
    return v;
  }

  // ---- Writes ----
  // Sets the row's value in a table of `rows` rows, readying the column for it; true when
  // the row had none before. A failed allocation leaves the column as it was.
  bool write(uint32_t row, Value value, uint32_t rows) {
    ready_row(row, value.kind(), rows);
    return put(row, std::move(value));
  }
  // Makes everything a put() of a value of kind `kind` into `row` allocates, in a table of
  // `rows` rows: the dense layout a write() would turn to, room for the row, cells for a
  // kind the typed layout cannot hold. The values stay as they were.
  void ready_row(uint32_t row, Value::Kind kind, uint32_t rows);
  // A pass about to write many rows of the column.
  struct Batch {
    size_t adding = 0;        // rows the pass writes now
    uint32_t top = 0;         // the highest of them
    uint32_t table_rows = 0;  // the rows of the table
    uint32_t expect = 0;      // the rows the table may grow to (a load announced them)
    Value::Kind first = Value::Kind::Null;  // the kind of the first value written
    size_t later = 0;                       // rows later writes of the same pass may add
  };
  // Readies the column for a pass: turns it dense once if the whole pass will make it so,
  // and grows its arrays once; put() then writes each row.
  void ready_rows(const Batch& batch);
  // Sets the row's value, true when the row had none, on a column readied for the row.
  bool put(uint32_t row, Value value) {
    if (layout_ == Layout::Sparse) {
      const Layout as = joined(sparse_as_, value.kind());
      const bool added = sparse_.insert_or_assign(row, std::move(value)).second;
      count_ += added;
      sparse_as_ = as;
      if (added && !probing_) mark_sparse(row);
      return added;
    }
    if (!keeps(value.kind())) make_cells();
    return place(row, std::move(value));
  }
  // As put(), copying the value only where the column keeps cells: a number of the
  // column's own typed layout is stored as it is.
  bool put_copy(uint32_t row, const Value& value) {
    if (layout_ != Layout::Sparse && layout_ != Layout::Cells && keeps(value.kind())) {
      return place(row, value);
    }
    return put(row, Value(value));
  }
  // Writes values[k] into rows[k], as put() of each as a Float64 (doubles) or an Int64
  // (int64s) would, on a column of that typed layout readied for every row: no Value is
  // made.
  template <typename T>
  void put_numbers(std::span<const uint32_t> rows, std::span<const T> values) {
    static_assert(std::is_same_v<T, double> || std::is_same_v<T, int64_t>);
    T* out;
    if constexpr (std::is_same_v<T, double>) {
      out = floats_.data();
    } else {
      out = ints_.data();
    }
    uint64_t* present = present_.data();
    uint32_t gained = 0;
    for (size_t k = 0; k < rows.size(); ++k) {
      const uint32_t row = rows[k];
      out[row] = values[k];
      const uint64_t bit = uint64_t{1} << (row & 63);
      const uint64_t old = present[row >> 6];
      present[row >> 6] = old | bit;
      gained += (old & bit) == 0 ? 1 : 0;
    }
    count_ += gained;
  }
  // Removes the row's value, returning it; nothing when it had none.
  std::optional<Value> take(uint32_t row);

  // Asks for the lines a read of the row touches (dense layouts only).
  [[gnu::always_inline]] void prefetch(uint32_t row) const {
    const size_t word = row >> 6;
    if (word >= present_.size()) return;
    if (count_ != covered_) __builtin_prefetch(&present_[word]);
    on_values(*this, [&](const auto& values) {
      const size_t at = kPerWord<decltype(values)> ? word : row;
      if (at < values.size()) __builtin_prefetch(&values[at]);
    });
  }

  // Bytes this column holds on the heap (texts of cells not counted).
  size_t heap_bytes() const;

 private:
  [[gnu::always_inline]] static bool bit_of(const uint64_t* words, uint32_t row) {
    return ((words[row >> 6] >> (row & 63)) & 1) != 0;
  }
  static Value boxed(double v) { return Value::float64(v); }
  static Value boxed(int64_t v) { return Value::int64(v); }
  static Value boxed(bool v) { return Value::boolean(v); }

  // visit() for a const or a mutable column: a mutable one hands out its cells as Value&.
  template <typename Self, typename F>
  [[gnu::always_inline]] static std::invoke_result_t<F&, Absent> visit_in(Self& self, uint32_t row,
                                                                          F&& f) {
    switch (self.layout_) {
      case Layout::Sparse: {
        if (!self.probing_ && !self.marked(row)) return f(Absent{});
        auto it = self.sparse_.find(row);
        if (it == self.sparse_.end()) return f(Absent{});
        return f(it->second);
      }
      case Layout::Float:
        if (!self.has(row)) return f(Absent{});
        return f(self.floats_[row]);
      case Layout::Int:
        if (!self.has(row)) return f(Absent{});
        return f(self.ints_[row]);
      case Layout::Bool:
        if (!self.has(row)) return f(Absent{});
        return f(bit_of(self.bools_.data(), row));
      case Layout::Cells:
        if (!self.has(row)) return f(Absent{});
        return f(self.cells_[row]);
    }
    return f(Absent{});
  }

  // Calls f with the value array of a dense layout: floats_, ints_ or cells_ (an item per
  // row), or bools_ (a bit per row, kPerWord); nothing while sparse.
  template <typename Self, typename F>
  static void on_values(Self& self, F&& f) {
    switch (self.layout_) {
      case Layout::Float:
        f(self.floats_);
        break;
      case Layout::Int:
        f(self.ints_);
        break;
      case Layout::Bool:
        f(self.bools_);
        break;
      case Layout::Cells:
        f(self.cells_);
        break;
      case Layout::Sparse:
        break;
    }
  }
  template <typename Values>
  static constexpr bool kPerWord = std::is_same_v<std::decay_t<Values>, std::vector<uint64_t>>;

  // Whether the layout holds a value of `kind` as it is: a typed layout holds its own kind
  // only, cells and the sparse table every kind.
  bool keeps(Value::Kind kind) const {
    switch (layout_) {
      case Layout::Float:
        return kind == Value::Kind::Float64;
      case Layout::Int:
        return kind == Value::Kind::Int64;
      case Layout::Bool:
        return kind == Value::Kind::Boolean;
      case Layout::Sparse:
      case Layout::Cells:
        break;
    }
    return true;
  }
  // Writes a value the dense layout keeps into a row its arrays cover.
  template <typename V>
  bool place(uint32_t row, V&& value) {
    const bool added = !has(row);
    on_values(*this, [&](auto& values) {
      using T = typename std::decay_t<decltype(values)>::value_type;
      if constexpr (kPerWord<decltype(values)>) {
        put_bit(row, value.as_bool());
      } else if constexpr (std::is_same_v<T, double>) {
        values[row] = value.as_float64();
      } else if constexpr (std::is_same_v<T, int64_t>) {
        values[row] = value.as_int64();
      } else {
        values[row] = std::forward<V>(value);
      }
    });
    if (added) {
      mark(row, true);
      ++count_;
    }
    return added;
  }
  // Forgets the value of a row whose value was taken.
  void drop(uint32_t row);

  // `first`, when given, is the kind of a value about to be written: an empty column
  // takes a typed layout only for that kind.
  void make_dense(uint32_t rows, uint32_t expect = 0,
                  std::optional<Value::Kind> first = std::nullopt);
  void make_cells();
  // The layout a dense form takes for values of layout `held` (Sparse: none) and one of
  // `kind`.
  static Layout joined(Layout held, Value::Kind kind) {
    const Layout own = kind == Value::Kind::Float64   ? Layout::Float
                       : kind == Value::Kind::Int64   ? Layout::Int
                       : kind == Value::Kind::Boolean ? Layout::Bool
                                                      : Layout::Cells;
    return held == Layout::Sparse || held == own ? own : Layout::Cells;
  }
  void grow_to(uint32_t row, uint32_t expect = 0);
  void put_bit(uint32_t row, bool on) {
    const uint64_t mask = uint64_t{1} << (row & 63);
    bools_[row >> 6] = on ? bools_[row >> 6] | mask : bools_[row >> 6] & ~mask;
  }
  [[gnu::always_inline]] bool marked(uint32_t row) const {
    return row < present_.size() * 64 && bit_of(present_.data(), row);
  }
  // Sets a sparse row's bit. The ready steps made the bits cover the row; were they not to,
  // the bits go (which allocates nothing) and the table alone answers.
  void mark_sparse(uint32_t row) {
    if (row < present_.size() * 64) {
      mark(row, true);
    } else {
      drop_bits();
    }
  }
  // Readies a sparse column's bits for a write reaching `top` that leaves `after` values:
  // makes them when they come to pay, grows them, or lets them go when they no longer pay.
  void ready_bits(uint32_t top, size_t after, uint32_t rows, uint32_t expect);
  // Bits covering `top` and every row the table holds, with room for `room` words.
  void make_bits(uint32_t top, size_t room);
  void drop_bits() {
    // Swapped out, not assigned {}: an assignment of an empty list keeps the words' room.
    std::vector<uint64_t>().swap(present_);
    probing_ = layout_ == Layout::Sparse;
  }
  void mark(uint32_t row, bool on) {
    if (on) {
      present_[row >> 6] |= uint64_t{1} << (row & 63);
    } else {
      present_[row >> 6] &= ~(uint64_t{1} << (row & 63));
    }
  }

  // The rows the value array of a Float, Int or Cells layout covers (its length); 0 in
  // the others. When count_ equals it, every row it covers holds a value.
  void cover() {
    covered_ = 0;
    on_values(*this, [&](const auto& values) {
      if constexpr (!kPerWord<decltype(values)>) covered_ = static_cast<uint32_t>(values.size());
    });
  }

  Layout layout_ = Layout::Sparse;
  // While sparse: the layout its values would take dense (Sparse while it held none). A
  // removal leaves it, so it may name a wider layout than the values left need.
  Layout sparse_as_ = Layout::Sparse;
  // A sparse column without presence bits: its table answers every presence test. False in
  // the dense layouts, whose present_ words always hold the presence.
  bool probing_ = true;
  uint32_t count_ = 0;
  uint32_t covered_ = 0;
  util::SafeHashMap<uint32_t, Value> sparse_;
  // A bit per row: set for the rows holding a value, in a dense layout and in a sparse one
  // not probing_.
  std::vector<uint64_t> present_;
  std::vector<double> floats_;
  std::vector<int64_t> ints_;
  std::vector<uint64_t> bools_;  // Bool layout: the values, word for word with present_
  std::vector<Value> cells_;
};

class NodeColumns {
 public:
  // ---- Rows ----------------------------------------------------------------
  // A row with no properties: the last one freed, else a new one.
  uint32_t add_row();
  // Drops the row's values; the row is handed out again later.
  void free_row(uint32_t row);
  // Room to free `count` more rows without allocating: taken before rows are placed for
  // nodes that may not go in, so that giving them back after a failed allocation cannot
  // fail half-way and leave rows holding values no node reads.
  void room_to_free(size_t count) { util::room_for_more_items(free_rows_, count); }

  // ---- Reads -----------------------------------------------------------------
  // The column number of a name, or -1.
  int32_t column_of(Symbol name) const;
  // The same by text: a type with few names compares texts, which takes no lock, where
  // finding the name's handle would.
  int32_t column_of(std::string_view name) const;
  size_t column_count() const { return names_.size(); }
  Symbol name_of(uint32_t column) const { return names_[column]; }
  const Column& column(uint32_t c) const { return *columns_[c]; }

  PropRef get(uint32_t row, Symbol name) const {
    int32_t c = column_of(name);
    return c < 0 ? PropRef() : columns_[c]->get(row);
  }
  PropRef get(uint32_t row, std::string_view name) const {
    int32_t c = column_of(name);
    return c < 0 ? PropRef() : columns_[c]->get(row);
  }

  // ---- Key order ---------------------------------------------------------------
  // The columns holding a value for a row, in the row's key order, one at a time: the one
  // walk every reader of a row's keys takes. A value, so that an iterator can hold it;
  // valid while the table is unchanged.
  class KeyCursor {
   public:
    KeyCursor() = default;
    KeyCursor(const NodeColumns& table, uint32_t row);
    // Moves to the row's next column, as `probe(c)` finds whether column c holds a value
    // for the row; the probe is asked last of the column moved to, so it may keep what it
    // read. False at the end.
    template <typename Probe>
    bool next(uint32_t& c, Probe&& probe) {
      if (code_ == 0) {  // the column order
        for (; at_ < end_; ++at_) {
          if (probe(at_)) {
            c = at_++;
            return true;
          }
        }
        return false;
      }
      if (code_ == RowOrders::kListed) {  // a list, whose stale entries are skipped
        for (; at_ < end_; ++at_) {
          const uint32_t d = (*list_)[at_];
          if (probe(d)) {
            c = d;
            ++at_;
            return true;
          }
        }
        return false;
      }
      if (at_ == end_) return false;
      c = held_[order_code::rank_at(code_, at_++)];
      probe(c);
      return true;
    }

   private:
    const std::vector<uint32_t>* list_ = nullptr;
    uint64_t code_ = 0;
    uint32_t at_ = 0;
    uint32_t end_ = 0;
    // With a code: the row's columns in column order.
    std::array<uint32_t, order_code::kCodePositions> held_;
  };
  // Calls f(c) for each column c holding a value for the row, in the row's key order.
  template <typename F>
  void for_each_key(uint32_t row, F&& f) const {
    walk(row, [&](uint32_t c) { return columns_[c]->has(row); }, f);
  }
  // Calls f(c, value) for each of the row's values in its key order: `value` is the cell,
  // or `scratch` holding a typed column's number.
  template <typename F>
  void for_each_value(uint32_t row, Value& scratch, F&& f) const {
    const Value* value = nullptr;
    walk(
        row, [&](uint32_t c) { return (value = columns_[c]->read(row, scratch)) != nullptr; },
        [&](uint32_t c) { f(c, *value); });
  }
  // The row's column numbers in its key order.
  void row_columns(uint32_t row, std::vector<uint32_t>& out) const;
  size_t row_size(uint32_t row) const;
  // Whether the row's keys come in column order: readers with a faster walk of their own
  // over the columns may take it then.
  bool in_column_order(uint32_t row) const { return orders_.code(row) == 0; }

  // ---- Writes ------------------------------------------------------------------
  // Sets a row's property (an existing one keeps its position, a new one goes last).
  void set(uint32_t row, Symbol name, Value value);
  // Removes a row's property; nothing when the row lacks it.
  std::optional<Value> take(uint32_t row, Symbol name);

  // A write of several of one row's properties made in two steps: ready_edit() allocates
  // everything the write needs and changes nothing a reader sees (it may make columns and
  // take this table's own copies of shared ones); apply_edit() then writes, allocating
  // nothing. The edit lists changes in order, each a name to set (with the kind of its
  // value) or to remove, each name at most once; the row's key order ends as set() and
  // take() in that order would leave it.
  struct RowEdit {
    struct Change {
      uint32_t column = 0;
      bool remove = false;
      bool skip = false;  // a removal of a name the row lacks
    };
    std::vector<Change> changes;  // change k for names[k], then the removals `replace` adds
    // The row's key order after the edit, set when `own_order`: `code` (0 for the column
    // order), or RowOrders::kListed with the list `order` when longer than a code holds.
    std::vector<uint32_t> order;
    uint64_t code = 0;
    bool own_order = false;
  };
  // `kind_of(k)` is the kind of the value names[k] is set to, nothing for a removal. With
  // `replace`, every name is set and the row's other values go: its key order becomes the
  // order of `names`.
  void ready_edit(uint32_t row, std::span<const Symbol> names,
                  absl::FunctionRef<std::optional<Value::Kind>(size_t)> kind_of, bool replace,
                  RowEdit& edit);
  // Writes a readied edit: change k that sets takes value_at(k), moved out. Allocates
  // nothing.
  void apply_edit(uint32_t row, RowEdit& edit, absl::FunctionRef<Value&(size_t)> value_at);
  // Makes the columns holding any of `rows` this table's own and room to free them all:
  // free_row() of each then allocates nothing.
  void ready_free_rows(std::span<const uint32_t> rows);

  // Sets one name on many rows, row k taking a copy of value_at(k), as set() on each in
  // turn would: the column is found, owned, made dense and grown once for them all, and
  // only rows that gain the name where a later column or an own order exists get key
  // order upkeep. `later` bounds the rows later calls of the same pass will write to the
  // name: a column the pass will make dense takes its dense layout at once.
  template <typename ValueAt>
  void set_each(Symbol name, std::span<const uint32_t> rows, ValueAt&& value_at, size_t later = 0) {
    if (rows.empty()) return;
    forget_clear_above();
    const uint32_t c = column_for_write(name);
    Column& column = ready_column(c, rows, value_at(0).kind(), later);
    // With no own orders and the name the last column, no row's order can change.
    const bool in_order = orders_.empty() && c + 1 == columns_.size();
    for (size_t k = 0; k < rows.size(); ++k) {
      const uint32_t row = rows[k];
      const Value& value = value_at(k);
      if (in_order || column.has(row)) {
        column.put_copy(row, value);
      } else {
        add_to_row(c, column, row, Value(value));
      }
    }
  }
  // As set_each() with values[k] for rows[k], Float64 (doubles) or Int64 (int64s): where
  // the column keeps that typed layout and no row's key order can change, the numbers go
  // into it by row without a Value each.
  void set_floats(Symbol name, std::span<const uint32_t> rows, std::span<const double> values,
                  size_t later = 0);
  void set_ints(Symbol name, std::span<const uint32_t> rows, std::span<const int64_t> values,
                size_t later = 0);
  // Puts each map's properties into its row, which holds none yet, moving the values out:
  // as set() of each property in map order would. maps(k) is the map of rows[k].
  void fill_rows(std::span<const uint32_t> rows, absl::FunctionRef<PropertyMap&(size_t)> maps);
  // fill_rows with the properties of rows[k] read from `source`, which has them in the
  // order the row takes them: source.size(k) of them, the i-th named source.name(k, i),
  // of kind source.kind(k, i), its value handed over by source.take(k, i). Both passes ask
  // for the rows in order.
  template <typename Source>
  void fill_rows_from(std::span<const uint32_t> rows, Source& source) {
    forget_clear_above();
    // First pass: each property's column, made in the order row-by-row writes would make
    // them, and how many rows each column gets up to which row. Loads repeat one list of
    // names, so the previous row's list answers most lookups.
    std::vector<uint32_t> cols;
    std::vector<bool> rising(rows.size(), true);
    struct Need {
      size_t rows = 0;
      uint32_t top = 0;
      Value::Kind first = Value::Kind::Null;
    };
    std::vector<Need> need;  // per column
    std::vector<std::pair<Symbol, uint32_t>> last;
    for (size_t k = 0; k < rows.size(); ++k) {
      const size_t n = source.size(k);
      for (size_t i = 0; i < n; ++i) {
        const Symbol name = source.name(k, i);
        if (i >= last.size()) last.emplace_back(name, column_for_write(name));
        if (last[i].first != name) last[i] = {name, column_for_write(name)};
        const uint32_t c = last[i].second;
        if (i > 0 && c <= cols.back()) rising[k] = false;
        cols.push_back(c);
        if (need.size() <= c) need.resize(columns_.size());
        if (need[c].rows++ == 0) need[c].first = source.kind(k, i);
        need[c].top = std::max(need[c].top, rows[k]);
      }
    }
    for (uint32_t c = 0; c < need.size(); ++c) {
      if (need[c].rows > 0) {
        own_column(c).ready_rows({.adding = need[c].rows,
                                  .top = need[c].top,
                                  .table_rows = rows_,
                                  .expect = expect_,
                                  .first = need[c].first});
      }
    }
    // A row whose names come in column order follows the column order; any other keeps the
    // order its names come in, which the one-at-a-time write gives it.
    size_t at = 0;
    for (size_t k = 0; k < rows.size(); ++k) {
      const uint32_t row = rows[k];
      const size_t n = source.size(k);
      for (size_t i = 0; i < n; ++i) {
        const uint32_t c = cols[at + i];
        Column& column = *columns_[c];
        if (rising[k] || column.has(row)) {
          column.put(row, source.take(k, i));
        } else {
          add_to_row(c, column, row, source.take(k, i));
        }
      }
      at += n;
    }
  }
  // fill_rows_from for a source read column by column: source.width() columns, the j-th
  // named source.column_name(j); rows[k] holds column j's cell when source.has(j, k), of
  // kind source.kind(j, k), its value handed over by source.take(j, k); each row's cells
  // come in column order. When the names' columns in this table rise with j, so that every
  // row follows the table's column order, fills the rows as fill_rows_from would and
  // returns true: each column is readied once and written in one pass. Else returns false
  // having written no row (the names' columns may have been made).
  template <typename Source>
  bool fill_columns_from(std::span<const uint32_t> rows, Source& source) {
    forget_clear_above();
    struct Need {
      size_t rows = 0;
      size_t first = 0;  // the first row holding a cell
      uint32_t top = 0;
      uint32_t column = 0;
    };
    const size_t width = source.width();
    std::vector<Need> need(width);
    std::vector<size_t> used;  // the source columns holding a cell
    for (size_t j = 0; j < width; ++j) {
      Need& n = need[j];
      for (size_t k = 0; k < rows.size(); ++k) {
        if (!source.has(j, k)) continue;
        if (n.rows++ == 0) n.first = k;
        n.top = std::max(n.top, rows[k]);
      }
      if (n.rows > 0) used.push_back(j);
    }
    // New names' columns are made in source order. Row-by-row writes would make them in
    // the order rows first name them, which can differ; no reader can tell, since each row
    // lists its names in its own order, kept whichever order the columns take.
    for (size_t j : used) need[j].column = column_for_write(source.column_name(j));
    for (size_t u = 1; u < used.size(); ++u) {
      if (need[used[u]].column <= need[used[u - 1]].column) return false;
    }
    for (size_t j : used) {
      const Need& n = need[j];
      Column& column = own_column(n.column);
      column.ready_rows({.adding = n.rows,
                         .top = n.top,
                         .table_rows = rows_,
                         .expect = expect_,
                         .first = source.kind(j, n.first)});
      for (size_t k = n.first; k < rows.size(); ++k) {
        if (source.has(j, k)) column.put(rows[k], source.take(j, k));
      }
    }
    return true;
  }
  // The table is about to get `more` rows: dense columns are sized for them once.
  void expect_rows(size_t more);

 private:
  uint32_t column_for_write(Symbol name);
  template <typename T>
  void set_numbers(Symbol name, std::span<const uint32_t> rows, std::span<const T> values,
                   size_t later);
  // Owns column `c` and readies it for a pass writing `rows` (Column::ready_rows).
  Column& ready_column(uint32_t c, std::span<const uint32_t> rows, Value::Kind first, size_t later);
  // Writes a value the row lacks into column `c`, keeping the row's key order.
  void add_to_row(uint32_t c, Column& column, uint32_t row, Value value);
  Column& own_column(uint32_t c);
  // Readies the row's key order for column `c` to join it last (the column not yet holding
  // the row) and returns the order to give it (kept apart from the row: a code, or
  // RowOrders::kListed with the list in `list`); nothing when the row follows the column
  // order and goes on doing so.
  std::optional<uint64_t> order_after_adding(uint32_t row, uint32_t c, std::vector<uint32_t>& list);
  // The count of the row's columns and, of them, those before column `c`.
  std::pair<uint32_t, uint32_t> count_and_rank(uint32_t row, uint32_t c) const;
  // The rank of column `c` among the row's columns, which hold `others` columns besides
  // it: counted on the side of `c` with fewer columns, so that a name made last costs
  // nothing.
  uint32_t rank_of(uint32_t row, uint32_t c, uint32_t others) const;
  // KeyCursor's walk as one loop: f(c) for each column c in the row's key order for which
  // probe(c) holds (asked last of c, as KeyCursor::next asks it). A row in the column order
  // takes a plain loop over the columns, which a walk through the cursor would slow.
  template <typename Probe, typename F>
  void walk(uint32_t row, Probe&& probe, F&& f) const {
    if (orders_.code(row) == 0) {
      for (uint32_t c = 0; c < columns_.size(); ++c) {
        if (probe(c)) f(c);
      }
      return;
    }
    KeyCursor keys(*this, row);
    for (uint32_t c; keys.next(c, probe);) f(c);
  }
  // Drops a listed row's stale entries.
  void drop_stale(uint32_t row);
  // Forgets clear_above_: for the writes that put values into columns other than through
  // add_to_row.
  void forget_clear_above() { clear_above_ = {}; }

  // Up to this many names, a column is found by comparing names in turn, which beats a hash
  // probe; past it through by_name_ (always kept complete).
  static constexpr size_t kScannedNames = 8;

  std::vector<Symbol> names_;
  std::vector<std::shared_ptr<Column>> columns_;
  util::SafeHashMap<Symbol, uint32_t> by_name_;
  uint32_t rows_ = 0;
  // Rows a load announced: dense columns reserve room for them.
  uint32_t expect_ = 0;
  std::vector<uint32_t> free_rows_;
  RowOrders orders_;
  // What order_after_adding last learnt: `row` holds no value in a column after `column`.
  // Writes through add_to_row keep it true (they add to the row only the column they ask
  // about); every other write that may add a value to a row forgets it.
  struct ClearAbove {
    uint32_t row = UINT32_MAX;
    uint32_t column = 0;
  };
  ClearAbove clear_above_;
};

// The property tables of every node type of a store, by type. Copies share the tables;
// own() gives the caller a table of its own first (which still shares its unchanged
// columns).
class NodeTables {
 public:
  const NodeColumns* find(Symbol type) const {
    return type.id() < by_type_.size() ? by_type_[type.id()].get() : nullptr;
  }
  // The type's table, made when missing and copied when shared.
  NodeColumns& own(Symbol type);

 private:
  // Indexed by the type name's handle: names are few and their handles small.
  std::vector<std::shared_ptr<NodeColumns>> by_type_;
};

}  // namespace mavel::schema
