// Property updates on existing nodes and connections made from a selection.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "fmt/format.h"
#include "graph/batch_operations.h"
#include "graph/data_retrieval/data_retrieval.h"
#include "graph/maintain_graph/maintain_graph.h"
#include "util/cancel.h"
#include "util/safe_growth.h"

namespace mavel::maintain_graph {

using batch_operations::ConflictHandling;
using batch_operations::ConnectionBatchProcessor;
using interner::Symbol;
using property_map::PropertyMap;
using schema::DirGraph;
using values::Value;

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return (static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9) *
         1000.0;
}

// How messages show a node index: the container's own form of it.
std::string index_text(uint32_t node) { return fmt::format("NodeIndex({})", node); }

// The node types an update touches, in the order first met (a stable order
// for the warnings). Long runs of one type are the rule, so the last type
// met is checked before the set.
class TypesMet {
 public:
  // True when `type` was not met before.
  bool add(Symbol type) {
    if (has_last_ && type == last_) return false;
    const bool fresh = seen_.insert(type).second;
    if (fresh) order_.push_back(type);
    has_last_ = true;
    last_ = type;
    return fresh;
  }
  const std::vector<Symbol>& types() const { return order_; }

 private:
  util::SafeHashSet<Symbol> seen_;
  std::vector<Symbol> order_;
  bool has_last_ = false;
  Symbol last_;
};

// The type name an update records for its property under each node type it meets, with
// each type's metadata as it was, so that an update whose write fails can put it back.
class TypeRecords {
 public:
  TypeRecords(DirGraph& graph, std::string_view property) : graph_(graph), property_(property) {}

  // Records `type_name` under `type`, adding to `warnings` where a different name was
  // recorded.
  void record(Symbol type, const std::string& type_name, std::vector<std::string>& warnings) {
    schema::TypeNameMap one;
    one.insert_or_assign(std::string(property_), type_name);
    std::optional<schema::TypeNameMap> before;
    const auto& metadata = graph_.node_type_metadata();
    if (auto entry = metadata.find(type.str()); entry != metadata.end()) {
      before = entry->second;
      auto old = entry->second.find(std::string(property_));
      if (old != entry->second.end() && old->second != type_name) {
        warnings.push_back(fmt::format(
            "Type mismatch for property '{}': existing schema has '{}', but data has '{}'",
            property_, old->second, type_name));
      }
    }
    saved_.emplace_back(type, std::move(before));
    graph_.upsert_node_type_metadata(type.view(), one);
  }
  // Puts every type's metadata back as it was; allocates nothing.
  void put_back() {
    for (size_t i = saved_.size(); i-- > 0;) {
      graph_.put_back_node_type_metadata(saved_[i].first.view(), std::move(saved_[i].second));
    }
    saved_.clear();
  }

 private:
  DirGraph& graph_;
  std::string_view property_;
  std::vector<std::pair<Symbol, std::optional<schema::TypeNameMap>>> saved_;
};

}  // namespace

const char* update_type_name(const Value& value) {
  return value.is_number() || value.is_string() ? values::kind_name(value.kind()) : "Unknown";
}

namespace {

// Finishes the report that update_node_properties made before its first write: only
// numbers change, and the errors grow only when nothing was written.
void finish_report(reporting::NodeOperationReport& report, uint64_t updated, uint64_t skipped,
                   Clock::time_point start) {
  if (updated == 0 && report.errors.empty()) report.errors.push_back("No nodes were updated");
  report.nodes_updated = updated;
  report.nodes_skipped = skipped;
  report.processing_time_ms = milliseconds_since(start);
}

// Nodes whose values a produced update makes and writes together: their slots and value
// blocks are still in the cache when they are written.
constexpr size_t kProducedStretch = 2048;

// What the write pass of a node-list update learns about the listed nodes. The type name
// is recorded under each node type as the pass meets it, before that type's first write.
struct ListedScan {
  std::span<const uint32_t> nodes;
  TypeRecords records;
  TypesMet met;
  std::optional<std::string> type_name;
  std::vector<std::string> not_found;
  std::vector<std::string> warnings;
  std::vector<std::string> out_of_bounds;
  // The report's errors, kept with room for the three lists above (and one line more), so
  // that they can be joined after the last write without allocating.
  std::vector<std::string>& errors;

  void make_room() {
    const size_t needed = not_found.size() + warnings.size() + out_of_bounds.size() + 1;
    if (errors.capacity() < needed) errors.reserve(std::max(needed, 2 * errors.capacity()));
  }
  // The report's errors in the order a scan before the writes would have given them.
  void join() {
    for (std::vector<std::string>* lines : {&not_found, &warnings, &out_of_bounds}) {
      for (std::string& line : *lines) errors.push_back(std::move(line));
    }
  }

