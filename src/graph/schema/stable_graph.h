#pragma once
// StableGraph: a directed multigraph whose node and edge slots keep their
// 32-bit numbers until the graph is rebuilt.
//
// Guarantees the store relies on:
// - Node slots are numbered 0..node_slot_count()-1; a slot is live (holds a
//   node) or vacant. Edge slots likewise.
// - Adding fills the most recently vacated slot first (last vacated, first
//   refilled), else appends a slot, so the new index equals the old count.
// - Removing a node removes its outgoing edges (newest first), then its
//   incoming edges (newest first), then vacates the slot; no other slot moves.
// - Parallel edges and self-loops are allowed.
// - Every node has an outgoing and an incoming edge list, newest first: a new
//   edge goes to the front of both lists, whatever slot it reuses. Removing an
//   edge keeps the order of the others.
//
// Layout: adding an edge writes only the new edge slot and the two list heads
// (kept in a compact array of their own), so a bulk load touches two random
// cache lines per edge. The lists are singly linked while only growing; back
// links are made for a list when an edge is first removed from it (one walk of
// that list) and kept from then on, so every later removal costs O(1) and a
// series of removals costs at most one walk per list plus O(1) each.
// - node_indices()/edge_indices() visit live slots in ascending order.
// - The index 0xFFFFFFFF is never a slot; adding a slot when every index below
//   it is in use fails with "Graph is full: ...".
// - A vacant slot costs about a bit: liveness is a bit set, the reuse order
//   a stack of runs, and a vacant slot's bytes are never touched, so the
//   pages of a long vacant stretch stay uncommitted (see slot_storage.h).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph/schema/slot_storage.h"
#include "util/check.h"
#include "util/result.h"

namespace mavel::stable_graph {

inline constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

// The two endpoints of a live edge.
struct Endpoints {
  uint32_t source;
  uint32_t target;
  friend bool operator==(const Endpoints&, const Endpoints&) = default;
};

std::string node_space_full_message(uint64_t limit);
std::string edge_space_full_message(uint64_t limit);

template <typename N, typename E>
class StableGraph {
 public:
  // One entry of a node's adjacency walk: the edge, the node at its other end
  // and the edge's data.
  template <typename EdgeRef>
  struct Adjacent {
    uint32_t edge;
    uint32_t other;
    EdgeRef data;
  };

  StableGraph() = default;
  StableGraph(const StableGraph& other) { copy_from(other); }
  StableGraph(StableGraph&& other) noexcept { swap(other); }
  StableGraph& operator=(const StableGraph& other) {
    if (this != &other) {
      StableGraph copy(other);
      swap(copy);
    }
    return *this;
  }
  StableGraph& operator=(StableGraph&& other) noexcept {
    if (this != &other) {
      clear();
      swap(other);
    }
    return *this;
  }
  ~StableGraph() { destroy_live(); }

  // Slot counts (vacant slots included) and live counts.
  uint32_t node_slot_count() const { return static_cast<uint32_t>(nodes_.size()); }
  uint32_t edge_slot_count() const { return static_cast<uint32_t>(edges_.size()); }
  uint32_t node_count() const { return live_nodes_; }
  uint32_t edge_count() const { return live_edges_; }
  // One more than the highest live node index; 0 without live nodes.
  uint32_t node_bound() const { return static_cast<uint32_t>(node_live_.bound(nodes_.size())); }
  // One more than the highest live edge index; 0 without live edges.
  uint32_t edge_bound() const { return static_cast<uint32_t>(edge_live_.bound(edges_.size())); }

  bool is_live_node(uint32_t i) const { return i < nodes_.size() && node_live_.test(i); }
  bool is_live_edge(uint32_t e) const { return e < edges_.size() && edge_live_.test(e); }

  // The data of a live slot, or nullptr for a vacant or out-of-range index.
  const N* node(uint32_t i) const { return is_live_node(i) ? &nodes_[i] : nullptr; }
  N* node_mut(uint32_t i) { return is_live_node(i) ? &nodes_[i] : nullptr; }
  const E* edge(uint32_t e) const { return is_live_edge(e) ? &edges_[e].data : nullptr; }
  E* edge_mut(uint32_t e) { return is_live_edge(e) ? &edges_[e].data : nullptr; }
  std::optional<Endpoints> edge_endpoints(uint32_t e) const {
    if (!is_live_edge(e)) return std::nullopt;
    return Endpoints{edges_[e].source, edges_[e].target};
  }

