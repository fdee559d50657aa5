#include "graph/cypher/executor/slot_condition.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "datatypes/values/exact_numbers.h"
#include "graph/cypher/executor/comparison.h"
#include "graph/cypher/executor/list_text.h"
#include "graph/cypher/executor/numeric_expr.h"
#include "graph/cypher/executor/strategy_report.h"
#include "graph/filtering_methods/filtering_methods.h"
#include "graph/filtering_methods/value_set.h"

namespace mavel::cypher::executor {
namespace {

using ast::ComparisonOp;
using ast::ExprKind;
using ast::PredKind;

// Conditions nested deeper than this keep the general test (compiling and testing recurse
// once per level of NOT or of a change between AND and OR).
constexpr int kMaxDepth = 64;
// Regex patterns one condition compiles at most (its cache must never clear).
constexpr size_t kMaxPatterns = 64;
// A node condition keeps its verdicts after this many tests, once it is tested over more than
// one run or more times than there are node slots (a scan of a type tests each node once).
constexpr uint64_t kVerdictsAfter = 256;
// A condition with a costly part (a text mapped to another letter case, a regex) keeps them
// sooner: once its tests outnumber this share of the node slots.
constexpr uint64_t kCostlyVerdictsShare = 64;
// From this many items, IN tests a list of literals as a set (as the evaluator does).
constexpr size_t kSetFrom = 8;

// A value a part of the condition reads: a constant, or a field of the bound slot.
struct Operand {
  enum class Kind : uint8_t {
    Constant,
    Property,
    Id,
    Title,
    NodeType,
    ConnectionType,
    Computed,
    Mapped
  };
  Kind kind = Kind::Constant;
  Value constant;
  // Property: the key, absent when no store holds the name (the value is then always null).
  std::optional<interner::Symbol> key;
  // A node property: the type whose column was found last, and that column (null: the type
  // has no column of the key).
  bool resolved = false;
  interner::Symbol type;
  const schema::Column* column = nullptr;
  Value scratch;  // a value made at the read (a number of a typed column, a type's name)
  // Computed: arithmetic of the slot's reads (operands[reads[k]] is its property k) that never
  // joins two texts, so that it never fails.
  std::shared_ptr<const NumericExpr> expr;
  std::vector<uint32_t> reads;
  // Mapped: toUpper / toLower (`to`) of operand `inner`, the mapped text written into `text`
  // (null where the inner operand reads no text).
  uint32_t inner = 0;
  TextCase to = TextCase::None;
  std::string text;
};

enum class Op : uint8_t {
  And,
  Or,
  Not,
  Compare,
  Regex,
  StartsWith,
  EndsWith,
  Contains,
  In,
  IsNull,
  IsNotNull,
  Constant
};

struct Part {
  Op op = Op::Constant;
  ComparisonOp compare = ComparisonOp::Equals;
  // Compare of a property (the left operand when `read_left`, else the right) with a constant
  // Int64 or Float64: a node's column or a connection's value of that kind is compared
  // without the general comparison.
  bool typed = false;
  bool read_left = true;
  // Compare of a node's id with a constant Int64 (IdInt), or of a node's property with a
  // constant Boolean (Flag), the read on the left when `read_left`: an id kept as a UniqueId
  // or an Int64, or a flag column's bit, is compared without making a Value.
  enum class Direct : uint8_t { None, IdInt, Flag } direct = Direct::None;
  // A side is a mapped text (Operand::Kind::Mapped), read through text_of: = or <> then
  // compares two texts as bytes in place.
  bool mapped = false;
  bool value = false;                 // Constant
  std::vector<uint32_t> children;     // And, Or (in written order), Not
  uint32_t left = 0, right = 0;       // operand numbers
  const re2::RE2* pattern = nullptr;  // Regex: null when the pattern never matches
  std::vector<Value> items;           // In
  std::unique_ptr<filtering_methods::ValueSet> set;
};

const Value& null_value() {
  static const Value null;
  return null;
}

// A list item whose value no row can change, as the evaluator tells them for its sets.
bool constant_item(const ast::Expression& e) {
  const ast::Expression* at = &e;
  while (const auto* neg = at->as<ast::expr::Negate>()) at = neg->operand.get();
  return at->kind() == ExprKind::Literal;
}

// Whether `e`, one of the arithmetic forms NumericExpr compiles, can never be a text: a + of
// two texts is the one step of the evaluator's arithmetic that can fail (and the one whose
// value is a text); - * / and negation give numbers or Null.
bool never_text(const ast::Expression& e, const Params& params) {
  switch (e.kind()) {
    case ExprKind::Literal:
      return !e.as<ast::expr::Literal>()->value.is_string();
    case ExprKind::Parameter: {
      auto it = params.find(e.as<ast::expr::Parameter>()->name);
      return it != params.end() && !it->second.is_string();
    }
    case ExprKind::Subtract:
    case ExprKind::Multiply:
    case ExprKind::Divide:
    case ExprKind::Negate:
      return true;
    case ExprKind::Add:
      return never_text(*e.as<ast::expr::Add>()->left, params) ||
             never_text(*e.as<ast::expr::Add>()->right, params);
    default:
      return false;
  }
}

// Whether no + in `e` (arithmetic and coalesce() of reads and constants) can join two texts.
bool joins_no_texts(const ast::Expression& e, const Params& params, int depth) {
  if (depth > kMaxDepth) return false;
  using namespace ast::expr;  // NOLINT
  switch (e.kind()) {
    case ExprKind::Add: {
      const auto* a = e.as<Add>();
      return (never_text(*a->left, params) || never_text(*a->right, params)) &&
             joins_no_texts(*a->left, params, depth + 1) &&
             joins_no_texts(*a->right, params, depth + 1);
    }
    case ExprKind::Subtract:
      return joins_no_texts(*e.as<Subtract>()->left, params, depth + 1) &&
             joins_no_texts(*e.as<Subtract>()->right, params, depth + 1);
    case ExprKind::Multiply:
      return joins_no_texts(*e.as<Multiply>()->left, params, depth + 1) &&
             joins_no_texts(*e.as<Multiply>()->right, params, depth + 1);
    case ExprKind::Divide:
      return joins_no_texts(*e.as<Divide>()->left, params, depth + 1) &&
             joins_no_texts(*e.as<Divide>()->right, params, depth + 1);
    case ExprKind::Negate:
      return joins_no_texts(*e.as<Negate>()->operand, params, depth + 1);
    case ExprKind::FunctionCall:
      for (const ast::Expression& a : e.as<FunctionCall>()->args) {
        if (!joins_no_texts(a, params, depth + 1)) return false;
      }
      return true;
    case ExprKind::Literal:
    case ExprKind::Parameter:
    case ExprKind::PropertyAccess:
      return true;
    default:
      return false;
  }
}

bool constant_expression(const ast::Expression& e) {
  const ast::Expression* at = &e;
  while (const auto* neg = at->as<ast::expr::Negate>()) at = neg->operand.get();
  return at->kind() == ExprKind::Literal || at->kind() == ExprKind::Parameter;
}

}  // namespace

struct SlotCondition::Parts {
  std::vector<Operand> operands;
  std::vector<Part> parts;
  uint32_t root = 0;
  RegexCache patterns;  // owns the compiled patterns
  size_t pattern_count = 0;
  bool node = true;  // the slot is a node (else a connection)
  // A node condition's verdict per node slot (0: not known yet, 1: holds, 2: fails), kept
  // once the tests outnumber a share of the slots: a walk that meets the same nodes again
  // (the far ends of many hops) then reads one byte instead of the node's fields. Empty until
  // then, and when it could not be had.
  std::vector<uint8_t> verdicts;
  uint64_t tests = 0;
  uint64_t runs = 0;  // reset() calls
  // When the whole condition is one typed comparison or a conjunction of them: those parts,
  // tested in order without walking the tree.
  std::vector<uint32_t> typed;
  // The verdict bytes of a block test: a pair per level of the tree, and the whole block's.
  std::vector<std::vector<uint8_t>> block_scratch;
  std::vector<uint8_t> block_pass;
  // Whether a block test reads any part faster than one node at a time (presence, ids, typed
  // comparisons): without one, each node is tested on its own as before.
  bool block_helps = false;
  // Whether a part maps a text's letter case or matches a regex: a test costs much more than
  // reading a kept verdict.
  bool costly = false;

