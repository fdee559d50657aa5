// Sorting node lists by fields.
//
// The pairwise rule (first field where both nodes have comparable, unequal
// values decides) is not a strict weak order in general, so the sort is the
// guarded merge sort of util/merge_sort.h. Field values are fetched once per
// sort. A field whose values are all numbers exactly representable as doubles
// (or all texts), with Null allowed, is compared through cached keys instead
// of the general comparison: the decisions are the same, only cheaper. A lone
// field of that kind sorts (key, position) pairs directly.

#include <cmath>
#include <string_view>

#include "graph/filtering_methods.h"
#include "util/merge_sort.h"

namespace filtering_methods {
namespace {

using schema::DirGraph;
using schema::NodeData;
using Kind = values::Value::Kind;

enum class ColumnKind : uint8_t { kGeneric, kNumber, kText };

// One sort field's values for every list position.
struct Column {
  ColumnKind kind = ColumnKind::kGeneric;
  bool ascending = true;
  std::vector<const Value*> cells;  // nullptr: absent (or not a live node)
  std::vector<double> numbers;      // kNumber
  std::vector<std::string_view> texts;  // kText
  std::vector<uint8_t> nulls;       // kNumber, kText: 1 for a Null value
};

constexpr double kExactDoubleLimit = 9007199254740992.0;  // 2^53

// A number whose double compares with every other such number exactly as
// compare_values does.
bool exact_number(const Value& v, double* out) {
  switch (v.kind()) {
    case Kind::UniqueId: *out = v.as_unique_id(); return true;
    case Kind::Int64:
      *out = static_cast<double>(v.as_int64());
      return std::fabs(*out) <= kExactDoubleLimit;
    case Kind::Float64: *out = v.as_float64(); return !std::isnan(*out);
    default: return false;
  }
}

void classify(Column& c) {
  const size_t n = c.cells.size();
  bool numbers = true, texts = true;
  for (const Value* v : c.cells) {
    double d;
    if (v == nullptr) return;  // absent values skip the field: general rule
    if (v->is_null()) continue;
    numbers = numbers && exact_number(*v, &d);
    texts = texts && v->is_string();
    if (!numbers && !texts) return;
  }
  c.nulls.resize(n);
  if (numbers) {
    c.kind = ColumnKind::kNumber;
    c.numbers.resize(n);
    for (size_t p = 0; p < n; ++p) {
      c.nulls[p] = c.cells[p]->is_null();
      if (!c.nulls[p]) exact_number(*c.cells[p], &c.numbers[p]);
    }
  } else {
    c.kind = ColumnKind::kText;
    c.texts.resize(n);
    for (size_t p = 0; p < n; ++p) {
      c.nulls[p] = c.cells[p]->is_null();
      if (!c.nulls[p]) c.texts[p] = c.cells[p]->as_string();
    }
  }
}

template <typename T>
int three_way(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// -1, 0 or 1 for positions a and b in this column; 2 when the field is
// skipped (absent or incomparable).
int compare_at(const Column& c, uint32_t a, uint32_t b) {
  if (c.kind != ColumnKind::kGeneric) {
    if (c.nulls[a] || c.nulls[b]) return static_cast<int>(c.nulls[b]) - static_cast<int>(c.nulls[a]);
    if (c.kind == ColumnKind::kNumber) return three_way(c.numbers[a], c.numbers[b]);
    return three_way(c.texts[a], c.texts[b]);
  }
  const Value* va = c.cells[a];
  const Value* vb = c.cells[b];
  if (va == nullptr || vb == nullptr) return 2;
  const std::partial_ordering ord = compare_values(*va, *vb);
  if (ord == std::partial_ordering::unordered) return 2;
  return ord < 0 ? -1 : (ord > 0 ? 1 : 0);
}

// A lone cached field: nulls are equal to each other and below everything,
// so they go first (ascending) or last, in input order; the rest sorts by key.
template <typename Key>
std::vector<uint32_t> sort_single(const Column& c, const std::vector<Key>& keys) {
  const size_t n = c.cells.size();
  std::vector<std::pair<Key, uint32_t>> items;
  std::vector<uint32_t> nulls;
  items.reserve(n);
  for (uint32_t p = 0; p < n; ++p) {
    if (c.nulls[p]) {
      nulls.push_back(p);
    } else {
      items.emplace_back(keys[p], p);
    }
  }
  if (c.ascending) {
    util::stable_merge_sort(items, [](const auto& x, const auto& y) { return x.first < y.first; });
  } else {
    util::stable_merge_sort(items, [](const auto& x, const auto& y) { return y.first < x.first; });
  }
  std::vector<uint32_t> order;
  order.reserve(n);
  if (c.ascending) order.insert(order.end(), nulls.begin(), nulls.end());
  for (const auto& item : items) order.push_back(item.second);
  if (!c.ascending) order.insert(order.end(), nulls.begin(), nulls.end());
  return order;
}

Column fetch_column(const DirGraph& graph, const std::vector<uint32_t>& nodes,
                    const std::string& name, bool ascending) {
  Column c;
  c.ascending = ascending;
  c.cells.assign(nodes.size(), nullptr);
  const bool is_id = name == "id";
  const bool is_title = name == "title";
  std::optional<interner::Symbol> sym;
  if (!is_id && !is_title) {
    sym = interner::Symbol::find(name);
    if (!sym) return c;  // a property no node has: absent everywhere
  }
  for (size_t p = 0; p < nodes.size(); ++p) {
    const NodeData* node = graph.node(nodes[p]);
    if (node == nullptr) continue;
    c.cells[p] = is_id ? &node->id : is_title ? &node->title : node->properties.get(*sym);
  }
  classify(c);
  return c;
}

}  // namespace

std::vector<uint32_t> sort_nodes_by_fields(const DirGraph& graph, std::vector<uint32_t> nodes,
                                           const SortFields& fields) {
  const size_t n = nodes.size();
  if (n < 2 || fields.empty()) return nodes;
  std::vector<Column> columns;
  columns.reserve(fields.size());
  for (const auto& [name, ascending] : fields) {
    columns.push_back(fetch_column(graph, nodes, name, ascending));
  }

  std::vector<uint32_t> order;
  if (columns.size() == 1 && columns[0].kind == ColumnKind::kNumber) {
    order = sort_single(columns[0], columns[0].numbers);
  } else if (columns.size() == 1 && columns[0].kind == ColumnKind::kText) {
    order = sort_single(columns[0], columns[0].texts);
  } else {
    order.resize(n);
    for (uint32_t p = 0; p < n; ++p) order[p] = p;
    util::stable_merge_sort(order, [&](uint32_t a, uint32_t b) {
      for (const Column& c : columns) {
        const int r = compare_at(c, a, b);
        if (r == 0 || r == 2) continue;
        return c.ascending ? r < 0 : r > 0;
      }
      return false;
    });
  }
  std::vector<uint32_t> out(n);
  for (size_t p = 0; p < n; ++p) out[p] = nodes[order[p]];
  return out;
}

}  // namespace filtering_methods
