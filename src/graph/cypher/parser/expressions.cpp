// Conditions and value expressions: the precedence ladder from OR (loosest) down to the
// primary expressions. AND/OR and the arithmetic operators build their left-deep chains in
// loops; only real nesting recurses, and each level of it is counted by MG_CYPHER_NEST.

#include <fmt/format.h>

#include <string>

#include "graph/cypher/parser/nesting.h"
#include "graph/cypher/parser/parser.h"

namespace mavel::cypher::parser {

using ast::Expression;
using ast::Predicate;
using tokenizer::token_debug_text;

// Each level returns its operand's result object itself when no operator follows, so a
// plain operand travels up the ladder without being moved at every level.
util::Result<Predicate> CypherParser::parse_predicate() {
  util::Result<Predicate> left = parse_and_predicate();
  if (!left.ok()) return left;
  while (at(TokenKind::Or)) {
    consume();
    MG_ASSIGN_OR_RETURN(Predicate right, parse_and_predicate());
    *left = ast::make_or(std::move(*left), std::move(right));
  }
  return left;
}

util::Result<Predicate> CypherParser::parse_and_predicate() {
  util::Result<Predicate> left = parse_not_predicate();
  if (!left.ok()) return left;
  while (at(TokenKind::And)) {
    consume();
    MG_ASSIGN_OR_RETURN(Predicate right, parse_not_predicate());
    *left = ast::make_and(std::move(*left), std::move(right));
  }
  return left;
}

util::Result<Predicate> CypherParser::parse_not_predicate() {
  if (at(TokenKind::Not)) {
    consume();
    MG_CYPHER_NEST(*this);
    MG_ASSIGN_OR_RETURN(Predicate inner, parse_not_predicate());
    return ast::make_not(std::move(inner));
  }
  return parse_comparison_predicate();
}

util::Result<Predicate> CypherParser::parse_comparison_predicate() {
  if (at(TokenKind::Exists)) {
    consume();
    MG_CYPHER_NEST(*this);
    return parse_exists();
  }
  if (at(TokenKind::LParen)) {
    // "()", "(:Label" and "(n:Label" start a node pattern, which a condition cannot hold.
    const CypherToken* next = peek(1);
    if (next != nullptr &&
        (next->kind == TokenKind::RParen || next->kind == TokenKind::Colon ||
         (next->kind == TokenKind::Identifier && peek_is(2, TokenKind::Colon)))) {
      return util::value_error("Pattern predicates in WHERE not yet supported");
    }
    consume();
    MG_CYPHER_NEST(*this);
    MG_ASSIGN_OR_RETURN(Predicate inner, parse_predicate());
    MG_RETURN_IF_ERROR(expect(TokenKind::RParen));
    return inner;
  }
  MG_ASSIGN_OR_RETURN(Expression left, parse_additive_expression());
  return parse_postfix_condition(std::move(left));
}

util::Result<Predicate> CypherParser::parse_postfix_condition(Expression left) {
  using ast::ComparisonOp;
  const CypherToken* t = current();
  TokenKind k = t == nullptr ? TokenKind::Semicolon : t->kind;
  ComparisonOp op;
  switch (k) {
    case TokenKind::Is: {
      consume();
      bool negated = false;
      if (at(TokenKind::Not)) {
        consume();
        negated = true;
      }
      MG_RETURN_IF_ERROR(expect(TokenKind::Null));
      if (negated) return Predicate{ast::pred::IsNotNull{std::move(left)}};
      return Predicate{ast::pred::IsNull{std::move(left)}};
    }
    case TokenKind::In: {
      consume();
      MG_RETURN_IF_ERROR(expect(TokenKind::LBracket));
      MG_CYPHER_NEST(*this);
      MG_ASSIGN_OR_RETURN(std::vector<Expression> items,
                          parse_expression_list(TokenKind::RBracket));
      return Predicate{ast::pred::In{std::move(left), std::move(items)}};
    }
    case TokenKind::StartsWith:
    case TokenKind::EndsWith: {
      consume();
      MG_RETURN_IF_ERROR(expect(TokenKind::With));
      MG_ASSIGN_OR_RETURN(Expression pattern, parse_additive_expression());
      if (k == TokenKind::StartsWith) {
        return Predicate{ast::pred::StartsWith{std::move(left), std::move(pattern)}};
      }
      return Predicate{ast::pred::EndsWith{std::move(left), std::move(pattern)}};
    }
    case TokenKind::Contains: {
      consume();
      MG_ASSIGN_OR_RETURN(Expression pattern, parse_additive_expression());
      return Predicate{ast::pred::Contains{std::move(left), std::move(pattern)}};
    }
    case TokenKind::Equals:
      op = ComparisonOp::Equals;
      break;
    case TokenKind::NotEquals:
      op = ComparisonOp::NotEquals;
      break;
    case TokenKind::LessThan:
      op = ComparisonOp::LessThan;
      break;
    case TokenKind::LessThanEquals:
      op = ComparisonOp::LessThanEq;
      break;
    case TokenKind::GreaterThan:
      op = ComparisonOp::GreaterThan;
      break;
    case TokenKind::GreaterThanEquals:
      op = ComparisonOp::GreaterThanEq;
      break;
    case TokenKind::RegexMatch:
      op = ComparisonOp::RegexMatch;
      break;
    default:
      // A bare expression is the condition "expression <> false".
      return Predicate{ast::pred::Comparison{std::move(left), ComparisonOp::NotEquals,
                                             ast::make_literal(values::Value::boolean(false))}};
  }
  consume();
  MG_ASSIGN_OR_RETURN(Expression right, parse_additive_expression());
  return Predicate{ast::pred::Comparison{std::move(left), op, std::move(right)}};
}

// After the EXISTS keyword.
util::Result<Predicate> CypherParser::parse_exists() {
  if (at(TokenKind::LBrace)) {
    consume();
    return parse_exists_braces();
  }
  if (!at(TokenKind::LParen)) return util::value_error("Expected '{' or '(' after EXISTS");
  consume();
  if (!at(TokenKind::LParen)) {
    return util::value_error(
        "EXISTS(...) requires a pattern in parentheses, e.g. EXISTS((n)-[:REL]->())");
  }
  MG_ASSIGN_OR_RETURN(std::string text, extract_pattern_string());
  MG_ASSIGN_OR_RETURN(ast::Pattern pattern, parse_pattern_text(text));
  MG_RETURN_IF_ERROR(expect(TokenKind::RParen));
  ast::pred::Exists exists;
  exists.patterns.push_back(std::move(pattern));
  return Predicate{std::move(exists)};
}

util::Result<Predicate> CypherParser::parse_exists_braces() {
  ast::pred::Exists exists;
  while (true) {
    MG_ASSIGN_OR_RETURN(std::string text, extract_exists_pattern_string());
    if (text.empty()) {
      if (exists.patterns.empty()) return util::value_error("Expected a pattern inside EXISTS { }");
      break;
    }
    util::Result<ast::Pattern> pattern = parse_pattern_text(text);
    if (!pattern.ok()) {
      return util::value_error(
          fmt::format("Pattern parse error in EXISTS: {}", pattern.error().message));
    }
    exists.patterns.push_back(std::move(pattern).value());
    if (!at(TokenKind::Comma)) break;
    consume();
  }
  MG_RETURN_IF_ERROR(expect(TokenKind::RBrace));
  return Predicate{std::move(exists)};
}

util::Result<Expression> CypherParser::parse_additive_expression() {
  util::Result<Expression> left = parse_multiplicative_expression();
  if (!left.ok()) return left;
  while (true) {
    ast::ExprKind kind;
    if (at(TokenKind::Plus)) {
      kind = ast::ExprKind::Add;
    } else if (at(TokenKind::Dash) &&
               (peek_is(1, TokenKind::LParen) || peek_is(1, TokenKind::Identifier) ||
                peek_is(1, TokenKind::IntLit) || peek_is(1, TokenKind::FloatLit))) {
      kind = ast::ExprKind::Subtract;
    } else {
      break;
    }
    consume();
    MG_ASSIGN_OR_RETURN(Expression right, parse_multiplicative_expression());
    *left = ast::make_binary(kind, std::move(*left), std::move(right));
  }
  return left;
}

util::Result<Expression> CypherParser::parse_multiplicative_expression() {
  util::Result<Expression> left = parse_unary_expression();
  if (!left.ok()) return left;
  while (at(TokenKind::Star) || at(TokenKind::Slash)) {
    ast::ExprKind kind = at(TokenKind::Star) ? ast::ExprKind::Multiply : ast::ExprKind::Divide;
    consume();
    MG_ASSIGN_OR_RETURN(Expression right, parse_unary_expression());
    *left = ast::make_binary(kind, std::move(*left), std::move(right));
  }
  return left;
}

util::Result<Expression> CypherParser::parse_unary_expression() {
  util::Result<Expression> result = Expression();
  if (at(TokenKind::Dash)) {
    consume();
    MG_ASSIGN_OR_RETURN(Expression operand, parse_primary_expression());
    *result = ast::expr::Negate{ast::box(std::move(operand))};
  } else {
    result = parse_primary_expression();
    if (!result.ok() || !at(TokenKind::LBracket)) return result;
  }
  // x[0][1]... nests one level deeper per index; the levels are held until the chain ends.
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
    if (depth_ > kMaxNesting) return util::value_error(kTooDeep);
    MG_ASSIGN_OR_RETURN(Expression index, parse_additive_expression());
    MG_RETURN_IF_ERROR(expect(TokenKind::RBracket));
    *result = ast::expr::IndexAccess{ast::box(std::move(*result)), ast::box(std::move(index))};
  }
  return result;
}