  void finish(uint32_t at) {
    root = at;
    for (const Operand& o : operands) {
      if (o.kind == Operand::Kind::Mapped) costly = true;
    }
    for (const Part& q : parts) {
      if (q.op == Op::Regex) costly = true;
      const bool presence = (q.op == Op::IsNull || q.op == Op::IsNotNull) &&
                            operands[q.left].kind == Operand::Kind::Property &&
                            operands[q.left].key;
      if (presence || (q.op == Op::Compare && (q.typed || q.direct == Part::Direct::IdInt))) {
        block_helps = true;
      }
    }
    const Part& top = parts[at];
    if (top.op == Op::Compare && top.typed) {
      typed.push_back(at);
      return;
    }
    if (top.op != Op::And) return;
    for (uint32_t c : top.children) {
      if (parts[c].op != Op::Compare || !parts[c].typed) return;
    }
    typed = top.children;
  }
};

namespace {

class Compiler {
 public:
  Compiler(const CypherExecutor& ex, std::string_view name, bool node, SlotCondition::Parts& out)
      : ex_(ex), name_(name), node_(node), out_(out) {}

  // The part number of `p`, or nullopt when it is not compiled.
  std::optional<uint32_t> predicate(const ast::Predicate& p, int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    switch (p.kind()) {
      case PredKind::And:
      case PredKind::Or: {
        // A spine of one operator is one part, its operands in written order.
        const bool is_and = p.kind() == PredKind::And;
        std::vector<const ast::Predicate*> spine;
        std::vector<const ast::Predicate*> operands;
        const ast::Predicate* at = &p;
        while (at->kind() == p.kind()) {
          spine.push_back(at);
          at = is_and ? at->as<ast::pred::And>()->left.get() : at->as<ast::pred::Or>()->left.get();
        }
        operands.push_back(at);
        for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
          operands.push_back(is_and ? (*it)->as<ast::pred::And>()->right.get()
                                    : (*it)->as<ast::pred::Or>()->right.get());
        }
        Part part;
        part.op = is_and ? Op::And : Op::Or;
        for (const ast::Predicate* q : operands) {
          std::optional<uint32_t> c = predicate(*q, depth + 1);
          if (!c) return std::nullopt;
          part.children.push_back(*c);
        }
        return add(std::move(part));
      }
      case PredKind::Not: {
        std::optional<uint32_t> c = predicate(*p.as<ast::pred::Not>()->operand, depth + 1);
        if (!c) return std::nullopt;
        Part part;
        part.op = Op::Not;
        part.children.push_back(*c);
        return add(std::move(part));
      }
      case PredKind::Comparison:
        return comparison(*p.as<ast::pred::Comparison>());
      case PredKind::IsNull:
      case PredKind::IsNotNull: {
        const ast::Expression& e = p.kind() == PredKind::IsNull
                                       ? p.as<ast::pred::IsNull>()->expr
                                       : p.as<ast::pred::IsNotNull>()->expr;
        std::optional<uint32_t> o = operand(e);
        if (!o) return std::nullopt;
        Part part;
        part.op = p.kind() == PredKind::IsNull ? Op::IsNull : Op::IsNotNull;
        part.left = *o;
        return add(std::move(part));
      }
      case PredKind::In:
        return membership(*p.as<ast::pred::In>());
      case PredKind::StartsWith:
        return text(Op::StartsWith, p.as<ast::pred::StartsWith>()->expr,
                    p.as<ast::pred::StartsWith>()->pattern);
      case PredKind::EndsWith:
        return text(Op::EndsWith, p.as<ast::pred::EndsWith>()->expr,
                    p.as<ast::pred::EndsWith>()->pattern);
      case PredKind::Contains:
        return text(Op::Contains, p.as<ast::pred::Contains>()->expr,
                    p.as<ast::pred::Contains>()->pattern);
      default:
        return std::nullopt;
    }
  }

 private:
  uint32_t add(Part part) {
    out_.parts.push_back(std::move(part));
    return static_cast<uint32_t>(out_.parts.size() - 1);
  }
  uint32_t add(Operand o) {
    out_.operands.push_back(std::move(o));
    return static_cast<uint32_t>(out_.operands.size() - 1);
  }

  // The value of a constant expression (a literal, a parameter, their negations), read as the
  // evaluator reads it; nullopt when reading it fails (a parameter not given).
  std::optional<Value> constant(const ast::Expression& e) {
    if (!constant_expression(e)) return std::nullopt;
    util::Result<Value> v = ex_.evaluate_expression(e, empty_);
    if (!v.ok()) return std::nullopt;
    return std::move(*v);
  }

  std::optional<uint32_t> operand(const ast::Expression& e) {
    Operand o;
    if (const auto* access = e.as<ast::expr::PropertyAccess>()) {
      if (access->variable != name_) return std::nullopt;
      return property(access->property);
    }
    if (const auto* f = e.as<ast::expr::FunctionCall>()) {
      if (const TextCase to = text_case_of(*f); to != TextCase::None) {
        std::optional<uint32_t> inner = operand(f->args[0]);
        if (!inner) return std::nullopt;
        o.kind = Operand::Kind::Mapped;
        o.inner = *inner;
        o.to = to;
        return add(std::move(o));
      }
      if (f->distinct || f->args.size() != 1) return std::nullopt;
      const auto* v = f->args[0].as<ast::expr::Variable>();
      if (v == nullptr || v->name != name_) return std::nullopt;
      if (node_ && ascii_iequals(f->name, "id")) {
        o.kind = Operand::Kind::Id;
      } else if (!node_ && ascii_iequals(f->name, "type")) {
        o.kind = Operand::Kind::ConnectionType;
      } else {
        return std::nullopt;
      }
      return add(std::move(o));
    }
    if (std::optional<Value> c = constant(e)) {
      o.constant = std::move(*c);
      return add(std::move(o));
    }
    return computed(e);
  }

