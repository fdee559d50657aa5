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

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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

  // One element's value in a block evaluation: Null, an integer, a float, or Other (any
  // other value, or one eval() must decide: the caller asks eval() for that element).
  struct Lane {
    enum class Kind : uint8_t { Null, Int, Float, Other };
    Kind kind = Kind::Null;
    union {
      int64_t i = 0;
      double f;
    };
    static Lane null() { return Lane{}; }
    static Lane other() { return Lane{Kind::Other, {}}; }
    static Lane of_int(int64_t x) { return Lane{Kind::Int, {x}}; }
    static Lane of_float(double x) {
      Lane l{Kind::Float, {}};
      l.f = x;
      return l;
    }
  };
  // A value's lane (Other: anything but Null and a number of 64 bits).
  static Lane lane_of(const Value& v);
  // The lane of a column's cell, read in place (a Boolean is Other, an absent cell Null).
  static Lane lane_of_cell(const schema::Column& column, uint32_t row) {
    return column.visit(row, [](const auto& x) -> Lane {
      using T = std::decay_t<decltype(x)>;
      if constexpr (std::is_same_v<T, double>) {
        return Lane::of_float(x);
      } else if constexpr (std::is_same_v<T, int64_t>) {
        return Lane::of_int(x);
      } else if constexpr (std::is_same_v<T, Value>) {
        return lane_of(x);
      } else if constexpr (std::is_same_v<T, schema::Column::Absent>) {
        return Lane::null();
      } else {
        return Lane::other();  // a Boolean
      }
    });
  }
  // What eval_block() works in, kept between blocks.
  struct BlockScratch {
    std::vector<Lane> lanes;        // per step, its lanes
    std::vector<const Lane*> at;    // per step: where its lanes are
    std::vector<uint32_t> pending;  // a CASE's lanes still without a branch
    std::vector<uint8_t> pass;      // a condition's verdicts for them
    std::vector<uint32_t> branch;   // per lane: the CASE branch taken (kids' index)
  };

  // The values of `n` elements at once, each as eval() gives it where its reads are numbers
  // or Null: reads[k] holds property k's n lanes (a lane read as Other stays Other wherever
  // it reaches the result), test(k, lanes, count, pass) sets pass[j] to condition k's verdict
  // for lane lanes[j] (the same verdicts test(k) gives; asked in the order eval() asks them,
  // of the lanes still deciding). out gets n lanes; Other where eval() must decide.
  template <typename Test>
  void eval_block(size_t n, const Lane* const* reads, Test&& test, BlockScratch& scratch,
                  Lane* out) const {
    scratch.lanes.resize(steps_.size() * n);
    scratch.at.resize(steps_.size());
    scratch.branch.resize(n);
    for (uint32_t at = 0; at < steps_.size(); ++at) {
      const Step& s = steps_[at];
      Lane* to = at + 1 == steps_.size() ? out : scratch.lanes.data() + size_t{at} * n;
      switch (s.op) {
        case Op::Read:
          if (at + 1 < steps_.size()) {
            scratch.at[at] = reads[s.index];
            continue;
          }
          std::copy(reads[s.index], reads[s.index] + n, to);
          break;
        case Op::Constant:
          std::fill(to, to + n, lane_of(constants_[s.index]));
          break;
        case Op::Negate:
          negate_lanes(n, scratch.at[s.kids[0]], to);
          break;
        case Op::Coalesce:
          coalesce_lanes(n, s.kids, scratch.at.data(), to);
          break;
        case Op::Case: {
          // Each lane takes the first branch whose condition holds, else the ELSE (or Null).
          const uint32_t otherwise = static_cast<uint32_t>(s.whens.size());
          scratch.pending.resize(n);
          for (uint32_t j = 0; j < n; ++j) scratch.pending[j] = j;
          size_t left = n;
          for (uint32_t w = 0; w < s.whens.size() && left > 0; ++w) {
            scratch.pass.resize(left);
            test(s.whens[w], scratch.pending.data(), left, scratch.pass.data());
            size_t kept = 0;
            for (size_t j = 0; j < left; ++j) {
              const uint32_t lane = scratch.pending[j];
              if (scratch.pass[j] != 0) {
                scratch.branch[lane] = w;
              } else {
                scratch.pending[kept++] = lane;
              }
            }
            left = kept;
          }
          for (size_t j = 0; j < left; ++j) scratch.branch[scratch.pending[j]] = otherwise;
          for (size_t j = 0; j < n; ++j) {
            const uint32_t b = scratch.branch[j];
            if (b < otherwise) {
              to[j] = scratch.at[s.kids[b]][j];
            } else {
              to[j] = s.has_else ? scratch.at[s.kids.back()][j] : Lane::null();
            }
          }
          break;
        }
        default:
          arithmetic_lanes(s.op, n, scratch.at[s.kids[0]], scratch.at[s.kids[1]], to);
          break;
      }
      scratch.at[at] = to;
    }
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
  static void arithmetic_lanes(Op op, size_t n, const Lane* a, const Lane* b, Lane* out);
  static void negate_lanes(size_t n, const Lane* a, Lane* out);
  static void coalesce_lanes(size_t n, const std::vector<uint32_t>& kids, const Lane* const* at,
                             Lane* out);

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
