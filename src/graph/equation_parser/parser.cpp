/*
 * Builds an Expr from equation text by recursive descent, then renders or inspects it.
 * parse_expression tokenizes the text, peels off at most one leading aggregate call, and hands the
 * rest to parse_expr, parse_term and parse_factor. All three append to one Expr in post-order, so
 * a subtree's root is the last node added when its parser returns, and callers take nodes().size()
 * - 1 as its index. Binary operators are read by loops, and only a parenthesis recurses, counted
 * in depth_. dump and collect_variables walk the flat node list front to back and rely on that
 * post-order.
 */
#include <algorithm>

#include "fmt/format.h"
#include "graph/equation_parser/equation_parser.h"

namespace mavel::equation_parser {

constexpr const char* kUnexpectedEnd = "Unexpected end of expression";
constexpr const char* kExpectedClose = "Expected closing parenthesis";
constexpr const char* kUnexpectedToken = "Unexpected token in factor";
constexpr const char* kExpectedAggregateOpen =
    "Expected opening parenthesis after aggregate function";
constexpr const char* kExpectedAggregateClose =
    "Expected closing parenthesis after aggregate expression";
constexpr const char* kNestedTooDeeply = "Expression nested too deeply";

// Returns the new node's index, the same value the parsers later read back as nodes().size() - 1.
uint32_t Expr::add_node(Node node) {
  nodes_.push_back(node);
  return static_cast<uint32_t>(nodes_.size() - 1);
}

// try_emplace offers the next free index; a repeated name keeps its first index and names_ does
// not grow, so in "a + b + a" both a's get 0 and b gets 1.
uint32_t Expr::add_name(std::string_view name) {
  auto [it, inserted] =
      name_index_.try_emplace(std::string(name), static_cast<uint32_t>(names_.size()));
  if (inserted) names_.emplace_back(name);
  return it->second;
}

void Expr::collect_variables(std::vector<std::string>& out) const {
  // Post-order lists every left operand's nodes before the right operand's.
  for (const Node& n : nodes_) {
    if (n.kind == Kind::Variable) out.push_back(names_[n.name]);
  }
}

std::vector<std::string> Expr::extract_variables() const {
  // Starts from the name table rather than the nodes; sorting compares bytes, so upper-case names
  // come first ("B" before "a").
  std::vector<std::string> out = names_;
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string Expr::dump() const {
  // Post-order with a stack of texts: no recursion.
  std::vector<std::string> stack;
  // Every operand is complete on the stack before its operator arrives, because in nodes_
  // operators follow their operands.
  for (const Node& n : nodes_) {
    switch (n.kind) {
      case Kind::Number:
        stack.push_back(values::float_display_text(n.number));
        break;
      case Kind::Variable:
        stack.push_back(names_[n.name]);
        break;
      case Kind::Aggregate: {
        std::string inner = std::move(stack.back());
        // An aggregate replaces its single operand in place, giving for example "(sum price)".
        stack.back() = fmt::format("({} {})", n.aggregate.name(), inner);
        break;
      }
      default: {
        // Indexed by the kind's numeric value, with the operator symbols in slots 2 to 5.
        static constexpr const char* kOps[] = {"", "", "+", "-", "*", "/"};
        std::string right = std::move(stack.back());
        stack.pop_back();
        // The left operand is the entry now on top; the result overwrites it, so each binary node
        // shrinks the stack by one.
        stack.back() =
            fmt::format("({} {} {})", kOps[static_cast<int>(n.kind)], stack.back(), right);
      }
    }
  }
  // An empty node list yields "".
  return stack.empty() ? "" : stack.back();
}

util::Result<Expr> Parser::parse_expression(std::string_view text) {
  Parser p(tokenize(text));
  Expr expr;
  // An aggregate counts only as the first token; anywhere else parse_factor refuses it, as in "2 *
  // sum(x)".
  if (!p.tokens.empty() && p.tokens[0].kind == Token::Kind::Aggregate) {
    const AggregateType type = p.tokens[0].aggregate;
    p.pos = 1;
    if (p.pos >= p.tokens.size() || p.tokens[p.pos].kind != Token::Kind::LParen) {
      return util::value_error(kExpectedAggregateOpen);
    }
    ++p.pos;
    MG_RETURN_IF_ERROR(p.parse_expr(expr));
    if (p.pos >= p.tokens.size() || p.tokens[p.pos].kind != Token::Kind::RParen) {
      return util::value_error(kExpectedAggregateClose);
    }
    ++p.pos;
    Expr::Node agg{Expr::Kind::Aggregate};
    agg.aggregate = type;
    // The inner expression's root is the last node so far, and the aggregate node appended after
    // it becomes the new root.
    agg.left = static_cast<uint32_t>(expr.nodes().size() - 1);
    expr.add_node(agg);
  } else {
    MG_RETURN_IF_ERROR(p.parse_expr(expr));
  }
  // Leftover tokens, such as "+ 1" after "sum(x)", are refused here, and the message shows the
  // first of them.
  if (p.pos < p.tokens.size()) {
    return util::value_error(
        fmt::format("Unexpected token after expression: {}", p.tokens[p.pos].display()));
  }
  return expr;
}

util::Status Parser::parse_expr(Expr& out) {
  MG_RETURN_IF_ERROR(parse_term(out));
  while (pos < tokens.size() &&
         (tokens[pos].kind == Token::Kind::Plus || tokens[pos].kind == Token::Kind::Minus)) {
    const Expr::Kind kind =
        tokens[pos].kind == Token::Kind::Plus ? Expr::Kind::Add : Expr::Kind::Subtract;
    ++pos;
    // The left operand's root is the last node so far. Looping here makes chains left-associative,
    // so "a - b - c" gives (- (- a b) c), and keeps long chains off the call stack.
    const uint32_t left = static_cast<uint32_t>(out.nodes().size() - 1);
    MG_RETURN_IF_ERROR(parse_term(out));
    // The aggregate and the two zero fields are fillers; the right child is the root of the term
    // just parsed.
    out.add_node(Expr::Node{kind, AggregateType::Sum, 0, 0, left,
                            static_cast<uint32_t>(out.nodes().size() - 1)});
  }
  return util::Status::Ok();
}

util::Status Parser::parse_term(Expr& out) {
  MG_RETURN_IF_ERROR(parse_factor(out));
  while (pos < tokens.size() &&
         (tokens[pos].kind == Token::Kind::Multiply || tokens[pos].kind == Token::Kind::Divide)) {
    const Expr::Kind kind =
        tokens[pos].kind == Token::Kind::Multiply ? Expr::Kind::Multiply : Expr::Kind::Divide;
    ++pos;
    // Same shape as parse_expr one level down, so * and / bind tighter than + and -: "a + b * c"
    // gives (+ a (* b c)).
    const uint32_t left = static_cast<uint32_t>(out.nodes().size() - 1);
    MG_RETURN_IF_ERROR(parse_factor(out));
    out.add_node(Expr::Node{kind, AggregateType::Sum, 0, 0, left,
                            static_cast<uint32_t>(out.nodes().size() - 1)});
  }
  return util::Status::Ok();
}

util::Status Parser::parse_factor(Expr& out) {
  // Reached when an operator lacks its right operand, as in "a +", or when the token list is
  // empty.
  if (pos >= tokens.size()) return util::value_error(kUnexpectedEnd);
  const Token& t = tokens[pos];
  switch (t.kind) {
    case Token::Kind::Number: {
      ++pos;
      Expr::Node n{Expr::Kind::Number};
      n.number = t.number;
      out.add_node(n);
      return util::Status::Ok();
    }
    case Token::Kind::Identifier: {
      ++pos;
      Expr::Node n{Expr::Kind::Variable};
      // Repeated identifiers share one name index.
      n.name = out.add_name(t.text);
      out.add_node(n);
      return util::Status::Ok();
    }
    case Token::Kind::LParen: {
      // Checked before "(" is consumed. With kMaxNesting 1000, the 1000th nested parenthesis
      // enters at depth 999 and passes, while the 1001st sees 1000 and fails.
      if (depth_ >= kMaxNesting) return util::value_error(kNestedTooDeeply);
      ++pos;
      ++depth_;
      util::Status inner = parse_expr(out);
      // Decremented before the status check so depth_ is restored on both the success and the
      // error path.
      --depth_;
      MG_RETURN_IF_ERROR(inner);
      if (pos >= tokens.size() || tokens[pos].kind != Token::Kind::RParen) {
        return util::value_error(kExpectedClose);
      }
      ++pos;
      // Parentheses add no node, so "((a))" is just the variable a.
      return util::Status::Ok();
    }
    default:
      // Covers ")", an operator in operand position (there is no unary minus) and an aggregate
      // after the first token.
      return util::value_error(kUnexpectedToken);
  }
}

}  // namespace mavel::equation_parser