  // The ends and data of an edge reached through a node's list, which is
  // always live: list walkers skip the liveness test.
  Endpoints linked_endpoints(uint32_t e) const {
    MG_DCHECK(is_live_edge(e));
    return Endpoints{edges_[e].source, edges_[e].target};
  }
  const E& linked_edge(uint32_t e) const {
    MG_DCHECK(is_live_edge(e));
    return edges_[e].data;
  }

  // Adds a node into the most recently vacated slot, else a new slot.
  util::Result<uint32_t> add_node(N data) {
    uint32_t i;
    if (!free_nodes_.empty()) {
      i = free_nodes_.pop();
    } else {
      if (nodes_.size() >= node_limit_) {
        return util::make_error(node_space_full_message(node_limit_));
      }
      i = append_node_slot();
    }
    make_node_live(i, std::move(data));
    clear_back_links(i);
    return i;
  }

  // Adds an edge between two live nodes, at the front of both lists. Fails
  // when an end is not a live node or the edge index space is full.
  util::Result<uint32_t> add_edge(uint32_t source, uint32_t target, E data) {
    if (!is_live_node(source) || !is_live_node(target)) {
      return util::make_error("Connection endpoint is not a node of the graph");
    }
    uint32_t e;
    if (!free_edges_.empty()) {
      e = free_edges_.pop();
    } else {
      if (edges_.size() >= edge_limit_) {
        return util::make_error(edge_space_full_message(edge_limit_));
      }
      e = append_edge_slot();
    }
    make_edge_live(e, std::move(data));
    link_edge(e, source, target);
    return e;
  }

  // Removes a live edge, keeping the order of the other edges; returns its
  // data, or nothing for a vacant or out-of-range index.
  std::optional<E> remove_edge(uint32_t e) {
    if (!is_live_edge(e)) return std::nullopt;
    unlink_out(e);
    unlink_in(e);
    EdgeSlot& s = edges_[e];
    std::optional<E> out(std::move(s.data));
    s.~EdgeSlot();
    edge_live_.reset(e);
    free_edges_.push(e);
    --live_edges_;
    return out;
  }

  // Removes a live node and all its edges; returns its data, or nothing for a
  // vacant or out-of-range index.
  std::optional<N> remove_node(uint32_t i) {
    if (!is_live_node(i)) return std::nullopt;
    while (heads_[i].out != kNoIndex) remove_edge(heads_[i].out);
    while (heads_[i].in != kNoIndex) remove_edge(heads_[i].in);
    std::optional<N> out(std::move(nodes_[i]));
    nodes_[i].~N();
    node_live_.reset(i);
    clear_back_links(i);
    free_nodes_.push(i);
    --live_nodes_;
    return out;
  }

  // Removes every slot; the graph is as new (the test limits stay).
  void clear() {
    destroy_live();
    nodes_.release();
    heads_.release();
    node_live_.clear();
    edges_.release();
    edge_live_.clear();
    back_.release();
    back_ok_.clear();
    free_nodes_.clear();
    free_edges_.clear();
    live_nodes_ = live_edges_ = 0;
  }
  void reserve_nodes(size_t n) {
    if (n <= nodes_.capacity()) return;
    n = std::max(n, nodes_.capacity() * 2);
    nodes_.reserve(n, node_live());
    heads_.reserve(n, node_live());
  }
  void reserve_edges(size_t n) {
    if (n <= edges_.capacity()) return;
    n = std::max(n, edges_.capacity() * 2);
    edges_.reserve(n, edge_live());
    if (!back_.empty()) back_.reserve(n, edge_live());
  }

