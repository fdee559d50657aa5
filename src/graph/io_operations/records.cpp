#include "graph/io_operations/records.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "datatypes/values/values.h"
#include "graph/io_operations/memory.h"
#include "graph/io_operations/record_cursor.h"
#include "util/cancel.h"
#include "util/few_keyed.h"
#include "util/safe_growth.h"
#include "util/sorted_entries.h"

namespace mavel::io_operations {
namespace {

using interner::Symbol;
using property_map::PropertyMap;
using schema::ConnectionSchemaDefinition;
using schema::ConnectionTypeInfo;
using schema::DirGraph;
using schema::NewNode;
using schema::NodeData;
using schema::NodeSchemaDefinition;
using schema::SchemaDefinition;
using schema::TypeNameMap;
using util::Status;
using values::Value;

// The record decoder's text for a tag byte that is neither 0 nor 1.
constexpr const char* kInvalidTag = "tag for enum is not valid";

// ---- Encoder ----------------------------------------------------------------

Status write_text_list(const std::vector<std::string>& list, RecordWriter& out) {
  MG_RETURN_IF_ERROR(out.u64(list.size()));
  for (const std::string& s : list) MG_RETURN_IF_ERROR(out.text(s));
  return Status::Ok();
}

Status write_type_names(const TypeNameMap& map, RecordWriter& out) {
  MG_RETURN_IF_ERROR(out.u64(map.size()));
  for (const auto* entry : util::sorted_entries(map)) {
    MG_RETURN_IF_ERROR(out.text(entry->first));
    MG_RETURN_IF_ERROR(out.text(entry->second));
  }
  return Status::Ok();
}

// A connection's properties, in their order.
Status write_properties(const PropertyMap& props, RecordWriter& out) {
  MG_RETURN_IF_ERROR(out.u64(props.size()));
  for (auto [key, value] : props) {
    MG_RETURN_IF_ERROR(out.text(key));
    MG_RETURN_IF_ERROR(value.serialize(out));
  }
  return Status::Ok();
}

// Nodes' properties, in each node's order, as write_properties lays out a map: the row's
// key walk finds its names, and each type's name texts are looked up once. The store must not
// change while a writer is in use.
class NodePropertyWriter {
 public:
  Status write(schema::NodeProps props, RecordWriter& out) {
    const schema::NodeColumns* table = props.table();
    if (table == nullptr) return out.u64(0);
    const uint32_t row = props.row();
    table->row_columns(row, columns_);
    MG_RETURN_IF_ERROR(out.u64(columns_.size()));
    const std::vector<std::string_view>& names = names_of(*table);
    for (uint32_t c : columns_) {
      MG_RETURN_IF_ERROR(out.text(names[c]));
      MG_RETURN_IF_ERROR(table->column(c).read(row, scratch_)->serialize(out));
    }
    return Status::Ok();
  }

 private:
  // The name texts of a type's columns, found on the type's first node.
  const std::vector<std::string_view>& names_of(const schema::NodeColumns& table) {
    return names_.get(&table, [&] {
      std::vector<std::string_view> texts;
      texts.reserve(table.column_count());
      for (uint32_t c = 0; c < table.column_count(); ++c) texts.push_back(table.name_of(c).view());
      return texts;
    });
  }