  // The name's field or property `key`, as written after the name.
  uint32_t property(const std::string& key) {
    Operand o;
    if (node_) {
      if (key == "id") {
        o.kind = Operand::Kind::Id;
      } else if (key == "name" || key == "title") {
        o.kind = Operand::Kind::Title;
      } else if (key == "type" || key == "label" || key == "node_type") {
        o.kind = Operand::Kind::NodeType;
      } else {
        o.kind = Operand::Kind::Property;
        o.key = interner::Symbol::find(key);
      }
    } else if (key == "connection_type" || key == "type") {
      o.kind = Operand::Kind::ConnectionType;
    } else {
      o.kind = Operand::Kind::Property;
      o.key = interner::Symbol::find(key);
    }
    return add(std::move(o));
  }

  // Arithmetic of the name's reads and constants that can never fail (joins_no_texts).
  std::optional<uint32_t> computed(const ast::Expression& e) {
    switch (e.kind()) {
      case ExprKind::Add:
      case ExprKind::Subtract:
      case ExprKind::Multiply:
      case ExprKind::Divide:
      case ExprKind::Negate:
        break;
      default:
        return std::nullopt;
    }
    if (!joins_no_texts(e, ex_.params, 0)) return std::nullopt;
    std::optional<NumericExpr> expr = NumericExpr::compile(e, ex_.params);
    if (!expr || expr->name() != name_ || !expr->conditions().empty()) return std::nullopt;
    Operand o;
    o.kind = Operand::Kind::Computed;
    for (const std::string& key : expr->properties()) o.reads.push_back(property(key));
    o.expr = std::make_shared<const NumericExpr>(std::move(*expr));
    return add(std::move(o));
  }

  std::optional<uint32_t> comparison(const ast::pred::Comparison& c) {
    std::optional<uint32_t> left = operand(c.left);
    if (!left) return std::nullopt;
    Part part;
    part.left = *left;
    if (c.op == ComparisonOp::RegexMatch) {
      // The pattern must be a constant, compiled here once.
      std::optional<Value> pattern = constant(c.right);
      if (!pattern || out_.pattern_count >= kMaxPatterns) return std::nullopt;
      if (!pattern->is_string()) {
        part.op = Op::Constant;  // =~ of a pattern that is no text never holds
        return add(std::move(part));
      }
      ++out_.pattern_count;
      part.op = Op::Regex;
      part.mapped = out_.operands[part.left].kind == Operand::Kind::Mapped;
      part.pattern = out_.patterns.get(pattern->as_string());
      return add(std::move(part));
    }
    std::optional<uint32_t> right = operand(c.right);
    if (!right) return std::nullopt;
    part.op = Op::Compare;
    part.compare = c.op;
    part.right = *right;
    const Operand& l = out_.operands[part.left];
    const Operand& r = out_.operands[part.right];
    auto number = [](const Operand& o) {
      return o.kind == Operand::Kind::Constant &&
             (o.constant.kind() == Value::Kind::Int64 || o.constant.kind() == Value::Kind::Float64);
    };
    auto is_constant = [](const Operand& o, Value::Kind kind) {
      return o.kind == Operand::Kind::Constant && o.constant.kind() == kind;
    };
    if (l.kind == Operand::Kind::Property && number(r)) {
      part.typed = true;
    } else if (r.kind == Operand::Kind::Property && number(l)) {
      part.typed = true;
      part.read_left = false;
    } else if (l.kind == Operand::Kind::Id && is_constant(r, Value::Kind::Int64)) {
      part.direct = Part::Direct::IdInt;
    } else if (r.kind == Operand::Kind::Id && is_constant(l, Value::Kind::Int64)) {
      part.direct = Part::Direct::IdInt;
      part.read_left = false;
    } else if (node_ && l.kind == Operand::Kind::Property && is_constant(r, Value::Kind::Boolean)) {
      part.direct = Part::Direct::Flag;
    } else if (node_ && r.kind == Operand::Kind::Property && is_constant(l, Value::Kind::Boolean)) {
      part.direct = Part::Direct::Flag;
      part.read_left = false;
    } else if ((c.op == ComparisonOp::Equals || c.op == ComparisonOp::NotEquals) &&
               (l.kind == Operand::Kind::Mapped || r.kind == Operand::Kind::Mapped)) {
      part.mapped = true;
    }
    return add(std::move(part));
  }

  std::optional<uint32_t> text(Op op, const ast::Expression& subject,
                               const ast::Expression& pattern) {
    std::optional<uint32_t> s = operand(subject);
    if (!s) return std::nullopt;
    std::optional<uint32_t> p = operand(pattern);
    if (!p) return std::nullopt;
    Part part;
    part.op = op;
    part.left = *s;
    part.right = *p;
    part.mapped = out_.operands[*s].kind == Operand::Kind::Mapped ||
                  out_.operands[*p].kind == Operand::Kind::Mapped;
    return add(std::move(part));
  }

  std::optional<uint32_t> membership(const ast::pred::In& in) {
    std::optional<uint32_t> o = operand(in.expr);
    if (!o) return std::nullopt;
    Part part;
    part.op = Op::In;
    part.left = *o;
    for (const ast::Expression& item : in.list) {
      std::optional<Value> v = constant(item);
      if (!v) return std::nullopt;
      part.items.push_back(std::move(*v));
    }
    if (in.list.size() >= kSetFrom && std::all_of(in.list.begin(), in.list.end(), constant_item)) {
      part.set = std::make_unique<filtering_methods::ValueSet>(part.items);
      part.items.clear();
    }
    return add(std::move(part));
  }

  const CypherExecutor& ex_;
  std::string_view name_;
  bool node_;
  SlotCondition::Parts& out_;
  const ResultRow empty_{};
};

}  // namespace

SlotCondition::SlotCondition(const CypherExecutor& ex, bool node)
    : ex_(ex), parts_(std::make_unique<Parts>()) {
  parts_->node = node;
}

SlotCondition::~SlotCondition() = default;

std::unique_ptr<SlotCondition> SlotCondition::compile(const CypherExecutor& ex,
                                                      const ast::Predicate& condition,
                                                      std::string_view name, bool node) {
  if (row_path_only()) return nullptr;
  std::unique_ptr<SlotCondition> out(new SlotCondition(ex, node));
  Compiler compiler(ex, name, node, *out->parts_);
  std::optional<uint32_t> root = compiler.predicate(condition, 0);
  if (!root) return nullptr;
  out->parts_->finish(*root);
  return out;
}

std::unique_ptr<SlotCondition> SlotCondition::compile_all(
    const CypherExecutor& ex, const std::vector<const ast::Predicate*>& conditions,
    std::string_view name, bool node) {
  if (conditions.size() == 1) return compile(ex, *conditions[0], name, node);
  if (row_path_only() || conditions.empty()) return nullptr;
  std::unique_ptr<SlotCondition> out(new SlotCondition(ex, node));
  Compiler compiler(ex, name, node, *out->parts_);
  Part all;
  all.op = Op::And;
  for (const ast::Predicate* c : conditions) {
    std::optional<uint32_t> part = compiler.predicate(*c, 1);
    if (!part) return nullptr;
    all.children.push_back(*part);
  }
  out->parts_->parts.push_back(std::move(all));
  out->parts_->finish(static_cast<uint32_t>(out->parts_->parts.size() - 1));
  return out;
}