util::Result<Expression> CypherParser::parse_primary_expression() {
  const CypherToken* t = current();
  if (t == nullptr) return util::value_error("Unexpected end of query in expression");
  switch (t->kind) {
    case TokenKind::Null:
      consume();
      return ast::make_literal(values::Value::null());
    case TokenKind::True:
    case TokenKind::False: {
      bool v = t->kind == TokenKind::True;
      consume();
      return ast::make_literal(values::Value::boolean(v));
    }
    case TokenKind::StringLit: {
      Expression e = ast::make_literal(values::Value::string(t->text));
      consume();
      return e;
    }
    case TokenKind::IntLit: {
      Expression e = ast::make_literal(values::Value::int64(t->int_value));
      consume();
      return e;
    }
    case TokenKind::FloatLit: {
      Expression e = ast::make_literal(values::Value::float64(t->float_value));
      consume();
      return e;
    }
    case TokenKind::Parameter: {
      Expression e = ast::expr::Parameter{t->text};
      consume();
      return e;
    }
    case TokenKind::Star:
      consume();
      return Expression{ast::expr::Star{}};
    case TokenKind::LParen: {
      consume();
      MG_CYPHER_NEST(*this);
      MG_ASSIGN_OR_RETURN(Expression inner, parse_additive_expression());
      MG_RETURN_IF_ERROR(expect(TokenKind::RParen));
      return inner;
    }
    case TokenKind::LBracket: {
      consume();
      MG_CYPHER_NEST(*this);
      return parse_list_or_comprehension();
    }
    case TokenKind::Case: {
      consume();
      MG_CYPHER_NEST(*this);
      return parse_case();
    }
    case TokenKind::Identifier:
      if (peek_is(1, TokenKind::LParen)) {
        MG_CYPHER_NEST(*this);
        return parse_function_call();
      }
      if (peek_is(1, TokenKind::Dot)) {
        std::string variable = t->text;
        consume();
        consume();
        const CypherToken* property = current();
        consume();
        if (property == nullptr || property->kind != TokenKind::Identifier) {
          return util::value_error("Expected property name after '.'");
        }
        return ast::make_property(std::move(variable), property->text);
      } else {
        Expression e = ast::make_variable(t->text);
        consume();
        return e;
      }
    default:
      return util::value_error(
          fmt::format("Unexpected token in expression: {}", token_debug_text(*t)));
  }
}

