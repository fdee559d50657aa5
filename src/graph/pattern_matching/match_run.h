#pragma once
// Internal to the matcher: one run of a pattern over the store, depth first
// over the hops with an explicit stack of cursors, reporting each complete
// match to a sink.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "graph/pattern_matching/compiled.h"
#include "graph/pattern_matching/matcher.h"
#include "graph/pattern_matching/var_length.h"

namespace mavel::pattern_matching::internal {

// The adjacency cursor of one plain hop.
struct PlainCursor {
  uint32_t edge = schema::kNoIndex;
  bool incoming = false;
  // The entries read ahead for this list (MatchRun::read_ahead) still to be walked: ahead_
  // [ahead, ahead_end), the first of them for `edge`.
  uint32_t ahead = 0;
  uint32_t ahead_end = 0;
};

// One run of a pattern: resolved conditions, the current partial match and
// the per-hop search state. The pattern must have passed the structure check
// and hold at least one element; it and the executor must outlive the run.
// `starts`, when given, are the first element's candidates found in advance
// (as find_matching_nodes finds them); it too must outlive the run.
// Marks a kept run as in use for the life of the guard.
class BusyMark {
 public:
  explicit BusyMark(bool& flag) : flag_(flag) { flag_ = true; }
  ~BusyMark() { flag_ = false; }
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;

 private:
  bool& flag_;
};

class MatchRun {
 public:
  // `reversed`: `pattern` is the caller's chain written from its last end (reversed()), as
  // the element check reads positions.
  MatchRun(const PatternExecutor& ex, const Pattern& pattern,
           const std::vector<uint32_t>* starts = nullptr, bool reversed = false);
  ~MatchRun();
  MatchRun(const MatchRun&) = delete;
  MatchRun& operator=(const MatchRun&) = delete;
  // True when this run, made by `ex` for `pattern` from its first element, may be run again
  // for them after restart(): conditions that named nothing stored when they were compiled
  // are compiled again, as the store may have learnt the name since.
  bool serves(const PatternExecutor& ex, const Pattern& pattern,
              const std::vector<uint32_t>* starts = nullptr, bool reversed = false) const {
    return &ex == &ex_ && &pattern == &pattern_ && starts_ == starts && reversed_ == reversed &&
           !compiled_never_;
  }
  // The walk cap used instead of the executor's (PatternExecutor::walk_cap).
  void set_walk_cap(std::optional<uint64_t> cap) { walk_cap_ = cap; }
  // Readies the run for another call of run(): the bound nodes are read again from the
  // executor, and the counts, budgets and state of the previous call start over. With
  // `recompile_nodes`, the node elements' conditions are compiled again from the pattern.
  void restart(bool recompile_nodes);
  // Reports every match in order until the sink or max_matches stops it;
  // the budget error when the step budget ran out, the cancellation error when
  // the call was cancelled.
  util::Status run(MatchSink sink);
  // Reports one match found another way (the chain walked from its other end), its slots in
  // this run's element order, as run() reports its own; false when the run must end.
  bool report(const std::vector<uint32_t>& slots, MatchSink sink);
  // What run() returns once its matches are reported.
  util::Status outcome() const;
  // True when the run ended at the executor's walk_cap rather than after its last match.
  bool cut_short() const { return cut_short_; }

 private:
  // Reads each node element's bound node from the executor, and which hops close on a fixed
  // node.
  void bind_nodes();
  bool has_impossible_element() const;
  bool extend_all(MatchSink sink);
  bool emit(MatchSink sink);
  uint64_t copy_bytes();
  void open(size_t h);
  bool advance(size_t h, uint32_t* edge, uint32_t* far);
  bool fits_variables(const CompiledNode& next, uint32_t far) const;
  // Reads the executor's node marks into marks_, by run position.
  void bind_marks();
  // Whether node `node` may stand at run position `k` by the executor's marks.
  bool admitted(size_t k, uint32_t node) const {
    return marks_.empty() || marks_[k] == nullptr || NodeMarks::marked(*marks_[k], node);
  }
  // Whether run() reads the first hop's lists ahead, a block of candidates at a time.
  bool reads_ahead() const;
  // run() with the lists read ahead: the candidates a block at a time, their lists read, then
  // each extended from (`from` as run() extends one) in order.
  util::Status run_ahead(absl::FunctionRef<bool(uint32_t)> from);
  // Reads the first hop's list of each of the `n` candidates in `starts` (those the marks
  // admit), the lists in turns, one connection of each at a time, so that the memory loads
  // them side by side: each list's first kAheadMost connections, their far ends and the
  // connection after each go to ahead_, where the walk then takes them instead of reading
  // the list itself. Reads only: the walk still counts, tests and reports each connection
  // where it meets it, in the same order.
  void read_ahead(const uint32_t* starts, size_t n);
  // The node hop h must reach when it is fixed in advance, else kNoIndex.
  uint32_t fixed_far(size_t h) const;
  // Appends to `out`, in the order the near node's list holds them, the connections of that
  // list (incoming or outgoing) whose other end is `far`; false when the run must end.
  // The first `near_first` connections of the near list are walked alone (see the definition).
  static constexpr size_t kNearFirst = 16;
  bool collect_closing(uint32_t near, uint32_t far, bool incoming, size_t near_first,
                       std::vector<uint32_t>& out);
  // collect_closing for hop h, answered from the far node's list read once (FarList) where
  // the hop closes on the same far node again.
  bool close_on(size_t h, uint32_t near, uint32_t far, bool incoming, std::vector<uint32_t>& out);
  // The element check at run position `k`, placed in slots_: false when it fails or ends the
  // run (halted_).
  bool passes_check(size_t k) {
    if (checked_.empty() || !checked_[k]) return true;
    const size_t written = reversed_ ? slots_.size() - 1 - k : k;
    switch (ex_.element_check->check(written, reversed_, PlacedElements(slots_, reversed_))) {
      case ElementCheck::Verdict::Pass:
        return true;
      case ElementCheck::Verdict::Stop:
        halted_ = true;
        return false;
      default:
        return false;
    }
  }

