// Node and connection loading from column tables.

#include "graph/maintain_graph/maintain_graph.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "fmt/format.h"
#include "graph/batch_operations.h"
#include "graph/lookups.h"
#include "graph/schema/value_block_pool.h"
#include "util/cancel.h"

namespace mavel::maintain_graph {

using batch_operations::BatchProcessor;
using batch_operations::ConflictHandling;
using batch_operations::ConnectionBatchProcessor;
using interner::Symbol;
using property_map::PropertyMap;
using schema::DirGraph;
using values::Column;
using values::ColumnType;
using values::DataFrame;
using values::Value;

namespace {

std::string join_column_names(const DataFrame& table) {
  std::string out;
  for (size_t i = 0; i < table.columns.size(); ++i) {
    if (i > 0) out += ", ";
    out += table.columns[i].name;
  }
  return out;
}

size_t row_count(const DataFrame& table) {
  return table.columns.empty() ? 0 : table.columns.front().data.size();
}

// Typed access to one column's cells without a variant visit per cell;
// answers exactly as Column::get_value.
class CellReader {
 public:
  explicit CellReader(const Column& column) : type_(column.data.type()) {
    std::visit(
        [this](const auto& cells) {
          cells_ = cells.data();
          size_ = cells.size();
        },
        column.data.cells);
  }

  bool present(size_t row) const {
    if (row >= size_) return false;
    switch (type_) {
      case ColumnType::UniqueId:
        return at<uint32_t>(row).has_value();
      case ColumnType::Int64:
        return at<int64_t>(row).has_value();
      case ColumnType::Float64:
        return at<double>(row).has_value();
      case ColumnType::String:
        return at<std::string>(row).has_value();
      case ColumnType::Boolean:
        return at<bool>(row).has_value();
      case ColumnType::DateTime:
        return at<values::Date>(row).has_value();
    }
    return false;
  }
  // The value of a present cell.
  Value value(size_t row) const {
    switch (type_) {
      case ColumnType::UniqueId:
        return Value::unique_id(*at<uint32_t>(row));
      case ColumnType::Int64:
        return Value::int64(*at<int64_t>(row));
      case ColumnType::Float64:
        return Value::float64(*at<double>(row));
      case ColumnType::String:
        return Value::string(*at<std::string>(row));
      case ColumnType::Boolean:
        return Value::boolean(*at<bool>(row));
      case ColumnType::DateTime:
        return Value::date(*at<values::Date>(row));
    }
    return Value::null();
  }
  std::optional<Value> get(size_t row) const {
    if (!present(row)) return std::nullopt;
    return value(row);
  }

 private:
  template <typename T>
  const std::optional<T>& at(size_t row) const {
    return static_cast<const std::optional<T>*>(cells_)[row];
  }

  ColumnType type_;
  const void* cells_ = nullptr;
  size_t size_ = 0;
};

// A property column with its interned name.
struct PropertyColumn {
  CellReader cells;
  Symbol key;
};

// The present cells of one row as a property map with exactly the room it
// needs.
PropertyMap row_properties(const std::vector<PropertyColumn>& columns, size_t row) {
  PropertyMap props;
  if (columns.size() > 64) {
    size_t present = 0;
    for (const PropertyColumn& pc : columns) present += pc.cells.present(row);
    if (present == 0) return props;
    props.reserve(present);
    for (const PropertyColumn& pc : columns) {
      if (pc.cells.present(row)) props.append_unchecked(pc.key, pc.cells.value(row));
    }
    return props;
  }
  // Usual case: remember which cells are present so each is checked once.
  uint64_t mask = 0;
  size_t present = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    const bool here = columns[i].cells.present(row);
    mask |= uint64_t{here} << i;
    present += here;
  }
  if (present == 0) return props;
  props.reserve(present);
  for (uint64_t m = mask; m != 0; m &= m - 1) {
    const PropertyColumn& pc = columns[static_cast<size_t>(std::countr_zero(m))];
    props.append_unchecked(pc.key, pc.cells.value(row));
  }
  return props;
}

// The properties of loaded rows as fill_rows_from reads them: each row's present cells in
// column order, made straight from the columns, with no property map between.
class FrameRows {
 public:
  FrameRows(const std::vector<PropertyColumn>& columns,
            std::span<const batch_operations::NodeCreation> creations)
      : columns_(columns), creations_(creations), present_(columns.size()) {}