// Level-5 expressions separated by commas up to `closing`, which is consumed; nothing
// before `closing` gives an empty list.
util::Result<std::vector<Expression>> CypherParser::parse_expression_list(TokenKind closing) {
  std::vector<Expression> items;
  if (at(closing)) {
    consume();
    return items;
  }
  while (true) {
    MG_ASSIGN_OR_RETURN(Expression e, parse_additive_expression());
    items.push_back(std::move(e));
    if (!at(TokenKind::Comma)) break;
    consume();
  }
  MG_RETURN_IF_ERROR(expect(closing));
  return items;
}

// After the "[".
util::Result<Expression> CypherParser::parse_list_or_comprehension() {
  if (at(TokenKind::Identifier) && peek_is(1, TokenKind::In)) return parse_list_comprehension();
  MG_ASSIGN_OR_RETURN(std::vector<Expression> items, parse_expression_list(TokenKind::RBracket));
  return Expression{ast::expr::ListLiteral{std::move(items)}};
}

util::Result<Expression> CypherParser::parse_list_comprehension() {
  const CypherToken* variable = current();
  consume();
  if (variable == nullptr || variable->kind != TokenKind::Identifier) {
    return util::value_error("Expected variable name in list comprehension");
  }
  ast::expr::ListComprehension c;
  c.variable = variable->text;
  MG_RETURN_IF_ERROR(expect(TokenKind::In));
  MG_ASSIGN_OR_RETURN(Expression list, parse_additive_expression());
  c.list_expr = ast::box(std::move(list));
  if (at(TokenKind::Where)) {
    consume();
    MG_ASSIGN_OR_RETURN(Predicate filter, parse_predicate());
    c.filter = ast::box(std::move(filter));
  }
  if (at(TokenKind::Pipe)) {
    consume();
    MG_ASSIGN_OR_RETURN(Expression map, parse_additive_expression());
    c.map_expr = ast::box(std::move(map));
  }
  MG_RETURN_IF_ERROR(expect(TokenKind::RBracket));
  return Expression{std::move(c)};
}

