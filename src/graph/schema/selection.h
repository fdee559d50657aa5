#pragma once
// Selection records: the state of a fluent chain of selection calls.
//
// A CurrentSelection is a list of levels (oldest first, the last one being
// the current result), a plan of recorded steps and the index of the level
// added last. A level groups selected node indices by the optional node they
// were reached from. Node indices are store slot numbers and may go stale
// after nodes are removed; readers decide whether to skip them.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "datatypes/filter_condition.h"
#include "graph/schema/interner.h"

namespace mavel::schema {

// One operation applied to produce a level.
struct FilterOperation {
  values::ConditionMap conditions;
};
struct SortOperation {
  // (property name, ascending), in sort-key order.
  std::vector<std::pair<std::string, bool>> fields;
};
struct TraverseOperation {
  std::string connection_type;
  std::optional<std::string> direction;
  std::optional<uint64_t> max_nodes;
};
struct CustomOperation {
  std::string text;
};
// Variants in declared order: Filter, Sort, Traverse, Custom.
using SelectionOperation =
    std::variant<FilterOperation, SortOperation, TraverseOperation, CustomOperation>;

// One step of a selection's plan (printed by explain).
struct PlanStep {
  std::string operation;
  std::optional<std::string> node_type;
  uint64_t estimated_rows = 0;
  std::optional<uint64_t> actual_rows;

  PlanStep() = default;
  // A step with no actual row count yet.
  PlanStep(std::string operation, std::optional<std::string> node_type, uint64_t estimated_rows)
      : operation(std::move(operation)),
        node_type(std::move(node_type)),
        estimated_rows(estimated_rows) {}
};

// The parent of a group: a node index, or none for nodes reached from no parent.
using ParentKey = std::optional<uint32_t>;

// A read-only iterator over a container read by position (`c[i]`), giving
// what that read gives: a reference or a small view.
template <typename Container, typename Reference>
class PositionIter {
 public:
  using iterator_category = std::input_iterator_tag;
  using difference_type = std::ptrdiff_t;
  using value_type = std::remove_cvref_t<Reference>;
  using reference = Reference;
  PositionIter(const Container* c, size_t i) : c_(c), i_(i) {}
  Reference operator*() const { return (*c_)[i_]; }
  const value_type* operator->() const
    requires std::is_reference_v<Reference>
  {
    return &(*c_)[i_];
  }
  PositionIter& operator++() {
    ++i_;
    return *this;
  }
  PositionIter operator++(int) {
    PositionIter old = *this;
    ++i_;
    return old;
  }
  friend bool operator==(const PositionIter& a, const PositionIter& b) { return a.i_ == b.i_; }

 private:
  const Container* c_;
  size_t i_;
};

// One group as read: its parent, its node list (a view into the level) and
// whether the parent node was removed after the group was made. A removed
// parent's slot may hold a later, unrelated node, so readers take the parent
// through schema::group_parent (schema.h), never through the index alone.
struct GroupView {
  ParentKey parent;
  std::span<const uint32_t> nodes;
  bool parent_removed = false;
};

// The order in which readers visit groups: the parentless group first, then
// by ascending parent index, a group of a removed parent after a live one of
// the same index.
inline bool parent_order(const GroupView& a, const GroupView& b) {
  return std::pair(a.parent, a.parent_removed) < std::pair(b.parent, b.parent_removed);
}

// What the call that made a one-group level knows of its nodes, so that a filter can answer
// from a lookup without reading them all: each node is a live node of `type`, each at most
// once, as the store's type lists stood in `lists` (held: the tag speaks of a store only while
// the store still has that very block, which it replaces when it adds or removes a node while
// the tag holds it). `list_order`: the nodes stand in the type list's order; `complete`: they
// are every node of the type.
struct OneTypeTag {
  interner::Symbol type;
  std::shared_ptr<const void> lists;
  bool list_order = false;
  bool complete = false;
};

// The groups of a level, stored flat: every group's node list sits in one
// shared array, group after group, and a record per group gives its parent
// and its stretch of that array. Building a level of many small groups (a
// traversal from thousands of start nodes) then costs a few allocations
// instead of one per group. Groups keep the order they were added in; each
// parent has at most one group.
//
// A one-group level may read a list it shares (a type list of the store, held as it was)
// in place of its own array: a type filter then costs no copy. The first change copies it.
// Any change also drops the level's OneTypeTag and its cached positions.
class SelectionGroups {
 public:
  // Number of groups (an empty group counts).
  size_t size() const { return groups_.size(); }
  bool empty() const { return groups_.empty(); }
  // Sum of the group list lengths.
  size_t node_count() const { return array_size(); }
  void clear() {
    groups_.clear();
    nodes_.clear();
    forget_shared();
  }
  void reserve(size_t groups, size_t nodes) {
    groups_.reserve(groups);
    own().reserve(nodes);
  }