  util::FewKeyed<const schema::NodeColumns*, std::vector<std::string_view>> names_;
  std::vector<uint32_t> columns_;
  Value scratch_;
};

Status write_graph(const DirGraph& store, RecordWriter& out) {
  const schema::Graph& g = store.graph();
  const uint32_t bound = g.node_bound();
  const uint32_t live = g.node_count();
  MG_RETURN_IF_ERROR(out.u64(live));
  NodePropertyWriter properties;
  util::CancelPoll poll;
  for (uint32_t i = 0; i < bound; ++i) {
    if (poll.tick()) return util::cancelled_error();
    const NodeData* n = g.node(i);
    if (n == nullptr) continue;
    MG_RETURN_IF_ERROR(n->id.serialize(out));
    MG_RETURN_IF_ERROR(n->title.serialize(out));
    MG_RETURN_IF_ERROR(out.text(n->node_type.view()));
    MG_RETURN_IF_ERROR(properties.write(store.props(*n), out));
  }
  MG_RETURN_IF_ERROR(out.u64(bound - live));
  if (bound != live) {
    for (uint32_t i = 0; i < bound; ++i) {
      if (poll.tick()) return util::cancelled_error();
      if (!g.is_live_node(i)) MG_RETURN_IF_ERROR(out.u32(i));
    }
  }
  MG_RETURN_IF_ERROR(out.u32(1));  // directed
  const uint32_t edge_bound = g.edge_bound();
  MG_RETURN_IF_ERROR(out.u64(edge_bound));
  for (uint32_t e = 0; e < edge_bound; ++e) {
    if (poll.tick()) return util::cancelled_error();
    auto ends = g.edge_endpoints(e);
    if (!ends) {
      MG_RETURN_IF_ERROR(out.u8(0));
      continue;
    }
    const schema::EdgeData& data = *g.edge(e);
    MG_RETURN_IF_ERROR(out.u8(1));
    MG_RETURN_IF_ERROR(out.u32(ends->source));
    MG_RETURN_IF_ERROR(out.u32(ends->target));
    MG_RETURN_IF_ERROR(out.text(data.connection_type.view()));
    MG_RETURN_IF_ERROR(write_properties(data.properties, out));
  }
  return Status::Ok();
}

Status write_schema(const std::optional<SchemaDefinition>& schema, RecordWriter& out) {
  if (!schema) return out.u8(0);
  MG_RETURN_IF_ERROR(out.u8(1));
  util::CancelPoll poll;
  MG_RETURN_IF_ERROR(out.u64(schema->nodes.size()));
  for (const auto* entry : util::sorted_entries(schema->nodes)) {
    if (poll.tick()) return util::cancelled_error();
    const NodeSchemaDefinition& def = entry->second;
    MG_RETURN_IF_ERROR(out.text(entry->first));
    MG_RETURN_IF_ERROR(write_text_list(def.required, out));
    MG_RETURN_IF_ERROR(write_text_list(def.optional, out));
    MG_RETURN_IF_ERROR(write_type_names(def.types, out));
  }
  MG_RETURN_IF_ERROR(out.u64(schema->connections.size()));
  for (const auto* entry : util::sorted_entries(schema->connections)) {
    if (poll.tick()) return util::cancelled_error();
    const ConnectionSchemaDefinition& def = entry->second;
    MG_RETURN_IF_ERROR(out.text(entry->first));
    MG_RETURN_IF_ERROR(out.text(def.source));
    MG_RETURN_IF_ERROR(out.text(def.target));
    if (def.cardinality) {
      MG_RETURN_IF_ERROR(out.u8(1));
      MG_RETURN_IF_ERROR(out.text(*def.cardinality));
    } else {
      MG_RETURN_IF_ERROR(out.u8(0));
    }
    MG_RETURN_IF_ERROR(write_text_list(def.required_properties, out));
    MG_RETURN_IF_ERROR(write_type_names(def.property_types, out));
  }
  return Status::Ok();
}

Status write_metadata(const DirGraph& store, RecordWriter& out) {
  MG_RETURN_IF_ERROR(out.u64(store.property_index_keys().size()));
  for (const auto& [type, property] : store.property_index_keys()) {
    MG_RETURN_IF_ERROR(out.text(type));
    MG_RETURN_IF_ERROR(out.text(property));
  }
  MG_RETURN_IF_ERROR(out.u64(store.composite_index_keys().size()));
  for (const auto& [type, properties] : store.composite_index_keys()) {
    MG_RETURN_IF_ERROR(out.text(type));
    MG_RETURN_IF_ERROR(write_text_list(properties, out));
  }
  util::CancelPoll poll;
  MG_RETURN_IF_ERROR(out.u64(store.node_type_metadata().size()));
  for (const auto* entry : util::sorted_entries(store.node_type_metadata())) {
    if (poll.tick(1 + entry->second.size())) return util::cancelled_error();
    MG_RETURN_IF_ERROR(out.text(entry->first));
    MG_RETURN_IF_ERROR(write_type_names(entry->second, out));
  }
  MG_RETURN_IF_ERROR(out.u64(store.connection_type_metadata().size()));
  for (const auto* entry : util::sorted_entries(store.connection_type_metadata())) {
    if (poll.tick(1 + entry->second.property_types.size())) return util::cancelled_error();
    const ConnectionTypeInfo& info = entry->second;
    MG_RETURN_IF_ERROR(out.text(entry->first));
    MG_RETURN_IF_ERROR(out.text(info.source_type));
    MG_RETURN_IF_ERROR(out.text(info.target_type));
    MG_RETURN_IF_ERROR(write_type_names(info.property_types, out));
  }
  MG_RETURN_IF_ERROR(out.u32(store.save_metadata().format_version));
  return out.text(store.save_metadata().library_version);
}

// ---- Decoder ----------------------------------------------------------------

// Names are short: comparing them inline beats a call to memcmp.
bool same_bytes(const char* a, const char* b, size_t n) {
  for (; n >= 8; a += 8, b += 8, n -= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return false;
  }
  for (; n > 0; ++a, ++b, --n) {
    if (*a != *b) return false;
  }
  return true;
}

std::string invalid_size(const char* what, uint64_t count) {
  return fmt::format("invalid size: graph {} count {} exceeds index type maximum {}", what, count,
                     kMaxSlotCount);
}

// Node records set aside while the slots are laid out around vacant ones, in
// bounded chunks, each released as soon as its nodes have moved back.
class NodeQueue {
 public:
  void push(NodeData node) {
    if (chunks_.empty() || chunks_.back().size() == kChunk) {
      chunks_.emplace_back();
      chunks_.back().reserve(kChunk);
    }
    chunks_.back().push_back(std::move(node));
  }
  NodeData pop() {
    std::vector<NodeData>& chunk = chunks_[front_];
    NodeData out = std::move(chunk[next_++]);
    if (next_ == chunk.size()) {
      std::vector<NodeData>().swap(chunk);
      ++front_;
      next_ = 0;
    }
    return out;
  }

