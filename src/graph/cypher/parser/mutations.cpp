// The mutation clauses: CREATE, SET, DELETE (with DETACH), REMOVE and MERGE (with ON CREATE
// SET and ON MATCH SET). CREATE and MERGE patterns are read token by token: one label per
// node, one type per edge, and property values that are expressions.

#include <fmt/format.h>

#include <string>

#include "graph/cypher/parser/parser.h"

namespace mavel::cypher::parser {

using tokenizer::optional_token_debug_text;

// Entered with CREATE as the current token, which is consumed first. It then reads comma-separated
// patterns until no comma follows. For example, "CREATE (a)-[:K]->(b), (c)" yields two patterns.
util::Result<ast::Clause> CypherParser::parse_create_clause() {
  consume();
  ast::CreateClause create;
  while (true) {
    MG_ASSIGN_OR_RETURN(ast::CreatePattern pattern, parse_create_pattern());
    create.patterns.push_back(std::move(pattern));
    if (!at(TokenKind::Comma)) break;
    consume();
  }
  return ast::Clause{ast::clause::Create{std::move(create)}};
}

// A pattern is a node followed by zero or more edge-node pairs, so elements always alternate node,
// edge, node and start and end with a node.
util::Result<ast::CreatePattern> CypherParser::parse_create_pattern() {
  ast::CreatePattern pattern;
  MG_ASSIGN_OR_RETURN(ast::CreateNode first, parse_create_node());
  pattern.elements.emplace_back(std::move(first));
  // An edge can start with '<' or '-'. Any other token ends the pattern and is left for the
  // caller.
  while (at(TokenKind::LessThan) || at(TokenKind::Dash)) {
    MG_ASSIGN_OR_RETURN(ast::CreateEdge edge, parse_create_edge());
    pattern.elements.emplace_back(std::move(edge));
    MG_ASSIGN_OR_RETURN(ast::CreateNode node, parse_create_node());
    pattern.elements.emplace_back(std::move(node));
  }
  return pattern;
}

util::Result<ast::CreateEdge> CypherParser::parse_create_edge() {
  ast::CreateEdge edge;
  // Records a leading '<' so the tail can be checked against it once the closing '-' is read.
  bool left_arrow = false;
  if (at(TokenKind::LessThan)) {
    consume();
    left_arrow = true;
  }
  MG_RETURN_IF_ERROR(expect(TokenKind::Dash));
  MG_RETURN_IF_ERROR(expect(TokenKind::LBracket));
  // An identifier is taken as the edge variable only when ':' or ']' follows it. So "[r:KNOWS]"
  // binds r, while "[KNOWS]" binds KNOWS as a variable and then fails for lack of a type.
  if (at(TokenKind::Identifier) &&
      (peek_is(1, TokenKind::Colon) || peek_is(1, TokenKind::RBracket))) {
    edge.variable = current()->text;
    consume();
  }
  if (!at(TokenKind::Colon)) {
    return util::value_error("CREATE requires a relationship type (e.g. [:KNOWS])");
  }
  consume();
  // The token after ':' is consumed before it is checked. This is harmless because any
  // non-identifier returns an error at once.
  const CypherToken* type = current();
  consume();
  if (type == nullptr || type->kind != TokenKind::Identifier) {
    return util::value_error("Expected relationship type after ':'");
  }
  edge.connection_type = type->text;
  // Edge properties are optional and come after the type, before ']'.
  if (at(TokenKind::LBrace)) {
    MG_ASSIGN_OR_RETURN(edge.properties, parse_create_properties());
  }
  MG_RETURN_IF_ERROR(expect(TokenKind::RBracket));
  MG_RETURN_IF_ERROR(expect(TokenKind::Dash));
  // Direction table: "-[..]->" is Outgoing, "<-[..]-" is Incoming, "<-[..]->" fails as having both
  // arrows, and "-[..]-" fails as having no direction.
  if (at(TokenKind::GreaterThan)) {
    consume();
    if (left_arrow) return util::value_error("Cannot have both < and > in CREATE edge pattern");
    edge.direction = ast::CreateDirection::Outgoing;
  } else if (left_arrow) {
    edge.direction = ast::CreateDirection::Incoming;
  } else {
    return util::value_error("CREATE edges must have a direction (-> or <-)");
  }
  return edge;
}

// Variable, a single label and properties are each optional, so "()" is a valid node. A second
// label, as in "(n:A:B)", leaves ':' before ')' and fails in expect.
util::Result<ast::CreateNode> CypherParser::parse_create_node() {
  MG_RETURN_IF_ERROR(expect(TokenKind::LParen));
  ast::CreateNode node;
  if (at(TokenKind::Identifier)) {
    node.variable = current()->text;
    consume();
  }
  if (at(TokenKind::Colon)) {
    consume();
    const CypherToken* label = current();
    consume();
    if (label == nullptr || label->kind != TokenKind::Identifier) {
      return util::value_error("Expected label name after ':'");
    }
    node.label = label->text;
  }
  if (at(TokenKind::LBrace)) {
    MG_ASSIGN_OR_RETURN(node.properties, parse_create_properties());
  }
  MG_RETURN_IF_ERROR(expect(TokenKind::RParen));
  return node;
}

// Entered at '{'. "{}" gives an empty list. "{a: 1,}" fails because the loop reads '}' as the next
// key.
util::Result<ast::CreateProperties> CypherParser::parse_create_properties() {
  MG_RETURN_IF_ERROR(expect(TokenKind::LBrace));
  ast::CreateProperties props;
  if (at(TokenKind::RBrace)) {
    consume();
    return props;
  }
  while (true) {
    const CypherToken* key = current();
    consume();
    if (key == nullptr || key->kind != TokenKind::Identifier) {
      return util::value_error(
          fmt::format("Expected property key, got {}", optional_token_debug_text(key)));
    }
    std::string name = key->text;
    MG_RETURN_IF_ERROR(expect(TokenKind::Colon));
    // Values are full expressions read by parse_additive_expression. This is why "age: 1 + 2" in
    // the corpus is a single value.
    MG_ASSIGN_OR_RETURN(ast::Expression value, parse_additive_expression());
    props.emplace_back(std::move(name), std::move(value));
    if (!at(TokenKind::Comma)) break;
    consume();
  }
  MG_RETURN_IF_ERROR(expect(TokenKind::RBrace));
  return props;
}

// Does not consume SET itself; the caller must already have moved past it. Each item is either
// "var.prop = expr" or "var:Label", separated by commas.
util::Result<std::vector<ast::SetItem>> CypherParser::parse_set_items() {
  std::vector<ast::SetItem> items;
  while (true) {
    const CypherToken* variable = current();
    consume();
    if (variable == nullptr || variable->kind != TokenKind::Identifier) {
      return util::value_error(fmt::format("Expected variable name in SET, got {}",
                                           optional_token_debug_text(variable)));
    }
    if (at(TokenKind::Dot)) {
      consume();
      const CypherToken* property = current();
      consume();
      if (property == nullptr || property->kind != TokenKind::Identifier) {
        return util::value_error(fmt::format("Expected property name after '.', got {}",
                                             optional_token_debug_text(property)));
      }
      MG_RETURN_IF_ERROR(expect(TokenKind::Equals));
      MG_ASSIGN_OR_RETURN(ast::Expression value, parse_additive_expression());
      items.emplace_back(ast::set_item::Property{variable->text, property->text, std::move(value)});
    } else if (at(TokenKind::Colon)) {
      consume();
      const CypherToken* label = current();
      consume();
      if (label == nullptr || label->kind != TokenKind::Identifier) {
        return util::value_error(
            fmt::format("Expected label name after ':', got {}", optional_token_debug_text(label)));
      }
      items.emplace_back(ast::set_item::Label{variable->text, label->text});
    } else {
      return util::value_error("Expected '.' or ':' after variable name in SET");
    }
    if (!at(TokenKind::Comma)) break;
    consume();
  }
  return items;
}

util::Result<ast::Clause> CypherParser::parse_delete_clause() {
  ast::clause::Delete del;
  // Entered on either DETACH or DELETE. The DETACH form must be followed by DELETE. The plain form
  // consumes the DELETE keyword.
  if (at(TokenKind::Detach)) {
    consume();
    del.detach = true;
    MG_RETURN_IF_ERROR(expect(TokenKind::Delete));
  } else {
    consume();
  }
  while (true) {
    const CypherToken* name = current();
    // The name is checked before it is consumed, so an empty list such as "DELETE" at the end of
    // the query gives the "got" error.
    if (name == nullptr || name->kind != TokenKind::Identifier) {
      return util::value_error(
          fmt::format("Expected variable name in DELETE, got {}", optional_token_debug_text(name)));
    }
    // Each deleted name is stored as a variable expression via ast::make_variable, not as raw
    // text.
    del.variables.push_back(ast::make_variable(name->text));
    consume();
    if (!at(TokenKind::Comma)) break;
    consume();
  }
  return ast::Clause{std::move(del)};
}

// Entered with REMOVE as the current token, which is consumed. Items are "var.prop" or "var:Label"
// with no value, separated by commas.
util::Result<ast::Clause> CypherParser::parse_remove_clause() {
  consume();
  std::vector<ast::RemoveItem> items;
  while (true) {
    const CypherToken* variable = current();
    if (variable == nullptr || variable->kind != TokenKind::Identifier) {
      return util::value_error(fmt::format("Expected variable name in REMOVE, got {}",
                                           optional_token_debug_text(variable)));
    }
    consume();
    if (at(TokenKind::Dot)) {
      consume();
      const CypherToken* property = current();
      if (property == nullptr || property->kind != TokenKind::Identifier) {
        return util::value_error(fmt::format("Expected property name after '.' in REMOVE, got {}",
                                             optional_token_debug_text(property)));
      }
      consume();
      items.emplace_back(ast::remove_item::Property{variable->text, property->text});
    } else if (at(TokenKind::Colon)) {
      consume();
      const CypherToken* label = current();
      if (label == nullptr || label->kind != TokenKind::Identifier) {
        return util::value_error(fmt::format("Expected label name after ':' in REMOVE, got {}",
                                             optional_token_debug_text(label)));
      }
      consume();
      items.emplace_back(ast::remove_item::Label{variable->text, label->text});
    } else {
      return util::value_error("Expected '.' or ':' after variable name in REMOVE");
    }
    if (!at(TokenKind::Comma)) break;
    consume();
  }
  return ast::Clause{ast::clause::Remove{std::move(items)}};
}

// The MERGE pattern is read by parse_create_pattern, so it follows CREATE's rules: each edge needs
// a type and exactly one direction.
util::Result<ast::Clause> CypherParser::parse_merge_clause() {
  consume();
  ast::clause::Merge merge;
  MG_ASSIGN_OR_RETURN(merge.pattern, parse_create_pattern());
  // Any number of ON clauses may follow, in any order.
  while (at(TokenKind::On)) {
    consume();
    const CypherToken* which = current();
    if (which != nullptr && (which->kind == TokenKind::Match || which->kind == TokenKind::Create)) {
      bool on_match = which->kind == TokenKind::Match;
      consume();
      MG_RETURN_IF_ERROR(expect(TokenKind::Set));
      // Assignment replaces any earlier list of the same kind. For example, "ON CREATE SET n.x = 1
      // ON CREATE SET n.y = 2" keeps only the n.y item.
      MG_ASSIGN_OR_RETURN(std::vector<ast::SetItem> items, parse_set_items());
      (on_match ? merge.on_match : merge.on_create) = std::move(items);
      continue;
    }
    // Reached when ON is followed by anything other than MATCH or CREATE, including the end of the
    // query.
    return util::value_error(fmt::format("Expected CREATE or MATCH after ON in MERGE, got {}",
                                         optional_token_debug_text(which)));
  }
  return ast::Clause{std::move(merge)};
}

}  // namespace mavel::cypher::parser