  GroupView operator[](size_t i) const {
    const Group& g = groups_[i];
    return GroupView{g.parent, std::span<const uint32_t>(array() + g.begin, g.size),
                     g.parent_removed};
  }
  // The group's list for rewriting its entries in place (its length is fixed).
  std::span<uint32_t> mutable_nodes(size_t i) {
    const Group& g = groups_[i];
    return std::span<uint32_t>(own().data() + g.begin, g.size);
  }

  // Adds a group after the others. The caller knows `parent` has no group yet
  // (a rewrite passes on the group's `parent_removed` mark).
  void append(ParentKey parent, std::span<const uint32_t> nodes, bool parent_removed = false) {
    std::vector<uint32_t>& array = own();
    groups_.push_back(Group{parent, array.size(), nodes.size(), parent_removed});
    array.insert(array.end(), nodes.begin(), nodes.end());
  }
  // The same, handing the list over: the first group of an empty set keeps
  // the list itself as the node array, so a one-group level costs no copy.
  void append(ParentKey parent, std::vector<uint32_t>&& nodes, bool parent_removed = false) {
    if (!groups_.empty()) {
      append(parent, std::span<const uint32_t>(nodes), parent_removed);
      return;
    }
    groups_.push_back(Group{parent, 0, nodes.size(), parent_removed});
    nodes_ = std::move(nodes);
    forget_shared();
  }
  // The first group of an empty set, read from `list` in place (see the class comment).
  void append_shared(ParentKey parent, std::shared_ptr<const std::vector<uint32_t>> list) {
    clear();
    groups_.push_back(Group{parent, 0, list->size(), false});
    shared_ = std::move(list);
  }
  // Hands over the node array (every group's list, group after group) and
  // leaves no group behind. For a one-group level that is the group's list.
  std::vector<uint32_t> take_nodes() {
    std::vector<uint32_t> out = std::move(own());
    groups_.clear();
    return out;
  }
  // Stores `nodes` as the group of `parent`; an earlier group of that parent
  // is replaced where it stands. Finding it is a scan over the groups: the
  // builders of large levels add distinct parents through append. A group
  // whose parent was removed is never the one replaced.
  void assign(ParentKey parent, std::span<const uint32_t> nodes);
  // The node list of `parent`'s group (not one whose parent was removed), or
  // nullopt when it has none.
  std::optional<std::span<const uint32_t>> find(ParentKey parent) const;

  // Marks every group whose parent `removed(parent)` holds for as a group of
  // a removed parent. The mark stays: a node later put in the same slot is
  // not the group's parent.
  template <typename Pred>
  void mark_removed_parents(Pred removed) {
    for (Group& g : groups_) {
      if (g.parent && removed(*g.parent)) g.parent_removed = true;
    }
  }

  // Drops the entries `drop(node)` holds for from every group; groups stay,
  // emptied ones included, and keep their order and the order of their nodes.
  template <typename Pred>
  void erase_nodes_if(Pred drop) {
    std::vector<uint32_t>& array = own();
    size_t write = 0;
    for (Group& g : groups_) {
      const size_t begin = write;
      for (size_t r = g.begin; r < g.begin + g.size; ++r) {
        if (!drop(array[r])) array[write++] = array[r];
      }
      g.begin = begin;
      g.size = write - begin;
    }
    array.resize(write);
  }

  // True when the groups already stand in retrieval order (parent_order).
  bool in_parent_order() const;

  // The tag of a one-group level (nullptr for none, or for a level of another group count).
  const OneTypeTag* one_type() const { return tag_ && groups_.size() == 1 ? &*tag_ : nullptr; }
  // Set by the call that made the level, which vouches for it (OneTypeTag).
  void set_one_type(OneTypeTag tag) { tag_ = std::move(tag); }
  // A lookup aid kept with the level until it changes (built from it by a reader, so that
  // later readers of the same level need not build it again); nullptr before one is kept.
  const std::vector<uint32_t>* cached_positions() const { return positions_.get(); }
  void cache_positions(std::shared_ptr<const std::vector<uint32_t>> positions) const {
    positions_ = std::move(positions);
  }

