// Predicate evaluation: two truth values only (Null is an ordinary value that equals Null
// and sorts below everything), short-circuit AND and OR, text tests, =~ through RE2, and
// EXISTS through the pattern matcher.

#include <re2/re2.h>

#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "graph/cypher/executor/executor.h"
#include "graph/filtering_methods/filtering_methods.h"

namespace mavel::cypher::executor {
namespace {

using ast::Predicate;
using ast::PredKind;

// Patterns and subjects beyond RE2's memory budget simply fail to compile or match.
constexpr size_t kRegexCacheLimit = 256;
constexpr int64_t kRegexMaxMem = 8 << 20;

bool comparison_holds(ast::ComparisonOp op, const Value& a, const Value& b, RegexCache& cache) {
  using ast::ComparisonOp;
  switch (op) {
    case ComparisonOp::Equals:
      return filtering_methods::values_equal(a, b);
    case ComparisonOp::NotEquals:
      return !filtering_methods::values_equal(a, b);
    case ComparisonOp::LessThan:
      return filtering_methods::compare_values(a, b) == std::partial_ordering::less;
    case ComparisonOp::LessThanEq: {
      auto c = filtering_methods::compare_values(a, b);
      return c == std::partial_ordering::less || c == std::partial_ordering::equivalent;
    }
    case ComparisonOp::GreaterThan:
      return filtering_methods::compare_values(a, b) == std::partial_ordering::greater;
    case ComparisonOp::GreaterThanEq: {
      auto c = filtering_methods::compare_values(a, b);
      return c == std::partial_ordering::greater || c == std::partial_ordering::equivalent;
    }
    case ComparisonOp::RegexMatch: {
      if (!a.is_string() || !b.is_string()) return false;
      const re2::RE2* re = cache.get(b.as_string());
      if (re == nullptr) return false;
      std::string_view subject = a.as_string();
      return re2::RE2::PartialMatch(re2::StringPiece(subject.data(), subject.size()), *re);
    }
  }
  return false;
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

util::Result<bool> CypherExecutor::evaluate_predicate(const ast::Predicate& predicate,
                                                      const ResultRow& row) const {
  // A left-deep chain of AND/OR is walked down its left spine without recursion.
  if (predicate.kind() == PredKind::And || predicate.kind() == PredKind::Or) {
    absl::InlinedVector<const Predicate*, 8> spine;  // no allocation for short chains
    const Predicate* p = &predicate;
    while (p->kind() == PredKind::And || p->kind() == PredKind::Or) {
      spine.push_back(p);
      p = p->kind() == PredKind::And ? p->as<ast::pred::And>()->left.get()
                                     : p->as<ast::pred::Or>()->left.get();
    }
    MG_ASSIGN_OR_RETURN(bool acc, evaluate_predicate(*p, row));
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
      const bool is_and = (*it)->kind() == PredKind::And;
      if (is_and ? !acc : acc) continue;
      const Predicate& right =
          is_and ? *(*it)->as<ast::pred::And>()->right : *(*it)->as<ast::pred::Or>()->right;
      MG_ASSIGN_OR_RETURN(acc, evaluate_predicate(right, row));
    }
    return acc;
  }
  switch (predicate.kind()) {
    case PredKind::Comparison: {
      const auto& c = *predicate.as<ast::pred::Comparison>();
      MG_ASSIGN_OR_RETURN(Value left, evaluate_expression(c.left, row));
      MG_ASSIGN_OR_RETURN(Value right, evaluate_expression(c.right, row));
      return comparison_holds(c.op, left, right, regex_cache);
    }
    case PredKind::Not: {
      MG_ASSIGN_OR_RETURN(bool inner,
                          evaluate_predicate(*predicate.as<ast::pred::Not>()->operand, row));
      return !inner;
    }
    case PredKind::IsNull: {
      MG_ASSIGN_OR_RETURN(Value v,
                          evaluate_expression(predicate.as<ast::pred::IsNull>()->expr, row));
      return v.is_null();
    }
    case PredKind::IsNotNull: {
      MG_ASSIGN_OR_RETURN(Value v,
                          evaluate_expression(predicate.as<ast::pred::IsNotNull>()->expr, row));
      return !v.is_null();
    }
    case PredKind::In: {
      const auto& in = *predicate.as<ast::pred::In>();
      MG_ASSIGN_OR_RETURN(Value v, evaluate_expression(in.expr, row));
      for (const ast::Expression& item : in.list) {
        MG_ASSIGN_OR_RETURN(Value candidate, evaluate_expression(item, row));
        if (filtering_methods::values_equal(v, candidate)) return true;
      }
      return false;
    }
    case PredKind::StartsWith:
    case PredKind::EndsWith:
    case PredKind::Contains: {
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
      MG_ASSIGN_OR_RETURN(Value text, evaluate_expression(*subject, row));
      MG_ASSIGN_OR_RETURN(Value pat, evaluate_expression(*pattern, row));
      if (!text.is_string() || !pat.is_string()) return false;
      std::string_view t = text.as_string(), s = pat.as_string();
      if (predicate.kind() == PredKind::StartsWith) return t.starts_with(s);
      if (predicate.kind() == PredKind::EndsWith) return t.ends_with(s);
      return t.find(s) != std::string_view::npos;
    }
    case PredKind::Exists: {
      for (const pattern_matching::Pattern& pattern : predicate.as<ast::pred::Exists>()->patterns) {
        MG_ASSIGN_OR_RETURN(bool found, has_compatible_match(pattern, row));
        if (!found) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace mavel::cypher::executor
