// Sorting node lists by fields.
//
// The pairwise rule (the first field where both nodes have comparable,
// unequal values decides) is not a strict weak order in general, so the
// general path is the guarded merge sort of util/merge_sort.h over cached
// field values. A field whose values are all present and are all numbers
// exactly representable as doubles, or all texts (Null allowed in both), is
// compared through keys instead: the decisions are the same, only cheaper. A
// lone field of that kind sorts (key, node) pairs directly, long lists of
// numbers by a stable radix sort of order-preserving integer keys. Keyed
// fields also let a sort that only needs its first k nodes keep a bounded heap
// instead of sorting everything.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "graph/filtering_methods/filtering_methods.h"
#include "graph/filtering_methods/prefetch.h"
#include "graph/filtering_methods/property_cursor.h"
#include "util/first_k.h"
#include "util/merge_sort.h"

namespace mavel::filtering_methods {
namespace {

using schema::DirGraph;
using schema::NodeData;
using Kind = values::Value::Kind;

enum class ColumnKind : uint8_t { kGeneric, kNumber, kText };

// One sort field's values for every list position. Keyed columns hold
// numbers or texts plus Null flags; general columns hold the values.
struct Column {
  ColumnKind kind = ColumnKind::kGeneric;
  bool ascending = true;
  std::vector<double> numbers;          // kNumber
  std::vector<std::string_view> texts;  // kText
  std::vector<uint8_t> nulls;           // kNumber, kText: 1 for a Null value
  std::vector<schema::PropRef> cells;   // kGeneric; empty when absent
};

constexpr double kExactDoubleLimit = 9007199254740992.0;  // 2^53

// A number whose double compares with every other such number exactly as
// compare_values does.
bool exact_number(const Value& v, double* out) {
  switch (v.kind()) {
    case Kind::UniqueId:
      *out = v.as_unique_id();
      return true;
    case Kind::Int64:
      // 2^53 + 1 rounds to 2^53, so a double of magnitude 2^53 may stand for
      // several integers that compare_values keeps apart: only below it is
      // the conversion exact for every integer that lands there.
      *out = static_cast<double>(v.as_int64());
      return std::fabs(*out) < kExactDoubleLimit;
    case Kind::Float64:
      *out = v.as_float64();
      return !std::isnan(*out);
    default:
      return false;
  }
}

// One node's field as a keyed sort sees it: absent, a number that exact_number reads, or
// another value (Null, a text, a NaN, an integer too large, any other kind).
struct FieldRead {
  enum class Held : uint8_t { kAbsent, kNumber, kValue };
  Held held = Held::kAbsent;
  double number = 0.0;           // kNumber
  const Value* value = nullptr;  // kValue
};

// Reads one field of every listed node, each value once. A property is read from the
// column of the node's type, found through the node's locator; a typed column's number is
// taken from the array as is. Only the id and the title are read from the slots.
class FieldReader {
 public:
  FieldReader(const DirGraph& graph, std::span<const uint32_t> nodes, const std::string& name)
      : graph_(graph), walk_(graph, nodes), located_(graph, nodes) {
    if (name == "id") {
      source_ = Source::kId;
    } else if (name == "title") {
      source_ = Source::kTitle;
    } else if (auto sym = interner::Symbol::find(name)) {
      cursor_ = PropertyCursor(*sym);
    } else {
      source_ = Source::kNone;  // a property no node has: absent everywhere
    }
  }

  // The value at position p, for the general comparison.
  schema::PropRef at(size_t p) {
    if (source_ == Source::kNone) return {};
    if (source_ != Source::kProperty) {
      const NodeData* node = walk_.at(p);
      if (node == nullptr) return {};
      return schema::PropRef(source_ == Source::kId ? &node->id : &node->title);
    }
    const NodeData::Locator* node = located_.at(p);
    if (node == nullptr) return {};
    const schema::Column* column = cursor_.column(graph_, node->node_type);
    return column == nullptr ? schema::PropRef() : column->get(node->row);
  }

