#include "graph/equation_parser/parser.h"

#include <fmt/format.h>

#include <utility>

namespace mavel::equation_parser {

namespace {

constexpr const char* kUnexpectedEnd = "Unexpected end of expression";
constexpr const char* kTokenInFactor = "Unexpected token in factor";
constexpr const char* kTooDeep = "Expression nested too deeply";

}  // namespace

util::Result<Expr> Parser::parse_expression(std::string_view text) {
  Parser p(tokenize(text));
  uint32_t root = 0;
  if (p.next_is(TokenKind::Aggregate)) {
    const AggregateType type = p.tokens[p.pos].aggregate;
    ++p.pos;
    if (!p.next_is(TokenKind::LParen)) {
      return util::value_error("Expected opening parenthesis after aggregate function");
    }
    ++p.pos;
    MG_ASSIGN_OR_RETURN(uint32_t operand, p.parse_expr());
    if (!p.next_is(TokenKind::RParen)) {
      return util::value_error("Expected closing parenthesis after aggregate expression");
    }
    ++p.pos;
    root = p.expr.add_aggregate(type, operand);
  } else {
    MG_ASSIGN_OR_RETURN(root, p.parse_expr());
  }
  (void)root;  // the root is the last node added
  if (const Token* rest = p.peek()) {
    return util::value_error(fmt::format("Unexpected token after expression: {}", rest->text));
  }
  return std::move(p.expr);
}

util::Result<uint32_t> Parser::parse_expr() {
  MG_ASSIGN_OR_RETURN(uint32_t left, parse_term());
  while (next_is(TokenKind::Plus) || next_is(TokenKind::Minus)) {
    const ExprKind kind = tokens[pos].kind == TokenKind::Plus ? ExprKind::Add : ExprKind::Subtract;
    ++pos;
    MG_ASSIGN_OR_RETURN(uint32_t right, parse_term());
    left = expr.add_binary(kind, left, right);
  }
  return left;
}

util::Result<uint32_t> Parser::parse_term() {
  MG_ASSIGN_OR_RETURN(uint32_t left, parse_factor());
  while (next_is(TokenKind::Multiply) || next_is(TokenKind::Divide)) {
    const ExprKind kind =
        tokens[pos].kind == TokenKind::Multiply ? ExprKind::Multiply : ExprKind::Divide;
    ++pos;
    MG_ASSIGN_OR_RETURN(uint32_t right, parse_factor());
    left = expr.add_binary(kind, left, right);
  }
  return left;
}

util::Result<uint32_t> Parser::parse_factor() {
  const Token* t = peek();
  if (t == nullptr) return util::value_error(kUnexpectedEnd);
  switch (t->kind) {
    case TokenKind::Number:
      ++pos;
      return expr.add_number(t->number);
    case TokenKind::Identifier:
      ++pos;
      return expr.add_variable(t->text);
    case TokenKind::LParen: {
      if (depth_ >= kMaxNesting) return util::value_error(kTooDeep);
      ++pos;
      ++depth_;
      util::Result<uint32_t> inner = parse_expr();
      --depth_;
      if (!inner.ok()) return inner;
      if (!next_is(TokenKind::RParen)) return util::value_error("Expected closing parenthesis");
      ++pos;
      return inner;
    }
    default:
      return util::value_error(kTokenInFactor);
  }
}

}  // namespace mavel::equation_parser
