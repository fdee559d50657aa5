// The dump used by the parser and planner tests (test-only code: it lives in a *_test file
// so it builds into the test binary alone).

#include "graph/cypher/parser/test_dump.h"

#include <gtest/gtest.h>

#include <string>

namespace mavel::cypher::testing {

namespace {

// Joins the MATCH patterns with ", " in their pattern dump form, so two patterns read "P1, P2" and
// an empty list gives "".
std::string join_patterns(const std::vector<ast::Pattern>& patterns) {
  std::string out;
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (i > 0) out += ", ";
    out += pattern_matching::dump_pattern(patterns[i]);
  }
  return out;
}

// Path assignments follow the patterns, each after "; " as variable=pattern_index, with "
// shortest" added when the flag is set. For example, p bound to pattern 0 as a shortest path gives
// "; p=0 shortest".
std::string match_text(const ast::MatchClause& m) {
  std::string out = join_patterns(m.patterns);
  for (const ast::PathAssignment& a : m.path_assignments) {
    out += "; " + a.variable + "=" + std::to_string(a.pattern_index) +
           (a.is_shortest_path ? " shortest" : "");
  }
  return out;
}

// Each item is its expression's debug text, with " AS alias" only when an alias is present. Items
// are separated by ", ".
std::string items_text(const std::vector<ast::ReturnItem>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += ast::debug_text(items[i].expression);
    if (items[i].alias) out += " AS " + *items[i].alias;
  }
  return out;
}

// An empty property list yields nothing, so a node without properties dumps as "(n:L)" and not
// "(n:L {})". The leading space lets the result go straight after the label.
std::string props_text(const ast::CreateProperties& props) {
  if (props.empty()) return "";
  std::string out = " {";
  for (size_t i = 0; i < props.size(); ++i) {
    if (i > 0) out += ", ";
    out += props[i].first + ": " + ast::debug_text(props[i].second);
  }
  return out + "}";
}

std::string create_text(const ast::CreatePattern& p) {
  std::string out;
  for (const ast::CreateElement& e : p.elements) {
    // Each element is either a node or an edge, and anything that is not a CreateNode is read as a
    // CreateEdge. A node with no variable and no label dumps as "()", and the colon appears only
    // when there is a label.
    if (const auto* n = std::get_if<ast::CreateNode>(&e)) {
      out += "(" + n->variable.value_or("") + (n->label ? ":" + *n->label : "") +
             props_text(n->properties) + ")";
    } else {
      const auto& edge = std::get<ast::CreateEdge>(e);
      // Incoming edges dump as "<-[v:T]-" and every other direction as "-[v:T]->". The colon
      // before the type is always written, so an unnamed edge of type T reads "-[:T]->".
      bool in = edge.direction == ast::CreateDirection::Incoming;
      out += (in ? "<-[" : "-[") + edge.variable.value_or("") + ":" + edge.connection_type +
             props_text(edge.properties) + (in ? "]-" : "]->");
    }
  }
  return out;
}

std::string set_items_text(const std::vector<ast::SetItem>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    if (const auto* p = std::get_if<ast::set_item::Property>(&items[i])) {
      out += p->variable + "." + p->property + " = " + ast::debug_text(p->expression);
    } else {
      const auto& l = std::get<ast::set_item::Label>(items[i]);
      out += l.variable + ":" + l.label;
    }
  }
  return out;
}

