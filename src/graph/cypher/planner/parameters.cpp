// The check that every parameter a query names was given, made before the query runs.
//
// Evaluation reports a missing parameter only where it reads one, and whether it reads one
// depends on the rows and on the planner (an equality moved into a pattern is tested on
// candidates, never on a row). Checking the whole tree first makes the error the same for
// every plan and every graph. The tree is walked with an explicit stack, in written order,
// across the whole UNION chain.

#include <fmt/format.h>

#include <variant>
#include <vector>

#include "graph/cypher/planner/planner.h"

namespace mavel::cypher::planner {
namespace {

using ast::Expression;
using ast::Predicate;

// Finds the first parameter the query names that `params` lacks. Parts to visit are queued in
// `pending_` in written order and then moved, reversed, onto `stack_`, so the back of the stack is
// always the earliest part not yet visited. Items are plain pointers into the query tree, and so
// is a returned name, so the query must outlive both the walker and the result.
class ParameterWalker {
 public:
  // Only a reference is kept, so the Params map must stay alive while first_missing runs.
  explicit ParameterWalker(const Params& params) : params_(params) {}

  // The first parameter (in written order) that `params` lacks, or nullptr.
  const std::string* first_missing(const ast::CypherQuery& root) {
    // The UNION chain is followed in a loop, so a long chain costs no recursion depth. The walk
    // ends after the first query that has no Union clause.
    for (const ast::CypherQuery* query = &root; query != nullptr;) {
      const ast::CypherQuery* next = nullptr;
      for (const ast::Clause& clause : query->clauses) {
        // The Union clause itself is not queued. Its query is walked as the next member of the
        // chain, after every other clause of this one, which keeps written order.
        if (const auto* u = clause.as<ast::clause::Union>()) {
          next = u->query.get();  // always the last clause of its query
          continue;
        }
        // Each clause is drained before the next one is queued, so the name returned is the
        // earliest missing one, and no later clause is visited once one is found.
        add_clause(clause);
        if (const std::string* name = drain()) return name;
      }
      query = next;
    }
    return nullptr;
  }

 private:
  using Item = std::variant<const Expression*, const Predicate*, const ast::Pattern*>;

  void add_items(const std::vector<ast::ReturnItem>& items) {
    for (const ast::ReturnItem& item : items) push(&item.expression);
  }
  // Only set items of the Property alternative carry an expression here; any other kind of set
  // item queues nothing.
  void add_set_items(const std::vector<ast::SetItem>& items) {
    for (const ast::SetItem& item : items) {
      if (const auto* p = std::get_if<ast::set_item::Property>(&item)) push(&p->expression);
    }
  }
  void add_create_pattern(const ast::CreatePattern& pattern) {
    for (const ast::CreateElement& element : pattern.elements) {
      // Any element that is not a CreateNode is read as a CreateEdge. Either way, only the values
      // of its property map are queued, never the keys.
      const ast::CreateProperties& props = std::holds_alternative<ast::CreateNode>(element)
                                               ? std::get<ast::CreateNode>(element).properties
                                               : std::get<ast::CreateEdge>(element).properties;
      for (const auto& entry : props) push(&entry.second);
    }
  }
  // A pattern is queued whole: pattern_missing checks its property matchers when it is drained.
  void add_match(const ast::MatchClause& match) {
    for (const ast::Pattern& p : match.patterns) push(&p);
  }

