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
//
// Copies: a graph keeps its slots in two reference-counted blocks that a
// copy shares with its original (shared_block.h), so copying a graph copies
// no slot. The node block holds the node slots, their liveness and reuse
// order: node data writes and node additions and removals change it. The
// links hold the rest (list heads, edge slots, back links, edge liveness and
// reuse order): edge writes and node additions and removals change them. The
// first change to a block through a graph that shares it gives that graph
// its own copy of that block alone (and may throw std::bad_alloc, leaving
// both graphs as they were): a copy followed by node data writes never copies
// the edges, one followed by edge writes never copies the nodes, and one
// whose node data is only read (the caller keeps node properties elsewhere)
// copies neither. A shared block is only read, so graphs that share it may be
// read from several threads while one of them makes its own.
//
// Locators: a node type may name a compact summary of itself (`N::Locator`,
// made by `n.locator()`), which the graph then keeps for every live slot in an
// array of its own in the node block. A reader that needs only that summary of
// node after node reads 8 bytes a node instead of the whole slot. The summary
// is taken when the node goes in; the fields it is made from must not change
// while the node is live (node_mut may write the others).

#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "graph/schema/shared_block.h"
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

// Edge (node) slots copied so far by graphs that stopped sharing their links
// (node block): bounds the work of writes after a copy in tests; nothing else
// reads them.
inline std::atomic<uint64_t>& edge_slots_copied_for_testing() {
  static std::atomic<uint64_t> count{0};
  return count;
}
inline std::atomic<uint64_t>& node_slots_copied_for_testing() {
  static std::atomic<uint64_t> count{0};
  return count;
}

// Runs `copy`, which copies many T at once, under T::BulkCopyScope when T
// names one (a scope that makes such runs of copies cheaper).
template <typename T, typename F>
void copy_many(F&& copy) {
  if constexpr (requires { typename T::BulkCopyScope; }) {
    typename T::BulkCopyScope scope;
    copy();
  } else {
    copy();
  }
}

// The locator of a node type, or NoLocator when it names none.
struct NoLocator {};
template <typename N>
struct LocatorOf {
  using type = NoLocator;
};
template <typename N>
  requires requires(const N& n) {
    typename N::Locator;
    { n.locator() } -> std::same_as<typename N::Locator>;
  }
struct LocatorOf<N> {
  using type = typename N::Locator;
};

template <typename N, typename E>
class StableGraph {
  struct NodeBlock;  // what copies share (below)
  struct Links;

 public:
  using Locator = typename LocatorOf<N>::type;
  static constexpr bool kLocated = !std::is_same_v<Locator, NoLocator>;

  // One entry of a node's adjacency walk: the edge, the node at its other end
  // and the edge's data.
  template <typename EdgeRef>
  struct Adjacent {
    uint32_t edge;
    uint32_t other;
    EdgeRef data;
  };

  // Copies share both blocks (see the file comment): a copy costs O(1).
  StableGraph() = default;
  StableGraph(const StableGraph&) = default;
  StableGraph(StableGraph&& other) noexcept { swap(other); }
  StableGraph& operator=(const StableGraph&) = default;
  StableGraph& operator=(StableGraph&& other) noexcept {
    if (this != &other) {
      clear();
      swap(other);
    }
    return *this;
  }

  // Slot counts (vacant slots included) and live counts.
  uint32_t node_slot_count() const { return static_cast<uint32_t>(nodes_->slots.size()); }
  uint32_t edge_slot_count() const { return static_cast<uint32_t>(links_->edges.size()); }
  uint32_t node_count() const { return nodes_->live_count; }
  uint32_t edge_count() const { return links_->live_edges; }
  // One more than the highest live node index; 0 without live nodes.
  uint32_t node_bound() const {
    return static_cast<uint32_t>(nodes_->live.bound(nodes_->slots.size()));
  }
  // One more than the highest live edge index; 0 without live edges.
  uint32_t edge_bound() const {
    return static_cast<uint32_t>(links_->edge_live.bound(links_->edges.size()));
  }

  bool is_live_node(uint32_t i) const { return i < nodes_->slots.size() && nodes_->live.test(i); }
  bool is_live_edge(uint32_t e) const {
    return e < links_->edges.size() && links_->edge_live.test(e);
  }