// At the function's name, followed by "(".
util::Result<Expression> CypherParser::parse_function_call() {
  ast::expr::FunctionCall call;
  call.name = current()->text;
  consume();
  consume();
  if (at(TokenKind::Distinct)) {
    consume();
    call.distinct = true;
  }
  MG_ASSIGN_OR_RETURN(call.args, parse_expression_list(TokenKind::RParen));
  return Expression{std::move(call)};
}

// After the CASE keyword.
util::Result<Expression> CypherParser::parse_case() {
  ast::expr::Case c;
  if (!at(TokenKind::When)) {
    MG_ASSIGN_OR_RETURN(Expression operand, parse_additive_expression());
    c.operand = ast::box(std::move(operand));
  }
  while (at(TokenKind::When)) {
    consume();
    ast::expr::WhenClause w;
    if (c.operand) {
      MG_ASSIGN_OR_RETURN(Expression value, parse_additive_expression());
      w.condition.expression = ast::box(std::move(value));
    } else {
      MG_ASSIGN_OR_RETURN(Predicate condition, parse_predicate());
      w.condition.predicate = ast::box(std::move(condition));
    }
    MG_RETURN_IF_ERROR(expect(TokenKind::Then));
    MG_ASSIGN_OR_RETURN(Expression result, parse_additive_expression());
    w.result = ast::box(std::move(result));
    c.when_clauses.push_back(std::move(w));
    if (at(TokenKind::Else)) {
      consume();
      MG_ASSIGN_OR_RETURN(Expression otherwise, parse_additive_expression());
      c.else_expr = ast::box(std::move(otherwise));
      break;
    }
  }
  if (c.when_clauses.empty()) {
    return util::value_error("CASE expression requires at least one WHEN clause");
  }
  MG_RETURN_IF_ERROR(expect(TokenKind::End));
  return Expression{std::move(c)};
}

}  // namespace mavel::cypher::parser