  size_t size(size_t k) {
    load(k);
    return count_;
  }
  Symbol name(size_t k, size_t i) {
    load(k);
    return columns_[present_[i]].key;
  }
  Value::Kind kind(size_t k, size_t i) { return take(k, i).kind(); }
  Value take(size_t k, size_t i) {
    load(k);
    return columns_[present_[i]].cells.value(row_);
  }

 private:
  void load(size_t k) {
    if (k == k_) return;
    k_ = k;
    row_ = creations_[k].source_row;
    count_ = 0;
    for (uint32_t c = 0; c < columns_.size(); ++c) {
      if (columns_[c].cells.present(row_)) present_[count_++] = c;
    }
  }

  const std::vector<PropertyColumn>& columns_;
  std::span<const batch_operations::NodeCreation> creations_;
  std::vector<uint32_t> present_;  // the present columns of row_
  size_t k_ = SIZE_MAX;
  size_t row_ = 0;
  size_t count_ = 0;
};

// The same properties read column by column, as fill_columns_from reads them.
class FrameColumns {
 public:
  FrameColumns(const std::vector<PropertyColumn>& columns,
               std::span<const batch_operations::NodeCreation> creations)
      : columns_(columns), source_rows_(creations.size()) {
    for (size_t k = 0; k < creations.size(); ++k) source_rows_[k] = creations[k].source_row;
  }

  size_t width() const { return columns_.size(); }
  Symbol column_name(size_t j) const { return columns_[j].key; }
  bool has(size_t j, size_t k) const { return columns_[j].cells.present(source_rows_[k]); }
  Value::Kind kind(size_t j, size_t k) const { return take(j, k).kind(); }
  Value take(size_t j, size_t k) const { return columns_[j].cells.value(source_rows_[k]); }

 private:
  const std::vector<PropertyColumn>& columns_;
  std::vector<size_t> source_rows_;
};

// Merges the column types into the node type's metadata and returns one
// warning per property whose recorded type differs.
std::vector<std::string> merge_node_metadata(DirGraph& graph, const DataFrame& table,
                                             const std::string& node_type) {
  std::vector<std::string> warnings;
  schema::TypeNameMap types;
  auto existing = graph.node_type_metadata().find(node_type);
  for (const Column& c : table.columns) {
    std::string name = values::column_type_name(c.column_type);
    if (existing != graph.node_type_metadata().end()) {
      auto old = existing->second.find(c.name);
      if (old != existing->second.end() && old->second != name) {
        warnings.push_back(fmt::format(
            "Type mismatch for property '{}': existing schema has '{}', but data has '{}'", c.name,
            old->second, name));
      }
    }
    types.insert_or_assign(c.name, std::move(name));
  }
  graph.upsert_node_type_metadata(node_type, types);
  return warnings;
}

// The number of present cells among the first `rows`.
size_t present_cells(const Column& column, size_t rows) {
  return std::visit(
      [rows](const auto& cells) {
        size_t n = 0;
        for (size_t i = 0; i < rows && i < cells.size(); ++i) n += cells[i].has_value();
        return n;
      },
      column.data.cells);
}

}  // namespace