void SlotCondition::reset() {
  ++parts_->runs;
  for (Operand& o : parts_->operands) o.resolved = false;
}

namespace {

struct Tester {
  const schema::DirGraph& graph;
  SlotCondition::Parts& parts;
  uint32_t slot;
  // The slot's type and row when the caller knows it holds a live node (else looked up).
  const schema::NodeData::Locator* known = nullptr;

  // The operand's value for the slot: null where the evaluator reads null.
  const Value& read(Operand& o) const {
    switch (o.kind) {
      case Operand::Kind::Constant:
        return o.constant;
      case Operand::Kind::Property:
        return parts.node ? node_property(o) : connection_property(o);
      case Operand::Kind::Id: {
        const schema::NodeData* n = graph.node(slot);
        return n == nullptr ? null_value() : n->id;
      }
      case Operand::Kind::Title: {
        const schema::NodeData* n = graph.node(slot);
        return n == nullptr ? null_value() : n->title;
      }
      case Operand::Kind::NodeType: {
        const schema::NodeData* n = graph.node(slot);
        if (n == nullptr) return null_value();
        o.scratch = Value::string(n->node_type.view());
        return o.scratch;
      }
      case Operand::Kind::ConnectionType: {
        const schema::EdgeData* e = graph.edge(slot);
        o.scratch = Value::string(e == nullptr ? std::string_view() : e->connection_type.view());
        return o.scratch;
      }
      case Operand::Kind::Computed: {
        std::optional<Value> v =
            o.expr->eval([&](uint32_t k) { return read(parts.operands[o.reads[k]]); },
                         [](uint32_t) { return false; });  // (no conditions are compiled)
        o.scratch = v ? std::move(*v) : Value::null();     // (it always has a value)
        return o.scratch;
      }
      case Operand::Kind::Mapped: {
        const std::optional<std::string_view> t = text_of(o);
        if (!t) return null_value();
        o.scratch = Value::string(*t);
        return o.scratch;
      }
    }
    return null_value();
  }

  // The operand's text, or nothing where it reads no text. A mapped text is mapped into the
  // operand's buffer from the text read in place, without making a Value.
  std::optional<std::string_view> text_of(Operand& o) const {
    if (o.kind == Operand::Kind::Mapped) {
      const std::optional<std::string_view> t = text_of(parts.operands[o.inner]);
      if (!t) return std::nullopt;
      map_text_case(*t, o.to, o.text);
      return std::string_view(o.text);
    }
    const Value& v = value(o);
    if (!v.is_string()) return std::nullopt;
    return v.as_string();
  }

  // read() with a constant taken in place (most parts compare a read with a constant).
  [[gnu::always_inline]] const Value& value(Operand& o) const {
    return o.kind == Operand::Kind::Constant ? o.constant : read(o);
  }

  // A property compared with a number: a number of the same kind (in a node's typed column, or
  // a connection's value) is compared as compare_values compares two numbers of one kind;
  // anything else as compare_holds compares the Values.
  bool typed_compare(const Part& p) const {
    Operand& read = parts.operands[p.read_left ? p.left : p.right];
    const Value& k = parts.operands[p.read_left ? p.right : p.left].constant;
    if (!parts.node) {
      const Value& v = connection_property(read);
      if (v.kind() == Value::Kind::Float64 && k.kind() == Value::Kind::Float64) {
        const double x = v.as_float64(), c = k.as_float64();
        return order_holds(p.compare, p.read_left ? x <=> c : c <=> x);
      }
      if (v.kind() == Value::Kind::Int64 && k.kind() == Value::Kind::Int64) {
        const int64_t x = v.as_int64(), c = k.as_int64();
        return order_holds(p.compare, p.read_left ? x <=> c : c <=> x);
      }
      return p.read_left ? comparison_holds(p.compare, v, k) : comparison_holds(p.compare, k, v);
    }
    const schema::NodeData::Locator* at = resolve(read);
    if (at != nullptr && read.column != nullptr) {
      const int fast = read.column->visit(at->row, [&](const auto& v) -> int {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, double>) {
          if (k.kind() == Value::Kind::Float64) {
            const double c = k.as_float64();
            return order_holds(p.compare, p.read_left ? v <=> c : c <=> v) ? 1 : 0;
          }
        } else if constexpr (std::is_same_v<T, int64_t>) {
          if (k.kind() == Value::Kind::Int64) {
            const int64_t c = k.as_int64();
            return order_holds(p.compare, p.read_left ? v <=> c : c <=> v) ? 1 : 0;
          }
        }
        return -1;
      });
      if (fast >= 0) return fast == 1;
    }
    const Value* x = at == nullptr || read.column == nullptr
                         ? nullptr
                         : read.column->read(at->row, read.scratch);
    const Value& v = x == nullptr ? null_value() : *x;
    return p.read_left ? comparison_holds(p.compare, v, k) : comparison_holds(p.compare, k, v);
  }

