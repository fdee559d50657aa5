#include "graph/batch_operations.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

#include "fmt/format.h"
#include "util/prefetch.h"

namespace mavel::batch_operations {

using schema::DirGraph;
using schema::EdgeData;
using schema::NewNode;
using schema::NodeData;

namespace {

constexpr size_t kMaxChunk = 1000;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;
}

// The store's way of writing a property map for each conflict handling that
// writes one.
schema::PropertyWrite write_mode(ConflictHandling handling) {
  switch (handling) {
    case ConflictHandling::Replace:
      return schema::PropertyWrite::ReplaceAll;
    case ConflictHandling::Preserve:
      return schema::PropertyWrite::AddMissing;
    default:
      return schema::PropertyWrite::Merge;
  }
}

}  // namespace

util::Result<ConflictHandling> parse_conflict_handling(const std::optional<std::string>& text) {
  if (!text || *text == "update") return ConflictHandling::Update;
  if (*text == "replace") return ConflictHandling::Replace;
  if (*text == "skip") return ConflictHandling::Skip;
  if (*text == "preserve") return ConflictHandling::Preserve;
  return util::make_error(fmt::format(
      "Unknown conflict handling mode: '{}'. Valid options: 'update' (default), 'replace', "
      "'skip', 'preserve'",
      *text));
}

// ---------------------------------------------------------------------------
// Node processor

BatchProcessor::BatchProcessor(size_t expected_rows)
    : chunk_size_(std::min(expected_rows, kMaxChunk)), chunked_(expected_rows >= kMaxChunk) {
  creations_.reserve(chunk_size_);
}

util::Status BatchProcessor::add_action(NodeAction action, DirGraph& graph) {
  if (auto* c = std::get_if<NodeCreation>(&action)) return add_creation(std::move(*c), graph);
  return add_update(std::move(std::get<NodeUpdate>(action)), graph);
}

util::Status BatchProcessor::add_creation(NodeCreation creation, DirGraph& graph) {
  creations_.push_back(std::move(creation));
  if (chunked_ && creations_.size() >= chunk_size_) return flush(graph);
  return util::Status::Ok();
}

util::Status BatchProcessor::add_update(NodeUpdate update, DirGraph& graph) {
  updates_.push_back(std::move(update));
  // Updates never touch the nodes that creations add (they name nodes that
  // existed before the load), so flushing them early only bounds the queue.
  if (chunked_ && updates_.size() >= chunk_size_) return flush(graph);
  return util::Status::Ok();
}

util::Status BatchProcessor::flush(DirGraph& graph) {
  Clock::time_point start = Clock::now();
  util::Status status = flush_creations(graph);
  if (status.ok()) flush_updates(graph);
  totals_.seconds += seconds_since(start);
  return status;
}

util::Status BatchProcessor::flush_creations(DirGraph& graph) {
  size_t done = 0;
  util::Status status;
  for (size_t first = 0; first < creations_.size() && status.ok();) {
    size_t end = first + 1;
    while (end < creations_.size() && creations_[end].node_type == creations_[first].node_type) {
      ++end;
    }
    status = add_run(graph, first, end, done);
    first = end;
  }
  totals_.nodes_created += done;
  creations_.clear();
  return status;
}