namespace {

// The rows of a node load whose checks passed: merges the metadata, queues every row and
// writes them through `processor`.
util::Result<reporting::NodeOperationReport> load_node_rows(
    DirGraph& graph, const DataFrame& table, const NodeLoadOptions& options,
    ConflictHandling handling, const Column& id_column, const Column& title_column,
    BatchProcessor& processor, const std::optional<BeforeLastWrite>& before_last_write) {
  const std::string& title_field = options.node_title_field.value_or(options.unique_id_field);
  std::vector<std::string> warnings = merge_node_metadata(graph, table, options.node_type);
  Symbol type(options.node_type);
  const size_t rows = row_count(table);
  const lookups::IdLookup existing(graph, type, rows);
  const CellReader ids(id_column);
  // Nodes this call creates must not answer its later rows: a lookup that
  // reads the store is asked about every row before anything is added.
  std::vector<uint32_t> found_before;
  if (existing.reads_store()) {
    found_before.resize(rows, schema::kNoIndex);
    for (size_t row = 0; row < rows; ++row) {
      if (std::optional<Value> id = ids.get(row)) {
        found_before[row] = existing.find(*id).value_or(schema::kNoIndex);
      }
    }
  }

  std::vector<PropertyColumn> property_columns;
  for (const Column& c : table.columns) {
    if (c.name == options.unique_id_field || c.name == title_field) continue;
    property_columns.push_back(PropertyColumn{CellReader(c), Symbol(c.name)});
  }
  // Every row with an id is queued; the others are skipped.
  const size_t with_id = present_cells(id_column, rows);
  const uint64_t skipped = rows - with_id;
  size_t creations = existing.empty() ? with_id : 0;
  if (creations > 0) {
    // Every row with an id creates a node: size the store's tables once.
    graph.reserve_nodes(graph.node_slot_count() + creations);
    graph.build_id_index(options.node_type);
    graph.reserve_nodes_of_type(type, creations);
  }
  if (skipped > 0) {
    warnings.push_back(
        fmt::format("Skipped {} rows: could not parse ID field '{}'. If IDs are strings, pass "
                    "column_types={{'{}'\n: 'string'}}",
                    skipped, options.unique_id_field, options.unique_id_field));
  }
  // The report is whole before the last write; only its counts come after it.
  reporting::NodeOperationReport report =
      reporting::NodeOperationReport::new_report("add_nodes", 0, 0, skipped, 0.0)
          .with_errors(std::move(warnings));
  // The caller's preparations run before the last row with an id is queued: whatever it
  // queues, a flush that row starts or the final one writes what is left.
  size_t queued = 0;
  auto prepare = [&] {
    if (!before_last_write) return;
    report.timestamp = reporting::now();
    (*before_last_write)(report);
  };

  // An update's properties pass through a map whose block comes from the value-block pool:
  // take the pool's lock once per stretch of rows, not twice per row.
  property_map::ValueBlockBatch blocks;
  // New nodes take their properties from the columns directly; only updates of existing
  // nodes go through a property map.
  auto fill_from_frame = [&](schema::NodeColumns& table, std::span<const uint32_t> placed,
                             std::span<const batch_operations::NodeCreation> made) {
    FrameColumns by_column(property_columns, made);
    if (table.fill_columns_from(placed, by_column)) return;
    FrameRows by_row(property_columns, made);
    table.fill_rows_from(placed, by_row);
  };
  processor.fill_runs_with(fill_from_frame);
  const CellReader titles(title_column);
  const bool title_given = options.node_title_field.has_value();
  util::CancelPoll poll;
  for (size_t row = 0; row < rows; ++row) {
    // Stops between rows, as a failed flush does: the rows flushed so far stay.
    if (poll.tick()) return util::cancelled_error();
    std::optional<Value> id = ids.get(row);
    if (!id) continue;
    std::optional<Value> title = &title_column == &id_column ? id : titles.get(row);
    std::optional<uint32_t> found;
    if (existing.reads_store()) {
      if (found_before[row] != schema::kNoIndex) found = found_before[row];
    } else if (!existing.empty()) {
      found = existing.find(*id);
    }
    if (++queued == with_id) prepare();
    util::Status status;
    if (found) {
      batch_operations::NodeUpdate update;
      update.node_index = *found;
      if (title_given) update.title = title ? std::move(*title) : Value::null();
      update.properties = row_properties(property_columns, row);
      update.conflict_handling = handling;
      status = processor.add_update(std::move(update), graph);
    } else {
      status = processor.add_creation(
          batch_operations::NodeCreation{
              type, std::move(*id), title ? std::move(*title) : Value::null(), {}, row},
          graph);
    }
    if (!status.ok()) return status.error();
  }
  if (with_id == 0) prepare();
  util::Result<batch_operations::NodeBatchTotals> totals = std::move(processor).execute(graph);
  if (!totals.ok()) return totals.error();
  report.nodes_created = totals->nodes_created;
  report.nodes_updated = totals->nodes_updated;
  report.processing_time_ms = totals->seconds * 1000.0;
  return report;
}

}  // namespace

