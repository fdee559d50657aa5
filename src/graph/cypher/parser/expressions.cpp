// Conditions and value expressions: the precedence ladder from OR (loosest) down to the
// primary expressions. AND/OR and the arithmetic operators build their left-deep chains in
// loops; only real nesting recurses, and each level of it is counted by MG_CYPHER_NEST.
//
// Stack use per nesting level is kept small and fixed, so that the nesting cap fits a 1 MB
// thread stack: the recursive functions write into the caller's record, return a bare bool
// (the error text waits in the parser, see fail), create operands on the heap before parsing
// into them, and keep rarely taken branches in separate functions (NOINLINE) so that their
// temporaries do not widen the frames of the recursive path.

#include <fmt/format.h>

#include <string>

#include "graph/cypher/parser/nesting.h"
#include "graph/cypher/parser/parser.h"

#define MG_NOINLINE __attribute__((noinline))

namespace mavel::cypher::parser {

using ast::Expression;
using ast::Predicate;
using tokenizer::token_debug_text;

namespace {

// Operator nodes are built in place around the operand parsed so far; the moved-out operand
// goes to the heap, so no temporary tree node lands in the recursive frames.
template <typename Op, typename Box>
MG_NOINLINE void wrap2(typename Box::element_type& out, Box right) {
  Box left = ast::box(std::move(out));
  Op& op = out.node.template emplace<Op>();
  op.left = std::move(left);
  op.right = std::move(right);
}

MG_NOINLINE void wrap_not(Predicate& out, ast::PredBox inner) {
  out.node.emplace<ast::pred::Not>().operand = std::move(inner);
}

MG_NOINLINE void wrap_negate(Expression& out, ast::ExprBox operand) {
  out.node.emplace<ast::expr::Negate>().operand = std::move(operand);
}

MG_NOINLINE void wrap_index(Expression& out, ast::ExprBox index) {
  ast::ExprBox base = ast::box(std::move(out));
  auto& access = out.node.emplace<ast::expr::IndexAccess>();
  access.expr = std::move(base);
  access.index = std::move(index);
}

MG_NOINLINE void set_literal(Expression& out, const CypherToken& t) {
  values::Value v;
  switch (t.kind) {
    case TokenKind::True:
      v = values::Value::boolean(true);
      break;
    case TokenKind::False:
      v = values::Value::boolean(false);
      break;
    case TokenKind::StringLit:
      v = values::Value::string(t.text);
      break;
    case TokenKind::IntLit:
      v = values::Value::int64(t.int_value);
      break;
    case TokenKind::FloatLit:
      v = values::Value::float64(t.float_value);
      break;
    default:
      break;  // Null
  }
  out.node.emplace<ast::expr::Literal>().value = std::move(v);
}

}  // namespace

// ---------------------------------------------------------------------------
// Errors

MG_NOINLINE bool CypherParser::fail(util::Error error) {
  error_ = std::move(error);
  return false;
}

MG_NOINLINE bool CypherParser::fail(const char* message) {
  return fail(util::value_error(message));
}

MG_NOINLINE bool CypherParser::expect_ok(TokenKind kind) {
  util::Status s = expect(kind);
  return s.ok() || fail(std::move(s).error());
}

util::Error CypherParser::take_error() { return std::move(error_); }

// ---------------------------------------------------------------------------
// Public entry points

util::Result<Predicate> CypherParser::parse_predicate() {
  Predicate p;
  if (!predicate(p)) return take_error();
  return p;
}
util::Result<Predicate> CypherParser::parse_and_predicate() {
  Predicate p;
  if (!and_predicate(p)) return take_error();
  return p;
}
util::Result<Predicate> CypherParser::parse_not_predicate() {
  Predicate p;
  if (!not_predicate(p)) return take_error();
  return p;
}
util::Result<Predicate> CypherParser::parse_comparison_predicate() {
  Predicate p;
  if (!comparison_predicate(p)) return take_error();
  return p;
}
util::Result<Expression> CypherParser::parse_additive_expression() {
  Expression e;
  if (!additive(e)) return take_error();
  return e;
}
util::Result<Expression> CypherParser::parse_multiplicative_expression() {
  Expression e;
  if (!multiplicative(e)) return take_error();
  return e;
}
util::Result<Expression> CypherParser::parse_unary_expression() {
  Expression e;
  if (!unary(e)) return take_error();
  return e;
}
util::Result<Expression> CypherParser::parse_primary_expression() {
  Expression e;
  if (!primary(e)) return take_error();
  return e;
}
util::Result<Expression> CypherParser::parse_list_comprehension() {
  Expression e;
  if (!list_comprehension(e)) return take_error();
  return e;
}

// ---------------------------------------------------------------------------
// Conditions

// OR of ANDs of NOTs in one loop: `term` is the AND chain being extended (the whole result
// until the first OR, then the right operand of the last OR), so AND binds tighter than OR
// and both chains stay left-deep without a frame per precedence level.
bool CypherParser::predicate(Predicate& out) {
  Predicate* term = &out;
  if (!not_predicate(out)) return false;
  while (true) {
    bool is_or = at(TokenKind::Or);
    if (!is_or && !at(TokenKind::And)) return true;
    consume();
    auto right = std::make_unique<Predicate>();
    if (!not_predicate(*right)) return false;
    if (is_or) {
      wrap2<ast::pred::Or>(out, std::move(right));
      term = std::get<ast::pred::Or>(out.node).right.get();
    } else {
      wrap2<ast::pred::And>(*term, std::move(right));
    }
  }
}

bool CypherParser::and_predicate(Predicate& out) {
  if (!not_predicate(out)) return false;
  while (at(TokenKind::And)) {
    consume();
    auto right = std::make_unique<Predicate>();
    if (!not_predicate(*right)) return false;
    wrap2<ast::pred::And>(out, std::move(right));
  }
  return true;
}

// NOT NOT ... x: the NOTs are counted in a loop (each one a nesting level, held until the
// operand is parsed), then wrapped around the operand.
bool CypherParser::not_predicate(Predicate& out) {
  if (!at(TokenKind::Not)) return comparison_predicate(out);
  return negations(out);
}

MG_NOINLINE bool CypherParser::negations(Predicate& out) {
  int nots = 0;
  struct Release {
    int& depth;
    int& held;
    ~Release() { depth -= held; }
  } release{depth_, nots};
  while (at(TokenKind::Not)) {
    consume();
    ++depth_;
    ++nots;
    if (depth_ > kMaxNesting) return fail(kTooDeep);
  }
  if (!comparison_predicate(out)) return false;
  for (int i = 0; i < nots; ++i) wrap_not(out, ast::box(std::move(out)));
  return true;
}

bool CypherParser::comparison_predicate(Predicate& out) {
  if (at(TokenKind::Exists)) {
    consume();
    MG_CYPHER_NEST(*this);
    return exists(out);
  }
  if (at(TokenKind::LParen)) {
    // "()", "(:Label" and "(n:Label" start a node pattern, which a condition cannot hold.
    if (peek_is(1, TokenKind::RParen) || peek_is(1, TokenKind::Colon) ||
        (peek_is(1, TokenKind::Identifier) && peek_is(2, TokenKind::Colon))) {
      return fail("Pattern predicates in WHERE not yet supported");
    }
    consume();
    MG_CYPHER_NEST(*this);
    if (!predicate(out)) return false;
    return expect_ok(TokenKind::RParen);
  }
  // The left operand is parsed straight into a comparison; the postfix part decides what the
  // condition becomes.
  auto& cmp = out.node.emplace<ast::pred::Comparison>();
  if (!additive(cmp.left)) return false;
  return postfix_condition(out);
}

namespace {

bool comparison_op(TokenKind k, ast::ComparisonOp* op) {
  using ast::ComparisonOp;
  switch (k) {
    case TokenKind::Equals:
      *op = ComparisonOp::Equals;
      return true;
    case TokenKind::NotEquals:
      *op = ComparisonOp::NotEquals;
      return true;
    case TokenKind::LessThan:
      *op = ComparisonOp::LessThan;
      return true;
    case TokenKind::LessThanEquals:
      *op = ComparisonOp::LessThanEq;
      return true;
    case TokenKind::GreaterThan:
      *op = ComparisonOp::GreaterThan;
      return true;
    case TokenKind::GreaterThanEquals:
      *op = ComparisonOp::GreaterThanEq;
      return true;
    case TokenKind::RegexMatch:
      *op = ComparisonOp::RegexMatch;
      return true;
    default:
      return false;
  }
}

MG_NOINLINE void set_bare_condition(ast::pred::Comparison& cmp) {
  // A bare expression is the condition "expression <> false".
  cmp.op = ast::ComparisonOp::NotEquals;
  cmp.right = ast::make_literal(values::Value::boolean(false));
}

}  // namespace

// `out` holds a Comparison whose left operand is parsed.
bool CypherParser::postfix_condition(Predicate& out) {
  auto& cmp = std::get<ast::pred::Comparison>(out.node);
  TokenKind k = at_end() ? TokenKind::Semicolon : current()->kind;
  if (comparison_op(k, &cmp.op)) {
    consume();
    return additive(cmp.right);
  }
  if (k == TokenKind::Is || k == TokenKind::In || k == TokenKind::StartsWith ||
      k == TokenKind::EndsWith || k == TokenKind::Contains) {
    return special_condition(out, k);
  }
  set_bare_condition(cmp);
  return true;
}

// IS [NOT] NULL, IN [...], STARTS WITH, ENDS WITH and CONTAINS after the left operand.
MG_NOINLINE bool CypherParser::special_condition(Predicate& out, TokenKind k) {
  auto& cmp = std::get<ast::pred::Comparison>(out.node);
  consume();
  if (k == TokenKind::Is) {
    bool negated = false;
    if (at(TokenKind::Not)) {
      consume();
      negated = true;
    }
    if (!expect_ok(TokenKind::Null)) return false;
    Expression operand = std::move(cmp.left);
    if (negated) {
      out = ast::pred::IsNotNull{std::move(operand)};
    } else {
      out = ast::pred::IsNull{std::move(operand)};
    }
    return true;
  }
  if (k == TokenKind::In) {
    if (!expect_ok(TokenKind::LBracket)) return false;
    MG_CYPHER_NEST(*this);
    Expression operand = std::move(cmp.left);
    auto& in = out.node.emplace<ast::pred::In>();
    in.expr = std::move(operand);
    return expression_list(in.list, TokenKind::RBracket);
  }
  if (k != TokenKind::Contains && !expect_ok(TokenKind::With)) return false;
  auto pattern = std::make_unique<Expression>();
  if (!additive(*pattern)) return false;
  Expression operand = std::move(cmp.left);
  if (k == TokenKind::StartsWith) {
    out = ast::pred::StartsWith{std::move(operand), std::move(*pattern)};
  } else if (k == TokenKind::EndsWith) {
    out = ast::pred::EndsWith{std::move(operand), std::move(*pattern)};
  } else {
    out = ast::pred::Contains{std::move(operand), std::move(*pattern)};
  }
  return true;
}

// After the EXISTS keyword.
MG_NOINLINE bool CypherParser::exists(Predicate& out) {
  if (at(TokenKind::LBrace)) {
    consume();
    return exists_braces(out);
  }
  if (!at(TokenKind::LParen)) return fail("Expected '{' or '(' after EXISTS");
  consume();
  if (!at(TokenKind::LParen)) {
    return fail("EXISTS(...) requires a pattern in parentheses, e.g. EXISTS((n)-[:REL]->())");
  }
  util::Result<std::string> text = extract_pattern_string();
  if (!text.ok()) return fail(std::move(text).error());
  util::Result<ast::Pattern> pattern = parse_pattern_text(*text);
  if (!pattern.ok()) return fail(std::move(pattern).error());
  if (!expect_ok(TokenKind::RParen)) return false;
  auto& e = out.node.emplace<ast::pred::Exists>();
  e.patterns.push_back(std::move(pattern).value());
  return true;
}

MG_NOINLINE bool CypherParser::exists_braces(Predicate& out) {
  ast::pred::Exists exists;
  while (true) {
    util::Result<std::string> text = extract_exists_pattern_string();
    if (!text.ok()) return fail(std::move(text).error());
    if (text->empty()) {
      if (exists.patterns.empty()) return fail("Expected a pattern inside EXISTS { }");
      break;
    }
    util::Result<ast::Pattern> pattern = parse_pattern_text(*text);
    if (!pattern.ok()) {
      return fail(util::value_error(
          fmt::format("Pattern parse error in EXISTS: {}", pattern.error().message)));
    }
    exists.patterns.push_back(std::move(pattern).value());
    if (!at(TokenKind::Comma)) break;
    consume();
  }
  if (!expect_ok(TokenKind::RBrace)) return false;
  out = std::move(exists);
  return true;
}

// ---------------------------------------------------------------------------
// Expressions

namespace {

// After a dash, only these tokens make it a subtraction; otherwise the expression ends.
bool starts_subtrahend(const CypherToken* t) {
  return t != nullptr && (t->kind == TokenKind::LParen || t->kind == TokenKind::Identifier ||
                          t->kind == TokenKind::IntLit || t->kind == TokenKind::FloatLit);
}

}  // namespace

// Sums of products in one loop: `term` is the product being extended (the whole result until
// the first + or -, then the right operand of the last one), so * and / bind tighter and both
// chains stay left-deep without a frame per precedence level.
bool CypherParser::additive(Expression& out) {
  Expression* term = &out;
  if (!unary(out)) return false;
  while (true) {
    TokenKind k = at_end() ? TokenKind::Semicolon : current()->kind;
    bool sum = k == TokenKind::Plus || (k == TokenKind::Dash && starts_subtrahend(peek(1)));
    if (!sum && k != TokenKind::Star && k != TokenKind::Slash) return true;
    consume();
    auto right = std::make_unique<Expression>();
    if (!unary(*right)) return false;
    switch (k) {
      case TokenKind::Plus:
        wrap2<ast::expr::Add>(out, std::move(right));
        term = std::get<ast::expr::Add>(out.node).right.get();
        break;
      case TokenKind::Dash:
        wrap2<ast::expr::Subtract>(out, std::move(right));
        term = std::get<ast::expr::Subtract>(out.node).right.get();
        break;
      case TokenKind::Star:
        wrap2<ast::expr::Multiply>(*term, std::move(right));
        break;
      default:
        wrap2<ast::expr::Divide>(*term, std::move(right));
        break;
    }
  }
}

bool CypherParser::multiplicative(Expression& out) {
  if (!unary(out)) return false;
  while (at(TokenKind::Star) || at(TokenKind::Slash)) {
    bool multiply = at(TokenKind::Star);
    consume();
    auto right = std::make_unique<Expression>();
    if (!unary(*right)) return false;
    if (multiply) {
      wrap2<ast::expr::Multiply>(out, std::move(right));
    } else {
      wrap2<ast::expr::Divide>(out, std::move(right));
    }
  }
  return true;
}

bool CypherParser::unary(Expression& out) {
  if (at(TokenKind::Dash)) {
    consume();
    auto operand = std::make_unique<Expression>();
    if (!primary(*operand)) return false;
    wrap_negate(out, std::move(operand));
  } else {
    if (!primary(out)) return false;
  }
  if (!at(TokenKind::LBracket)) return true;
  return index_chain(out);
}

// x[0][1]... nests one level deeper per index; the levels are held until the chain ends.
MG_NOINLINE bool CypherParser::index_chain(Expression& out) {
  int held = 0;
  struct Release {
    int& depth;
    int& held;
    ~Release() { depth -= held; }
  } release{depth_, held};
  while (at(TokenKind::LBracket)) {
    consume();
    ++depth_;
    ++held;
    if (depth_ > kMaxNesting) return fail(kTooDeep);
    auto index = std::make_unique<Expression>();
    if (!additive(*index)) return false;
    if (!expect_ok(TokenKind::RBracket)) return false;
    wrap_index(out, std::move(index));
  }
  return true;
}

MG_NOINLINE bool CypherParser::unexpected_in_expression(const CypherToken& t) {
  return fail(
      util::value_error(fmt::format("Unexpected token in expression: {}", token_debug_text(t))));
}

bool CypherParser::primary(Expression& out) {
  const CypherToken* t = current();
  if (t == nullptr) return fail("Unexpected end of query in expression");
  switch (t->kind) {
    case TokenKind::Null:
    case TokenKind::True:
    case TokenKind::False:
    case TokenKind::StringLit:
    case TokenKind::IntLit:
    case TokenKind::FloatLit:
      set_literal(out, *t);
      break;
    case TokenKind::Parameter:
      out.node.emplace<ast::expr::Parameter>().name = t->text;
      break;
    case TokenKind::Star:
      out.node.emplace<ast::expr::Star>();
      break;
    case TokenKind::LParen: {
      consume();
      MG_CYPHER_NEST(*this);
      if (!additive(out)) return false;
      return expect_ok(TokenKind::RParen);
    }
    case TokenKind::LBracket: {
      consume();
      MG_CYPHER_NEST(*this);
      return list_or_comprehension(out);
    }
    case TokenKind::Case: {
      consume();
      MG_CYPHER_NEST(*this);
      return case_expression(out);
    }
    case TokenKind::Identifier:
      return identifier_expression(out);
    default:
      return unexpected_in_expression(*t);
  }
  consume();
  return true;
}

// A function call, a property access or a variable, at the identifier.
MG_NOINLINE bool CypherParser::identifier_expression(Expression& out) {
  const CypherToken* t = current();
  if (peek_is(1, TokenKind::LParen)) {
    MG_CYPHER_NEST(*this);
    return function_call(out);
  }
  if (peek_is(1, TokenKind::Dot)) {
    consume();
    consume();
    const CypherToken* property = current();
    consume();
    if (property == nullptr || property->kind != TokenKind::Identifier) {
      return fail("Expected property name after '.'");
    }
    auto& access = out.node.emplace<ast::expr::PropertyAccess>();
    access.variable = t->text;
    access.property = property->text;
    return true;
  }
  out.node.emplace<ast::expr::Variable>().name = t->text;
  consume();
  return true;
}

// Level-5 expressions separated by commas up to `closing`, which is consumed; nothing
// before `closing` gives an empty list.
bool CypherParser::expression_list(std::vector<Expression>& out, TokenKind closing) {
  if (at(closing)) {
    consume();
    return true;
  }
  while (true) {
    out.emplace_back();
    if (!additive(out.back())) return false;
    if (!at(TokenKind::Comma)) break;
    consume();
  }
  return expect_ok(closing);
}

// After the "[".
bool CypherParser::list_or_comprehension(Expression& out) {
  if (at(TokenKind::Identifier) && peek_is(1, TokenKind::In)) return list_comprehension(out);
  auto& list = out.node.emplace<ast::expr::ListLiteral>();
  return expression_list(list.items, TokenKind::RBracket);
}

MG_NOINLINE bool CypherParser::list_comprehension(Expression& out) {
  const CypherToken* variable = current();
  consume();
  if (variable == nullptr || variable->kind != TokenKind::Identifier) {
    return fail("Expected variable name in list comprehension");
  }
  auto& c = out.node.emplace<ast::expr::ListComprehension>();
  c.variable = variable->text;
  if (!expect_ok(TokenKind::In)) return false;
  c.list_expr = std::make_unique<Expression>();
  if (!additive(*c.list_expr)) return false;
  if (at(TokenKind::Where)) {
    consume();
    c.filter = std::make_unique<Predicate>();
    if (!predicate(*c.filter)) return false;
  }
  if (at(TokenKind::Pipe)) {
    consume();
    c.map_expr = std::make_unique<Expression>();
    if (!additive(*c.map_expr)) return false;
  }
  return expect_ok(TokenKind::RBracket);
}

// At the function's name, followed by "(".
MG_NOINLINE bool CypherParser::function_call(Expression& out) {
  auto& call = out.node.emplace<ast::expr::FunctionCall>();
  call.name = current()->text;
  consume();
  consume();
  if (at(TokenKind::Distinct)) {
    consume();
    call.distinct = true;
  }
  return expression_list(call.args, TokenKind::RParen);
}

// After the CASE keyword.
MG_NOINLINE bool CypherParser::case_expression(Expression& out) {
  auto& c = out.node.emplace<ast::expr::Case>();
  if (!at(TokenKind::When)) {
    c.operand = std::make_unique<Expression>();
    if (!additive(*c.operand)) return false;
  }
  while (at(TokenKind::When)) {
    consume();
    ast::expr::WhenClause& w = c.when_clauses.emplace_back();
    if (c.operand) {
      w.condition.expression = std::make_unique<Expression>();
      if (!additive(*w.condition.expression)) return false;
    } else {
      w.condition.predicate = std::make_unique<Predicate>();
      if (!predicate(*w.condition.predicate)) return false;
    }
    if (!expect_ok(TokenKind::Then)) return false;
    w.result = std::make_unique<Expression>();
    if (!additive(*w.result)) return false;
    if (at(TokenKind::Else)) {
      consume();
      c.else_expr = std::make_unique<Expression>();
      if (!additive(*c.else_expr)) return false;
      break;
    }
  }
  if (c.when_clauses.empty()) {
    return fail("CASE expression requires at least one WHEN clause");
  }
  return expect_ok(TokenKind::End);
}

}  // namespace mavel::cypher::parser