  // --- Slot-exact restoration (graph file loading) ---------------------------
  // Appends a live node at the end, never reusing a vacant slot.
  util::Result<uint32_t> push_node_slot(N data) {
    if (nodes_.size() >= node_limit_) {
      return util::make_error(node_space_full_message(node_limit_));
    }
    uint32_t i = append_node_slot();
    make_node_live(i, std::move(data));
    return i;
  }
  // Appends a vacant node slot; it becomes the next slot to be reused, so
  // vacant slots pushed in ascending order are refilled highest first.
  util::Result<uint32_t> push_vacant_node_slot() {
    if (nodes_.size() >= node_limit_) {
      return util::make_error(node_space_full_message(node_limit_));
    }
    uint32_t i = append_node_slot();
    free_nodes_.push(i);
    return i;
  }
  // Appends a live edge slot at the end (at the front of its ends' lists).
  util::Result<uint32_t> push_edge_slot(uint32_t source, uint32_t target, E data) {
    if (!is_live_node(source) || !is_live_node(target)) {
      return util::make_error("Connection endpoint is not a node of the graph");
    }
    if (edges_.size() >= edge_limit_) {
      return util::make_error(edge_space_full_message(edge_limit_));
    }
    uint32_t e = append_edge_slot();
    make_edge_live(e, std::move(data));
    link_edge(e, source, target);
    return e;
  }
  // Appends a vacant edge slot (the next one to be reused).
  util::Result<uint32_t> push_vacant_edge_slot() {
    if (edges_.size() >= edge_limit_) {
      return util::make_error(edge_space_full_message(edge_limit_));
    }
    uint32_t e = append_edge_slot();
    free_edges_.push(e);
    return e;
  }

  // --- Adjacency ------------------------------------------------------------
  // Raw list walking: first edge of a node's list (kNoIndex when empty or the
  // node is not live), and the next edge after `e` in the same list.
  uint32_t first_out_edge(uint32_t i) const { return is_live_node(i) ? heads_[i].out : kNoIndex; }
  uint32_t first_in_edge(uint32_t i) const { return is_live_node(i) ? heads_[i].in : kNoIndex; }
  uint32_t next_out_edge(uint32_t e) const {
    MG_DCHECK(e < edges_.size());
    return edges_[e].next_out;
  }
  uint32_t next_in_edge(uint32_t e) const {
    MG_DCHECK(e < edges_.size());
    return edges_[e].next_in;
  }

  // The first outgoing edge of `source` (newest first) whose target is
  // `target`, whatever its type.
  std::optional<uint32_t> find_edge(uint32_t source, uint32_t target) const {
    for (uint32_t e = first_out_edge(source); e != kNoIndex; e = edges_[e].next_out) {
      if (edges_[e].target == target) return e;
    }
    return std::nullopt;
  }

  // Ranges over a node's outgoing or incoming edges, newest first, yielding
  // Adjacent{edge, other end, data}. A vacant or out-of-range node yields
  // nothing. Removing edges while walking a range is not allowed; collect the
  // edge indices first.
  template <bool kOut, bool kConst>
  class AdjRange {
   public:
    using G = std::conditional_t<kConst, const StableGraph, StableGraph>;
    using Ref = std::conditional_t<kConst, const E&, E&>;
    class Iter {
     public:
      Iter(G* g, uint32_t e) : g_(g), e_(e) {}
      Adjacent<Ref> operator*() const {
        auto& s = g_->edges_[e_];
        return Adjacent<Ref>{e_, kOut ? s.target : s.source, s.data};
      }
      Iter& operator++() {
        e_ = kOut ? g_->edges_[e_].next_out : g_->edges_[e_].next_in;
        return *this;
      }
      friend bool operator==(const Iter& a, const Iter& b) { return a.e_ == b.e_; }
      friend bool operator!=(const Iter& a, const Iter& b) { return a.e_ != b.e_; }

     private:
      G* g_;
      uint32_t e_;
    };
    AdjRange(G* g, uint32_t head) : g_(g), head_(head) {}
    Iter begin() const { return Iter(g_, head_); }
    Iter end() const { return Iter(g_, kNoIndex); }
    bool empty() const { return head_ == kNoIndex; }

   private:
    G* g_;
    uint32_t head_;
  };
  AdjRange<true, true> out_edges(uint32_t i) const { return {this, first_out_edge(i)}; }
  AdjRange<false, true> in_edges(uint32_t i) const { return {this, first_in_edge(i)}; }
  AdjRange<true, false> out_edges_mut(uint32_t i) { return {this, first_out_edge(i)}; }

