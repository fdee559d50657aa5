#pragma once
// A small value expression over the properties of one element (a node or a connection),
// compiled once per query so that an aggregate's argument is computed per element without
// binding it into a row and walking the expression tree through the general evaluation:
// + - * / and unary minus of property reads and constants (literals, parameters),
// coalesce() of such expressions, and CASE WHEN <condition> THEN ... [ELSE ...] END whose
// branches are such expressions and whose conditions the caller compiles.
//
// The operators are the evaluator's own functions applied to the values read, so the result
// is the evaluation's value: integers stay integers, division by zero and Null give what the
// evaluator gives, texts are joined or left as the evaluator leaves them. The one step that
// can fail in the evaluation (two texts joined past the text size limit) is not taken here:
// eval() gives nothing wherever two texts would be joined, and the caller hands the query to
// the evaluation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/cypher/executor/executor.h"

namespace mavel::cypher::executor {

class NumericExpr {
 public:
  // `e` compiled, or nothing where it holds anything else or reads more than one name.
  static std::optional<NumericExpr> compile(const ast::Expression& e, const Params& params);

  // The one name every property read of the expression (and every condition) reads.
  const std::string& name() const { return name_; }
  // The properties read, by index (as written: "name" reads the title, and so on).
  const std::vector<std::string>& properties() const { return properties_; }
  // The CASE conditions, by index.
  const std::vector<const ast::Predicate*>& conditions() const { return conditions_; }

  // The value, property k read by read(k) (a Value) and condition k tested by test(k) (a
  // bool); nothing where the evaluator must decide.
  template <typename Read, typename Test>
  std::optional<Value> eval(Read&& read, Test&& test) const {
    return eval_at(static_cast<uint32_t>(steps_.size() - 1), read, test);
  }

 private:
  enum class Op : uint8_t {
    Read,
    Constant,
    Add,
    Subtract,
    Multiply,
    Divide,
    Negate,
    Coalesce,
    Case
  };
  struct Step {
    Op op;
    uint32_t index = 0;           // Read: the property; Constant: the constant
    std::vector<uint32_t> kids;   // operands; Case: the THEN results, then the ELSE
    std::vector<uint32_t> whens;  // Case: the condition of each THEN
    bool has_else = false;
  };
  static std::optional<Value> apply(Op op, const Value& a, const Value& b);

  template <typename Read, typename Test>
  std::optional<Value> eval_at(uint32_t at, Read& read, Test& test) const {
    const Step& s = steps_[at];
    switch (s.op) {
      case Op::Read:
        return read(s.index);
      case Op::Constant:
        return constants_[s.index];
      case Op::Negate: {
        std::optional<Value> v = eval_at(s.kids[0], read, test);
        if (!v) return std::nullopt;
        return arithmetic_negate(*v);
      }
      case Op::Coalesce:
        for (uint32_t k : s.kids) {
          std::optional<Value> v = eval_at(k, read, test);
          if (!v || !v->is_null()) return v;
        }
        return Value::null();
      case Op::Case:
        for (size_t w = 0; w < s.whens.size(); ++w) {
          if (test(s.whens[w])) return eval_at(s.kids[w], read, test);
        }
        if (s.has_else) return eval_at(s.kids.back(), read, test);
        return Value::null();
      default: {
        std::optional<Value> a = eval_at(s.kids[0], read, test);
        if (!a) return std::nullopt;
        std::optional<Value> b = eval_at(s.kids[1], read, test);
        if (!b) return std::nullopt;
        return apply(s.op, *a, *b);
      }
    }
  }

  class Builder;
  std::string name_;
  std::vector<std::string> properties_;
  std::vector<const ast::Predicate*> conditions_;
  std::vector<Value> constants_;
  std::vector<Step> steps_;  // operands before their operators; the last is the whole
};

}  // namespace mavel::cypher::executor
