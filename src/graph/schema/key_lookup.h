#pragma once
// Lookups of a type's first node by the values of a few of its fields, kept by the store
// across calls (MERGE finds its node through one).
//
// A table maps a tuple of values (one per field, same kind and equal payload; a node holding
// NaN in a field, or lacking a field, is not filed) to the first node of the type, in
// type-list order, that holds it. The store keeps its tables current as it changes: a new
// node is filed at once (it is last in its type list), a removed node is unfiled, and a
// write to a field a table reads, or a rebuild of the type lists, makes the table build
// again on its next use. A copy of the store starts without tables.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "datatypes/values/values.h"
#include "graph/schema/interner.h"
#include "util/safe_growth.h"

namespace mavel::schema {

struct NodeData;
class DirGraph;

// Where a lookup reads one field of a node.
struct KeyField {
  enum class Kind : uint8_t {
    Title,     // the title
    Id,        // the property `id` when the node has one, else the node's id
    Property,  // the property `name`
  };
  Kind kind;
  interner::Symbol name;

  bool operator==(const KeyField&) const = default;
};

class KeyLookups {
 public:
  KeyLookups() = default;
  // A copy starts empty: its store builds its own tables on first use.
  KeyLookups(const KeyLookups&) {}
  KeyLookups& operator=(const KeyLookups&) {
    tables_.clear();
    return *this;
  }
  KeyLookups(KeyLookups&&) noexcept = default;
  KeyLookups& operator=(KeyLookups&&) noexcept = default;

  // The first node of `type` whose `fields` hold `key`, from a table built on first use.
  // `shared`, when given, is set to whether two nodes of the type hold one key.
  std::optional<uint32_t> find(const DirGraph& graph, interner::Symbol type,
                               std::span<const KeyField> fields, std::span<const values::Value> key,
                               bool* shared = nullptr);

  // True when find() of `type` by `fields` would read a table without building it first.
  bool ready(interner::Symbol type, std::span<const KeyField> fields) const;

  // Upkeep, called by the store after the change.
  void on_added(const DirGraph& graph, uint32_t i, const NodeData& node);
  void on_removed(const DirGraph& graph, uint32_t i, const NodeData& node);
  // A property (`property` set) or the title (`property` empty) of a node of `type` changed.
  void on_field_write(interner::Symbol type, std::optional<interner::Symbol> property);
  // Every property of nodes of `type` may have changed.
  void on_type_write(interner::Symbol type);
  void clear() { tables_.clear(); }

 private:
  using Key = std::vector<values::Value>;
  struct Table {
    interner::Symbol type;
    std::vector<KeyField> fields;
    // Grown safely: a table that fails to grow stays whole.
    util::SafeHashMap<Key, uint32_t> first;
    bool current = false;
    bool reads_title = false;
    // True once two nodes held one key: removing the first then needs a rebuild.
    bool shared_keys = false;
  };
  // Past this many tables the oldest is dropped.
  static constexpr size_t kMaxTables = 8;

  static bool key_of(const DirGraph& graph, const NodeData& node, std::span<const KeyField> fields,
                     Key& out);
  void build(const DirGraph& graph, Table& table);

  std::vector<Table> tables_;
};

}  // namespace mavel::schema