  // Cache hints for bulk writers: the list heads of a node slot and the links
  // of an edge slot. add_edge writes only the heads of both ends (and the new
  // slot), so a loader needs just the first. No effect on the graph; indices
  // out of range are ignored.
  void prefetch_node_links(uint32_t i) const {
    if (i < heads_.size()) __builtin_prefetch(&heads_[i], 1);
  }
  void prefetch_edge_links(uint32_t e) const {
    if (e >= edges_.size()) return;
    const char* slot = reinterpret_cast<const char*>(edges_.slot(e));
    __builtin_prefetch(slot, 1);
    __builtin_prefetch(slot + kWalkedBytes - 1, 1);
  }

  // Degree by walking the list: O(degree).
  size_t out_degree(uint32_t i) const {
    size_t n = 0;
    for (uint32_t e = first_out_edge(i); e != kNoIndex; e = edges_[e].next_out) ++n;
    return n;
  }
  size_t in_degree(uint32_t i) const {
    size_t n = 0;
    for (uint32_t e = first_in_edge(i); e != kNoIndex; e = edges_[e].next_in) ++n;
    return n;
  }
  // Hints the processor to start loading a node's slot and list heads: lets
  // readers of many scattered nodes overlap their cache misses. No effect on
  // results; any index is fine.
  void prefetch_node(uint32_t i) const {
    if (i < nodes_.size()) {
      prefetch_slot(nodes_.slot(i));
      __builtin_prefetch(heads_.slot(i));
    }
  }
  bool has_edges(uint32_t i) const {
    return is_live_node(i) && (heads_[i].out != kNoIndex || heads_[i].in != kNoIndex);
  }

  // Live node or edge indices in ascending order.
  template <bool kNodes>
  class LiveRange {
   public:
    class Iter {
     public:
      Iter(const StableGraph* g, uint32_t i) : g_(g), i_(i) { skip(); }
      uint32_t operator*() const { return i_; }
      Iter& operator++() {
        ++i_;
        skip();
        return *this;
      }
      friend bool operator==(const Iter& a, const Iter& b) { return a.i_ == b.i_; }
      friend bool operator!=(const Iter& a, const Iter& b) { return a.i_ != b.i_; }

     private:
      void skip() {
        uint32_t n = kNodes ? g_->node_slot_count() : g_->edge_slot_count();
        i_ = static_cast<uint32_t>(kNodes ? g_->node_live_.next_set(i_, n)
                                          : g_->edge_live_.next_set(i_, n));
      }
      const StableGraph* g_;
      uint32_t i_;
    };
    explicit LiveRange(const StableGraph* g) : g_(g) {}
    Iter begin() const { return Iter(g_, 0); }
    Iter end() const { return Iter(g_, kNodes ? g_->node_slot_count() : g_->edge_slot_count()); }

   private:
    const StableGraph* g_;
  };
  LiveRange<true> node_indices() const { return LiveRange<true>(this); }
  LiveRange<false> edge_indices() const { return LiveRange<false>(this); }

  // Test hooks: lower the number of node or edge slots the graph may hold
  // (default 4294967295, the whole 32-bit space minus the reserved value).
  void set_slot_limits_for_testing(uint64_t node_limit, uint64_t edge_limit) {
    node_limit_ = node_limit;
    edge_limit_ = edge_limit;
  }

 private:
  // A node's list heads.
  struct Heads {
    uint32_t out = kNoIndex;
    uint32_t in = kNoIndex;
  };
  // The links come first and the data's first word right after them: a
  // list walk reads those 20 bytes, which then share a cache line in three
  // slots of four.
  struct EdgeSlot {
    EdgeSlot(E d) : data(std::move(d)) {}
    uint32_t source = kNoIndex;
    uint32_t target = kNoIndex;
    uint32_t next_out = kNoIndex;
    uint32_t next_in = kNoIndex;
    E data;
  };
  static constexpr size_t kWalkedBytes = 4 * sizeof(uint32_t) + sizeof(uint32_t);
  // Back links of an edge, valid only in lists whose back_ok_ bit is set.
  struct Back {
    uint32_t prev_out = kNoIndex;
    uint32_t prev_in = kNoIndex;
  };