  // The value at position p as a keyed sort sees it; a value read stays valid until the
  // next read.
  [[gnu::always_inline]] FieldRead read(size_t p) {
    FieldRead r;
    if (source_ == Source::kNone) return r;
    if (source_ != Source::kProperty) {
      const NodeData* node = walk_.at(p);
      if (node == nullptr) return r;
      return settle(r, source_ == Source::kId ? &node->id : &node->title);
    }
    const NodeData::Locator* node = located_.at(p);
    if (node == nullptr) return r;
    const schema::Column* column = cursor_.column(graph_, node->node_type);
    if (column == nullptr) return r;
    // A typed column's number is taken from its array as it is, save one exact_number
    // refuses (NaN, an integer past 2^53), which is read as a value like any other.
    const uint32_t row = node->row;
    if (column != numbers_of_) {
      numbers_of_ = column;
      numbers_ = column->numbers();
    }
    const schema::Column::NumberView& numbers = numbers_;
    switch (numbers.kind) {
      case schema::Column::NumberView::Kind::Floats:
        if (!numbers.has(row)) return r;
        r.number = numbers.floats[row];
        if (std::isnan(r.number)) break;
        r.held = FieldRead::Held::kNumber;
        return r;
      case schema::Column::NumberView::Kind::Ints:
        if (!numbers.has(row)) return r;
        r.number = static_cast<double>(numbers.ints[row]);
        if (std::fabs(r.number) >= kExactDoubleLimit) break;
        r.held = FieldRead::Held::kNumber;
        return r;
      case schema::Column::NumberView::Kind::None:
        break;
    }
    return settle(r, column->read(row, scratch_));
  }

 private:
  enum class Source : uint8_t { kId, kTitle, kProperty, kNone };

  static FieldRead settle(FieldRead r, const Value* v) {
    if (v == nullptr) return r;
    r.held = exact_number(*v, &r.number) ? FieldRead::Held::kNumber : FieldRead::Held::kValue;
    r.value = v;
    return r;
  }

