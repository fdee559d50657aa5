// WHERE: a pre-filter for equalities between a node's property, id or title and a literal,
// then the full predicate on every remaining row.
//
// The pre-filter never changes an answer. It asks the lookup of lookups.h, which finds every
// node of one type whose field equals the literal by WHERE's own equality (values_equal:
// each equal numeric key is probed), and removes only rows whose variable binds a live node
// of that type outside the answer, rows for which the equality is false; every row it keeps
// is still tested by the predicate. Null and NaN literals and the type names are left to
// the predicate.

#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "graph/cypher/executor/executor.h"
#include "graph/lookups.h"

namespace mavel::cypher::executor {
namespace {

constexpr size_t kPrefilterRows = 64;

bool is_type_name(std::string_view name) {
  return name == "type" || name == "label" || name == "node_type";
}

bool indexable_literal(const Value& v) {
  return !v.is_null() && !(v.kind() == Value::Kind::Float64 && std::isnan(v.as_float64()));
}

lookups::LookupField field_of(std::string_view name) {
  if (name == "id") return lookups::LookupField::Id;
  if (name == "name" || name == "title") return lookups::LookupField::Title;
  return lookups::LookupField::Property;
}

void prefilter(const schema::DirGraph& graph, const IndexableCondition& cond,
               std::vector<ResultRow>& rows) {
  const schema::NodeData* typed = nullptr;
  for (const ResultRow& row : rows) {
    const uint32_t* idx = row.node(cond.variable);
    if (idx != nullptr && (typed = graph.node(*idx)) != nullptr) break;
  }
  if (typed == nullptr) return;
  const interner::Symbol type = typed->node_type;
  auto hits = lookups::find_equal(graph, type, field_of(cond.property), cond.property,
                                  std::span(&cond.value, 1), lookups::Equality::CrossNumeric);
  if (!hits) return;
  absl::flat_hash_set<uint32_t> keep(hits->begin(), hits->end());
  size_t w = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    const uint32_t* idx = rows[r].node(cond.variable);
    const bool removable = idx != nullptr && graph.is_live_node_of_type(*idx, type);
    if (removable && !keep.contains(*idx)) continue;
    if (w != r) rows[w] = std::move(rows[r]);
    ++w;
  }
  rows.resize(w);
}

}  // namespace

void CypherExecutor::collect_indexable(const ast::Predicate& predicate,
                                       std::vector<IndexableCondition>& out) {
  std::vector<const ast::Predicate*> stack{&predicate};
  while (!stack.empty()) {
    const ast::Predicate* p = stack.back();
    stack.pop_back();
    if (const auto* a = p->as<ast::pred::And>()) {
      stack.push_back(a->right.get());  // left first: written order
      stack.push_back(a->left.get());
      continue;
    }
    const auto* c = p->as<ast::pred::Comparison>();
    if (c == nullptr || c->op != ast::ComparisonOp::Equals) continue;
    const auto* prop = c->left.as<ast::expr::PropertyAccess>();
    const auto* lit = c->right.as<ast::expr::Literal>();
    if (prop == nullptr || lit == nullptr) {
      prop = c->right.as<ast::expr::PropertyAccess>();
      lit = c->left.as<ast::expr::Literal>();
    }
    if (prop == nullptr || lit == nullptr) continue;
    if (!indexable_literal(lit->value) || is_type_name(prop->property)) continue;
    out.push_back({prop->variable, prop->property, lit->value});
  }
}

util::Result<ResultSet> CypherExecutor::execute_where(const ast::Predicate& predicate,
                                                      ResultSet rs) const {
  if (rs.rows.empty()) return rs;
  std::vector<IndexableCondition> conditions;
  // A few rows cost less to test than a lookup may cost to build on its first use.
  if (rs.rows.size() >= kPrefilterRows) collect_indexable(predicate, conditions);
  for (const IndexableCondition& cond : conditions) {
    if (rs.rows.empty()) break;
    prefilter(graph, cond, rs.rows);
  }
  size_t w = 0;
  for (size_t r = 0; r < rs.rows.size(); ++r) {
    MG_ASSIGN_OR_RETURN(bool keep, evaluate_predicate(predicate, rs.rows[r]));
    if (!keep) continue;
    if (w != r) rs.rows[w] = std::move(rs.rows[r]);
    ++w;
  }
  rs.rows.resize(w);
  return rs;
}

}  // namespace mavel::cypher::executor