// Tries each clause kind in turn and returns on the first that matches. A clause that matches none
// of the kinds above is taken to be a FusedOptionalMatchAggregate, so every other kind must have a
// branch here.
std::string clause_text(const ast::Clause& c) {
  using namespace ast::clause;  // NOLINT
  if (const auto* m = c.as<Match>()) return "Match[" + match_text(m->match) + "]";
  if (const auto* m = c.as<OptionalMatch>()) return "OptionalMatch[" + match_text(m->match) + "]";
  if (const auto* w = c.as<Where>()) return "Where[" + ast::debug_text(w->predicate) + "]";
  if (const auto* r = c.as<Return>()) {
    return "Return[" + std::string(r->ret.distinct ? "DISTINCT " : "") + items_text(r->ret.items) +
           "]";
  }
  if (const auto* w = c.as<With>()) {
    std::string out =
        "With[" + std::string(w->with.distinct ? "DISTINCT " : "") + items_text(w->with.items);
    if (w->with.where_clause) out += "; WHERE " + ast::debug_text(*w->with.where_clause);
    return out + "]";
  }
  if (const auto* o = c.as<OrderBy>()) {
    std::string out = "OrderBy[";
    for (size_t i = 0; i < o->items.size(); ++i) {
      if (i > 0) out += ", ";
      // The direction is always spelled out, so a default ascending order also shows " ASC".
      out += ast::debug_text(o->items[i].expression) + (o->items[i].ascending ? " ASC" : " DESC");
    }
    return out + "]";
  }
  if (const auto* s = c.as<Skip>()) return "Skip[" + ast::debug_text(s->expression) + "]";
  if (const auto* l = c.as<Limit>()) return "Limit[" + ast::debug_text(l->expression) + "]";
  if (const auto* u = c.as<Unwind>()) {
    return "Unwind[" + ast::debug_text(u->expression) + " AS " + u->alias + "]";
  }
  if (const auto* u = c.as<Union>()) {
    // Recurses into dump_query for the chained query, so a UNION ALL chain nests like "Match[...]
    // Return[...] Union[ALL Match[...] Return[...]]". A further Union would sit inside that text.
    return "Union[" + std::string(u->all ? "ALL " : "") + dump_query(*u->query) + "]";
  }
  if (const auto* cr = c.as<Create>()) {
    std::string out = "Create[";
    for (size_t i = 0; i < cr->create.patterns.size(); ++i) {
      if (i > 0) out += ", ";
      out += create_text(cr->create.patterns[i]);
    }
    return out + "]";
  }
  if (const auto* s = c.as<Set>()) return "Set[" + set_items_text(s->set.items) + "]";
  if (const auto* d = c.as<Delete>()) {
    // DETACH sits inside the brackets, before the deleted expressions.
    std::string out = d->detach ? "Delete[DETACH " : "Delete[";
    for (size_t i = 0; i < d->variables.size(); ++i) {
      if (i > 0) out += ", ";
      out += ast::debug_text(d->variables[i]);
    }
    return out + "]";
  }
  if (const auto* r = c.as<Remove>()) {
    std::string out = "Remove[";
    for (size_t i = 0; i < r->items.size(); ++i) {
      if (i > 0) out += ", ";
      if (const auto* p = std::get_if<ast::remove_item::Property>(&r->items[i])) {
        out += p->variable + "." + p->property;
      } else {
        const auto& l = std::get<ast::remove_item::Label>(r->items[i]);
        out += l.variable + ":" + l.label;
      }
    }
    return out + "]";
  }
  if (const auto* m = c.as<Merge>()) {
    std::string out = "Merge[" + create_text(m->pattern);
    // ON CREATE is always printed before ON MATCH, and each is printed only when present.
    if (m->on_create) out += "; ON CREATE " + set_items_text(*m->on_create);
    if (m->on_match) out += "; ON MATCH " + set_items_text(*m->on_match);
    return out + "]";
  }
  const auto& f = *c.as<FusedOptionalMatchAggregate>();
  // The fused clause shows its match text and the WITH items only. The WITH's DISTINCT flag and
  // WHERE are not printed here.
  return "Fused[" + match_text(f.match_clause) + "; " + items_text(f.with_clause.items) + "]";
}

}  // namespace

// An EXPLAIN query gets the "EXPLAIN " prefix, and clauses are separated by single spaces. For
// example, MATCH (n) RETURN n gives "Match[...] Return[...]" with no trailing space.
std::string dump_query(const ast::CypherQuery& query) {
  std::string out = query.explain ? "EXPLAIN " : "";
  for (size_t i = 0; i < query.clauses.size(); ++i) {
    if (i > 0) out += " ";
    out += clause_text(query.clauses[i]);
  }
  return out;
}

}  // namespace mavel::cypher::testing