  // A slot may straddle two cache lines: ask for both.
  template <typename Slot>
  static void prefetch_slot(const Slot* slot) {
    __builtin_prefetch(slot);
    __builtin_prefetch(reinterpret_cast<const char*>(slot) + sizeof(Slot) - 1);
  }

  // back_ok_ holds two bits per node slot (out list, in list); it stays empty
  // until the first removal, so a graph that only grows pays nothing.
  bool back_ok(uint32_t i, bool out) const {
    size_t bit = size_t{i} * 2 + (out ? 0 : 1);
    return bit / 64 < back_ok_.size() && ((back_ok_[bit / 64] >> (bit % 64)) & 1);
  }
  void clear_back_links(uint32_t i) {
    size_t word = size_t{i} * 2 / 64;
    if (word < back_ok_.size()) back_ok_[word] &= ~(uint64_t{3} << (size_t{i} * 2 % 64));
  }
  // Makes the back links of node i's out (or in) list valid: one walk.
  void ensure_back_links(uint32_t i, bool out) {
    if (back_ok(i, out)) return;
    if (back_.size() < edges_.size()) back_.extend_raw(edges_.size(), edge_live());
    size_t words = (size_t{heads_.size()} * 2 + 63) / 64;
    if (back_ok_.size() < words) back_ok_.resize(words, 0);
    uint32_t prev = kNoIndex;
    if (out) {
      for (uint32_t e = heads_[i].out; e != kNoIndex; e = edges_[e].next_out) {
        back_[e].prev_out = prev;
        prev = e;
      }
    } else {
      for (uint32_t e = heads_[i].in; e != kNoIndex; e = edges_[e].next_in) {
        back_[e].prev_in = prev;
        prev = e;
      }
    }
    size_t bit = size_t{i} * 2 + (out ? 0 : 1);
    back_ok_[bit / 64] |= uint64_t{1} << (bit % 64);
  }

  void link_edge(uint32_t e, uint32_t source, uint32_t target) {
    EdgeSlot& s = edges_[e];
    s.source = source;
    s.target = target;
    Heads& hs = heads_[source];
    s.next_out = hs.out;
    hs.out = e;
    Heads& ht = heads_[target];
    s.next_in = ht.in;
    ht.in = e;
    if (!back_ok_.empty()) {
      // Only lists that already had a removal keep back links up to date.
      if (back_.size() < edges_.size()) back_.extend_raw(edges_.size(), edge_live());
      back_[e] = Back{};
      if (s.next_out != kNoIndex && back_ok(source, true)) back_[s.next_out].prev_out = e;
      if (s.next_in != kNoIndex && back_ok(target, false)) back_[s.next_in].prev_in = e;
    }
  }
  void unlink_out(uint32_t e) {
    EdgeSlot& s = edges_[e];
    Heads& h = heads_[s.source];
    if (h.out == e && !back_ok(s.source, true)) {
      h.out = s.next_out;  // the head goes without any back link
      return;
    }
    ensure_back_links(s.source, true);
    uint32_t prev = back_[e].prev_out;
    if (prev != kNoIndex) {
      edges_[prev].next_out = s.next_out;
    } else {
      h.out = s.next_out;
    }
    if (s.next_out != kNoIndex) back_[s.next_out].prev_out = prev;
  }
  void unlink_in(uint32_t e) {
    EdgeSlot& s = edges_[e];
    Heads& h = heads_[s.target];
    if (h.in == e && !back_ok(s.target, false)) {
      h.in = s.next_in;
      return;
    }
    ensure_back_links(s.target, false);
    uint32_t prev = back_[e].prev_in;
    if (prev != kNoIndex) {
      edges_[prev].next_in = s.next_in;
    } else {
      h.in = s.next_in;
    }
    if (s.next_in != kNoIndex) back_[s.next_in].prev_in = prev;
  }