  // Queues the parts of a clause in written order (the stack is reversed when drained).
  void add_clause(const ast::Clause& clause) {
    namespace c = ast::clause;
    // Each of these separate ifs looks for one clause kind. A clause of a kind tested nowhere here
    // queues nothing.
    if (const auto* m = clause.as<c::Match>()) add_match(m->match);
    if (const auto* m = clause.as<c::OptionalMatch>()) add_match(m->match);
    if (const auto* w = clause.as<c::Where>()) push(&w->predicate);
    if (const auto* r = clause.as<c::Return>()) add_items(r->ret.items);
    if (const auto* w = clause.as<c::With>()) {
      add_items(w->with.items);
      // The WITH's own WHERE is queued after its items, so a parameter in a projection is reported
      // before one in that filter.
      if (w->with.where_clause) push(&*w->with.where_clause);
    }
    if (const auto* o = clause.as<c::OrderBy>()) {
      for (const ast::OrderItem& item : o->items) push(&item.expression);
    }
    if (const auto* s = clause.as<c::Skip>()) push(&s->expression);
    if (const auto* l = clause.as<c::Limit>()) push(&l->expression);
    if (const auto* u = clause.as<c::Unwind>()) push(&u->expression);
    if (const auto* cr = clause.as<c::Create>()) {
      for (const ast::CreatePattern& p : cr->create.patterns) add_create_pattern(p);
    }
    if (const auto* s = clause.as<c::Set>()) add_set_items(s->set.items);
    if (const auto* d = clause.as<c::Delete>()) {
      for (const Expression& e : d->variables) push(&e);
    }
    if (const auto* m = clause.as<c::Merge>()) {
      add_create_pattern(m->pattern);
      if (m->on_create) add_set_items(*m->on_create);
      if (m->on_match) add_set_items(*m->on_match);
    }
    // The fused clause queues its match, then its WITH items, then its filter, which is the order
    // of the two clauses it stands for.
    if (const auto* f = clause.as<c::FusedOptionalMatchAggregate>()) {
      add_match(f->match_clause);
      add_items(f->with_clause.items);
      if (f->with_clause.where_clause) push(&*f->with_clause.where_clause);
    }
  }

  // Only Expression, Predicate and Pattern pointers can build an Item, so a push of any other type
  // fails to compile.
  template <typename T>
  void push(const T* item) {
    pending_.push_back(Item(item));
  }

  // Walks what add_clause queued, depth first and in written order.
  const std::string* drain() {
    // Reversing puts the first queued part on top. Example: a Return of items A, B, C queues [A,
    // B, C], the stack becomes [C, B, A], and A is popped first.
    stack_.assign(pending_.rbegin(), pending_.rend());
    pending_.clear();
    while (!stack_.empty()) {
      Item item = stack_.back();
      stack_.pop_back();
      if (const auto* e = std::get_if<const Expression*>(&item)) {
        // The pointer returned refers to the name stored in the tree itself.
        if (const auto* p = (*e)->as<ast::expr::Parameter>()) {
          if (!params_.contains(p->name)) return &p->name;
        }
        expression_children(**e);
      } else if (const auto* p = std::get_if<const Predicate*>(&item)) {
        predicate_children(**p);
      } else if (const std::string* name = pattern_missing(*std::get<const ast::Pattern*>(item))) {
        return name;
      }
      // Children were queued in written order: move them onto the stack reversed.
      stack_.insert(stack_.end(), pending_.rbegin(), pending_.rend());
      pending_.clear();
    }
    return nullptr;
  }

  // Only matchers of kind EqualsParam name a parameter. Elements are checked in order, and within
  // one element in its map's iteration order.
  const std::string* pattern_missing(const ast::Pattern& pattern) const {
    for (const auto& element : pattern.elements) {
      const auto* node = std::get_if<pattern_matching::NodePattern>(&element);
      const auto& props = node != nullptr
                              ? node->properties
                              : std::get<pattern_matching::EdgePattern>(element).properties;
      if (!props) continue;
      for (const auto& [key, matcher] : *props) {
        if (matcher.kind == pattern_matching::PropertyMatcher::Kind::EqualsParam &&
            !params_.contains(matcher.parameter)) {
          return &matcher.parameter;
        }
      }
    }
    return nullptr;
  }

