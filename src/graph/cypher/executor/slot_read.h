#pragma once
// An item of a projection that reads one node or connection of a match, compiled once per
// query: `n.key`, `id(n)`, `e.weight`, `type(e)` or a plain node variable `n`, where the
// pattern binds the name to a single node or connection. Reading it takes the element's slot
// straight from the match, and a property's column once per node type, instead of merging
// the match into a row and evaluating the expression over the row's names.
//
// A read gives exactly the Value the evaluator gives over the row the match is merged into:
// a missing property or a removed element reads as Null, `n.id`, `n.name`/`n.title` and
// `n.type`/`n.label`/`n.node_type` read the node's fields, `e.type`/`e.connection_type` the
// connection's type, a node variable reads as its title. Where the input row holds the name
// in a way that the merged row would read first (a value under a node variable, a node under
// a connection's name), fits() says no and the caller evaluates.
//
// Given the executor, a CASE compiles too where it is made of such parts: a searched CASE
// whose WHEN conditions each compile to a SlotCondition of one name of the pattern (or are a
// comparison, other than =~, of two reads or constants), or a simple CASE whose operand and
// WHEN values are reads or constants; every THEN and the ELSE a read or a constant (a literal or a
// given parameter). It reads as the evaluator's CASE: the first WHEN that holds gives its THEN (a
// Null or false condition falls through, a simple WHEN holds where values_equal does), else the
// ELSE, else Null. None of its parts can fail.
//
// compile_computed() takes further an arithmetic item over one element's reads: + - * / and
// unary minus (with coalesce() and CASE of conditions of that element) of its property reads
// and constants, computed by the evaluator's own operators (NumericExpr). Its one step that
// can fail in the evaluation, two texts joined, is not taken: try_read() then gives nothing
// and the caller hands the row back to the evaluation.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datatypes/values/values.h"
#include "graph/cypher/ast/ast.h"
#include "graph/cypher/executor/numeric_expr.h"
#include "graph/cypher/result/result.h"
#include "graph/pattern_matching/matcher.h"
#include "graph/schema/schema.h"

namespace mavel::cypher::executor {

class CypherExecutor;

class SlotRead {
 public:
  enum class Kind : uint8_t {
    NodeProperty,  // a stored property of a node
    NodeId,        // n.id, id(n)
    NodeTitle,     // n.name, n.title
    NodeType,      // n.type, n.label, n.node_type
    NodeVariable,  // n itself: its title, keyed by the node
    EdgeProperty,  // a property of a connection
    EdgeType,      // e.type, e.connection_type, type(e)
    Case,          // a CASE of reads, constants and slot conditions
    Computed,      // arithmetic of one element's reads and constants (compile_computed)
  };

  // The read of `e` over the matches of `pattern` (whose names are `names`), or nothing when
  // `e` is not one of the reads above of a name the pattern binds to one node or connection.
  // With `ex`, a CASE of such parts compiles too (never in the reference mode).
  static std::optional<SlotRead> compile(const ast::Expression& e,
                                         const pattern_matching::Pattern& pattern,
                                         const pattern_matching::BindingNames& names,
                                         const CypherExecutor* ex = nullptr);

  // As compile(), and further an arithmetic item of one element (never in the reference mode).
  // Such a read is read by try_read() alone.
  static std::optional<SlotRead> compile_computed(const ast::Expression& e,
                                                  const pattern_matching::Pattern& pattern,
                                                  const pattern_matching::BindingNames& names,
                                                  const CypherExecutor& ex);

  // Whether the read gives what the evaluator gives over `input` with a match merged in.
  bool fits(const result::ResultRow& input) const;

  Kind kind() const { return kind_; }
  // The match position of the element read (not for a Case).
  uint32_t position() const { return position_; }
  const std::string& name() const { return name_; }
  // NodeProperty, EdgeProperty: the property's name.
  const std::string& property() const { return property_; }
  bool reads_node() const {
    return kind_ == Kind::Computed ? computed_node_ : kind_ < Kind::EdgeProperty;
  }

  // The value for the element in slot `slot` (the match's element at position()); not for a
  // Case, which reads the whole match.
  values::Value read(const schema::DirGraph& graph, uint32_t slot) const;
  values::Value read(const schema::DirGraph& graph, const pattern_matching::MatchView& view) const {
    if (kind_ == Kind::Case) return read_case(graph, view);
    return read(graph, view.node(position_));
  }

  // The value for the match, or nothing where the evaluator must decide (a Computed read that
  // would join two texts).
  std::optional<values::Value> try_read(const schema::DirGraph& graph,
                                        const pattern_matching::MatchView& view) const {
    if (kind_ == Kind::Computed) return read_computed(graph, view.node(position_));
    return read(graph, view);
  }