util::Result<reporting::NodeOperationReport> add_nodes(
    DirGraph& graph, DataFrame table, const NodeLoadOptions& options,
    std::optional<BeforeLastWrite> before_last_write) {
  util::Result<ConflictHandling> handling =
      batch_operations::parse_conflict_handling(options.conflict_handling);
  if (!handling.ok()) return handling.error();
  const std::string& title_field = options.node_title_field.value_or(options.unique_id_field);
  const Column* id_column = table.find_column(options.unique_id_field);
  if (id_column == nullptr) {
    return util::make_error(
        fmt::format("Column '{}' not found in DataFrame. Available columns: [{}]",
                    options.unique_id_field, join_column_names(table)));
  }
  // Every check comes before the metadata merge, so a failing call leaves
  // the store as it was.
  if (options.node_type.empty()) return util::make_error("Node type cannot be empty");
  const Column* title_column = table.find_column(title_field);
  if (title_column == nullptr) {
    return util::make_error(fmt::format("Column '{}' not found", title_field));
  }

  // What a load that writes no node puts back when it fails: the type's metadata as it
  // was, and the type list it made for a new type.
  std::optional<schema::TypeNameMap> saved_metadata;
  if (auto it = graph.node_type_metadata().find(options.node_type);
      it != graph.node_type_metadata().end()) {
    saved_metadata = it->second;
  }
  const Symbol type(options.node_type);
  const bool had_list = graph.type_indices().contains(type);
  BatchProcessor processor(row_count(table));
  auto put_back = [&] {
    if (processor.wrote()) return;
    graph.put_back_node_type_metadata(options.node_type, std::move(saved_metadata));
    if (!had_list) graph.drop_empty_type_list(type);
  };
  util::Result<reporting::NodeOperationReport> report = [&] {
    try {
      return load_node_rows(graph, table, options, *handling, *id_column, *title_column, processor,
                            before_last_write);
    } catch (...) {
      put_back();
      throw;
    }
  }();
  if (!report.ok()) put_back();
  return report;
}

namespace {

util::Status check_node_types(const DirGraph& graph, const std::string& source_type,
                              const std::string& target_type) {
  if (!graph.has_node_type(source_type)) {
    return util::make_error(fmt::format("Source type '{}' does not exist in graph", source_type));
  }
  if (!graph.has_node_type(target_type)) {
    return util::make_error(fmt::format("Target type '{}' does not exist in graph", target_type));
  }
  return util::Status::Ok();
}

}  // namespace

util::Status update_schema_node(DirGraph& graph, const std::string& connection_type,
                                const std::string& source_type, const std::string& target_type,
                                const absl::flat_hash_set<Symbol>& property_names) {
  MG_RETURN_IF_ERROR(check_node_types(graph, source_type, target_type));
  schema::TypeNameMap types;
  for (Symbol name : property_names) types.insert_or_assign(name.str(), "Unknown");
  graph.upsert_connection_type_metadata(connection_type, source_type, target_type, types);
  return util::Status::Ok();
}