  // A Compare whose `direct` is set: an id kept as an integer and a flag are compared here as
  // compare_values and values_equal compare them (integers exactly, false before true); any
  // other value (a deleted slot's null, a text id, a cell) the general way.
  bool direct_compare(const Part& p) const {
    Operand& read = parts.operands[p.read_left ? p.left : p.right];
    const Value& k = parts.operands[p.read_left ? p.right : p.left].constant;
    int fast = -1;
    if (p.direct == Part::Direct::IdInt) {
      const schema::NodeData* n = graph.node(slot);
      if (n != nullptr &&
          (n->id.kind() == Value::Kind::UniqueId || n->id.kind() == Value::Kind::Int64)) {
        const int64_t v = n->id.kind() == Value::Kind::UniqueId
                              ? static_cast<int64_t>(n->id.as_unique_id())
                              : n->id.as_int64();
        const int64_t c = k.as_int64();
        fast = order_holds(p.compare, p.read_left ? v <=> c : c <=> v) ? 1 : 0;
      }
    } else if (read.key) {
      const schema::NodeData::Locator* at = resolve(read);
      if (at != nullptr && read.column != nullptr) {
        fast = read.column->visit(at->row, [&](const auto& v) -> int {
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, bool>) {
            const bool c = k.as_bool();
            return order_holds(p.compare, p.read_left ? v <=> c : c <=> v) ? 1 : 0;
          }
          return -1;
        });
      }
    }
    if (fast >= 0) return fast == 1;
    const Value& a = value(parts.operands[p.left]);
    return comparison_holds(p.compare, a, value(parts.operands[p.right]));
  }

  // Whether the operand reads null; a node's property from its column's presence (a cell may
  // hold a Null), without boxing a number.
  bool is_null(Operand& o) const {
    if (o.kind != Operand::Kind::Property || !parts.node || !o.key) return value(o).is_null();
    const schema::NodeData::Locator* at = resolve(o);
    if (at == nullptr || o.column == nullptr) return true;
    return o.column->visit(at->row, [](const auto& v) {
      using T = std::decay_t<decltype(v)>;
      if constexpr (std::is_same_v<T, schema::Column::Absent>) {
        return true;
      } else if constexpr (std::is_same_v<T, Value>) {
        return v.is_null();
      } else {
        return false;
      }
    });
  }

  // The slot's locator, with the operand's column found for its type; null for a slot that
  // holds no node.
  const schema::NodeData::Locator* resolve(Operand& o) const {
    const schema::NodeData::Locator* at = known != nullptr ? known : graph.locate(slot);
    if (at == nullptr || !o.key) return at;
    if (!o.resolved || at->node_type != o.type) {
      o.resolved = true;
      o.type = at->node_type;
      o.column = nullptr;
      if (const schema::NodeColumns* table = graph.node_table(at->node_type)) {
        const int32_t c = table->column_of(*o.key);
        if (c >= 0) o.column = &table->column(static_cast<uint32_t>(c));
      }
    }
    return at;
  }

  // A node's property, through its type's column (found once per type).
  const Value& node_property(Operand& o) const {
    if (!o.key) return null_value();
    const schema::NodeData::Locator* at = resolve(o);
    if (at == nullptr || o.column == nullptr) return null_value();
    const Value* v = o.column->read(at->row, o.scratch);
    return v == nullptr ? null_value() : *v;
  }

  const Value& connection_property(const Operand& o) const {
    if (!o.key) return null_value();
    const schema::EdgeData* e = graph.edge(slot);
    const Value* v = e == nullptr ? nullptr : e->properties.get(*o.key);
    return v == nullptr ? null_value() : *v;
  }

  bool holds(uint32_t at) const {
    Part& p = parts.parts[at];
    switch (p.op) {
      case Op::And:
        for (uint32_t c : p.children) {
          if (!holds(c)) return false;
        }
        return true;
      case Op::Or:
        for (uint32_t c : p.children) {
          if (holds(c)) return true;
        }
        return false;
      case Op::Not:
        return !holds(p.children[0]);
      case Op::Constant:
        return p.value;
      case Op::Compare: {
        if (p.typed) return typed_compare(p);
        if (p.direct != Part::Direct::None) return direct_compare(p);
        if (p.mapped) {
          // Two texts are equal when their bytes are (values_equal); anything else is
          // compared the general way.
          const std::optional<std::string_view> a = text_of(parts.operands[p.left]);
          const std::optional<std::string_view> b =
              a ? text_of(parts.operands[p.right]) : std::nullopt;
          if (a && b) return (*a == *b) == (p.compare == ComparisonOp::Equals);
        }
        const Value& a = value(parts.operands[p.left]);
        return comparison_holds(p.compare, a, value(parts.operands[p.right]));
      }
      case Op::Regex: {
        if (p.pattern == nullptr) return false;
        std::string_view subject;
        if (p.mapped) {
          const std::optional<std::string_view> a = text_of(parts.operands[p.left]);
          if (!a) return false;
          subject = *a;
        } else {
          const Value& a = value(parts.operands[p.left]);
          if (!a.is_string()) return false;
          subject = a.as_string();
        }
        return re2::RE2::PartialMatch(re2::StringPiece(subject.data(), subject.size()), *p.pattern);
      }
      case Op::StartsWith:
      case Op::EndsWith:
      case Op::Contains: {
        std::string_view t, s;
        if (p.mapped) {
          const std::optional<std::string_view> a = text_of(parts.operands[p.left]);
          if (!a) return false;
          const std::optional<std::string_view> b = text_of(parts.operands[p.right]);
          if (!b) return false;
          t = *a;
          s = *b;
        } else {
          const Value& a = value(parts.operands[p.left]);
          if (!a.is_string()) return false;
          const Value& b = value(parts.operands[p.right]);
          if (!b.is_string()) return false;
          t = a.as_string();
          s = b.as_string();
        }
        if (p.op == Op::StartsWith) return t.starts_with(s);
        if (p.op == Op::EndsWith) return t.ends_with(s);
        return t.find(s) != std::string_view::npos;
      }
      case Op::In: {
        const Value& v = value(parts.operands[p.left]);
        if (p.set) return p.set->contains(v);
        for (const Value& item : p.items) {
          if (filtering_methods::values_equal(v, item)) return true;
        }
        return false;
      }
      case Op::IsNull:
        return is_null(parts.operands[p.left]);
      case Op::IsNotNull:
        return !is_null(parts.operands[p.left]);
    }
    return false;
  }
};

}  // namespace

bool SlotCondition::test(uint32_t slot) {
  const Tester t{ex_.graph, *parts_, slot};
  if (parts_->typed.empty()) return t.holds(parts_->root);
  for (uint32_t at : parts_->typed) {
    if (!t.typed_compare(parts_->parts[at])) return false;
  }
  return true;
}

namespace {

// One typed comparison over the slots whose pass byte is still set: rows of a column of the
// constant's kind compare raw; the rest (absent rows, other layouts, other kinds, slots that
// hold no node) go through the per-slot test, which reads them as holds() does.
template <typename T>
void typed_many(const Tester& t, const Part& p, const T c, const uint32_t* slots, size_t count,
                uint8_t* pass, const interner::Symbol* known_type = nullptr,
                const uint32_t* rows = nullptr) {
  Operand& read = t.parts.operands[p.read_left ? p.left : p.right];
  const schema::DirGraph& graph = t.graph;
  bool have = false;
  interner::Symbol type;
  schema::Column::NumberView view;
  const T* values = nullptr;
  auto holds = [&](T v) {
    switch (p.compare) {
      case ComparisonOp::Equals:
        return v == c;
      case ComparisonOp::NotEquals:
        return !(v == c);
      case ComparisonOp::LessThan:
        return p.read_left ? v < c : c < v;
      case ComparisonOp::LessThanEq:
        return p.read_left ? v <= c : c <= v;
      case ComparisonOp::GreaterThan:
        return p.read_left ? v > c : c > v;
      case ComparisonOp::GreaterThanEq:
        return p.read_left ? v >= c : c >= v;
      case ComparisonOp::RegexMatch:
        break;
    }
    return false;
  };
  for (size_t k = 0; k < count; ++k) {
    if (pass[k] == 0) continue;
    const uint32_t slot = slots[k];
    schema::NodeData::Locator here;
    const schema::NodeData::Locator* at;
    if (rows != nullptr) {
      here = schema::NodeData::Locator{*known_type, rows[k]};
      at = &here;
    } else {
      at = graph.locate(slot);
    }
    if (at != nullptr && (!have || at->node_type != type)) {
      have = true;
      type = at->node_type;
      const Tester one{graph, t.parts, slot, at};
      one.resolve(read);
      view = read.column != nullptr ? read.column->numbers() : schema::Column::NumberView{};
      if constexpr (std::is_same_v<T, double>) {
        values = view.floats;
      } else {
        values = view.ints;
      }
    }
    if (at != nullptr && values != nullptr && view.has(at->row)) {
      pass[k] = holds(values[at->row]) ? 1 : 0;
    } else {
      const Tester one{graph, t.parts, slot, rows != nullptr ? at : nullptr};
      pass[k] = one.typed_compare(p) ? 1 : 0;
    }
  }
}

// A whole part tree tested over a block of node slots, one part at a time: eval() writes
// each part's verdict for every slot of the block into bytes, and AND, OR and NOT combine the
// bytes of their parts. Only the slots a part's verdict can still change are tested (the ones
// an AND still passes, an OR still fails), so each slot meets the same parts holds() tests.
// IS [NOT] NULL of a property is read from its column's presence, a typed comparison from the
// column's numbers, and an id compared with an integer from the node's record; every other
// part is tested slot by slot as holds() tests it.
struct BlockTester {
  const schema::DirGraph& graph;
  SlotCondition::Parts& parts;
  const uint32_t* slots;
  size_t count;
  // The type and rows of the slots when the caller knows them (live nodes of that type).
  const interner::Symbol* type = nullptr;
  const uint32_t* rows = nullptr;
  std::vector<std::vector<uint8_t>>& scratch;