  // A Computed read of a node: the value for node `slot`, or nothing where the evaluator must
  // decide (as try_read()).
  std::optional<values::Value> try_read_node(const schema::DirGraph& graph, uint32_t slot) const {
    return read_computed(graph, slot);
  }
  // What read_computed_many() works in, kept between blocks.
  struct ComputedBlock {
    std::vector<std::vector<NumericExpr::Lane>> reads;  // per property read, its lanes
    std::vector<const NumericExpr::Lane*> read_at;
    std::vector<uint32_t> tested;
    NumericExpr::BlockScratch scratch;
  };
  // A Computed read of a node: the values for nodes slots[0..n) at once, into out[0..n), each
  // as try_read_node() gives it where it is Null or a number (NumericExpr::eval_block); a lane
  // of kind Other is asked of try_read_node(). The conditions are tested a block at a time.
  // With `rows`, the nodes are all of one type and rows[k] is node slots[k]'s row in its table.
  void read_computed_many(const schema::DirGraph& graph, const uint32_t* slots, size_t n,
                          ComputedBlock& block, NumericExpr::Lane* out,
                          const uint32_t* rows = nullptr) const;

  // Case: whether every THEN and the ELSE is a constant (the value then follows from the
  // branch taken), the number of branches (the last one the ELSE, or Null without one), and
  // the branch taken for a match.
  bool constant_case() const;
  size_t case_branches() const;
  size_t case_branch(const schema::DirGraph& graph, const pattern_matching::MatchView& view) const;
  // Case over the matches of a pattern of one node element: the branch taken with the node
  // bound to each of nodes[0..n), into branch[0..n). Each compiled condition is tested over
  // the nodes no earlier branch took, all at once (SlotCondition::holds_many); the other parts
  // are read node by node through `view`, which reads its one slot from `at`.
  void case_branch_many(const schema::DirGraph& graph, const uint32_t* nodes, size_t n,
                        uint32_t* branch, const pattern_matching::MatchView& view,
                        std::vector<uint32_t>& at) const;

  struct CaseParts;
  struct ComputedParts;

 private:
  SlotRead(Kind kind, uint32_t position, std::string name, std::string property)
      : kind_(kind), position_(position), name_(std::move(name)), property_(std::move(property)) {}

  static std::optional<SlotRead> compile_case(const ast::expr::Case& c,
                                              const pattern_matching::Pattern& pattern,
                                              const pattern_matching::BindingNames& names,
                                              const CypherExecutor& ex);
  static std::optional<SlotRead> compile_access(std::string_view variable,
                                                std::string_view property, bool call, bool whole,
                                                const pattern_matching::Pattern& pattern,
                                                const pattern_matching::BindingNames& names);
  std::optional<values::Value> read_computed(const schema::DirGraph& graph, uint32_t slot) const;
  values::Value read_property(const schema::DirGraph& graph, uint32_t slot) const;
  // NodeProperty: the property's column in the table of the node at `at`, or null.
  const schema::Column* property_column(const schema::DirGraph& graph,
                                        const schema::NodeData::Locator& at) const;
  values::Value read_case(const schema::DirGraph& graph,
                          const pattern_matching::MatchView& view) const;

  Kind kind_;
  uint32_t position_;
  std::string name_;      // the variable
  std::string property_;  // NodeProperty, EdgeProperty
  // NodeProperty: the property's name (none when no text ever held it) and its column in the
  // table of the last node type read.
  std::optional<interner::Symbol> symbol_;
  mutable interner::Symbol cached_type_;
  mutable bool cached_ = false;
  mutable const schema::Column* column_ = nullptr;
  // Case: its parts, shared by the copies of the read.
  std::shared_ptr<const CaseParts> case_;
  // Computed: its expression, reads and conditions, shared by the copies of the read.
  std::shared_ptr<const ComputedParts> computed_;
  bool computed_node_ = false;
};

// The property reads of the match in expressions evaluated over the input row alone (the
// match not merged into it): CypherExecutor::match_reads points here while such an expression
// is evaluated, and the evaluator reads each property read compiled here from the match.
class MatchReads {
 public:
  // Compiles the property reads of `e`; false when `e` reads a name of the pattern in any
  // other way (a plain variable, a function of one, a subquery), or binds names of its own
  // (its value then needs the match merged into the row).
  bool add(const ast::Expression& e, const pattern_matching::Pattern& pattern,
           const pattern_matching::BindingNames& names);
  bool empty() const { return reads_.empty(); }
  // Whether every read gives what the evaluator gives over `input` with a match merged in.
  bool fits(const result::ResultRow& input) const;
  // The match being read.
  void set_view(const pattern_matching::MatchView* view) { view_ = view; }
  // The value of `p` in the match, where `p` is one of the reads compiled here.
  std::optional<values::Value> read(const ast::expr::PropertyAccess& p,
                                    const schema::DirGraph& graph) const {
    for (const auto& [at, r] : reads_) {
      if (at == &p) return r.read(graph, *view_);
    }
    return std::nullopt;
  }

 private:
  std::vector<std::pair<const ast::expr::PropertyAccess*, SlotRead>> reads_;
  const pattern_matching::MatchView* view_ = nullptr;
};

}  // namespace mavel::cypher::executor