  // The store's NodeSeen for the stretch of the list from position `first` on, whose
  // values `value_at` gives by position in the stretch. It needs to see only the nodes
  // that are not live and the first node of each run of one type.
  template <typename ValueAt>
  auto seen(size_t first, ValueAt value_at) {
    return [this, first, value_at](size_t j, const schema::NodeData* node) {
      if (node == nullptr) {
        const std::string index = index_text(nodes[first + j]);
        not_found.push_back(fmt::format("Node index {} not found in graph", index));
        out_of_bounds.push_back(fmt::format("Node index {} is out of bounds", index));
        make_room();
        return;
      }
      if (!type_name) type_name = update_type_name(value_at(j));
      if (met.add(node->node_type)) {
        records.record(node->node_type, *type_name, warnings);
        make_room();
      }
    };
  }
};

// Writes one stretch a source made, in whichever form it came.
size_t write_stretch(DirGraph& graph, std::span<const uint32_t> nodes, Symbol key,
                     const UpdateEntries::Stretch& made, ListedScan& scan, size_t first,
                     util::CancelPoll& poll, size_t later) {
  using Form = UpdateEntries::Stretch::Form;
  if (made.form == Form::Floats) {
    // Only the first live entry's value is read: for its type name.
    auto seen = scan.seen(first, [&](size_t j) { return Value::float64(made.floats[j]); });
    return graph.set_node_floats(nodes, key, made.floats, poll, seen, later);
  }
  if (made.form == Form::Ints) {
    auto seen = scan.seen(first, [&](size_t j) { return Value::int64(made.ints[j]); });
    return graph.set_node_ints(nodes, key, made.ints, poll, seen, later);
  }
  auto seen = scan.seen(first, [&](size_t j) -> const Value& { return made.values[j]; });
  return graph.set_node_property_each(nodes, key, made.values, poll, seen, later);
}

// Makes and writes the values of a produced update a stretch at a time; false when the
// source saw a request to stop.
bool write_produced(DirGraph& graph, const UpdateEntries::ValueSource& source, Symbol key,
                    ListedScan& scan, util::CancelPoll& poll, uint64_t& updated) {
  UpdateEntries::Stretch made;
  for (size_t first = 0; first < scan.nodes.size() && !poll.cancelled();
       first += kProducedStretch) {
    const size_t count = std::min(kProducedStretch, scan.nodes.size() - first);
    if (!source(first, count, made)) return false;
    const size_t later = scan.nodes.size() - first - count;
    updated +=
        write_stretch(graph, scan.nodes.subspan(first, count), key, made, scan, first, poll, later);
  }
  return true;
}

// An update given as a node list (one value for all, a value per node, or values made a
// stretch at a time): the store writes the list in passes that also show each node to the
// type scan, so the nodes are read once. The report is the one the scan-then-write order
// gives: the missing nodes' "not found" lines, the type warnings, then their "out of
// bounds" lines.
util::Status update_listed_nodes(DirGraph& graph, const UpdateEntries& entries,
                                 std::string_view property, Clock::time_point start,
                                 reporting::NodeOperationReport& report) {
  ListedScan scan{entries.listed_nodes(), TypeRecords(graph, property), {}, {}, {}, {}, {},
                  report.errors};
  const Symbol key(property);
  util::CancelPoll poll;
  uint64_t updated = 0;
  bool stopped = false;  // the value source saw a request to stop
  try {
    if (const UpdateEntries::ValueSource* source = entries.value_source()) {
      stopped = !write_produced(graph, *source, key, scan, poll, updated);
    } else if (const Value* value = entries.same_value()) {
      auto seen = scan.seen(0, [value](size_t) -> const Value& { return *value; });
      updated = graph.set_node_property_each(scan.nodes, key, *value, poll, seen);
    } else {
      auto seen = scan.seen(0, [&](size_t j) -> const Value& { return entries.value(j); });
      updated = graph.set_node_property_each(scan.nodes, key, entries.column_values(), poll, seen);
    }
  } catch (...) {
    // A pass that fails records no type, as one that fails on its first node writes no
    // value.
    scan.records.put_back();
    throw;
  }
  // On a stop the types met so far keep their record, as the values written so far stay.
  if (stopped || poll.cancelled()) return util::cancelled_error();
  scan.join();
  finish_report(report, updated, scan.not_found.size(), start);
  return util::Status::Ok();
}

// An update given as (node, value) pairs.
util::Status update_pairs(DirGraph& graph, const UpdateEntries& entries, std::string_view property,
                          Clock::time_point start, reporting::NodeOperationReport& report) {
  std::vector<std::string>& errors = report.errors;
  uint64_t skipped = 0;

  // Type scan: which node types the update touches, and the type name the
  // first live entry's value gives.
  TypesMet met;
  std::optional<std::string> type_name;
  std::vector<std::string> out_of_bounds;
  util::CancelPoll poll;
  for (size_t k = 0; k < entries.size(); ++k) {
    if (poll.tick()) return util::cancelled_error();
    std::optional<uint32_t> node = entries.node(k);
    if (!node) {
      ++skipped;
      continue;
    }
    const schema::NodeData* data = entries.node_removed(k) ? nullptr : graph.node(*node);
    if (data == nullptr) {
      const std::string index = index_text(*node);
      errors.push_back(fmt::format("Node index {} not found in graph", index));
      out_of_bounds.push_back(fmt::format("Node index {} is out of bounds", index));
      ++skipped;
      continue;
    }
    met.add(data->node_type);
    if (!type_name) type_name = update_type_name(entries.value(k));
  }
  TypeRecords records(graph, property);
  try {
    if (type_name) {
      for (Symbol type : met.types()) records.record(type, *type_name, errors);
    }
    for (std::string& line : out_of_bounds) errors.push_back(std::move(line));
  } catch (...) {
    records.put_back();
    throw;
  }

  // The property name is stored on nodes, so it is interned once here. The
  // store's own write keeps the indexes current, so each value goes straight
  // to its node: no queue, no copy of the value per node.
  const Symbol key(property);
  uint64_t updated = 0;
  try {
    for (size_t k = 0; k < entries.size(); ++k) {
      // Stops between entries, as a failed write does: the metadata and the
      // values written so far stay.
      if (poll.tick()) return util::cancelled_error();
      std::optional<uint32_t> node = entries.node(k);
      if (!node || entries.node_removed(k) || !graph.is_live_node(*node)) continue;
      if (graph.set_node_property(*node, key, entries.value(k))) ++updated;
    }
  } catch (...) {
    // An update that wrote no value leaves the metadata as it was.
    if (updated == 0) records.put_back();
    throw;
  }
  finish_report(report, updated, skipped, start);
  return util::Status::Ok();
}

}  // namespace