 private:
  static constexpr size_t kChunk = 4096;
  std::vector<std::vector<NodeData>> chunks_;
  size_t front_ = 0;
  size_t next_ = 0;
};

// Where the fast path puts a record's properties (Decoder::fast_properties): the keys
// decoded so far are read back to refuse a repeated one, and a refused list is dropped.
struct MapEntries {
  PropertyMap& map;
  void reserve(size_t n) { map.reserve(n); }
  Symbol key(size_t j) const { return map.symbol_at(j); }
  void append(Symbol key, Value value) { map.append_unchecked(key, std::move(value)); }
  void drop() { map = PropertyMap(); }
};
// The entries of a node run from `start` on. The run's arrays are reused from run to run,
// so they are never reserved to a list's exact size.
struct RunEntries {
  schema::NodeRun& run;
  size_t start;
  void reserve(size_t) {}
  Symbol key(size_t j) const { return run.names[start + j]; }
  void append(Symbol key, Value value) {
    run.names.push_back(key);
    run.values.push_back(std::move(value));
  }
  void drop() {
    run.names.resize(start);
    run.values.resize(start);
  }
};

class Decoder {
 public:
  // `byte_budget` bounds the bytes the stream can still hold; it caps how
  // much room a count read from the stream may reserve.
  Decoder(RecordReader& in, uint64_t byte_budget, uint64_t memory_budget)
      : in_(in), byte_budget_(byte_budget), memory_budget_(memory_budget) {}

  util::Result<DirGraph> run() {
    schema::SavedStore store;
    MG_RETURN_IF_ERROR(graph(store));
    MG_RETURN_IF_ERROR(schema(store.schema_definition));
    MG_RETURN_IF_ERROR(property_keys(store.property_index_keys));
    MG_RETURN_IF_ERROR(composite_keys(store.composite_index_keys));
    MG_ASSIGN_OR_RETURN(uint64_t n, count());
    for (uint64_t i = 0; i < n; ++i) {
      MG_ASSIGN_OR_RETURN(std::string type, text());
      TypeNameMap types;
      MG_RETURN_IF_ERROR(type_names(types));
      store.node_type_metadata.insert_or_assign(std::move(type), std::move(types));
    }
    MG_ASSIGN_OR_RETURN(n, count());
    for (uint64_t i = 0; i < n; ++i) {
      MG_ASSIGN_OR_RETURN(std::string type, text());
      ConnectionTypeInfo info;
      MG_RETURN_IF_ERROR(text_into(info.source_type));
      MG_RETURN_IF_ERROR(text_into(info.target_type));
      MG_RETURN_IF_ERROR(type_names(info.property_types));
      store.connection_type_metadata.insert_or_assign(std::move(type), std::move(info));
    }
    MG_ASSIGN_OR_RETURN(store.save_metadata.format_version, in_.u32());
    MG_RETURN_IF_ERROR(text_into(store.save_metadata.library_version));
    DirGraph out = DirGraph::from_saved(std::move(store));
    for (Symbol type : edge_types_) out.add_connection_type(type);
    return out;
  }