  // Operands are queued left before right, so drain walks them in written order. An expression
  // kind not listed here queues nothing.
  void expression_children(const Expression& e) {
    namespace x = ast::expr;
    if (const auto* f = e.as<x::FunctionCall>()) {
      for (const Expression& a : f->args) push(&a);
    } else if (const auto* a = e.as<x::Add>()) {
      push(a->left.get()), push(a->right.get());
    } else if (const auto* s = e.as<x::Subtract>()) {
      push(s->left.get()), push(s->right.get());
    } else if (const auto* m = e.as<x::Multiply>()) {
      push(m->left.get()), push(m->right.get());
    } else if (const auto* d = e.as<x::Divide>()) {
      push(d->left.get()), push(d->right.get());
    } else if (const auto* n = e.as<x::Negate>()) {
      push(n->operand.get());
    } else if (const auto* l = e.as<x::ListLiteral>()) {
      for (const Expression& item : l->items) push(&item);
    } else if (const auto* c = e.as<x::Case>()) {
      // A CASE queues its operand, then for each WHEN its condition (a predicate, an expression,
      // or both, whichever is set) followed by its result, and finally its ELSE.
      if (c->operand) push(c->operand.get());
      for (const x::WhenClause& w : c->when_clauses) {
        if (w.condition.predicate) push(w.condition.predicate.get());
        if (w.condition.expression) push(w.condition.expression.get());
        push(w.result.get());
      }
      if (c->else_expr) push(c->else_expr.get());
    } else if (const auto* lc = e.as<x::ListComprehension>()) {
      push(lc->list_expr.get());
      if (lc->filter) push(lc->filter.get());
      if (lc->map_expr) push(lc->map_expr.get());
    } else if (const auto* i = e.as<x::IndexAccess>()) {
      push(i->expr.get()), push(i->index.get());
    }
  }

  void predicate_children(const Predicate& p) {
    namespace pr = ast::pred;
    if (const auto* c = p.as<pr::Comparison>()) {
      // Comparison, IsNull, In and the string tests hold their operands by value, hence the
      // address taken; And, Or and Not hold boxes.
      push(&c->left), push(&c->right);
    } else if (const auto* a = p.as<pr::And>()) {
      push(a->left.get()), push(a->right.get());
    } else if (const auto* o = p.as<pr::Or>()) {
      push(o->left.get()), push(o->right.get());
    } else if (const auto* n = p.as<pr::Not>()) {
      push(n->operand.get());
    } else if (const auto* i = p.as<pr::IsNull>()) {
      push(&i->expr);
    } else if (const auto* i = p.as<pr::IsNotNull>()) {
      push(&i->expr);
    } else if (const auto* in = p.as<pr::In>()) {
      push(&in->expr);
      for (const Expression& item : in->list) push(&item);
    } else if (const auto* s = p.as<pr::StartsWith>()) {
      push(&s->expr), push(&s->pattern);
    } else if (const auto* e = p.as<pr::EndsWith>()) {
      push(&e->expr), push(&e->pattern);
    } else if (const auto* c = p.as<pr::Contains>()) {
      push(&c->expr), push(&c->pattern);
    } else if (const auto* x = p.as<pr::Exists>()) {
      for (const ast::Pattern& pattern : x->patterns) push(&pattern);
    }
  }

  const Params& params_;
  std::vector<Item> pending_;  // children of the item being walked, in written order
  // Holds the items still to visit, with the next one at the back. A completed drain leaves it
  // empty.
  std::vector<Item> stack_;
};

}  // namespace

// A new walker is made for each call, so no state carries over between queries. Example: a query
// naming $x and then $y, with params holding only y, fails with "Missing parameter: $x".
util::Status check_parameters(const ast::CypherQuery& query, const Params& params) {
  ParameterWalker walker(params);
  if (const std::string* name = walker.first_missing(query)) {
    return util::value_error(fmt::format("Missing parameter: ${}", *name));
  }
  return util::Status::Ok();
}

}  // namespace mavel::cypher::planner