  uint8_t* buffer(size_t n) {
    if (scratch.size() <= n) scratch.resize(n + 1);
    if (scratch[n].size() < count) scratch[n].resize(count);
    return scratch[n].data();
  }

  Tester one(size_t k, schema::NodeData::Locator& at) const {
    if (rows == nullptr) return Tester{graph, parts, slots[k]};
    at = schema::NodeData::Locator{*type, rows[k]};
    return Tester{graph, parts, slots[k], &at};
  }

  // out[k]: the verdict of part `at` for slots[k] where active[k] is set, else 0 (`active`
  // may be `out`).
  void eval(uint32_t at, const uint8_t* active, uint8_t* out, size_t depth) {
    Part& p = parts.parts[at];
    switch (p.op) {
      case Op::And:
        if (out != active) std::copy(active, active + count, out);
        for (uint32_t c : p.children) eval(c, out, out, depth + 1);
        return;
      case Op::Or: {
        uint8_t* left = buffer(2 * depth);
        uint8_t* got = buffer(2 * depth + 1);
        std::copy(active, active + count, left);
        std::fill(out, out + count, uint8_t{0});
        for (uint32_t c : p.children) {
          eval(c, left, got, depth + 1);
          for (size_t k = 0; k < count; ++k) {
            out[k] |= got[k];
            left[k] &= static_cast<uint8_t>(got[k] ^ 1);
          }
        }
        return;
      }
      case Op::Not: {
        uint8_t* got = buffer(2 * depth);
        eval(p.children[0], active, got, depth + 1);
        for (size_t k = 0; k < count; ++k) out[k] = active[k] & static_cast<uint8_t>(got[k] ^ 1);
        return;
      }
      case Op::IsNull:
      case Op::IsNotNull: {
        Operand& o = parts.operands[p.left];
        if (o.kind == Operand::Kind::Property && o.key) {
          presence(o, p.op == Op::IsNotNull, active, out);
          return;
        }
        break;
      }
      case Op::Compare:
        if (p.typed) {
          if (out != active) std::copy(active, active + count, out);
          const Value& c = parts.operands[p.read_left ? p.right : p.left].constant;
          const Tester t{graph, parts, 0};
          if (c.kind() == Value::Kind::Float64) {
            typed_many<double>(t, p, c.as_float64(), slots, count, out, type, rows);
          } else {
            typed_many<int64_t>(t, p, c.as_int64(), slots, count, out, type, rows);
          }
          return;
        }
        if (p.direct == Part::Direct::IdInt) {
          ids(p, active, out);
          return;
        }
        break;
      default:
        break;
    }
    schema::NodeData::Locator here;
    for (size_t k = 0; k < count; ++k) {
      if (active[k] == 0) {
        out[k] = 0;
        continue;
      }
      out[k] = one(k, here).holds(at) ? 1 : 0;
    }
  }

  // IS NOT NULL (`present`) or IS NULL of a node property: a typed column's rows are null
  // where they hold no value; a row of cells is read (a cell may hold a Null).
  void presence(Operand& o, bool present, const uint8_t* active, uint8_t* out) {
    const uint8_t if_absent = present ? 0 : 1;
    bool have = false;
    interner::Symbol last;
    bool typed_column = false;
    schema::NodeData::Locator here;
    for (size_t k = 0; k < count; ++k) {
      if (active[k] == 0) {
        out[k] = 0;
        continue;
      }
      const schema::NodeData::Locator* at;
      if (rows != nullptr) {
        here = schema::NodeData::Locator{*type, rows[k]};
        at = &here;
      } else {
        at = graph.locate(slots[k]);
      }
      if (at == nullptr) {
        out[k] = if_absent;
        continue;
      }
      if (!have || at->node_type != last) {
        have = true;
        last = at->node_type;
        Tester{graph, parts, slots[k], at}.resolve(o);
        typed_column =
            o.column != nullptr && (o.column->layout() == schema::Column::Layout::Float ||
                                    o.column->layout() == schema::Column::Layout::Int ||
                                    o.column->layout() == schema::Column::Layout::Bool);
      }
      if (o.column == nullptr) {
        out[k] = if_absent;
      } else if (typed_column) {
        out[k] = o.column->has(at->row) ? static_cast<uint8_t>(if_absent ^ 1) : if_absent;
      } else {
        const bool null = Tester{graph, parts, slots[k], at}.is_null(o);
        out[k] = null ? if_absent : static_cast<uint8_t>(if_absent ^ 1);
      }
    }
  }

  // A node's id kept as a UniqueId or an Int64 against an integer constant, compared as
  // integers (as compare_values compares them); any other id the general way.
  void ids(const Part& p, const uint8_t* active, uint8_t* out) {
    const int64_t c = parts.operands[p.read_left ? p.right : p.left].constant.as_int64();
    schema::NodeData::Locator here;
    for (size_t k = 0; k < count; ++k) {
      if (active[k] == 0) {
        out[k] = 0;
        continue;
      }
      const schema::NodeData* n = graph.node(slots[k]);
      if (n != nullptr &&
          (n->id.kind() == Value::Kind::UniqueId || n->id.kind() == Value::Kind::Int64)) {
        const int64_t v = n->id.kind() == Value::Kind::UniqueId
                              ? static_cast<int64_t>(n->id.as_unique_id())
                              : n->id.as_int64();
        out[k] = order_holds(p.compare, p.read_left ? v <=> c : c <=> v) ? 1 : 0;
      } else {
        out[k] = one(k, here).direct_compare(p) ? 1 : 0;
      }
    }
  }
};

}  // namespace

void SlotCondition::holds_many(const uint32_t* slots, size_t count, uint8_t* pass) {
  Parts& p = *parts_;
  if (!p.node || (p.typed.empty() && !p.block_helps)) {
    for (size_t k = 0; k < count; ++k) pass[k] = test(slots[k]) ? 1 : 0;
    return;
  }
  if (p.typed.empty()) {
    std::fill(pass, pass + count, uint8_t{1});
    BlockTester{ex_.graph, p, slots, count, nullptr, nullptr, p.block_scratch}.eval(p.root, pass,
                                                                                    pass, 0);
    return;
  }
  std::fill(pass, pass + count, uint8_t{1});
  const Tester t{ex_.graph, p, 0};
  for (uint32_t at : p.typed) {
    const Part& part = p.parts[at];
    const Value& k = p.operands[part.read_left ? part.right : part.left].constant;
    if (k.kind() == Value::Kind::Float64) {
      typed_many<double>(t, part, k.as_float64(), slots, count, pass);
    } else {
      typed_many<int64_t>(t, part, k.as_int64(), slots, count, pass);
    }
  }
}