 private:
  util::Result<uint64_t> count() { return in_.u64(); }
  Status text_into(std::string& out) { return values::read_text(in_, out); }
  util::Result<std::string> text() {
    std::string s;
    MG_RETURN_IF_ERROR(values::read_text(in_, s));
    return s;
  }
  // A type or property name. Names repeat from record to record in the same
  // positions, so a small cache keyed by position skips re-interning them.
  util::Result<Symbol> name(size_t slot) {
    MG_ASSIGN_OR_RETURN(uint64_t len, in_.u64());
    std::string_view text;
    if (const char* p = in_.take_if_buffered(len)) {
      text = std::string_view(p, len);
    } else {
      MG_RETURN_IF_ERROR(in_.get_bytes(len, scratch_));
      text = scratch_;
    }
    Symbol symbol;
    if (intern_name(slot, text, symbol)) return symbol;
    return util::io_error("string is not valid utf8: " + values::utf8_error(text));
  }
  // The symbol of a name read at cache position `slot`; false when the text
  // is not UTF-8.
  bool intern_name(size_t slot, std::string_view text, Symbol& out) {
    return cached_name(slot, text, out) || intern_new_name(slot, text, out);
  }
  bool cached_name(size_t slot, std::string_view text, Symbol& out) const {
    if (slot >= cache_.size()) return false;
    const std::string& cached = cache_[slot].first;
    if (cached.size() != text.size() || !same_bytes(cached.data(), text.data(), text.size())) {
      return false;
    }
    out = cache_[slot].second;
    return true;
  }
  bool intern_new_name(size_t slot, std::string_view text, Symbol& out) {
    if (!values::is_valid_utf8(text)) return false;
    out = Symbol(text);
    if (slot < kCachedNames) {
      if (slot >= cache_.size()) cache_.resize(slot + 1);
      cache_[slot] = {std::string(text), out};
    }
    return true;
  }
  util::Result<bool> option_tag() {
    MG_ASSIGN_OR_RETURN(uint8_t tag, in_.u8());
    if (tag > 1) return util::io_error(fmt::format("{}, found {}", kInvalidTag, tag));
    return tag == 1;
  }

  Status text_list(std::vector<std::string>& out) {
    MG_ASSIGN_OR_RETURN(uint64_t n, count());
    for (uint64_t i = 0; i < n; ++i) {
      MG_ASSIGN_OR_RETURN(std::string s, text());
      out.push_back(std::move(s));
    }
    return Status::Ok();
  }

  Status type_names(TypeNameMap& out) {
    MG_ASSIGN_OR_RETURN(uint64_t n, count());
    for (uint64_t i = 0; i < n; ++i) {
      MG_ASSIGN_OR_RETURN(std::string key, text());
      MG_ASSIGN_OR_RETURN(std::string value, text());
      out.insert_or_assign(std::move(key), std::move(value));
    }
    return Status::Ok();
  }

  Status properties(PropertyMap& out);
  void fill_map(PropertyMap& out);
  // The fast path (see RecordCursor): each parses one whole record from the
  // bytes at hand and consumes it, or returns false having consumed nothing.
  bool fast_name(RecordCursor& c, size_t slot, Symbol& out) {
    std::string_view text;
    if (!c.text_bytes(text)) return false;
    if (cached_name(slot, text, out)) [[likely]]
      return true;
    return intern_new_name(slot, text, out);
  }
  // A property list into `out`: a connection's map (MapEntries) or the tail of a node run
  // (RunEntries). On failure `out` is left as it was.
  template <typename Out>
  bool fast_properties(RecordCursor& c, Out out);
  // A node record's fields; its properties go to the end of `run`'s entries.
  struct NodeHead {
    Value id;
    Value title;
    Symbol type;
  };
  bool fast_node(schema::NodeRun& run, NodeHead& head) {
    RecordCursor c(in_.cursor(), in_.limit());
    bool ok;
    head.id = c.value(ok);
    if (!ok) return false;
    head.title = c.value(ok);
    if (!ok) return false;
    if (!fast_name(c, kNodeTypeSlot, head.type) ||
        !fast_properties(c, RunEntries{run, run.names.size()})) {
      return false;
    }
    in_.advance_to(c.position());
    return true;
  }
  bool fast_edge(const schema::Graph& g, uint64_t slot_count);
  // The set of connection types is gathered here rather than by a pass over
  // every connection slot afterwards; types mostly come in runs.
  void note_edge_type(Symbol type) {
    if (type == last_edge_type_ && !edge_types_.empty()) return;
    edge_types_.insert(type);
    last_edge_type_ = type;
  }
  Status flush_edges(schema::Graph& g);
  Status node(NewNode& out) {
    MG_ASSIGN_OR_RETURN(out.id, Value::deserialize(in_));
    MG_ASSIGN_OR_RETURN(out.title, Value::deserialize(in_));
    MG_ASSIGN_OR_RETURN(out.node_type, name(kNodeTypeSlot));
    return properties(out.properties);
  }
  Status graph(schema::SavedStore& store);
  Status node_slots(schema::Graph& g, uint64_t live, uint64_t* slot_count);
  Status edge_slots(schema::Graph& g, uint64_t slot_count);
  Status schema(std::optional<SchemaDefinition>& out);