namespace {

// Counts of the rows a connection load skipped, by cause.
struct SkipCounts {
  uint64_t null_source = 0;
  uint64_t null_target = 0;
  uint64_t unknown_source = 0;
  uint64_t unknown_target = 0;
  uint64_t rows = 0;
};

void add_skip_warnings(const SkipCounts& c, const ConnectionLoadOptions& o,
                       std::vector<std::string>& warnings) {
  if (c.null_source > 0) {
    warnings.push_back(fmt::format("Skipped {} rows: null values in source ID field '{}'",
                                   c.null_source, o.source_id_field));
  }
  if (c.null_target > 0) {
    warnings.push_back(fmt::format("Skipped {} rows: null values in target ID field '{}'",
                                   c.null_target, o.target_id_field));
  }
  if (c.unknown_source > 0) {
    warnings.push_back(fmt::format("Skipped {} rows: source node not found in type '{}'",
                                   c.unknown_source, o.source_type));
  }
  if (c.unknown_target > 0) {
    warnings.push_back(fmt::format("Skipped {} rows: target node not found in type '{}'",
                                   c.unknown_target, o.target_type));
  }
}

// A title column that is given and present, else nullptr.
const Column* title_column(const DataFrame& table, const std::optional<std::string>& field) {
  return field ? table.find_column(*field) : nullptr;
}

}  // namespace