util::Result<reporting::NodeOperationReport> update_node_properties(DirGraph& graph,
                                                                    const UpdateEntries& entries,
                                                                    std::string_view property) {
  if (entries.size() == 0) return util::value_error("No nodes to update");
  const Clock::time_point start = Clock::now();
  // The report is made before the first write (its time stamp is taken here); only its
  // numbers are set after the last.
  reporting::NodeOperationReport report =
      reporting::NodeOperationReport::new_report("update_node_properties", 0, 0, 0, 0.0);
  util::Status status = entries.by_node()
                            ? update_listed_nodes(graph, entries, property, start, report)
                            : update_pairs(graph, entries, property, start, report);
  if (!status.ok()) return status.error();
  return report;
}

util::Result<reporting::ConnectionOperationReport> selection_to_new_connections(
    DirGraph& graph, const schema::CurrentSelection& selection, std::string_view connection_type,
    const std::optional<std::string>& conflict_handling) {
  util::Result<ConflictHandling> handling =
      batch_operations::parse_conflict_handling(conflict_handling);
  if (!handling.ok()) return handling.error();
  const schema::SelectionLevel* level = selection.last_level();
  // Only a parent's group makes pairs; a level that no call has narrowed
  // stands for no node here.
  if (level == nullptr || level->scope(schema::FreshLevel::Nothing) != schema::LevelScope::Groups) {
    return reporting::ConnectionOperationReport::new_report("selection_to_new_connections", 0, 0, 0,
                                                            0.0);
  }
  ConnectionBatchProcessor processor(level->node_count());
  processor.set_conflict_handling(*handling);
  const Symbol type(connection_type);
  std::optional<Symbol> source_type, target_type;
  std::vector<std::string> errors;
  uint64_t skipped = 0;
  util::CancelPoll poll;
  for (const data_retrieval::GroupRef& group : data_retrieval::ordered_groups(*level)) {
    if (!group.parent) continue;
    const uint32_t parent = *group.parent;
    const schema::NodeData* parent_node = schema::group_parent(graph, group);
    if (parent_node != nullptr && !source_type) source_type = parent_node->node_type;
    for (uint32_t child : group.nodes) {
      // Stops between pairs, as a failed flush does: the flushed connections stay.
      if (poll.tick()) return util::cancelled_error();
      const schema::NodeData* child_node = graph.node(child);
      if (child_node != nullptr && !target_type) target_type = child_node->node_type;
      if (parent_node == nullptr || child_node == nullptr) {
        // A node removed since the selection was made: the pair is skipped.
        errors.push_back(fmt::format("Failed to add connection: Node index {} not found in graph",
                                     index_text(parent_node == nullptr ? parent : child)));
        ++skipped;
        continue;
      }
      util::Status queued = processor.add_connection(parent, child, PropertyMap(), graph, type);
      if (!queued.ok()) {
        errors.push_back(fmt::format("Failed to add connection: {}", queued.error().message));
        ++skipped;
      }
    }
  }
  if (source_type && target_type) {
    MG_RETURN_IF_ERROR(update_schema_node(graph, std::string(connection_type), source_type->str(),
                                          target_type->str(), processor.property_names()));
  }
  util::Result<batch_operations::ConnectionBatchTotals> totals =
      std::move(processor).execute(graph, type);
  if (!totals.ok()) return totals.error();
  return reporting::ConnectionOperationReport::new_report(
             "selection_to_new_connections", totals->connections_created, skipped,
             totals->property_fields_tracked, totals->seconds * 1000.0)
      .with_errors(std::move(errors));
}

}  // namespace mavel::maintain_graph