  Status property_keys(std::vector<std::pair<std::string, std::string>>& out) {
    MG_ASSIGN_OR_RETURN(uint64_t n, count());
    for (uint64_t i = 0; i < n; ++i) {
      MG_ASSIGN_OR_RETURN(std::string type, text());
      MG_ASSIGN_OR_RETURN(std::string property, text());
      out.emplace_back(std::move(type), std::move(property));
    }
    return Status::Ok();
  }
  Status composite_keys(std::vector<std::pair<std::string, std::vector<std::string>>>& out) {
    MG_ASSIGN_OR_RETURN(uint64_t n, count());
    for (uint64_t i = 0; i < n; ++i) {
      MG_ASSIGN_OR_RETURN(std::string type, text());
      std::vector<std::string> properties;
      MG_RETURN_IF_ERROR(text_list(properties));
      out.emplace_back(std::move(type), std::move(properties));
    }
    return Status::Ok();
  }

  // Cache positions: node type, connection type, then property names by entry.
  static constexpr size_t kNodeTypeSlot = 0, kEdgeTypeSlot = 1, kFirstKeySlot = 2;
  static constexpr size_t kCachedNames = 64;
  // Nodes placed into their type's table together.
  static constexpr size_t kPlaceRun = 1024;
  // Estimates up to this many bytes are tried whatever the memory figure says.
  static constexpr uint64_t kAlwaysTried = uint64_t{16} << 20;
  // The fewest bytes a node record takes: two Null values and two counts.
  static constexpr uint64_t kMinNodeRecord = 24;

  // The fewest bytes a live connection record takes: its tag, two ends, an
  // empty type name and an empty property count.
  static constexpr uint64_t kMinEdgeRecord = 25;
  // The least memory a live node slot holds once loaded (its record and list
  // heads), and a live connection slot.
  static constexpr uint64_t kNodeCost = sizeof(NodeData) + 16;
  static constexpr uint64_t kEdgeCost = sizeof(schema::EdgeData) + 24;
  // What vacant slots hold: a live bit each, and one 8-byte run of the reuse
  // stack per stretch of them (at most one stretch more than there are live
  // slots). Their bytes in the slot arrays are never touched, so those pages
  // are not committed.
  static constexpr uint64_t vacant_cost(uint64_t slots, uint64_t live) {
    return slots / 8 + (live + 1) * 8;
  }

  // A MemoryError when `bytes` more would not fit what the process can get.
  Status reserve_memory(uint64_t bytes, std::string_view what) {
    committed_ = bytes > UINT64_MAX - committed_ ? UINT64_MAX : committed_ + bytes;
    // A quarter is kept back for what the estimate leaves out (allocator
    // overhead, the tables rebuilt after the load).
    if (committed_ <= memory_budget_ - memory_budget_ / 4) return Status::Ok();
    // The figure of what is available is rough (under an address-space limit it counts only
    // fresh mappings, not the room the allocator already holds): a small file is not refused
    // on it. Its allocations are simply made, and one that fails is a MemoryError as well.
    if (committed_ <= kAlwaysTried) return Status::Ok();
    return util::memory_error(
        fmt::format("Not enough memory to load the graph file: its {} need at least {} bytes, "
                    "and about {} bytes are available",
                    what, committed_, memory_budget_));
  }

