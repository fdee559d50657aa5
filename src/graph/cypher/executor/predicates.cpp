// Predicate evaluation: two truth values only (Null is an ordinary value that equals Null
// and sorts below everything), short-circuit AND and OR, text tests, =~ through RE2, and
// EXISTS through the pattern matcher.

#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "graph/cypher/executor/comparison.h"
#include "graph/cypher/executor/executor.h"
#include "graph/filtering_methods/filtering_methods.h"
#include "graph/filtering_methods/value_set.h"
#include "util/safe_growth.h"

#define MG_NOINLINE __attribute__((noinline))

namespace mavel::cypher::executor {
namespace {

using ast::Predicate;
using ast::PredKind;

// Patterns and subjects beyond RE2's memory budget simply fail to compile or match.
constexpr size_t kRegexCacheLimit = 256;
constexpr int64_t kRegexMaxMem = 8 << 20;

MG_NOINLINE bool comparison_holds(ast::ComparisonOp op, const Value& a, const Value& b,
                                  RegexCache& cache) {
  if (op != ast::ComparisonOp::RegexMatch) return executor::comparison_holds(op, a, b);
  if (!a.is_string() || !b.is_string()) return false;
  const re2::RE2* re = cache.get(b.as_string());
  if (re == nullptr) return false;
  std::string_view subject = a.as_string();
  return re2::RE2::PartialMatch(re2::StringPiece(subject.data(), subject.size()), *re);
}

}  // namespace

RegexCache::RegexCache() = default;
RegexCache::~RegexCache() = default;

const re2::RE2* RegexCache::get(std::string_view pattern) {
  auto it = compiled_.find(absl::string_view(pattern.data(), pattern.size()));
  if (it != compiled_.end()) return it->second.get();
  if (compiled_.size() >= kRegexCacheLimit) compiled_.clear();
  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(kRegexMaxMem);
  auto re = std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  std::unique_ptr<re2::RE2> kept = re->ok() ? std::move(re) : nullptr;
  const re2::RE2* out = kept.get();
  compiled_.emplace(std::string(pattern), std::move(kept));
  return out;
}

namespace {

// Conditions nest as deep as expressions do (CASE WHEN 1 = (CASE WHEN ...), comprehension
// filters), so evaluate_predicate dispatches with an empty frame and each case keeps its
// locals in a function of its own (see expressions.cpp).

// A left-deep chain of AND/OR is walked down its left spine without recursion.
MG_NOINLINE util::Result<bool> logic_chain(const CypherExecutor& ex, const Predicate& top,
                                           const ResultRow& row) {
  absl::InlinedVector<const Predicate*, 8> spine;  // no allocation for short chains
  const Predicate* p = &top;
  while (p->kind() == PredKind::And || p->kind() == PredKind::Or) {
    spine.push_back(p);
    p = p->kind() == PredKind::And ? p->as<ast::pred::And>()->left.get()
                                   : p->as<ast::pred::Or>()->left.get();
  }
  MG_ASSIGN_OR_RETURN(bool acc, ex.evaluate_predicate(*p, row));
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
    const bool is_and = (*it)->kind() == PredKind::And;
    if (is_and ? !acc : acc) continue;
    const Predicate& right =
        is_and ? *(*it)->as<ast::pred::And>()->right : *(*it)->as<ast::pred::Or>()->right;
    MG_ASSIGN_OR_RETURN(acc, ex.evaluate_predicate(right, row));
  }
  return acc;
}

MG_NOINLINE util::Result<bool> comparison(const CypherExecutor& ex, const ast::pred::Comparison& c,
                                          const ResultRow& row) {
  util::Result<Value> left = ex.evaluate_expression(c.left, row);
  if (!left.ok()) return std::move(left).error();
  util::Result<Value> right = ex.evaluate_expression(c.right, row);
  if (!right.ok()) return std::move(right).error();
  return comparison_holds(c.op, *left, *right, ex.regex_cache);
}

MG_NOINLINE util::Result<bool> negation(const CypherExecutor& ex, const ast::pred::Not& n,
                                        const ResultRow& row) {
  MG_ASSIGN_OR_RETURN(bool inner, ex.evaluate_predicate(*n.operand, row));
  return !inner;
}

MG_NOINLINE util::Result<bool> null_test(const CypherExecutor& ex, const ast::Expression& e,
                                         bool want_null, const ResultRow& row) {
  MG_ASSIGN_OR_RETURN(Value v, ex.evaluate_expression(e, row));
  return v.is_null() == want_null;
}

// A list item whose value no row can change: a literal, or a negated one.
bool constant_item(const ast::Expression& e) {
  const ast::Expression* at = &e;
  while (const auto* neg = at->as<ast::expr::Negate>()) at = neg->operand.get();
  return at->kind() == ast::ExprKind::Literal;
}

// Below this many items a pass over the list costs less than a set.
constexpr size_t kSetFrom = 8;

// The list of `in` as a set when every item is a constant, made once per query; null when
// some item is not. Membership in the set is the first-hit test over the list: values_equal
// is an equivalence, and constants neither fail nor depend on the row.
util::Result<const filtering_methods::ValueSet*> constant_set(const CypherExecutor& ex,
                                                              const ast::pred::In& in,
                                                              const ResultRow& row) {
  if (auto it = ex.in_sets.find(&in); it != ex.in_sets.end()) return it->second.get();
  std::shared_ptr<const filtering_methods::ValueSet> set;
  if (std::all_of(in.list.begin(), in.list.end(), constant_item)) {
    std::vector<Value> values;
    values.reserve(in.list.size());
    for (const ast::Expression& item : in.list) {
      MG_ASSIGN_OR_RETURN(Value v, ex.evaluate_expression(item, row));
      values.push_back(std::move(v));
    }
    set = std::make_shared<const filtering_methods::ValueSet>(values);
  }
  util::room_for_one_more(ex.in_sets);
  return ex.in_sets.emplace(&in, std::move(set)).first->second.get();
}

MG_NOINLINE util::Result<bool> membership(const CypherExecutor& ex, const ast::pred::In& in,
                                          const ResultRow& row) {
  MG_ASSIGN_OR_RETURN(Value v, ex.evaluate_expression(in.expr, row));
  if (in.list.size() >= kSetFrom) {
    MG_ASSIGN_OR_RETURN(const filtering_methods::ValueSet* set, constant_set(ex, in, row));
    if (set != nullptr) return set->contains(v);
  }
  for (const ast::Expression& item : in.list) {
    MG_ASSIGN_OR_RETURN(Value candidate, ex.evaluate_expression(item, row));
    if (filtering_methods::values_equal(v, candidate)) return true;
  }
  return false;
}

MG_NOINLINE util::Result<bool> text_test(const CypherExecutor& ex, const Predicate& predicate,
                                         const ResultRow& row) {
  const ast::Expression* subject = nullptr;
  const ast::Expression* pattern = nullptr;
  if (const auto* s = predicate.as<ast::pred::StartsWith>()) {
    subject = &s->expr, pattern = &s->pattern;
  } else if (const auto* e = predicate.as<ast::pred::EndsWith>()) {
    subject = &e->expr, pattern = &e->pattern;
  } else {
    const auto* c = predicate.as<ast::pred::Contains>();
    subject = &c->expr, pattern = &c->pattern;
  }
  MG_ASSIGN_OR_RETURN(Value text, ex.evaluate_expression(*subject, row));
  MG_ASSIGN_OR_RETURN(Value pat, ex.evaluate_expression(*pattern, row));
  if (!text.is_string() || !pat.is_string()) return false;
  std::string_view t = text.as_string(), s = pat.as_string();
  if (predicate.kind() == PredKind::StartsWith) return t.starts_with(s);
  if (predicate.kind() == PredKind::EndsWith) return t.ends_with(s);
  return t.find(s) != std::string_view::npos;
}

MG_NOINLINE util::Result<bool> exists(const CypherExecutor& ex, const ast::pred::Exists& e,
                                      const ResultRow& row) {
  for (const pattern_matching::Pattern& pattern : e.patterns) {
    MG_ASSIGN_OR_RETURN(bool found, ex.has_compatible_match(pattern, row));
    if (!found) return false;
  }
  return true;
}

}  // namespace

util::Result<bool> CypherExecutor::evaluate_predicate(const ast::Predicate& predicate,
                                                      const ResultRow& row) const {
  switch (predicate.kind()) {
    case PredKind::And:
    case PredKind::Or:
      return logic_chain(*this, predicate, row);
    case PredKind::Comparison:
      return comparison(*this, *predicate.as<ast::pred::Comparison>(), row);
    case PredKind::Not:
      return negation(*this, *predicate.as<ast::pred::Not>(), row);
    case PredKind::IsNull:
      return null_test(*this, predicate.as<ast::pred::IsNull>()->expr, true, row);
    case PredKind::IsNotNull:
      return null_test(*this, predicate.as<ast::pred::IsNotNull>()->expr, false, row);
    case PredKind::In:
      return membership(*this, *predicate.as<ast::pred::In>(), row);
    case PredKind::StartsWith:
    case PredKind::EndsWith:
    case PredKind::Contains:
      return text_test(*this, predicate, row);
    case PredKind::Exists:
      return exists(*this, *predicate.as<ast::pred::Exists>(), row);
    default:
      return false;
  }
}

}  // namespace mavel::cypher::executor