util::Status BatchProcessor::add_run(DirGraph& graph, size_t first, size_t end, size_t& done) {
  const Symbol type = creations_[first].node_type;
  // A type first gets a complete id index, which adding a node then keeps. New ids land
  // anywhere in it, so its slots are asked for a few creations ahead.
  graph.build_id_index(type.view());
  const schema::IdIndex* id_index = graph.id_index(type);
  constexpr size_t kAhead = util::kPrefetchDistance;
  const bool upkeep = graph.has_indexes_for_type(type.view());
  // The run's properties go into the type's table together; then each record is added.
  const size_t count = end - first;
  std::vector<uint32_t> rows =
      filler_
          ? graph.place_rows(type, count,
                             [&](schema::NodeColumns& table, std::span<const uint32_t> r) {
                               (*filler_)(table, r, std::span(creations_).subspan(first, count));
                             })
          : graph.place_properties(type, count, [&](size_t k) -> PropertyMap& {
              return creations_[first + k].properties;
            });
  size_t k = first;  // the first creation whose row no node holds yet
  util::Status status;
  try {
    status = graph.add_placed_nodes(
        type, count,
        [&](size_t j) {
          if (first + j + kAhead < end) id_index->prefetch(creations_[first + j + kAhead].id);
          NodeCreation& c = creations_[first + j];
          return NodeData{std::move(c.id), std::move(c.title), type, rows[j]};
        },
        [&](uint32_t added) {
          ++k;
          if (upkeep) {
            try {
              graph.update_property_indices_for_add(type.view(), added);
            } catch (const std::bad_alloc&) {
              // A node an index misses would be missed by every indexed lookup: it goes
              // again (with its row), and the load ends in the memory error.
              graph.remove_node(added);
              throw;
            }
          }
          ++done;
          wrote_ = true;
        });
  } catch (...) {
    graph.unplace(type, std::span(rows).subspan(k - first));
    throw;
  }
  if (!status.ok()) graph.unplace(type, std::span(rows).subspan(k - first));
  return status;
}

void BatchProcessor::flush_updates(DirGraph& graph) {
  for (NodeUpdate& u : updates_) {
    const NodeData* node = graph.node(u.node_index);
    if (node == nullptr || u.conflict_handling == ConflictHandling::Skip) continue;
    // A node changes whole or not at all: the title goes in first (that may fail before it
    // changes anything) and comes back out when the property write fails (which then
    // changes nothing).
    std::optional<Value> replaced;
    if (u.title && (u.conflict_handling != ConflictHandling::Preserve || node->title.is_null())) {
      replaced = graph.exchange_node_title(u.node_index, std::move(*u.title));
    }
    try {
      graph.write_node_properties(u.node_index, u.properties, write_mode(u.conflict_handling));
    } catch (...) {
      if (replaced) graph.exchange_node_title(u.node_index, std::move(*replaced));
      throw;
    }
    ++totals_.nodes_updated;
    wrote_ = true;
  }
  updates_.clear();
}

util::Result<NodeBatchTotals> BatchProcessor::execute(DirGraph& graph) && {
  if (!chunked_ || !creations_.empty() || !updates_.empty()) {
    util::Status status = flush(graph);
    if (!status.ok()) return status.error();
  }
  return totals_;
}

// ---------------------------------------------------------------------------
// Existing connections

void ExistingConnections::start(const DirGraph& graph, Symbol type) {
  started_ = true;
  type_ = type;
  newest_.clear();
  read_.clear();
  // connection_types lists every type that live connections have; without
  // the type (or without any connection) no source needs reading.
  read_sources_ = graph.edge_count() > 0 &&
                  (graph.connection_types().empty() || graph.connection_types().contains(type));
}

void ExistingConnections::read_source(const DirGraph& graph, uint32_t source) {
  size_t word = source / 64;
  uint64_t bit = uint64_t{1} << (source % 64);
  if (word >= read_.size()) {
    read_.resize(std::max<size_t>(word + 1, (graph.node_slot_count() + 63) / 64), 0);
  }
  if (read_[word] & bit) return;
  read_[word] |= bit;
  // The list runs newest first, so the first edge met per target is the newest.
  const schema::Graph& g = graph.graph();
  for (uint32_t e = g.first_out_edge(source); e != schema::kNoIndex; e = g.next_out_edge(e)) {
    const EdgeData* data = g.edge(e);
    if (data == nullptr || data->connection_type != type_) continue;
    newest_.try_emplace(key(source, g.edge_endpoints(e)->target), e);
  }
}

uint32_t ExistingConnections::find(const DirGraph& graph, Symbol type, uint32_t source,
                                   uint32_t target) {
  if (!started_ || type != type_) start(graph, type);
  if (read_sources_) read_source(graph, source);
  const uint32_t* newest = newest_.find(key(source, target));
  return newest == nullptr ? schema::kNoIndex : *newest;
}

uint32_t& ExistingConnections::entry(const DirGraph& graph, Symbol type, uint32_t source,
                                     uint32_t target) {
  if (!started_ || type != type_) start(graph, type);
  if (read_sources_) read_source(graph, source);
  return *newest_.try_emplace(key(source, target), schema::kNoIndex).first;
}

