/*
 * Turns pattern text into a Pattern: parse_pattern tokenizes the whole text, then one Parser walks
 * the token vector with a single cursor, pos_, that every method advances and none rewinds. parse
 * reads a node, then repeats edge plus node while the next token is '-' or '<', so elements always
 * alternate node, edge, node. The element methods call parse_range and parse_properties for the
 * optional parts inside brackets and parentheses. The first failure returns at once as a
 * ValueError and nothing is recovered.
 */
#include "graph/pattern_matching/parser.h"

#include <fmt/format.h>

#include <string>
#include <utility>

namespace mavel::pattern_matching {
namespace {

constexpr std::string_view kNodeTypeError =
    "Expected node type name after ':'. Example: (:Person) or (n:Person)";
constexpr std::string_view kEdgeTypeError =
    "Expected connection/edge type after ':'. Example: -[:KNOWS]-> or -[e:WORKS_AT]->";
constexpr std::string_view kMaxHopsError =
    "Expected max hop count after '*..'. Example: *..3 means up to 3 hops";
constexpr std::string_view kBothArrowsError =
    "Invalid edge pattern: cannot have both '<' and '>' arrows. Use -[]-> for outgoing, <-[]- "
    "for incoming, or -[]- for both directions.";
constexpr std::string_view kPropertyKeyError =
    "Expected property key or '}' to close properties block. Example: {name: 'Alice'}";

// A hop count as written; literals are never negative (a '-' is a token of
// its own), so the cast keeps the number.
uint64_t hop_count(const Token& t) { return static_cast<uint64_t>(t.int_value); }

// A token as a syntax message names what was found: punctuation as written ('('), other
// tokens with their text (Identifier("FOO"), IntLit(42)).
std::string found_text(const Token& t) {
  // This relies on every TokenKind ordered before Identifier being punctuation, so '(' is quoted
  // by its kind name while a literal shows its text, as in IntLit(42).
  if (t.kind < TokenKind::Identifier) return fmt::format("'{}'", token_name(t.kind));
  return token_debug_text(t);
}

}  // namespace

util::Result<Pattern> parse_pattern(std::string_view text) {
  util::Result<std::vector<Token>> tokens = tokenize(text);
  // Tokenizer errors such as "Invalid integer: …" or "Unexpected character …" pass through
  // unchanged, and the parser never runs on a failed token list.
  if (!tokens.ok()) return std::move(tokens).error();
  return Parser(std::move(tokens).value()).parse();
}

util::Result<Pattern> Parser::parse() {
  Pattern pattern;
  util::Result<NodePattern> first = parse_node_pattern();
  if (!first.ok()) return std::move(first).error();
  pattern.elements.emplace_back(std::move(first).value());
  // Each pass adds exactly one edge and one node, so the element count stays odd; "(a)" alone
  // gives one element.
  while (next_is(TokenKind::Dash) || next_is(TokenKind::LessThan)) {
    util::Result<EdgePattern> edge = parse_edge_pattern();
    if (!edge.ok()) return std::move(edge).error();
    pattern.elements.emplace_back(std::move(edge).value());
    util::Result<NodePattern> node = parse_node_pattern();
    if (!node.ok()) return std::move(node).error();
    pattern.elements.emplace_back(std::move(node).value());
  }
  // Text after the last element is a mistake (a misspelt keyword, a missing edge between
  // two nodes), never something to drop: dropping it would answer another query.
  if (const Token* t = peek()) {
    return util::value_error(fmt::format(
        "Syntax error: expected '-', '<' or the end of the pattern, but found {}. Check your "
        "pattern syntax.",
        found_text(*t)));
  }
  return pattern;
}

util::Status Parser::expect(TokenKind expected) {
  const Token* t = peek();
  if (t == nullptr) {
    return util::value_error(fmt::format(
        "Syntax error: expected '{}', but reached end of pattern. Pattern may be incomplete.",
        token_name(expected)));
  }
  // The cursor moves before the kind is checked, so a mismatch still consumes the token. The found
  // token is named by its kind only, which is why "(true)" reports 'boolean' and not the text.
  ++pos_;
  if (t->kind != expected) {
    return util::value_error(
        fmt::format("Syntax error: expected '{}', but found '{}'. Check your pattern syntax.",
                    token_name(expected), token_name(t->kind)));
  }
  return util::Status::Ok();
}

util::Result<NodePattern> Parser::parse_node_pattern() {
  MG_RETURN_IF_ERROR(expect(TokenKind::LParen));
  NodePattern node;
  // A ':' with no variable first, as in "(:Person)", goes straight to the type. An identifier is
  // taken as the variable, and the type is read only if a ':' follows it.
  bool type_follows = false;
  if (next_is(TokenKind::Colon)) {
    type_follows = true;
  } else if (next_is(TokenKind::Identifier)) {
    node.variable = tokens_[pos_++].text;
    type_follows = next_is(TokenKind::Colon);
  }
  if (type_follows) {
    // This skips the ':'. One type name is read, so "(n:Person:Admin)" leaves a second ':' for
    // expect(RParen) to reject.
    ++pos_;
    // A quoted string or the end of input after ':' both fail here, for example "(:'Person')" or
    // "(n:".
    if (!next_is(TokenKind::Identifier)) return util::value_error(std::string(kNodeTypeError));
    node.node_type = tokens_[pos_++].text;
  }
  // parse_properties consumes the '{' itself, so the brace is only peeked here.
  if (next_is(TokenKind::LBrace)) {
    util::Result<PropertyMatchers> props = parse_properties();
    if (!props.ok()) return std::move(props).error();
    node.properties = std::move(props).value();
  }
  MG_RETURN_IF_ERROR(expect(TokenKind::RParen));
  return node;
}

util::Result<EdgePattern> Parser::parse_edge_pattern() {
  // The leading '<' is recorded now because direction can only be settled after the closing dash.
  bool leading_arrow = false;
  if (next_is(TokenKind::LessThan)) {
    ++pos_;
    leading_arrow = true;
  }
  MG_RETURN_IF_ERROR(expect(TokenKind::Dash));
  MG_RETURN_IF_ERROR(expect(TokenKind::LBracket));
  EdgePattern edge;
  bool type_follows = false;
  if (next_is(TokenKind::Colon)) {
    type_follows = true;
  } else if (next_is(TokenKind::Identifier)) {
    edge.variable = tokens_[pos_++].text;
    type_follows = next_is(TokenKind::Colon);
  }
  if (type_follows) {
    ++pos_;
    if (!next_is(TokenKind::Identifier)) return util::value_error(std::string(kEdgeTypeError));
    edge.connection_type = tokens_[pos_++].text;
  }
  // The order inside the brackets is fixed: variable, type, '*' range, then properties. "[{a: 1}
  // *2]" therefore leaves '*' for expect(RBracket) to reject.
  if (next_is(TokenKind::Star)) {
    ++pos_;
    util::Result<HopRange> range = parse_range();
    if (!range.ok()) return std::move(range).error();
    edge.var_length = range.value();
  }
  if (next_is(TokenKind::LBrace)) {
    util::Result<PropertyMatchers> props = parse_properties();
    if (!props.ok()) return std::move(props).error();
    edge.properties = std::move(props).value();
  }
  MG_RETURN_IF_ERROR(expect(TokenKind::RBracket));
  MG_RETURN_IF_ERROR(expect(TokenKind::Dash));
  // '>' only gives Outgoing, '<' only gives Incoming, neither gives Both, and both is an error.
  if (next_is(TokenKind::GreaterThan)) {
    ++pos_;
    if (leading_arrow) return util::value_error(std::string(kBothArrowsError));
    edge.direction = EdgeDirection::Outgoing;
  } else {
    edge.direction = leading_arrow ? EdgeDirection::Incoming : EdgeDirection::Both;
  }
  return edge;
}

// Reads what follows "*"; a star with neither a number nor ".." is 1..10.
util::Result<HopRange> Parser::parse_range() {
  // Traces: "*3" gives {3,3}, "*2.." gives {2, kDefaultMaxHops} and "*2..4" gives {2,4}. Values
  // are kept as written, with no ordering check between min and max.
  if (next_is(TokenKind::IntLit)) {
    uint64_t min = hop_count(tokens_[pos_++]);
    if (!next_is(TokenKind::DotDot)) return HopRange{min, min};
    ++pos_;
    if (next_is(TokenKind::IntLit)) return HopRange{min, hop_count(tokens_[pos_++])};
    return HopRange{min, kDefaultMaxHops};
  }
  if (next_is(TokenKind::DotDot)) {
    ++pos_;
    const Token* t = peek();
    // The token after ".." is consumed even when it is not a number. The call fails in that case,
    // so the position no longer matters.
    if (t != nullptr) ++pos_;
    if (t == nullptr || t->kind != TokenKind::IntLit) {
      return util::value_error(std::string(kMaxHopsError));
    }
    return HopRange{1, hop_count(*t)};
  }
  // A bare '*' takes both defaults; the test dump shows it as 1..10.
  return HopRange{1, kDefaultMaxHops};
}

util::Result<PropertyMatchers> Parser::parse_properties() {
  MG_RETURN_IF_ERROR(expect(TokenKind::LBrace));
  PropertyMatchers props;
  // The loop leaves only at '}' or on an error. End of input reaches the key check below, so "{a:
  // 1" reports kPropertyKeyError.
  while (true) {
    if (next_is(TokenKind::RBrace)) {
      ++pos_;
      return props;
    }
    if (!next_is(TokenKind::Identifier)) return util::value_error(std::string(kPropertyKeyError));
    std::string key = tokens_[pos_++].text;
    MG_RETURN_IF_ERROR(expect(TokenKind::Colon));
    const Token* t = peek();
    if (t == nullptr) return util::value_error("Expected value, got end of input");
    ++pos_;
    switch (t->kind) {
      case TokenKind::StringLit:
        // set is given the key again when a key repeats; the tests show the last value wins and
        // the size stays unchanged.
        props.set(std::move(key), PropertyMatcher::equals(Value::string(t->text)));
        break;
      case TokenKind::IntLit:
        props.set(std::move(key), PropertyMatcher::equals(Value::int64(t->int_value)));
        break;
      case TokenKind::FloatLit:
        props.set(std::move(key), PropertyMatcher::equals(Value::float64(t->float_value)));
        break;
      case TokenKind::BoolLit:
        props.set(std::move(key), PropertyMatcher::equals(Value::boolean(t->bool_value)));
        break;
      case TokenKind::Parameter:
        props.set(std::move(key), PropertyMatcher::equals_param(t->text));
        break;
      default:
        // Every other kind lands here, including Dash, so "-1" fails as "got Dash" and null fails
        // as Identifier("null").
        return util::value_error(fmt::format("Expected value, got {}", token_debug_text(*t)));
    }
    // A comma is optional between entries and after the last one, so both "{a: 1 b: 2}" and "{a:
    // 1,}" parse.
    if (next_is(TokenKind::Comma)) ++pos_;
  }
}

}  // namespace mavel::pattern_matching