  // Slot bookkeeping: the predicates name the live slots to a SlotArray.
  auto node_live() const {
    return [this](size_t i) { return node_live_.test(i); };
  }
  auto edge_live() const {
    return [this](size_t e) { return edge_live_.test(e); };
  }
  // Appends a vacant node slot (untouched bytes) and returns its index.
  // Everything that can fail comes before the first length changes.
  uint32_t append_node_slot() {
    node_live_.grow_to(nodes_.size() + 1);
    nodes_.make_room(node_live());
    heads_.make_room(node_live());
    nodes_.append_reserved();
    heads_.append_reserved();
    return static_cast<uint32_t>(nodes_.size() - 1);
  }
  uint32_t append_edge_slot() {
    edge_live_.grow_to(edges_.size() + 1);
    edges_.make_room(edge_live());
    if (!back_.empty()) back_.make_room(edge_live());
    edges_.append_reserved();
    if (!back_.empty()) back_.append_reserved();
    return static_cast<uint32_t>(edges_.size() - 1);
  }
  void make_node_live(uint32_t i, N&& data) {
    ::new (static_cast<void*>(nodes_.slot(i))) N(std::move(data));
    heads_[i] = Heads{};
    node_live_.set(i);
    ++live_nodes_;
  }
  void make_edge_live(uint32_t e, E&& data) {
    ::new (static_cast<void*>(edges_.slot(e))) EdgeSlot(std::move(data));
    edge_live_.set(e);
    ++live_edges_;
  }
  void destroy_live() noexcept {
    for (auto i : node_indices()) nodes_[i].~N();
    for (auto e : edge_indices()) edges_[e].~EdgeSlot();
  }
  void swap(StableGraph& other) noexcept {
    using std::swap;
    swap(nodes_, other.nodes_);
    swap(heads_, other.heads_);
    swap(node_live_, other.node_live_);
    swap(edges_, other.edges_);
    swap(edge_live_, other.edge_live_);
    swap(back_, other.back_);
    swap(back_ok_, other.back_ok_);
    swap(free_nodes_, other.free_nodes_);
    swap(free_edges_, other.free_edges_);
    swap(live_nodes_, other.live_nodes_);
    swap(live_edges_, other.live_edges_);
    swap(node_limit_, other.node_limit_);
    swap(edge_limit_, other.edge_limit_);
  }
  // Copies live slots only, so a copy of a mostly vacant graph stays cheap.
  // A live bit is set only once its slot is constructed, so a copy that
  // throws half-way destroys exactly what it made.
  void copy_from(const StableGraph& o) {
    try {
      // The live bits grow before any slot array: the clean-up below walks
      // them as far as the slot arrays reach.
      node_live_.grow_to(o.nodes_.size());
      edge_live_.grow_to(o.edges_.size());
      nodes_.extend_raw(o.nodes_.size(), node_live());
      heads_.extend_raw(o.heads_.size(), node_live());
      for (auto i : o.node_indices()) {
        ::new (static_cast<void*>(nodes_.slot(i))) N(o.nodes_[i]);
        heads_[i] = o.heads_[i];
        node_live_.set(i);
      }
      edges_.extend_raw(o.edges_.size(), edge_live());
      if (!o.back_.empty()) back_.extend_raw(o.back_.size(), edge_live());
      for (auto e : o.edge_indices()) {
        ::new (static_cast<void*>(edges_.slot(e))) EdgeSlot(o.edges_[e]);
        if (!o.back_.empty()) back_[e] = o.back_[e];
        edge_live_.set(e);
      }
      back_ok_ = o.back_ok_;
      free_nodes_ = o.free_nodes_;
      free_edges_ = o.free_edges_;
    } catch (...) {
      destroy_live();
      throw;
    }
    live_nodes_ = o.live_nodes_;
    live_edges_ = o.live_edges_;
    node_limit_ = o.node_limit_;
    edge_limit_ = o.edge_limit_;
  }

  SlotArray<N> nodes_;
  SlotArray<Heads> heads_;
  LiveBits node_live_;
  SlotArray<EdgeSlot> edges_;
  LiveBits edge_live_;
  // Empty until the first removal, then as long as edges_.
  SlotArray<Back> back_;
  std::vector<uint64_t> back_ok_;
  FreeRuns free_nodes_;
  FreeRuns free_edges_;
  uint32_t live_nodes_ = 0;
  uint32_t live_edges_ = 0;
  uint64_t node_limit_ = kNoIndex;
  uint64_t edge_limit_ = kNoIndex;
};

}  // namespace mavel::stable_graph