namespace {

// The comparison `op` of a row's number `v` with the constant `c` (v on the left), as
// typed_many compares them.
template <ComparisonOp op, typename T>
[[gnu::always_inline]] inline bool raw_holds(T v, T c) {
  if constexpr (op == ComparisonOp::Equals) return v == c;
  if constexpr (op == ComparisonOp::NotEquals) return !(v == c);
  if constexpr (op == ComparisonOp::LessThan) return v < c;
  if constexpr (op == ComparisonOp::LessThanEq) return v <= c;
  if constexpr (op == ComparisonOp::GreaterThan) return v > c;
  if constexpr (op == ComparisonOp::GreaterThanEq) return v >= c;
  return false;
}

// Keeps the nodes whose row holds a value the comparison holds for; the rows without one go
// through `other(k)`. One pass, writing every node and advancing past the kept ones.
template <ComparisonOp op, typename T, typename Other>
size_t keep_raw(const T* values, const schema::Column::NumberView& view, T c, Other&& other,
                uint32_t* slots, uint32_t* rows, size_t count) {
  size_t kept = 0;
  for (size_t k = 0; k < count; ++k) {
    const uint32_t r = rows[k];
    const bool holds = view.has(r) ? raw_holds<op>(values[r], c) : other(k);
    slots[kept] = slots[k];
    rows[kept] = r;
    kept += holds ? 1 : 0;
  }
  return kept;
}

// The rows that hold a value all get `verdict`; the rows without one go through `other(k)`.
template <typename Other>
size_t keep_all(const schema::Column::NumberView& view, bool verdict, Other&& other,
                uint32_t* slots, uint32_t* rows, size_t count) {
  size_t kept = 0;
  for (size_t k = 0; k < count; ++k) {
    const uint32_t r = rows[k];
    const bool holds = view.has(r) ? verdict : other(k);
    slots[kept] = slots[k];
    rows[kept] = r;
    kept += holds ? 1 : 0;
  }
  return kept;
}

// An integer `v` compared with the double `d` (exactly, as compare_values compares them), as
// a comparison of two integers `v op bound`, or the one verdict every integer gets.
struct IntegerForm {
  bool every = false;
  bool verdict = false;
  ComparisonOp op = ComparisonOp::Equals;
  int64_t bound = 0;
};

IntegerForm integer_form(ComparisonOp op, double d) {
  IntegerForm f;
  if (std::isnan(d) || d >= values::kTwoTo63 || d < -values::kTwoTo63) {
    // NaN is unordered to every integer; past the integers' range every one lies on one side.
    f.every = true;
    const bool above = d > 0;  // every integer is below d (NaN is neither)
    const bool below = d < 0;  // every integer is above d
    switch (op) {
      case ComparisonOp::NotEquals:
        f.verdict = true;
        break;
      case ComparisonOp::LessThan:
      case ComparisonOp::LessThanEq:
        f.verdict = above;
        break;
      case ComparisonOp::GreaterThan:
      case ComparisonOp::GreaterThanEq:
        f.verdict = below;
        break;
      default:
        f.verdict = false;
    }
    return f;
  }
  const double whole = std::floor(d);
  f.bound = static_cast<int64_t>(whole);
  f.op = op;
  if (whole == d) return f;
  // d lies strictly between bound and bound + 1.
  switch (op) {
    case ComparisonOp::Equals:
    case ComparisonOp::NotEquals:
      f.every = true;
      f.verdict = op == ComparisonOp::NotEquals;
      break;
    case ComparisonOp::LessThan:
    case ComparisonOp::LessThanEq:
      f.op = ComparisonOp::LessThanEq;
      break;
    case ComparisonOp::GreaterThan:
    case ComparisonOp::GreaterThanEq:
      f.op = ComparisonOp::GreaterThan;
      break;
    case ComparisonOp::RegexMatch:
      f.every = true;
      break;
  }
  return f;
}

// The operator seen from the row's side: `c < v` is `v > c`.
ComparisonOp turned(ComparisonOp op) {
  switch (op) {
    case ComparisonOp::LessThan:
      return ComparisonOp::GreaterThan;
    case ComparisonOp::LessThanEq:
      return ComparisonOp::GreaterThanEq;
    case ComparisonOp::GreaterThan:
      return ComparisonOp::LessThan;
    case ComparisonOp::GreaterThanEq:
      return ComparisonOp::LessThanEq;
    default:
      return op;
  }
}

template <typename T, typename Other>
size_t keep_by_op(ComparisonOp op, const T* values, const schema::Column::NumberView& view, T c,
                  Other&& other, uint32_t* slots, uint32_t* rows, size_t count) {
  switch (op) {
    case ComparisonOp::Equals:
      return keep_raw<ComparisonOp::Equals>(values, view, c, other, slots, rows, count);
    case ComparisonOp::NotEquals:
      return keep_raw<ComparisonOp::NotEquals>(values, view, c, other, slots, rows, count);
    case ComparisonOp::LessThan:
      return keep_raw<ComparisonOp::LessThan>(values, view, c, other, slots, rows, count);
    case ComparisonOp::LessThanEq:
      return keep_raw<ComparisonOp::LessThanEq>(values, view, c, other, slots, rows, count);
    case ComparisonOp::GreaterThan:
      return keep_raw<ComparisonOp::GreaterThan>(values, view, c, other, slots, rows, count);
    case ComparisonOp::GreaterThanEq:
      return keep_raw<ComparisonOp::GreaterThanEq>(values, view, c, other, slots, rows, count);
    case ComparisonOp::RegexMatch:
      break;
  }
  return 0;
}

}  // namespace