  RecordReader& in_;
  uint64_t byte_budget_;
  uint64_t memory_budget_;
  uint64_t committed_ = 0;
  std::string scratch_;
  std::vector<std::pair<std::string, Symbol>> cache_;
  std::vector<std::pair<Symbol, Value>> pending_;
  // Connections decoded by the fast path but not yet linked: linking touches
  // the list heads of both ends, at random, so the heads of a batch are
  // fetched while the next records are decoded. Flushed before anything else
  // changes the graph or an error is returned.
  struct PendingEdge {
    uint32_t source = 0;
    uint32_t target = 0;
    schema::EdgeData data;
  };
  static constexpr size_t kEdgeBatch = 32;
  std::vector<PendingEdge> edge_batch_;
  util::SafeHashSet<Symbol> edge_types_;
  Symbol last_edge_type_;
};

// Maps of at most this many entries find repeated keys by scanning.
constexpr size_t kScanLimit = 16;

Status Decoder::properties(PropertyMap& out) {
  MG_ASSIGN_OR_RETURN(uint64_t n, count());
  if (n == 0) return Status::Ok();
  pending_.clear();
  for (uint64_t i = 0; i < n; ++i) {
    MG_ASSIGN_OR_RETURN(Symbol key, name(kFirstKeySlot + i));
    MG_ASSIGN_OR_RETURN(Value value, Value::deserialize(in_));
    pending_.emplace_back(key, std::move(value));
  }
  fill_map(out);
  return Status::Ok();
}

// Fills `out` (empty) straight from the bytes, a map sized up front; a
// repeated key (never written by a save) is left to the full decoder.
template <typename Out>
bool Decoder::fast_properties(RecordCursor& c, Out out) {
  uint64_t n;
  if (!c.u64(n)) return false;
  if (n == 0) return true;
  if (n > kScanLimit) return false;
  out.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    Symbol key;
    bool fits = fast_name(c, kFirstKeySlot + i, key);
    Value value = fits ? c.value(fits) : Value();
    for (size_t j = 0; fits && j < i; ++j) fits = out.key(j) != key;
    if (!fits) {
      out.drop();
      return false;
    }
    out.append(key, std::move(value));
  }
  return true;
}

// Builds an empty map from the decoded entries in `pending_`: a repeated key
// keeps its first position and takes its later value. The map is made just
// large enough.
void Decoder::fill_map(PropertyMap& out) {
  if (pending_.size() <= kScanLimit) {
    size_t kept = 0;
    for (size_t i = 0; i < pending_.size(); ++i) {
      size_t j = 0;
      while (j < kept && pending_[j].first != pending_[i].first) ++j;
      if (j < kept) {
        pending_[j].second = std::move(pending_[i].second);
        continue;
      }
      if (kept != i) pending_[kept] = std::move(pending_[i]);
      ++kept;
    }
    out.reserve(kept);
    for (size_t j = 0; j < kept; ++j) {
      out.append_unchecked(pending_[j].first, std::move(pending_[j].second));
    }
    return;
  }
  // A long map: find repeated keys by hashing instead of rescanning the map
  // for every entry. A repeated key keeps its first position, later value.
  util::SafeHashMap<Symbol, size_t> first;
  std::vector<bool> keep(pending_.size(), true);
  for (size_t i = 0; i < pending_.size(); ++i) {
    auto [it, inserted] = first.try_emplace(pending_[i].first, i);
    if (!inserted) {
      pending_[it->second].second = std::move(pending_[i].second);
      keep[i] = false;
    }
  }
  out.reserve(first.size());
  for (size_t i = 0; i < pending_.size(); ++i) {
    if (keep[i]) out.append_unchecked(pending_[i].first, std::move(pending_[i].second));
  }
}

bool Decoder::fast_edge(const schema::Graph& g, uint64_t slot_count) {
  RecordCursor c(in_.cursor(), in_.limit());
  uint8_t tag;
  uint32_t source, target;
  if (!c.u8(tag) || tag != 1 || !c.u32(source) || !c.u32(target)) return false;
  if (std::max(source, target) >= slot_count || !g.is_live_node(source) ||
      !g.is_live_node(target)) {
    return false;
  }
  // Decoded in its place in the batch, to spare moves of the map.
  PendingEdge& edge = edge_batch_.emplace_back();
  if (!fast_name(c, kEdgeTypeSlot, edge.data.connection_type) ||
      !fast_properties(c, MapEntries{edge.data.properties})) {
    edge_batch_.pop_back();
    return false;
  }
  in_.advance_to(c.position());
  g.prefetch_node_links(source);
  g.prefetch_node_links(target);
  note_edge_type(edge.data.connection_type);
  edge.source = source;
  edge.target = target;
  return true;
}

Status Decoder::flush_edges(schema::Graph& g) {
  for (PendingEdge& e : edge_batch_) {
    auto slot = g.push_edge_slot(e.source, e.target, std::move(e.data));
    if (!slot.ok()) {
      edge_batch_.clear();
      return std::move(slot).error();
    }
  }
  edge_batch_.clear();
  return Status::Ok();
}

Status Decoder::graph(schema::SavedStore& store) {
  schema::Graph& g = store.graph;
  MG_ASSIGN_OR_RETURN(uint64_t live, count());
  if (live >= kMaxSlotCount) return util::io_error(invalid_size("node", live));
  // Refused before any room is made: the declared nodes are all live, as
  // many as the stream can hold (a count beyond that ends in end of input).
  MG_RETURN_IF_ERROR(
      reserve_memory(std::min(live, byte_budget_ / kMinNodeRecord) * kNodeCost, "nodes"));
  // Nodes go straight into consecutive slots; the vacant slots, listed after
  // them, are rare and make the layout be redone (node_slots). An eighth more
  // room lets the first nodes added after a load go in without moving every
  // slot; the slot arrays come zero-filled from the kernel, so room never used
  // holds no memory.
  const uint64_t placed = std::min(live, byte_budget_ / kMinNodeRecord);
  g.reserve_nodes(placed + placed / 8);
  // Nodes of one type in a row have their properties put into the type's table together,
  // straight from the run's entries: no property map is made per node.
  schema::NodeRun run;
  auto place_run = [&]() -> Status {
    for (NodeData& record : store.place_run(run)) {
      MG_RETURN_IF_ERROR(g.push_node_slot(std::move(record)));
    }
    run.clear();
    return Status::Ok();
  };
  util::CancelPoll poll;
  NodeHead head;
  for (uint64_t i = 0; i < live; ++i) {
    if (poll.tick()) return util::cancelled_error();
    if (!fast_node(run, head)) {
      NewNode n;
      MG_RETURN_IF_ERROR(node(n));
      head = NodeHead{std::move(n.id), std::move(n.title), n.node_type};
      for (size_t j = 0; j < n.properties.size(); ++j) {
        run.names.push_back(n.properties.symbol_at(j));
        run.values.push_back(std::move(n.properties.value_at_mut(j)));
      }
    }
    // The node just read stays at the end of the entries while the run before it is placed.
    if (run.size() > 0 && (run.size() == kPlaceRun || run.type != head.type)) {
      MG_RETURN_IF_ERROR(place_run());
    }
    run.type = head.type;
    run.add(std::move(head.id), std::move(head.title));
  }
  MG_RETURN_IF_ERROR(place_run());
  uint64_t slot_count = 0;
  MG_RETURN_IF_ERROR(node_slots(g, live, &slot_count));

  MG_ASSIGN_OR_RETURN(uint32_t kind, in_.u32());
  if (kind > 1) {
    return util::io_error(
        fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < 2", kind));
  }
  if (kind == 0) {
    return util::io_error("graph edge property mismatch, expected Directed, found Undirected");
  }
  return edge_slots(g, slot_count);
}

// Reads the vacant indices and lays out the node slots: before each vacant
// slot, the next node records fill the slots in order.
Status Decoder::node_slots(schema::Graph& g, uint64_t live, uint64_t* slot_count) {
  MG_ASSIGN_OR_RETURN(uint64_t holes, count());
  if (holes >= kMaxSlotCount - live) {
    // Both counts are below 2^64, so the sum is formatted exactly.
    unsigned __int128 total = static_cast<unsigned __int128>(live) + holes;
    std::string digits;
    do {
      digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(total % 10)));
      total /= 10;
    } while (total != 0);
    return util::io_error(fmt::format(
        "invalid size: graph node count {} exceeds index type maximum {}", digits, kMaxSlotCount));
  }
  const uint64_t total = live + holes;
  *slot_count = total;
  MG_RETURN_IF_ERROR(reserve_memory(
      vacant_cost(std::min(holes, byte_budget_ / sizeof(uint32_t)), live), "vacant node slots"));
  if (holes == 0) return Status::Ok();
  NodeQueue nodes;
  for (uint32_t i = 0; i < live; ++i) nodes.push(std::move(*g.node_mut(i)));
  g.clear();
  uint64_t placed = 0;  // node records moved back into the graph
  for (uint64_t k = 0; k < holes; ++k) {
    MG_ASSIGN_OR_RETURN(uint32_t hole, in_.u32());
    // Ascending, inside the slots, and leaving room for the holes still to
    // come (past live + k, the later ones could not all fit).
    if (hole < g.node_slot_count() || hole >= total || hole > live + k) {
      return util::io_error(fmt::format("invalid value: node hole `{}` is not allowed.", hole));
    }
    while (g.node_slot_count() < hole) {
      MG_RETURN_IF_ERROR(g.push_node_slot(nodes.pop()));
      ++placed;
    }
    MG_RETURN_IF_ERROR(g.push_vacant_node_slot());
  }
  for (; placed < live; ++placed) {
    MG_RETURN_IF_ERROR(g.push_node_slot(nodes.pop()));
  }
  return Status::Ok();
}