  // The data of a live slot, or nullptr for a vacant or out-of-range index.
  // node_mut makes the node block this graph's own first, edge_mut the links
  // (see the file comment); either may throw std::bad_alloc doing so.
  const N* node(uint32_t i) const { return is_live_node(i) ? &nodes_->slots[i] : nullptr; }
  // The locator of a live slot (see the file comment), or nullptr.
  const Locator* locator(uint32_t i) const
    requires kLocated
  {
    return is_live_node(i) ? &nodes_->locators[i] : nullptr;
  }
  [[gnu::always_inline]] void prefetch_locator(uint32_t i) const
    requires kLocated
  {
    if (i < nodes_->locators.size()) __builtin_prefetch(nodes_->locators.slot(i));
  }
  N* node_mut(uint32_t i) { return is_live_node(i) ? &own_nodes().slots[i] : nullptr; }
  const E* edge(uint32_t e) const { return is_live_edge(e) ? &links_->edges[e].data : nullptr; }
  E* edge_mut(uint32_t e) { return is_live_edge(e) ? &own_links().edges[e].data : nullptr; }
  std::optional<Endpoints> edge_endpoints(uint32_t e) const {
    if (!is_live_edge(e)) return std::nullopt;
    const EdgeSlot& s = links_->edges[e];
    return Endpoints{s.source, s.target};
  }

  // The ends and data of an edge reached through a node's list, which is
  // always live: list walkers skip the liveness test.
  Endpoints linked_endpoints(uint32_t e) const {
    MG_DCHECK(is_live_edge(e));
    const EdgeSlot& s = links_->edges[e];
    return Endpoints{s.source, s.target};
  }
  const E& linked_edge(uint32_t e) const {
    MG_DCHECK(is_live_edge(e));
    return links_->edges[e].data;
  }

  // Adds a node into the most recently vacated slot, else a new slot.
  util::Result<uint32_t> add_node(N data) {
    if (nodes_->free.empty() && nodes_->slots.size() >= node_limit_) {
      return util::make_error(node_space_full_message(node_limit_));
    }
    NodeBlock& b = own_both();
    uint32_t i = b.free.empty() ? append_node_slot() : b.free.pop();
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
    if (links_->free_edges.empty() && links_->edges.size() >= edge_limit_) {
      return util::make_error(edge_space_full_message(edge_limit_));
    }
    Links& l = own_links();
    uint32_t e = l.free_edges.empty() ? append_edge_slot() : l.free_edges.pop();
    make_edge_live(e, std::move(data));
    link_edge(e, source, target);
    return e;
  }

  // Removes a live edge, keeping the order of the other edges; returns its
  // data, or nothing for a vacant or out-of-range index.
  std::optional<E> remove_edge(uint32_t e) {
    if (!is_live_edge(e)) return std::nullopt;
    Links& l = own_links();
    // Whatever the unlinking allocates comes first, so a failed allocation
    // leaves the edge in both its lists and counted.
    ready_unlink(e);
    l.free_edges.make_room();
    unlink_out(e);
    unlink_in(e);
    EdgeSlot& s = l.edges[e];
    std::optional<E> out(std::move(s.data));
    s.~EdgeSlot();
    l.edge_live.reset(e);
    l.free_edges.push(e);
    --l.live_edges;
    return out;
  }

  // Removes a live node and all its edges; returns its data, or nothing for a
  // vacant or out-of-range index.
  std::optional<N> remove_node(uint32_t i) {
    if (!is_live_node(i)) return std::nullopt;
    // Everything the removal allocates comes first: a failed allocation then
    // leaves the node and every edge of it in place.
    ready_node_removals(std::span(&i, 1));
    NodeBlock& b = own_both();
    Links& l = links_.mut();
    while (l.heads[i].out != kNoIndex) remove_edge(l.heads[i].out);
    while (l.heads[i].in != kNoIndex) remove_edge(l.heads[i].in);
    b.free.make_room();
    std::optional<N> out(std::move(b.slots[i]));
    b.slots[i].~N();
    b.live.reset(i);
    clear_back_links(i);
    b.free.push(i);
    --b.live_count;
    return out;
  }

