// WHERE: an index pre-filter for equalities between a node property and a text or boolean
// literal, then the full predicate on every remaining row.
//
// The pre-filter never changes an answer. A property index compares same-kind values only,
// so it is used only for String and Boolean literals (which WHERE's equality also compares
// by kind), on ordinary property names (not id, name, title or the type names, which read
// node fields), and it removes only rows whose variable binds a live node of the looked-up
// type; every row it keeps is still tested by the predicate.

#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "graph/cypher/executor/executor.h"

namespace mavel::cypher::executor {
namespace {

bool is_field_name(std::string_view name) {
  return name == "id" || name == "name" || name == "title" || name == "type" || name == "label" ||
         name == "node_type";
}

bool indexable_literal(const Value& v) {
  return v.kind() == Value::Kind::String || v.kind() == Value::Kind::Boolean;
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
  auto hits = graph.lookup_by_index_view(type.view(), cond.property, cond.value);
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
    if (!indexable_literal(lit->value) || is_field_name(prop->property)) continue;
    out.push_back({prop->variable, prop->property, lit->value});
  }
}

util::Result<ResultSet> CypherExecutor::execute_where(const ast::Predicate& predicate,
                                                      ResultSet rs) const {
  if (rs.rows.empty()) return rs;
  std::vector<IndexableCondition> conditions;
  collect_indexable(predicate, conditions);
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