  // Whether hop h takes connection `e` to node `other`: the step is counted and the element
  // checks placed there are tested. Take it, Skip to the next connection, or Stop the run.
  enum class Step : uint8_t { Take, Skip, Stop };
  Step take_step(size_t h, uint32_t e, uint32_t other) {
    if (!counter_.add(1)) return Step::Stop;
    if (!checked_.empty()) {
      slots_[2 * h + 1] = e;
      slots_[2 * h + 2] = other;
      if (!passes_check(2 * h + 1) || !passes_check(2 * h + 2)) {
        return halted_ ? Step::Stop : Step::Skip;
      }
    }
    return Step::Take;
  }

  const PatternExecutor& ex_;
  const schema::DirGraph& g_;
  const Pattern& pattern_;
  const std::vector<uint32_t>* starts_;
  const bool reversed_;
  std::optional<uint64_t> walk_cap_;
  // Some condition named a type or property that nothing stored had when it was compiled.
  bool compiled_never_ = false;
  // Per node element with a variable: its position in nodes_ and the variable.
  absl::InlinedVector<std::pair<uint32_t, const std::string*>, 4> variables_;
  // Per run position: whether the element check wants to see it (empty: no check).
  std::vector<uint8_t> checked_;
  bool halted_ = false;
  bool cut_short_ = false;
  // Candidates started from and connections walked (testing::WorkCounts::match_steps).
  uint64_t walked_ = 0;
  BindingNames names_;
  StepCounter counter_;
  std::vector<CompiledNode> nodes_;
  std::vector<CompiledEdge> edges_;
  std::vector<uint32_t> slots_;
  std::vector<std::unique_ptr<VarLengthSearch>> searches_;
  std::vector<PlainCursor> cursors_;
  // Per run position: the marks a node placed there must have, or nullptr (empty: no marks).
  std::vector<const std::vector<uint64_t>*> marks_;
  // Per hop: whether its far node is fixed (close_by_membership; empty when none is), and
  // then its connections and the next one.
  std::vector<uint8_t> closes_;
  std::vector<std::vector<uint32_t>> closing_;
  std::vector<size_t> closing_at_;
  // The list of a hop's fixed far node that leads back (its incoming list for a hop that
  // walks outgoing connections), read where the hop closes on that node again: a bound node
  // is the far node of every closing of a run, so each near node is then looked up in that
  // list instead of having its own list walked. The list is read a part at a time, never
  // further than the closings on that node have walked so far (so it costs at most what
  // they cost), and kept once read through; one longer than kFarListMost is not kept. Kept
  // per hop and list (outgoing, incoming), for one far node at a time.
  static constexpr size_t kFarListMost = 64;
  struct FarList {
    uint32_t far = schema::kNoIndex;
    uint64_t spent = 0;  // steps the closings on `far` walked
    enum class State : uint8_t { Unread, Read, Long } state = State::Unread;
    // (near end, connection) for the connections of the list read so far, in the list's
    // order: all of them once Read.
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    // Where reading goes on: nothing read yet, or the connection after the last one read.
    bool begun = false;
    uint32_t next = schema::kNoIndex;
  };
  std::vector<FarList> far_lists_;  // 2 per hop
  // The near node each hop and list last closed from (close_on), 2 per hop, and whether its
  // list was found to go on past the part walked alone.
  struct LastNear {
    uint32_t node = schema::kNoIndex;
    bool long_list = false;
  };
  std::vector<LastNear> last_near_;
  // Set by collect_closing when the near list went on past the part walked alone.
  bool near_past_first_ = false;
  // Reads far's list on into `list` until it holds `most` entries or the list ends (Read), or
  // past kFarListMost (Long); false when the run must end.
  bool read_far_list(uint32_t far, bool incoming, FarList& list, uint64_t most);
  // The lists read ahead (read_ahead): kAheadMost entries for each of kAheadStarts candidates,
  // how many were read for each, and which candidate of the block is being extended
  // (kNoAhead: none).
  static constexpr size_t kAheadStarts = 16;
  static constexpr size_t kAheadMost = 32;
  static constexpr size_t kNoAhead = SIZE_MAX;
  struct Ahead {
    uint32_t edge;
    uint32_t other;  // the far end
    uint32_t next;   // the connection after it in the list
  };
  std::vector<Ahead> ahead_;
  std::array<uint32_t, kAheadStarts> ahead_node_{};
  std::array<uint32_t, kAheadStarts> ahead_count_{};
  size_t ahead_at_ = kNoAhead;
  uint64_t emitted_ = 0;
  uint64_t kept_bytes_ = 0;
  // Per element position: the node last estimated there and its estimate. A
  // node often stays put over many matches (the start of a hop whose far
  // ends are walked), so its properties are counted once for the run of them.
  struct NodeEstimate {
    uint32_t node = schema::kNoIndex;
    uint64_t bytes = 0;
  };
  std::vector<NodeEstimate> node_estimates_;
  bool kept_exceeded_ = false;
  MatchView view_;
};

}  // namespace mavel::pattern_matching::internal