  // Read-only iteration over the groups in stored order.
  using Iter = PositionIter<SelectionGroups, GroupView>;
  Iter begin() const { return Iter(this, 0); }
  Iter end() const { return Iter(this, groups_.size()); }

  // The same parents (removal marks included) with the same lists, whatever
  // order the groups stand in.
  friend bool operator==(const SelectionGroups& a, const SelectionGroups& b);

 private:
  struct Group {
    ParentKey parent;
    size_t begin;
    size_t size;
    bool parent_removed = false;
  };
  const uint32_t* array() const { return shared_ ? shared_->data() : nodes_.data(); }
  size_t array_size() const { return shared_ ? shared_->size() : nodes_.size(); }
  // The node array as this level's own, copied from the shared list first; every change
  // goes through here, so it also drops what was known of the unchanged array.
  std::vector<uint32_t>& own() {
    if (shared_) {
      std::vector<uint32_t> copy(shared_->begin(), shared_->end());
      nodes_ = std::move(copy);
    }
    forget_shared();
    return nodes_;
  }
  void forget_shared() {
    shared_.reset();
    tag_.reset();
    positions_.reset();
  }

  std::vector<Group> groups_;
  std::vector<uint32_t> nodes_;
  std::shared_ptr<const std::vector<uint32_t>> shared_;
  std::optional<OneTypeTag> tag_;
  mutable std::shared_ptr<const std::vector<uint32_t>> positions_;
};

// What a selection level stands for, as one reader takes it: every live
// node of the store, the nodes of its groups, or no node at all.
enum class LevelScope : uint8_t { AllNodes, Groups, Nothing };

// How a reader takes a level that no call has narrowed yet (a fresh or
// cleared level). The narrowing calls (type filter, filter, sort, limits,
// validity dates, orphans) and node retrieval take it as every live node;
// the readers of connections, titles, property values and unique values,
// and the update and store-back calls, take it as no node.
enum class FreshLevel : uint8_t { AllNodes, Nothing };

// One level of a selection: groups of node indices keyed by parent.
struct SelectionLevel {
  SelectionGroups selections;
  std::vector<SelectionOperation> operations;

  // What the level stands for to a reader that takes a never-narrowed level
  // as `fresh`: a level without groups that no call has narrowed is `fresh`;
  // a narrowed level without groups is Nothing (an empty result stays
  // empty); a level with groups is Groups (an empty group included).
  LevelScope scope(FreshLevel fresh) const {
    if (!selections.empty()) return LevelScope::Groups;
    if (narrowed_ || fresh == FreshLevel::Nothing) return LevelScope::Nothing;
    return LevelScope::AllNodes;
  }
  // Called by every call that writes the level's result, also when the
  // result is empty.
  void mark_narrowed() { narrowed_ = true; }

  // Stores `nodes` as the group of `parent`, replacing an earlier group.
  void add_selection(ParentKey parent, std::span<const uint32_t> nodes) {
    selections.assign(parent, nodes);
  }
  void add_selection(ParentKey parent, std::initializer_list<uint32_t> nodes) {
    selections.assign(parent, std::span<const uint32_t>(nodes.begin(), nodes.size()));
  }
  // The groups' lists joined, groups in stored order, each list in stored
  // order; duplicates stay.
  std::vector<uint32_t> get_all_nodes() const;
  // Sum of the group list lengths.
  size_t node_count() const { return selections.node_count(); }

 private:
  bool narrowed_ = false;
};

// A list whose copies share their elements until one copy changes one: the
// elements sit in reference-counted chunks of kChunk, so copying the list
// copies a chunk pointer per kChunk elements, and writing element i (through
// the non-const accessors) first gives this list a private copy of i's chunk
// and of the element itself when another list still shares them. A chain of
// selection calls, each copying the selection and adding a level or a plan
// step, therefore costs each call about its own level, not the whole chain.
template <typename T>
class CowList {
 public:
  static constexpr size_t kChunk = 32;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  const T& operator[](size_t i) const { return *slot(i); }
  T& operator[](size_t i) { return mut(i); }
  const T& back() const { return (*this)[size_ - 1]; }
  T& back() { return mut(size_ - 1); }
  const T& front() const { return (*this)[0]; }
  T& front() { return mut(0); }