  const DirGraph& graph_;
  SlotWalk walk_;        // the id and the title
  LocatorWalk located_;  // properties
  Source source_ = Source::kProperty;
  PropertyCursor cursor_;
  // The numbers of the column read last, taken once per run of its nodes.
  const schema::Column* numbers_of_ = nullptr;
  schema::Column::NumberView numbers_;
  Value scratch_;
};

// Keys when every value allows them; the values themselves otherwise (a
// second pass, only for columns that need the general comparison).
Column fetch_column(const DirGraph& graph, std::span<const uint32_t> nodes, const std::string& name,
                    bool ascending) {
  FieldReader reader(graph, nodes, name);
  const size_t n = nodes.size();
  Column c;
  c.ascending = ascending;
  c.nulls.assign(n, 0);
  c.numbers.resize(n);
  bool keyed = true, numbers = true, texts = true, saw_number = false;
  for (size_t p = 0; p < n && keyed; ++p) {
    const FieldRead r = reader.read(p);
    if (r.held == FieldRead::Held::kAbsent) {
      keyed = false;  // absent values skip the field pair by pair
    } else if (r.held == FieldRead::Held::kNumber) {
      saw_number = true;
      texts = false;
      c.numbers[p] = r.number;
    } else if (r.value->is_null()) {
      c.nulls[p] = 1;
    } else if (r.value->is_string()) {
      numbers = false;
      if (saw_number) texts = false;
      if (texts) {
        if (c.texts.empty()) c.texts.resize(n);
        c.texts[p] = r.value->as_string();
      }
    } else {  // a number no double stands for exactly, or a kind without keys
      saw_number = true;
      texts = false;
      numbers = false;
    }
    keyed = keyed && (numbers || texts);
  }
  if (keyed && numbers) {
    c.kind = ColumnKind::kNumber;
    c.texts = {};
    return c;
  }
  if (keyed && texts) {
    c.kind = ColumnKind::kText;
    c.numbers = {};
    if (c.texts.empty()) c.texts.resize(n);  // all Null
    return c;
  }
  c = Column{};
  c.ascending = ascending;
  c.cells.resize(n);
  for (size_t p = 0; p < n; ++p) c.cells[p] = reader.at(p);
  return c;
}

template <typename T>
int three_way(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// -1, 0 or 1 for positions a and b in this column; 2 when the field is
// skipped (absent or incomparable).
int compare_at(const Column& c, uint32_t a, uint32_t b) {
  if (c.kind != ColumnKind::kGeneric) {
    if (c.nulls[a] || c.nulls[b])
      return static_cast<int>(c.nulls[b]) - static_cast<int>(c.nulls[a]);
    if (c.kind == ColumnKind::kNumber) return three_way(c.numbers[a], c.numbers[b]);
    return three_way(c.texts[a], c.texts[b]);
  }
  const schema::PropRef va = c.cells[a];
  const schema::PropRef vb = c.cells[b];
  if (!va || !vb) return 2;
  const std::partial_ordering ord = compare_values(*va, *vb);
  if (ord == std::partial_ordering::unordered) return 2;
  return ord < 0 ? -1 : (ord > 0 ? 1 : 0);
}

// Below this length the merge sort beats the radix sort's fixed cost.
constexpr size_t kRadixMinimum = 2048;

// An unsigned key whose order is the order of the (non-NaN) doubles, reversed
// for a descending sort; the two zeros share one key, as they compare equal.
uint64_t order_key(double d, bool ascending) {
  if (d == 0.0) d = 0.0;
  uint64_t bits = std::bit_cast<uint64_t>(d);
  bits = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
  return ascending ? bits : ~bits;
}

using KeyedNode = std::pair<uint64_t, uint32_t>;

// Stable LSD radix sort by key, 16 bits per pass; passes in which every key
// has the same digit are skipped.
void radix_sort(std::vector<KeyedNode>& items) {
  constexpr int kBits = 16;
  constexpr size_t kBuckets = size_t{1} << kBits;
  std::vector<uint32_t> counts(4 * kBuckets, 0);
  for (const KeyedNode& item : items) {
    for (int d = 0; d < 4; ++d) ++counts[d * kBuckets + ((item.first >> (d * kBits)) & 0xFFFF)];
  }
  std::vector<KeyedNode> buffer;
  for (int d = 0; d < 4; ++d) {
    uint32_t* count = &counts[d * kBuckets];
    if (count[(items.front().first >> (d * kBits)) & 0xFFFF] == items.size()) continue;
    uint32_t sum = 0;
    for (size_t b = 0; b < kBuckets; ++b) {
      const uint32_t here = count[b];
      count[b] = sum;
      sum += here;
    }
    buffer.resize(items.size());
    for (const KeyedNode& item : items)
      buffer[count[(item.first >> (d * kBits)) & 0xFFFF]++] = item;
    items.swap(buffer);
  }
}

// A lone keyed field: Nulls are equal to each other and below everything, so
// they go first (ascending) or last, in input order; the rest sorts by key.
std::vector<uint32_t> sort_by_lone_key(const Column& c, std::span<const uint32_t> nodes) {
  const size_t n = nodes.size();
  std::vector<uint32_t> nulls;
  std::vector<uint32_t> sorted;
  if (c.kind == ColumnKind::kNumber && n >= kRadixMinimum) {
    std::vector<KeyedNode> items;
    items.reserve(n);
    for (size_t p = 0; p < n; ++p) {
      if (c.nulls[p]) {
        nulls.push_back(nodes[p]);
      } else {
        items.emplace_back(order_key(c.numbers[p], c.ascending), nodes[p]);
      }
    }
    if (!items.empty()) radix_sort(items);
    sorted.reserve(n);
    for (const KeyedNode& item : items) sorted.push_back(item.second);
  } else {
    std::vector<uint32_t> order;
    order.reserve(n);
    for (uint32_t p = 0; p < n; ++p) {
      if (c.nulls[p]) {
        nulls.push_back(nodes[p]);
      } else {
        order.push_back(p);
      }
    }
    util::stable_merge_sort(order, [&](uint32_t a, uint32_t b) {
      const int r = compare_at(c, a, b);
      return c.ascending ? r < 0 : r > 0;
    });
    sorted.reserve(n);
    for (uint32_t p : order) sorted.push_back(nodes[p]);
  }
  sorted.insert(c.ascending ? sorted.begin() : sorted.end(), nulls.begin(), nulls.end());
  return sorted;
}

std::vector<Column> fetch_columns(const DirGraph& graph, std::span<const uint32_t> nodes,
                                  const SortFields& fields) {
  std::vector<Column> columns;
  columns.reserve(fields.size());
  for (const auto& [name, ascending] : fields) {
    columns.push_back(fetch_column(graph, nodes, name, ascending));
  }
  return columns;
}

// The decision of the first field that decides between positions a and b:
// true when a goes before b.
bool goes_before(const std::vector<Column>& columns, uint32_t a, uint32_t b) {
  for (const Column& c : columns) {
    const int r = compare_at(c, a, b);
    if (r == 0 || r == 2) continue;
    return c.ascending ? r < 0 : r > 0;
  }
  return false;
}

std::vector<uint32_t> sort_by_columns(const std::vector<Column>& columns,
                                      std::span<const uint32_t> nodes) {
  const size_t n = nodes.size();
  if (columns.size() == 1 && columns[0].kind != ColumnKind::kGeneric) {
    return sort_by_lone_key(columns[0], nodes);
  }
  std::vector<uint32_t> order(n);
  for (uint32_t p = 0; p < n; ++p) order[p] = p;
  util::stable_merge_sort(order,
                          [&](uint32_t a, uint32_t b) { return goes_before(columns, a, b); });
  std::vector<uint32_t> out(n);
  for (size_t p = 0; p < n; ++p) out[p] = nodes[order[p]];
  return out;
}

// The first k positions of the stable sort, for keyed columns only. Keyed
// columns never skip a pair, so field by field with the position as the last
// key they order the list totally, and the stable sort's answer is the one
// order that total order allows: a bounded heap finds its first k.
std::vector<uint32_t> first_k_by_keys(const std::vector<Column>& columns,
                                      std::span<const uint32_t> nodes, size_t k) {
  const auto before = [&](uint32_t a, uint32_t b) {
    for (const Column& c : columns) {
      const int r = compare_at(c, a, b);
      if (r != 0) return c.ascending ? r < 0 : r > 0;
    }
    return a < b;
  };
  const std::vector<uint32_t> heap =
      util::first_k_positions(static_cast<uint32_t>(nodes.size()), k, before);
  std::vector<uint32_t> out;
  out.reserve(heap.size());
  for (uint32_t p : heap) out.push_back(nodes[p]);
  return out;
}

// The first k positions of a lone field whose values are all numbers that
// exact_number reads, or Null, found while reading them: the answer of
// first_k_by_keys on that column without storing the column. A (key,
// position) pair orders exactly as that heap's comparison does: Null keys sit
// below (ascending) or above (descending) every number's key, and equal
// numbers tie by position. Nothing when some value is absent or of another
// kind; the caller then takes the general path.
std::optional<std::vector<uint32_t>> first_k_of_numbers(const DirGraph& graph,
                                                        std::span<const uint32_t> nodes,
                                                        const std::pair<std::string, bool>& field,
                                                        size_t k) {
  FieldReader reader(graph, nodes, field.first);
  const bool ascending = field.second;
  const uint64_t null_key = ascending ? 0 : UINT64_MAX;
  using Entry = std::pair<uint64_t, uint32_t>;
  std::vector<Entry> heap;  // a max-heap: its front is the last of the k kept so far
  heap.reserve(k);
  const uint32_t n = static_cast<uint32_t>(nodes.size());
  for (uint32_t p = 0; p < n; ++p) {
    const FieldRead r = reader.read(p);
    Entry e{null_key, p};
    if (r.held == FieldRead::Held::kNumber) {
      e.first = order_key(r.number, ascending);
    } else if (r.held == FieldRead::Held::kAbsent || !r.value->is_null()) {
      return std::nullopt;
    }
    if (heap.size() < k) {
      heap.push_back(e);
      std::push_heap(heap.begin(), heap.end());
    } else if (e < heap.front()) {
      std::pop_heap(heap.begin(), heap.end());
      heap.back() = e;
      std::push_heap(heap.begin(), heap.end());
    }
  }
  std::sort_heap(heap.begin(), heap.end());
  std::vector<uint32_t> out;
  out.reserve(heap.size());
  for (const Entry& e : heap) out.push_back(nodes[e.second]);
  return out;
}

}  // namespace

std::vector<uint32_t> sort_nodes_by_fields(const DirGraph& graph, std::vector<uint32_t> nodes,
                                           const SortFields& fields) {
  if (nodes.size() < 2 || fields.empty()) return nodes;
  return sort_by_columns(fetch_columns(graph, nodes, fields), nodes);
}

std::vector<uint32_t> sort_nodes_first_k(const DirGraph& graph, std::span<const uint32_t> nodes,
                                         const SortFields& fields, size_t k) {
  if (k == 0) return {};
  if (nodes.size() < 2 || fields.empty()) {
    return std::vector<uint32_t>(nodes.begin(), nodes.begin() + std::min(k, nodes.size()));
  }
  if (fields.size() == 1 && k < nodes.size() / 4) {
    if (auto first = first_k_of_numbers(graph, nodes, fields[0], k)) return std::move(*first);
  }
  const std::vector<Column> columns = fetch_columns(graph, nodes, fields);
  const bool keyed = std::all_of(columns.begin(), columns.end(),
                                 [](const Column& c) { return c.kind != ColumnKind::kGeneric; });
  // A heap pays per kept node, the sort per node: past a quarter of the list
  // the full sort is no slower.
  if (keyed && k < nodes.size() / 4) return first_k_by_keys(columns, nodes, k);
  // A comparator that may skip pairs leaves the result to the sort's own
  // sequence of comparisons: only the full sort gives the same nodes.
  std::vector<uint32_t> sorted = sort_by_columns(columns, nodes);
  if (sorted.size() > k) sorted.resize(k);
  return sorted;
}

}  // namespace mavel::filtering_methods