  // Removes every slot; the graph is as new (the test limits stay).
  void clear() {
    nodes_.reset();
    links_.reset();
  }
  void reserve_nodes(size_t n) {
    if (n <= nodes_->slots.capacity()) return;
    n = std::max(n, nodes_->slots.capacity() * 2);
    NodeBlock& b = own_both();
    b.slots.reserve(n, node_live());
    if constexpr (kLocated) b.locators.reserve(n, node_live());
    links_.mut().heads.reserve(n, node_live());
  }
  void reserve_edges(size_t n) {
    if (n <= links_->edges.capacity()) return;
    Links& l = own_links();
    n = std::max(n, l.edges.capacity() * 2);
    l.edges.reserve(n, edge_live());
    if (!l.back.empty()) l.back.reserve(n, edge_live());
  }

  // --- Slot-exact restoration (graph file loading) ---------------------------
  // Appends a live node at the end, never reusing a vacant slot.
  util::Result<uint32_t> push_node_slot(N&& data) {
    if (nodes_->slots.size() >= node_limit_) {
      return util::make_error(node_space_full_message(node_limit_));
    }
    own_both();
    uint32_t i = append_node_slot();
    make_node_live(i, std::move(data));
    return i;
  }
  // Appends a vacant node slot; it becomes the next slot to be reused, so
  // vacant slots pushed in ascending order are refilled highest first.
  util::Result<uint32_t> push_vacant_node_slot() {
    if (nodes_->slots.size() >= node_limit_) {
      return util::make_error(node_space_full_message(node_limit_));
    }
    NodeBlock& b = own_both();
    b.free.make_room();  // first, so a failure leaves no slot appended
    uint32_t i = append_node_slot();
    b.free.push(i);
    return i;
  }
  // Appends a live edge slot at the end (at the front of its ends' lists).
  util::Result<uint32_t> push_edge_slot(uint32_t source, uint32_t target, E&& data) {
    if (!is_live_node(source) || !is_live_node(target)) {
      return util::make_error("Connection endpoint is not a node of the graph");
    }
    if (links_->edges.size() >= edge_limit_) {
      return util::make_error(edge_space_full_message(edge_limit_));
    }
    own_links();
    uint32_t e = append_edge_slot();
    make_edge_live(e, std::move(data));
    link_edge(e, source, target);
    return e;
  }
  // Appends a vacant edge slot (the next one to be reused).
  util::Result<uint32_t> push_vacant_edge_slot() {
    if (links_->edges.size() >= edge_limit_) {
      return util::make_error(edge_space_full_message(edge_limit_));
    }
    Links& l = own_links();
    uint32_t e = append_edge_slot();
    l.free_edges.push(e);
    return e;
  }

  // Makes both blocks this graph's own now (a no-op when they are): for a
  // caller that must not fail half-way through a series of writes. Throws
  // std::bad_alloc, leaving the graph as it was.
  void own_slots_now() { own_both(); }
  // Everything removing `nodes` (and with them their edges) allocates, had
  // now: the blocks made this graph's own, room in both free lists, and the
  // back links arrays when an edge is not at the head of its lists. Removing
  // them cannot fail after this; a failure here leaves the graph as it was.
  void ready_node_removals(std::span<const uint32_t> nodes) {
    NodeBlock& b = own_both();
    Links& l = links_.mut();
    size_t edges = 0;
    bool inner = false;
    for (uint32_t i : nodes) {
      if (!is_live_node(i)) continue;
      for (uint32_t e = l.heads[i].out; e != kNoIndex; e = l.edges[e].next_out, ++edges) {
        inner = inner || l.heads[l.edges[e].target].in != e;
      }
      for (uint32_t e = l.heads[i].in; e != kNoIndex; e = l.edges[e].next_in, ++edges) {
        inner = inner || l.heads[l.edges[e].source].out != e;
      }
    }
    if (inner || !l.back_ok.empty()) {
      if (l.back.size() < l.edges.size()) l.back.extend_raw(l.edges.size(), edge_live());
      const size_t words = (size_t{l.heads.size()} * 2 + 63) / 64;
      if (l.back_ok.size() < words) l.back_ok.resize(words, 0);
    }
    l.free_edges.make_room(edges);
    b.free.make_room(nodes.size());
  }