util::Result<reporting::ConnectionOperationReport> add_connections(
    DirGraph& graph, DataFrame table, const ConnectionLoadOptions& o,
    std::optional<BeforeLastConnectionWrite> before_last_write) {
  util::Result<ConflictHandling> handling =
      batch_operations::parse_conflict_handling(o.conflict_handling);
  if (!handling.ok()) return handling.error();
  const Column* source_column = table.find_column(o.source_id_field);
  if (source_column == nullptr) {
    return util::make_error(
        fmt::format("Source ID column '{}' not found in DataFrame. Available columns: [{}]",
                    o.source_id_field, join_column_names(table)));
  }
  const Column* target_column = table.find_column(o.target_id_field);
  if (target_column == nullptr) {
    return util::make_error(
        fmt::format("Target ID column '{}' not found in DataFrame. Available columns: [{}]",
                    o.target_id_field, join_column_names(table)));
  }
  const Column* source_titles = title_column(table, o.source_title_field);
  const Column* target_titles = title_column(table, o.target_title_field);
  if (o.source_type.empty() || o.target_type.empty()) {
    return util::make_error("Node types cannot be empty");
  }
  // With an unknown node type no row can resolve, so the load would end in
  // this error after reading every row; answering first changes nothing.
  MG_RETURN_IF_ERROR(check_node_types(graph, o.source_type, o.target_type));

  // Connections change no node id, so lookups may read the store as it goes.
  const size_t rows = row_count(table);
  const lookups::IdLookup sources(graph, Symbol(o.source_type), rows);
  std::optional<lookups::IdLookup> distinct_targets;
  if (o.target_type != o.source_type) {
    distinct_targets.emplace(graph, Symbol(o.target_type), rows);
  }
  const lookups::IdLookup& targets = distinct_targets ? *distinct_targets : sources;

  // Each connection's properties take a block from the value-block pool: take the
  // pool's lock once per stretch of rows.
  property_map::ValueBlockBatch blocks;
  ConnectionBatchProcessor processor(rows);
  processor.set_conflict_handling(*handling);
  const Symbol connection_type(o.connection_type);

  std::vector<PropertyColumn> property_columns;
  for (const Column& c : table.columns) {
    if (c.name == o.source_id_field || c.name == o.target_id_field ||
        (o.source_title_field && c.name == *o.source_title_field) ||
        (o.target_title_field && c.name == *o.target_title_field)) {
      continue;
    }
    property_columns.push_back(PropertyColumn{CellReader(c), Symbol(c.name)});
  }
  if (!graph.connection_types().contains(connection_type)) {
    // Without connections of the type nearly every row adds one.
    graph.reserve_edges(graph.edge_slot_count() + rows);
  }

  // A load that is not chunked writes nothing while it reads its rows: the titles its rows
  // give wait, in row order, for its one flush, and go in just before it. A chunked load
  // writes them as its rows are read, ahead of the chunks that flush on the way.
  const bool titles_wait = !processor.chunked();
  std::vector<std::pair<uint32_t, Value>> titles;
  auto give_title = [&](const Column* column, size_t row, uint32_t node) {
    if (column == nullptr) return;
    std::optional<Value> title = column->get_value(row);
    if (!title) return;
    if (titles_wait) {
      titles.emplace_back(node, std::move(*title));
    } else {
      graph.set_node_title(node, std::move(*title));
    }
  };

  std::vector<std::string> warnings;
  SkipCounts skips;
  // Ids are resolved a block of rows at a time, so that the id lookups of
  // many rows overlap their cache misses.
  constexpr size_t kBlock = 4096;
  std::vector<uint32_t> source_nodes(kBlock), target_nodes(kBlock);
  std::vector<uint8_t> source_missing(kBlock), target_missing(kBlock);
  util::CancelPoll poll;
  for (size_t begin = 0; begin < rows; begin += kBlock) {
    const size_t end = std::min(rows, begin + kBlock);
    // Stops between blocks of rows, as a failed flush does: the connections
    // flushed so far and the titles written so far stay.
    if (poll.tick(end - begin)) return util::cancelled_error();
    sources.resolve(*source_column, begin, end, source_nodes.data(), source_missing.data());
    targets.resolve(*target_column, begin, end, target_nodes.data(), target_missing.data());
    for (size_t row = begin; row < end; ++row) {
      const size_t k = row - begin;
      if (source_missing[k]) {
        ++skips.null_source;
        ++skips.rows;
        continue;
      }
      if (target_missing[k]) {
        ++skips.null_target;
        ++skips.rows;
        continue;
      }
      const uint32_t source = source_nodes[k];
      const uint32_t target = target_nodes[k];
      if (source == schema::kNoIndex) ++skips.unknown_source;
      if (target == schema::kNoIndex) ++skips.unknown_target;
      if (source == schema::kNoIndex || target == schema::kNoIndex) {
        ++skips.rows;
        continue;
      }
      give_title(source_titles, row, source);
      give_title(target_titles, row, target);
      util::Status status = processor.add_connection(
          source, target, row_properties(property_columns, row), graph, connection_type);
      if (!status.ok()) {
        warnings.push_back(fmt::format("Failed to add connection: {}", status.error().message));
        ++skips.rows;
      }
    }
  }
  add_skip_warnings(skips, o, warnings);

  // The report is whole before the last write; only its counts come after it. The caller
  // makes what it needs once the load is done here, so that nothing fails after that write.
  reporting::ConnectionOperationReport report =
      reporting::ConnectionOperationReport::new_report("add_connections", 0, skips.rows,
                                                       processor.property_names().size(), 0.0)
          .with_errors(std::move(warnings));
  if (before_last_write) (*before_last_write)(report);

  // What a load that writes no connection puts back when it fails: the titles it gave
  // (newest first, so a node named by two rows ends with the title it had before the load)
  // and the type's metadata as it was.
  std::optional<schema::ConnectionTypeInfo> saved_metadata;
  if (auto it = graph.connection_type_metadata().find(o.connection_type);
      it != graph.connection_type_metadata().end()) {
    saved_metadata = it->second;
  }
  std::vector<Value> replaced;
  replaced.reserve(titles.size());
  auto put_back = [&] {
    if (processor.wrote()) return;
    for (size_t i = replaced.size(); i-- > 0;) {
      graph.exchange_node_title(titles[i].first, std::move(replaced[i]));
    }
    graph.put_back_connection_type_metadata(o.connection_type, std::move(saved_metadata));
  };
  util::Result<batch_operations::ConnectionBatchTotals> totals = [&] {
    try {
      util::Status recorded = update_schema_node(graph, o.connection_type, o.source_type,
                                                 o.target_type, processor.property_names());
      if (!recorded.ok()) {
        return util::Result<batch_operations::ConnectionBatchTotals>(recorded.error());
      }
      for (auto& [node, title] : titles) {
        std::optional<Value> old = graph.exchange_node_title(node, std::move(title));
        replaced.push_back(old ? std::move(*old) : Value::null());
      }
      return std::move(processor).execute(graph, connection_type);
    } catch (...) {
      put_back();
      throw;
    }
  }();
  if (!totals.ok()) {
    put_back();
    return totals.error();
  }
  report.connections_created = totals->connections_created;
  report.property_fields_tracked = totals->property_fields_tracked;
  report.processing_time_ms = totals->seconds * 1000.0;
  return report;
}

}  // namespace mavel::maintain_graph