  void push_back(T value) { emplace_back(std::move(value)); }
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    if (size_ % kChunk == 0) {
      chunks_.push_back(std::make_shared<Chunk>());
      chunks_.back()->reserve(kChunk);
    }
    Chunk& chunk = own_chunk(size_ / kChunk);
    chunk.push_back(std::make_shared<T>(std::forward<Args>(args)...));
    ++size_;
    return *chunk.back();
  }
  void clear() {
    chunks_.clear();
    size_ = 0;
  }
  // Puts `value` in place of element i without copying the element it
  // replaces, which other lists may go on sharing.
  T& replace(size_t i, T value) {
    std::shared_ptr<T>& element = own_chunk(i / kChunk)[i % kChunk];
    element = std::make_shared<T>(std::move(value));
    return *element;
  }

  // Read-only iteration in order.
  using Iter = PositionIter<CowList, const T&>;
  Iter begin() const { return Iter(this, 0); }
  Iter end() const { return Iter(this, size_); }

  // Writing iteration in order: each element reached is made private first.
  class MutIter {
   public:
    using difference_type = std::ptrdiff_t;
    using value_type = T;
    MutIter(CowList* list, size_t i) : list_(list), i_(i) {}
    T& operator*() const { return list_->mut(i_); }
    T* operator->() const { return &list_->mut(i_); }
    MutIter& operator++() {
      ++i_;
      return *this;
    }
    MutIter operator++(int) {
      MutIter old = *this;
      ++i_;
      return old;
    }
    friend bool operator==(const MutIter& a, const MutIter& b) { return a.i_ == b.i_; }

   private:
    CowList* list_;
    size_t i_;
  };
  MutIter begin() { return MutIter(this, 0); }
  MutIter end() { return MutIter(this, size_); }

 private:
  using Chunk = std::vector<std::shared_ptr<T>>;

  const std::shared_ptr<T>& slot(size_t i) const { return (*chunks_[i / kChunk])[i % kChunk]; }
  Chunk& own_chunk(size_t c) {
    std::shared_ptr<Chunk>& chunk = chunks_[c];
    if (chunk.use_count() > 1) {
      auto copy = std::make_shared<Chunk>();
      copy->reserve(kChunk);
      *copy = *chunk;
      chunk = std::move(copy);
    }
    return *chunk;
  }
  T& mut(size_t i) {
    std::shared_ptr<T>& element = own_chunk(i / kChunk)[i % kChunk];
    if (element.use_count() > 1) element = std::make_shared<T>(*element);
    return *element;
  }

  std::vector<std::shared_ptr<Chunk>> chunks_;
  size_t size_ = 0;
};

class CurrentSelection {
 public:
  // One empty level, an empty plan, current level 0.
  CurrentSelection() { levels.emplace_back(); }

  // Copies share unchanged levels and plan steps (CowList).
  CowList<SelectionLevel> levels;
  CowList<PlanStep> execution_plan;
  size_t current_level = 0;
  // Sort fields whose order the last level's groups do not hold yet: a sort
  // followed by a per-group limit then only has to find the first nodes of
  // each group. Whoever reads the groups for anything else completes the sort
  // first (filtering_methods::complete_pending_sort).
  std::optional<std::vector<std::pair<std::string, bool>>> pending_sort;

  // Back to one empty level, no plan steps, no pending sort, current level 0.
  void clear();
  // Appends an empty level and makes it current.
  void add_level();
  // Only calls that narrow record steps, so a recorded step also marks the
  // current level as narrowed.
  void add_plan_step(PlanStep step) {
    execution_plan.push_back(std::move(step));
    if (!levels.empty()) levels.back().mark_narrowed();
  }

  // The last level, or nullptr when there is none.
  SelectionLevel* last_level() { return levels.empty() ? nullptr : &levels.back(); }
  const SelectionLevel* last_level() const { return levels.empty() ? nullptr : &levels.back(); }
};

// Shared, copy-on-write handle to a selection.
using CowSelection = std::shared_ptr<CurrentSelection>;

// A handle to a fresh selection.
inline CowSelection new_cow_selection() { return std::make_shared<CurrentSelection>(); }

// Makes `handle` the only owner of its object before a change: when the
// object is shared (or the handle is empty) the handle gets a private copy (or
// a fresh object). Returns the now-private object.
template <typename T>
T& make_private(std::shared_ptr<T>& handle) {
  if (!handle) {
    handle = std::make_shared<T>();
  } else if (handle.use_count() > 1) {
    handle = std::make_shared<T>(*handle);
  }
  return *handle;
}

}  // namespace mavel::schema