// ---------------------------------------------------------------------------
// Connection processor

ConnectionBatchProcessor::ConnectionBatchProcessor(size_t expected_rows)
    : chunk_size_(std::min(expected_rows, kMaxChunk)), chunked_(expected_rows >= kMaxChunk) {
  pending_.reserve(chunk_size_);
  existing_.reserve(expected_rows);
}

util::Status ConnectionBatchProcessor::add_connection(uint32_t source, uint32_t target,
                                                      PropertyMap properties, DirGraph& graph,
                                                      Symbol connection_type) {
  if (conflict_handling_ == ConflictHandling::Skip &&
      existing_.find(graph, connection_type, source, target) != schema::kNoIndex) {
    return util::Status::Ok();
  }
  for (size_t i = 0; i < properties.size(); ++i) record_property_name(properties.symbol_at(i));
  pending_.emplace_back(source, target, std::move(properties));
  if (chunked_ && pending_.size() >= chunk_size_) return flush(graph, connection_type);
  return util::Status::Ok();
}

void ConnectionBatchProcessor::record_property_name(Symbol name) {
  // Loads repeat the same few names on every row: a short list of names
  // already in the set answers most of them without hashing.
  for (Symbol known : recent_names_) {
    if (known == name) return;
  }
  property_names_.insert(name);
  if (recent_names_.size() < kRecentNames) recent_names_.push_back(name);
}

util::Result<bool> ConnectionBatchProcessor::apply(DirGraph& graph, Symbol connection_type,
                                                   ConnectionCreation& item) {
  uint32_t& newest = existing_.entry(graph, connection_type, item.source, item.target);
  if (newest != schema::kNoIndex) {
    if (conflict_handling_ == ConflictHandling::Skip) return false;
    if (conflict_handling_ != ConflictHandling::Replace) {
      graph.write_edge_properties(newest, item.properties, write_mode(conflict_handling_));
      wrote_ = true;
      return true;
    }
    graph.remove_edge(newest);
    wrote_ = true;
  }
  util::Result<uint32_t> added = graph.add_edge(
      item.source, item.target, EdgeData(connection_type, std::move(item.properties)));
  if (!added.ok()) return added.error();
  newest = *added;
  wrote_ = true;
  return true;
}

util::Status ConnectionBatchProcessor::flush(DirGraph& graph, Symbol connection_type) {
  Clock::time_point start = Clock::now();
  // Adding a connection touches both ends' list heads (and the new slot),
  // at random places in a large store, and the pair's entry in the map of
  // existing connections: ask for them a few items ahead so the misses overlap.
  constexpr size_t kFar = 16;
  const schema::Graph& links = graph.graph();
  const size_t n = pending_.size();
  util::Status status;
  uint64_t created = 0;
  for (size_t k = 0; k < n; ++k) {
    if (k + kFar < n) {
      const ConnectionCreation& ahead = pending_[k + kFar];
      links.prefetch_node_links(ahead.source);
      links.prefetch_node_links(ahead.target);
      existing_.prefetch(ahead.source, ahead.target);
    }
    util::Result<bool> applied = apply(graph, connection_type, pending_[k]);
    if (!applied.ok()) {
      status = applied.error();
      break;
    }
    created += *applied;
  }
  pending_.clear();
  totals_.connections_created += created;
  totals_.property_fields_tracked =
      std::max<uint64_t>(totals_.property_fields_tracked, property_names_.size());
  totals_.seconds += seconds_since(start);
  return status;
}

util::Result<ConnectionBatchTotals> ConnectionBatchProcessor::execute(DirGraph& graph,
                                                                      Symbol connection_type) && {
  graph.make_room_for_connection_type(connection_type);
  util::Status status;
  if (!chunked_ || !pending_.empty()) status = flush(graph, connection_type);
  // Recorded after the flush: the lookup of existing connections decides
  // from this set, as it stood before the load, which sources to read.
  graph.add_connection_type(connection_type);
  if (!status.ok()) return status.error();
  return totals_;
}

}  // namespace mavel::batch_operations