Status Decoder::edge_slots(schema::Graph& g, uint64_t slot_count) {
  MG_ASSIGN_OR_RETURN(uint64_t edges, count());
  if (edges >= kMaxSlotCount) return util::io_error(invalid_size("edge", edges));
  // Every slot takes at least one byte and a live one kMinEdgeRecord, so the
  // budget bounds what is real; a count that cannot fit is refused before
  // any room is made for it. Vacant slots cost only their bookkeeping.
  const uint64_t real = std::min(edges, byte_budget_);
  const uint64_t live = std::min(edges, byte_budget_ / kMinEdgeRecord);
  MG_RETURN_IF_ERROR(
      reserve_memory(live * kEdgeCost + vacant_cost(real, live), "connection slots"));
  g.reserve_edges(live);
  edge_batch_.reserve(kEdgeBatch);
  util::CancelPoll poll;
  for (uint64_t e = 0; e < edges; ++e) {
    if (poll.tick()) return util::cancelled_error();
    if (fast_edge(g, slot_count)) {
      if (edge_batch_.size() == kEdgeBatch) MG_RETURN_IF_ERROR(flush_edges(g));
      continue;
    }
    MG_RETURN_IF_ERROR(flush_edges(g));
    MG_ASSIGN_OR_RETURN(bool live, option_tag());
    if (!live) {
      MG_RETURN_IF_ERROR(g.push_vacant_edge_slot());
      continue;
    }
    MG_ASSIGN_OR_RETURN(uint32_t source, in_.u32());
    MG_ASSIGN_OR_RETURN(uint32_t target, in_.u32());
    // The end named in a refusal: one past the slots, else a vacant one,
    // the larger end when both qualify.
    const uint32_t hi = std::max(source, target);
    uint32_t bad = schema::kNoIndex;
    if (hi >= slot_count) {
      bad = hi;
    } else if (!g.is_live_node(hi)) {
      bad = hi;
    } else if (!g.is_live_node(std::min(source, target))) {
      bad = std::min(source, target);
    }
    if (bad != schema::kNoIndex) {
      return util::io_error(
          fmt::format("invalid value: node index `{}` does not exist in graph with node bound {}",
                      bad, slot_count));
    }
    schema::EdgeData data;
    MG_ASSIGN_OR_RETURN(data.connection_type, name(kEdgeTypeSlot));
    MG_RETURN_IF_ERROR(properties(data.properties));
    note_edge_type(data.connection_type);
    MG_RETURN_IF_ERROR(g.push_edge_slot(source, target, std::move(data)));
  }
  return flush_edges(g);
}