size_t SlotCondition::keep_of_type(interner::Symbol type, uint32_t* slots, uint32_t* rows,
                                   size_t count) {
  Parts& p = *parts_;
  const schema::DirGraph& graph = ex_.graph;
  schema::NodeData::Locator at{type, 0};
  if (p.typed.empty() && !p.block_helps) {
    size_t kept = 0;
    for (size_t k = 0; k < count; ++k) {
      at.row = rows[k];
      const bool holds = Tester{graph, p, slots[k], &at}.holds(p.root);
      slots[kept] = slots[k];
      rows[kept] = rows[k];
      kept += holds ? 1 : 0;
    }
    return kept;
  }
  if (p.typed.empty()) {
    if (p.block_pass.size() < count) p.block_pass.resize(count);
    uint8_t* pass = p.block_pass.data();
    std::fill(pass, pass + count, uint8_t{1});
    BlockTester{graph, p, slots, count, &type, rows, p.block_scratch}.eval(p.root, pass, pass, 0);
    size_t kept = 0;
    for (size_t k = 0; k < count; ++k) {
      slots[kept] = slots[k];
      rows[kept] = rows[k];
      kept += pass[k];
    }
    return kept;
  }
  for (uint32_t part_at : p.typed) {
    if (count == 0) break;
    const Part& part = p.parts[part_at];
    auto other = [&](size_t k) {
      at.row = rows[k];
      return Tester{graph, p, slots[k], &at}.typed_compare(part);
    };
    Operand& read = p.operands[part.read_left ? part.left : part.right];
    const Value& c = p.operands[part.read_left ? part.right : part.left].constant;
    Tester{graph, p, 0, &at}.resolve(read);
    const schema::Column::NumberView view =
        read.column != nullptr ? read.column->numbers() : schema::Column::NumberView{};
    const ComparisonOp op = part.read_left ? part.compare : turned(part.compare);
    if (c.kind() == Value::Kind::Float64 && view.floats != nullptr) {
      count = keep_by_op(op, view.floats, view, c.as_float64(), other, slots, rows, count);
    } else if (c.kind() == Value::Kind::Int64 && view.ints != nullptr) {
      count = keep_by_op(op, view.ints, view, c.as_int64(), other, slots, rows, count);
    } else if (c.kind() == Value::Kind::Int64 && view.floats != nullptr &&
               values::int_is_exact_double(c.as_int64())) {
      // The integer is a double exactly: compared as the double, the floats compare exactly.
      count = keep_by_op(op, view.floats, view, static_cast<double>(c.as_int64()), other, slots,
                         rows, count);
    } else if (c.kind() == Value::Kind::Float64 && view.ints != nullptr) {
      const IntegerForm f = integer_form(op, c.as_float64());
      if (f.every) {
        count = keep_all(view, f.verdict, other, slots, rows, count);
      } else {
        count = keep_by_op(f.op, view.ints, view, f.bound, other, slots, rows, count);
      }
    } else {
      size_t kept = 0;
      for (size_t k = 0; k < count; ++k) {
        const bool holds = other(k);
        slots[kept] = slots[k];
        rows[kept] = rows[k];
        kept += holds ? 1 : 0;
      }
      count = kept;
    }
  }
  return count;
}

namespace {

// The rows in [begin, end) holding a value the comparison holds for.
template <ComparisonOp op, typename T>
uint64_t count_raw(const T* values, const schema::Column::NumberView& view, T c, uint32_t begin,
                   uint32_t end) {
  uint64_t n = 0;
  if (view.full) {
    for (uint32_t r = begin; r < end; ++r) n += raw_holds<op>(values[r], c) ? 1 : 0;
  } else {
    for (uint32_t r = begin; r < end; ++r) n += view.has(r) && raw_holds<op>(values[r], c) ? 1 : 0;
  }
  return n;
}

template <typename T>
uint64_t count_by_op(ComparisonOp op, const T* values, const schema::Column::NumberView& view, T c,
                     uint32_t begin, uint32_t end) {
  switch (op) {
    case ComparisonOp::Equals:
      return count_raw<ComparisonOp::Equals>(values, view, c, begin, end);
    case ComparisonOp::NotEquals:
      return count_raw<ComparisonOp::NotEquals>(values, view, c, begin, end);
    case ComparisonOp::LessThan:
      return count_raw<ComparisonOp::LessThan>(values, view, c, begin, end);
    case ComparisonOp::LessThanEq:
      return count_raw<ComparisonOp::LessThanEq>(values, view, c, begin, end);
    case ComparisonOp::GreaterThan:
      return count_raw<ComparisonOp::GreaterThan>(values, view, c, begin, end);
    case ComparisonOp::GreaterThanEq:
      return count_raw<ComparisonOp::GreaterThanEq>(values, view, c, begin, end);
    case ComparisonOp::RegexMatch:
      break;
  }
  return 0;
}

}  // namespace

std::optional<uint64_t> SlotCondition::count_by_rows(interner::Symbol type, uint64_t live) {
  constexpr uint32_t kRowBlock = 16384;
  Parts& p = *parts_;
  if (!p.node || p.typed.size() != 1 || p.typed.front() != p.root) return std::nullopt;
  const Part& part = p.parts[p.root];
  Operand& read = p.operands[part.read_left ? part.left : part.right];
  const Value& c = p.operands[part.read_left ? part.right : part.left].constant;
  schema::NodeData::Locator at{type, 0};
  Tester{ex_.graph, p, 0, &at}.resolve(read);
  if (read.column == nullptr || read.column->count() > live) return std::nullopt;
  const schema::Column::NumberView view = read.column->numbers();
  ComparisonOp op = part.read_left ? part.compare : turned(part.compare);
  // How a row's value is compared: raw floats or integers, or one verdict for every value.
  enum class Form : uint8_t { Floats, Ints, Every };
  Form form = Form::Every;
  double fc = 0;
  int64_t ic = 0;
  bool every = false;
  if (c.kind() == Value::Kind::Float64 && view.floats != nullptr) {
    form = Form::Floats;
    fc = c.as_float64();
  } else if (c.kind() == Value::Kind::Int64 && view.ints != nullptr) {
    form = Form::Ints;
    ic = c.as_int64();
  } else if (c.kind() == Value::Kind::Int64 && view.floats != nullptr &&
             values::int_is_exact_double(c.as_int64())) {
    form = Form::Floats;
    fc = static_cast<double>(c.as_int64());
  } else if (c.kind() == Value::Kind::Float64 && view.ints != nullptr) {
    const IntegerForm f = integer_form(op, c.as_float64());
    form = f.every ? Form::Every : Form::Ints;
    every = f.verdict;
    op = f.op;
    ic = f.bound;
  } else {
    return std::nullopt;
  }
  // The nodes without a value compare as the evaluator compares a null with the constant.
  const Value& null = null_value();
  const bool absent_holds = part.read_left ? comparison_holds(part.compare, null, c)
                                           : comparison_holds(part.compare, c, null);
  uint64_t n = absent_holds ? live - read.column->count() : 0;
  if (form == Form::Every) {
    if (ex_.cancel.tick(read.column->count())) return std::nullopt;
    return n + (every ? read.column->count() : 0);
  }
  for (uint32_t begin = 0, end = 0; begin < view.end; begin = end) {
    end = begin + std::min(kRowBlock, view.end - begin);
    n += form == Form::Floats ? count_by_op(op, view.floats, view, fc, begin, end)
                              : count_by_op(op, view.ints, view, ic, begin, end);
    if (ex_.cancel.tick(end - begin)) return std::nullopt;
  }
  return n;
}

bool SlotCondition::holds(uint32_t slot) {
  Parts& p = *parts_;
  if (!p.node) return test(slot);
  std::vector<uint8_t>& known = p.verdicts;
  if (!known.empty()) {
    if (slot < known.size() && known[slot] != 0) return known[slot] == 1;
  } else if (++p.tests > kVerdictsAfter &&
             (p.runs > 1 || p.tests > ex_.graph.node_slot_count() ||
              (p.costly && p.tests > ex_.graph.node_slot_count() / kCostlyVerdictsShare))) {
    try {
      known.assign(ex_.graph.node_slot_count(), 0);
    } catch (const std::bad_alloc&) {
      p.tests = 0;  // tried again after as many tests
    }
  }
  const bool holds = test(slot);
  if (slot < known.size()) known[slot] = holds ? 1 : 2;
  return holds;
}

}  // namespace mavel::cypher::executor