  // --- Adjacency ------------------------------------------------------------
  // Raw list walking: first edge of a node's list (kNoIndex when empty or the
  // node is not live), and the next edge after `e` in the same list.
  uint32_t first_out_edge(uint32_t i) const {
    return is_live_node(i) ? links_->heads[i].out : kNoIndex;
  }
  uint32_t first_in_edge(uint32_t i) const {
    return is_live_node(i) ? links_->heads[i].in : kNoIndex;
  }
  uint32_t next_out_edge(uint32_t e) const {
    MG_DCHECK(e < links_->edges.size());
    return links_->edges[e].next_out;
  }
  uint32_t next_in_edge(uint32_t e) const {
    MG_DCHECK(e < links_->edges.size());
    return links_->edges[e].next_in;
  }

  // The first outgoing edge of `source` (newest first) whose target is
  // `target`, whatever its type.
  std::optional<uint32_t> find_edge(uint32_t source, uint32_t target) const {
    const Links& l = *links_;
    for (uint32_t e = first_out_edge(source); e != kNoIndex; e = l.edges[e].next_out) {
      if (l.edges[e].target == target) return e;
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
    using L = std::conditional_t<kConst, const Links, Links>;
    using Ref = std::conditional_t<kConst, const E&, E&>;
    class Iter {
     public:
      Iter(L* l, uint32_t e) : l_(l), e_(e) {}
      Adjacent<Ref> operator*() const {
        auto& s = l_->edges[e_];
        return Adjacent<Ref>{e_, kOut ? s.target : s.source, s.data};
      }
      Iter& operator++() {
        e_ = kOut ? l_->edges[e_].next_out : l_->edges[e_].next_in;
        return *this;
      }
      friend bool operator==(const Iter& a, const Iter& b) { return a.e_ == b.e_; }
      friend bool operator!=(const Iter& a, const Iter& b) { return a.e_ != b.e_; }

     private:
      L* l_;
      uint32_t e_;
    };
    AdjRange(L* l, uint32_t head) : l_(l), head_(head) {}
    Iter begin() const { return Iter(l_, head_); }
    Iter end() const { return Iter(l_, kNoIndex); }
    bool empty() const { return head_ == kNoIndex; }

   private:
    L* l_;
    uint32_t head_;
  };
  AdjRange<true, true> out_edges(uint32_t i) const { return {&*links_, first_out_edge(i)}; }
  AdjRange<false, true> in_edges(uint32_t i) const { return {&*links_, first_in_edge(i)}; }
  AdjRange<true, false> out_edges_mut(uint32_t i) {
    uint32_t head = first_out_edge(i);
    // An empty walk reads no links, so it leaves them shared.
    return {head == kNoIndex ? nullptr : &own_links(), head};
  }

  // Cache hints for bulk writers: the list heads of a node slot and the links
  // of an edge slot. The hints are inlined by force: the compiler takes a
  // function that only reads as free of effects and drops calls to it,
  // prefetch and all. add_edge writes only the heads of both ends (and the new
  // slot), so a loader needs just the first. No effect on the graph; indices
  // out of range are ignored.
  [[gnu::always_inline]] void prefetch_node_links(uint32_t i) const {
    if (i < links_->heads.size()) __builtin_prefetch(links_->heads.slot(i), 1);
  }
  [[gnu::always_inline]] void prefetch_edge_links(uint32_t e) const {
    if (e >= links_->edges.size()) return;
    const char* slot = reinterpret_cast<const char*>(links_->edges.slot(e));
    __builtin_prefetch(slot, 1);
    __builtin_prefetch(slot + kWalkedBytes - 1, 1);
  }

  // Degree by walking the list: O(degree).
  size_t out_degree(uint32_t i) const {
    size_t n = 0;
    for (uint32_t e = first_out_edge(i); e != kNoIndex; e = links_->edges[e].next_out) ++n;
    return n;
  }
  size_t in_degree(uint32_t i) const {
    size_t n = 0;
    for (uint32_t e = first_in_edge(i); e != kNoIndex; e = links_->edges[e].next_in) ++n;
    return n;
  }
  // Hints the processor to start loading a node's slot and list heads: lets
  // readers of many scattered nodes overlap their cache misses. No effect on
  // results; any index is fine.
  [[gnu::always_inline]] void prefetch_node(uint32_t i) const {
    if (i < nodes_->slots.size()) {
      prefetch_slot(nodes_->slots.slot(i));
      __builtin_prefetch(links_->heads.slot(i));
    }
  }
  bool has_edges(uint32_t i) const {
    return is_live_node(i) && (links_->heads[i].out != kNoIndex || links_->heads[i].in != kNoIndex);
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
        i_ = static_cast<uint32_t>(kNodes ? g_->nodes_->live.next_set(i_, n)
                                          : g_->links_->edge_live.next_set(i_, n));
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
  // True while this graph shares its links (node block) with another (for tests).
  bool shares_links_for_testing() const { return !links_.owned(); }
  bool shares_nodes_for_testing() const { return !nodes_.owned(); }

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
  // Back links of an edge, valid only in lists whose back_ok bit is set.
  struct Back {
    uint32_t prev_out = kNoIndex;
    uint32_t prev_in = kNoIndex;
  };

  // The node slots, their liveness and reuse order: the block copies share
  // until one changes node data or adds or removes a node.
  struct NodeBlock {
    SlotArray<N> slots;
    LiveBits live;
    // As long as `slots` when N names a locator, else empty. After the fields every
    // liveness test reads.
    SlotArray<Locator> locators;
    FreeRuns free;
    uint32_t live_count = 0;
    // Graphs holding the block; 0 marks the shared empty block (shared_block.h).
    std::atomic<uint32_t> refs;

    constexpr explicit NodeBlock(uint32_t holders) : refs(holders) {}
    NodeBlock(const NodeBlock&) = delete;
    NodeBlock& operator=(const NodeBlock&) = delete;
    ~NodeBlock() {
      for (size_t i = live.next_set(0, slots.size()); i < slots.size();
           i = live.next_set(i + 1, slots.size())) {
        slots[i].~N();
      }
    }
    // Copies the live slots of `o` into this new block, so a copy of a mostly
    // vacant graph stays cheap. A live bit is set only once its slot is
    // constructed, so the destructor of a copy that threw half-way destroys
    // exactly what it made.
    void copy_from(const NodeBlock& o) {
      // The live bits grow before the slot array: the destructor walks them
      // as far as the slot array reaches.
      live.grow_to(o.slots.size());
      slots.extend_raw(o.slots.size(), [](size_t) { return false; });
      if constexpr (kLocated) locators.extend_raw(o.locators.size(), [](size_t) { return false; });
      copy_many<N>([&] {
        for (size_t i = o.live.next_set(0, o.slots.size()); i < o.slots.size();
             i = o.live.next_set(i + 1, o.slots.size())) {
          ::new (static_cast<void*>(slots.slot(i))) N(o.slots[i]);
          if constexpr (kLocated) locators[i] = o.locators[i];
          live.set(i);
        }
      });
      node_slots_copied_for_testing().fetch_add(o.live_count, std::memory_order_relaxed);
      free = o.free;
      live_count = o.live_count;
    }
  };

  // The rest of the graph's slots (see the file comment). `heads` has a slot
  // per node slot; the nodes' liveness is in the node block, and is the same
  // in every graph sharing the links, since adding or removing a node is a
  // change of both blocks.
  struct Links {
    SlotArray<Heads> heads;
    SlotArray<EdgeSlot> edges;
    LiveBits edge_live;
    // Empty until the first removal, then as long as edges.
    SlotArray<Back> back;
    // Two bits per node slot (out list, in list); empty until the first
    // removal, so a graph that only grows pays nothing.
    std::vector<uint64_t> back_ok;
    FreeRuns free_edges;
    uint32_t live_edges = 0;
    // Graphs holding the block; 0 marks the shared empty block (shared_block.h).
    std::atomic<uint32_t> refs;

    constexpr explicit Links(uint32_t holders) : refs(holders) {}
    Links(const Links&) = delete;
    Links& operator=(const Links&) = delete;
    ~Links() {
      for (size_t e = edge_live.next_set(0, edges.size()); e < edges.size();
           e = edge_live.next_set(e + 1, edges.size())) {
        edges[e].~EdgeSlot();
      }
    }
    // Copies the live slots of `o` into this new block; the heads of the
    // nodes that `node_live` names. A live bit is set only once its slot is
    // constructed, so the destructor of a copy that threw half-way destroys
    // exactly what it made.
    void copy_from(const Links& o, const LiveBits& node_live) {
      auto none = [](size_t) { return false; };
      edge_live.grow_to(o.edges.size());
      heads.extend_raw(o.heads.size(), none);
      for (size_t i = node_live.next_set(0, o.heads.size()); i < o.heads.size();
           i = node_live.next_set(i + 1, o.heads.size())) {
        heads[i] = o.heads[i];
      }
      edges.extend_raw(o.edges.size(), none);
      if (!o.back.empty()) back.extend_raw(o.back.size(), none);
      for (size_t e = o.edge_live.next_set(0, o.edges.size()); e < o.edges.size();
           e = o.edge_live.next_set(e + 1, o.edges.size())) {
        ::new (static_cast<void*>(edges.slot(e))) EdgeSlot(o.edges[e]);
        if (!o.back.empty()) back[e] = o.back[e];
        edge_live.set(e);
      }
      edge_slots_copied_for_testing().fetch_add(o.live_edges, std::memory_order_relaxed);
      back_ok = o.back_ok;
      free_edges = o.free_edges;
      live_edges = o.live_edges;
    }
  };
  // The block, this graph's own: a shared (or the empty) block is copied
  // first. Called before the first change of any write to it, so a failed
  // copy leaves the graph as it was.
  Links& own_links() {
    return links_.own([&](Links& fresh, const Links& shared) {
      copy_many<E>([&] { fresh.copy_from(shared, nodes_->live); });
    });
  }
  NodeBlock& own_nodes() {
    return nodes_.own([](NodeBlock& fresh, const NodeBlock& shared) { fresh.copy_from(shared); });
  }
  // Both blocks, for the writes that change both (node additions and
  // removals); either copy may fail, leaving the graph's slots as they were.
  NodeBlock& own_both() {
    own_links();
    return own_nodes();
  }

  // A slot may straddle two cache lines: ask for both.
  template <typename Slot>
  [[gnu::always_inline]] static void prefetch_slot(const Slot* slot) {
    __builtin_prefetch(slot);
    __builtin_prefetch(reinterpret_cast<const char*>(slot) + sizeof(Slot) - 1);
  }

  // The helpers below change the links: their callers made them their own.
  bool back_ok(uint32_t i, bool out) const {
    const std::vector<uint64_t>& bits = links_->back_ok;
    size_t bit = size_t{i} * 2 + (out ? 0 : 1);
    return bit / 64 < bits.size() && ((bits[bit / 64] >> (bit % 64)) & 1);
  }
  void clear_back_links(uint32_t i) {
    std::vector<uint64_t>& bits = links_.mut().back_ok;
    size_t word = size_t{i} * 2 / 64;
    if (word < bits.size()) bits[word] &= ~(uint64_t{3} << (size_t{i} * 2 % 64));
  }
  // Makes the back links of node i's out (or in) list valid: one walk.
  void ensure_back_links(uint32_t i, bool out) {
    if (back_ok(i, out)) return;
    Links& l = links_.mut();
    if (l.back.size() < l.edges.size()) l.back.extend_raw(l.edges.size(), edge_live());
    size_t words = (size_t{l.heads.size()} * 2 + 63) / 64;
    if (l.back_ok.size() < words) l.back_ok.resize(words, 0);
    uint32_t prev = kNoIndex;
    if (out) {
      for (uint32_t e = l.heads[i].out; e != kNoIndex; e = l.edges[e].next_out) {
        l.back[e].prev_out = prev;
        prev = e;
      }
    } else {
      for (uint32_t e = l.heads[i].in; e != kNoIndex; e = l.edges[e].next_in) {
        l.back[e].prev_in = prev;
        prev = e;
      }
    }
    size_t bit = size_t{i} * 2 + (out ? 0 : 1);
    l.back_ok[bit / 64] |= uint64_t{1} << (bit % 64);
  }

  void link_edge(uint32_t e, uint32_t source, uint32_t target) {
    Links& l = links_.mut();
    EdgeSlot& s = l.edges[e];
    s.source = source;
    s.target = target;
    Heads& hs = l.heads[source];
    s.next_out = hs.out;
    hs.out = e;
    Heads& ht = l.heads[target];
    s.next_in = ht.in;
    ht.in = e;
    if (!l.back_ok.empty()) {
      // Only lists that already had a removal keep back links up to date.
      if (l.back.size() < l.edges.size()) l.back.extend_raw(l.edges.size(), edge_live());
      l.back[e] = Back{};
      if (s.next_out != kNoIndex && back_ok(source, true)) l.back[s.next_out].prev_out = e;
      if (s.next_in != kNoIndex && back_ok(target, false)) l.back[s.next_in].prev_in = e;
    }
  }
  // The back links unlink_out and unlink_in will walk, made beforehand.
  void ready_unlink(uint32_t e) {
    const Links& l = *links_;
    const EdgeSlot& s = l.edges[e];
    if (l.heads[s.source].out != e || back_ok(s.source, true)) ensure_back_links(s.source, true);
    if (l.heads[s.target].in != e || back_ok(s.target, false)) ensure_back_links(s.target, false);
  }
  void unlink_out(uint32_t e) {
    Links& l = links_.mut();
    EdgeSlot& s = l.edges[e];
    Heads& h = l.heads[s.source];
    if (h.out == e && !back_ok(s.source, true)) {
      h.out = s.next_out;  // the head goes without any back link
      return;
    }
    ensure_back_links(s.source, true);
    uint32_t prev = l.back[e].prev_out;
    if (prev != kNoIndex) {
      l.edges[prev].next_out = s.next_out;
    } else {
      h.out = s.next_out;
    }
    if (s.next_out != kNoIndex) l.back[s.next_out].prev_out = prev;
  }
  void unlink_in(uint32_t e) {
    Links& l = links_.mut();
    EdgeSlot& s = l.edges[e];
    Heads& h = l.heads[s.target];
    if (h.in == e && !back_ok(s.target, false)) {
      h.in = s.next_in;
      return;
    }
    ensure_back_links(s.target, false);
    uint32_t prev = l.back[e].prev_in;
    if (prev != kNoIndex) {
      l.edges[prev].next_in = s.next_in;
    } else {
      h.in = s.next_in;
    }
    if (s.next_in != kNoIndex) l.back[s.next_in].prev_in = prev;
  }

  // Slot bookkeeping: the predicates name the live slots to a SlotArray.
  auto node_live() const {
    return [b = &*nodes_](size_t i) { return b->live.test(i); };
  }
  auto edge_live() const {
    return [l = &*links_](size_t e) { return l->edge_live.test(e); };
  }
  // Appends a vacant node slot (untouched bytes) and returns its index.
  // Everything that can fail comes before the first length changes.
  uint32_t append_node_slot() {
    NodeBlock& b = nodes_.mut();
    Links& l = links_.mut();
    b.live.grow_to(b.slots.size() + 1);
    b.slots.make_room(node_live());
    if constexpr (kLocated) b.locators.make_room(node_live());
    l.heads.make_room(node_live());
    b.slots.append_reserved();
    if constexpr (kLocated) b.locators.append_reserved();
    l.heads.append_reserved();
    return static_cast<uint32_t>(b.slots.size() - 1);
  }
  uint32_t append_edge_slot() {
    Links& l = links_.mut();
    l.edge_live.grow_to(l.edges.size() + 1);
    l.edges.make_room(edge_live());
    if (!l.back.empty()) l.back.make_room(edge_live());
    l.edges.append_reserved();
    if (!l.back.empty()) l.back.append_reserved();
    return static_cast<uint32_t>(l.edges.size() - 1);
  }
  void make_node_live(uint32_t i, N&& data) {
    NodeBlock& b = nodes_.mut();
    if constexpr (kLocated) b.locators[i] = data.locator();
    ::new (static_cast<void*>(b.slots.slot(i))) N(std::move(data));
    links_.mut().heads[i] = Heads{};
    b.live.set(i);
    ++b.live_count;
  }
  void make_edge_live(uint32_t e, E&& data) {
    Links& l = links_.mut();
    ::new (static_cast<void*>(l.edges.slot(e))) EdgeSlot(std::move(data));
    l.edge_live.set(e);
    ++l.live_edges;
  }
  void swap(StableGraph& other) noexcept {
    using std::swap;
    nodes_.swap(other.nodes_);
    links_.swap(other.links_);
    swap(node_limit_, other.node_limit_);
    swap(edge_limit_, other.edge_limit_);
  }

  SharedBlock<NodeBlock> nodes_;
  SharedBlock<Links> links_;
  uint64_t node_limit_ = kNoIndex;
  uint64_t edge_limit_ = kNoIndex;
};

}  // namespace mavel::stable_graph