Status Decoder::schema(std::optional<SchemaDefinition>& out) {
  MG_ASSIGN_OR_RETURN(bool present, option_tag());
  if (!present) return Status::Ok();
  SchemaDefinition def;
  MG_ASSIGN_OR_RETURN(uint64_t n, count());
  for (uint64_t i = 0; i < n; ++i) {
    MG_ASSIGN_OR_RETURN(std::string type, text());
    NodeSchemaDefinition node_def;
    MG_RETURN_IF_ERROR(text_list(node_def.required));
    MG_RETURN_IF_ERROR(text_list(node_def.optional));
    MG_RETURN_IF_ERROR(type_names(node_def.types));
    def.add_node_schema(std::move(type), std::move(node_def));
  }
  MG_ASSIGN_OR_RETURN(n, count());
  for (uint64_t i = 0; i < n; ++i) {
    MG_ASSIGN_OR_RETURN(std::string type, text());
    ConnectionSchemaDefinition conn;
    MG_RETURN_IF_ERROR(text_into(conn.source));
    MG_RETURN_IF_ERROR(text_into(conn.target));
    MG_ASSIGN_OR_RETURN(bool has_cardinality, option_tag());
    if (has_cardinality) {
      MG_ASSIGN_OR_RETURN(std::string cardinality, text());
      conn.cardinality = std::move(cardinality);
    }
    MG_RETURN_IF_ERROR(text_list(conn.required_properties));
    MG_RETURN_IF_ERROR(type_names(conn.property_types));
    def.add_connection_schema(std::move(type), std::move(conn));
  }
  out = std::move(def);
  return Status::Ok();
}

}  // namespace

util::Status write_records(const DirGraph& store, RecordWriter& out) {
  MG_RETURN_IF_ERROR(write_graph(store, out));
  MG_RETURN_IF_ERROR(write_schema(store.schema_definition(), out));
  return write_metadata(store, out);
}

util::Result<DirGraph> read_records(RecordReader& in, uint64_t byte_budget,
                                    uint64_t memory_budget) {
  return Decoder(in, byte_budget, memory_budget).run();
}

util::Status finish_loaded_store(DirGraph& store) {
  const schema::SaveMetadata& stamp = store.save_metadata();
  if (stamp.format_version > schema::kFormatVersion) {
    return util::io_error(fmt::format(
        "File was saved with format version {} (library {}), but this library only supports up "
        "to version {}. Upgrade mavel-graph to load this file.",
        stamp.format_version, stamp.library_version, schema::kFormatVersion));
  }
  store.rebuild_type_indices();
  // A key named twice would rebuild the same index twice; build each once.
  util::SafeHashSet<std::pair<std::string, std::string>> seen;
  for (const auto& [type, property] : store.property_index_keys()) {
    if (seen.emplace(type, property).second) store.create_index(type, property);
  }
  util::SafeHashSet<std::pair<std::string, std::vector<std::string>>> seen_composite;
  for (const auto& [type, properties] : store.composite_index_keys()) {
    if (seen_composite.emplace(type, properties).second) {
      store.create_composite_index(type, properties);
    }
  }
  return util::Status::Ok();
}

}  // namespace mavel::io_operations
