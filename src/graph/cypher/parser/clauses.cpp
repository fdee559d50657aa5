// The query loop and the read clauses: MATCH, OPTIONAL MATCH, WHERE, RETURN, WITH,
// ORDER BY, SKIP, LIMIT, UNWIND and UNION. The mutation clauses are in mutations.cpp.

#include <fmt/format.h>

#include <memory>
#include <string>

#include "graph/cypher/parser/parser.h"
#include "util/text_scan.h"

namespace mavel::cypher::parser {

using tokenizer::token_debug_text;

namespace {

// The tokens that start a clause other than ORDER BY, SKIP, LIMIT and UNION: none of them
// may follow a RETURN.
bool follows_no_return(TokenKind kind) {
  // ORDER, SKIP, LIMIT, UNION and semicolons are not listed, so they may still follow a RETURN.
  // Any other token also gives false and is left for parse_clause to reject.
  switch (kind) {
    case TokenKind::Match:
    case TokenKind::Optional:
    case TokenKind::Where:
    case TokenKind::Return:
    case TokenKind::With:
    case TokenKind::Unwind:
    case TokenKind::Create:
    case TokenKind::Set:
    case TokenKind::Delete:
    case TokenKind::Detach:
    case TokenKind::Remove:
    case TokenKind::Merge:
      return true;
    default:
      return false;
  }
}

}  // namespace

// UNION [ALL] makes the rest of the tokens a query of its own, so a chain of UNIONs nests to
// the right: A, Union(B, Union(C)). The chain is built in this one loop, which moves on to
// the new right-hand query at each UNION, so a chain of any length parses in constant stack.
util::Result<ast::CypherQuery> CypherParser::parse_query() {
  // `current` is the query being filled: first the top-level one, then each UNION's right-hand
  // query, owned by the Union clause just pushed before it.
  ast::CypherQuery query;
  ast::CypherQuery* current = &query;
  current->clauses.reserve(8);
  // EXPLAIN is recognised only as the first token of a query in the chain; anywhere else it
  // reaches parse_clause and is rejected there.
  if (at(TokenKind::Explain)) {
    consume();
    current->explain = true;
  }
  bool returned = false;
  while (!at_end()) {
    // Semicolons are skipped wherever they appear, so "RETURN 1;" parses. Text made only of
    // semicolons ends with no clauses and fails as an empty query.
    if (at(TokenKind::Semicolon)) {
      consume();
      continue;
    }
    if (at(TokenKind::Union)) {
      consume();
      bool all = false;
      if (at(TokenKind::All)) {
        consume();
        all = true;
      }
      // The raw pointer is taken before the unique_ptr moves into the Union clause. The heap
      // object itself does not move, so `current` stays valid while later clauses are pushed into
      // it.
      auto rest = std::make_unique<ast::CypherQuery>();
      ast::CypherQuery* next = rest.get();
      current->clauses.push_back(ast::Clause{ast::clause::Union(all, std::move(rest))});
      current = next;
      current->clauses.reserve(8);
      // The new query starts fresh, so "RETURN 1 UNION MATCH (n) RETURN n" is accepted.
      returned = false;
      if (at(TokenKind::Explain)) {
        consume();
        current->explain = true;
      }
      continue;
    }
    // RETURN ends its query: only its ORDER BY, SKIP and LIMIT, or a UNION, may follow. A
    // second statement after it would otherwise run on its rows and replace its answer.
    if (returned && follows_no_return(tokens_[pos_].kind)) {
      return util::value_error(fmt::format("Expected Union or end of query after Return, found {}",
                                           token_debug_text(tokens_[pos_])));
    }
    MG_ASSIGN_OR_RETURN(ast::Clause clause, parse_clause());
    // Once set, the flag stays true through the ORDER BY, SKIP and LIMIT that follow; only a UNION
    // clears it.
    returned = returned || clause.kind() == ast::ClauseKind::Return;
    current->clauses.push_back(std::move(clause));
  }
  // Only the last query of the chain can be empty: every other one holds its UNION.
  if (current->clauses.empty()) return util::value_error("Empty query");
  return query;
}

// A thin dispatcher for every clause but UNION (parse_query's own).
util::Result<ast::Clause> CypherParser::parse_clause() {
  // parse_query calls this only while a token remains, so the dereference has a token. Each branch
  // leaves its keyword for the clause parser to consume. OPTIONAL is the exception: it is consumed
  // here, so parse_match_clause can expect MATCH next. DELETE and DETACH share one parser.
  const CypherToken& t = *current();
  switch (t.kind) {
    case TokenKind::Match:
      return parse_match_clause(false);
    case TokenKind::Optional:
      // The lookahead is checked before consuming, so the error leaves the position at OPTIONAL.
      if (!peek_is(1, TokenKind::Match)) return util::value_error("Expected MATCH after OPTIONAL");
      consume();
      return parse_match_clause(true);
    case TokenKind::Where:
      return parse_where_clause();
    case TokenKind::Return:
      return parse_return_clause();
    case TokenKind::With:
      return parse_with_clause();
    case TokenKind::Order:
      return parse_order_by_clause();
    case TokenKind::Skip:
    case TokenKind::Limit:
      return parse_skip_or_limit_clause();
    case TokenKind::Unwind:
      return parse_unwind();
    case TokenKind::Create:
      return parse_create_clause();
    case TokenKind::Set:
      return parse_set_clause();
    case TokenKind::Delete:
    case TokenKind::Detach:
      return parse_delete_clause();
    case TokenKind::Remove:
      return parse_remove_clause();
    case TokenKind::Merge:
      return parse_merge_clause();
    default:
      return util::value_error(
          fmt::format("Unexpected token at start of clause: {}", token_debug_text(t)));
  }
}

// predicate fills the record and returns only a bool; on failure the message waits in the parser
// and take_error moves it out.
util::Result<ast::Clause> CypherParser::parse_where_clause() {
  consume();
  ast::clause::Where where;
  if (!predicate(where.predicate)) return take_error();
  return ast::Clause{std::move(where)};
}

util::Result<ast::Clause> CypherParser::parse_return_clause() {
  consume();
  ast::ReturnClause ret;
  if (at(TokenKind::Distinct)) {
    consume();
    ret.distinct = true;
  }
  MG_ASSIGN_OR_RETURN(ret.items, parse_return_items());
  return ast::Clause{ast::clause::Return{std::move(ret)}};
}

// A WITH's own WHERE is stored inside the WithClause rather than as a separate Where clause.
// emplace() creates the optional predicate so it can be parsed into in place.
util::Result<ast::Clause> CypherParser::parse_with_clause() {
  consume();
  ast::WithClause with;
  if (at(TokenKind::Distinct)) {
    consume();
    with.distinct = true;
  }
  MG_ASSIGN_OR_RETURN(with.items, parse_return_items());
  if (at(TokenKind::Where)) {
    consume();
    if (!predicate(with.where_clause.emplace())) return take_error();
  }
  return ast::Clause{ast::clause::With{std::move(with)}};
}

// ORDER must be followed by BY; the error from expect is returned as it came.
util::Result<ast::Clause> CypherParser::parse_order_by_clause() {
  consume();
  MG_RETURN_IF_ERROR(expect(TokenKind::By));
  MG_ASSIGN_OR_RETURN(std::vector<ast::OrderItem> items, parse_order_items());
  return ast::Clause{ast::clause::OrderBy{std::move(items)}};
}

// The count is parsed as an additive expression, so parameters and arithmetic such as "SKIP 1 + 2"
// are accepted; its value and range are not checked here.
util::Result<ast::Clause> CypherParser::parse_skip_or_limit_clause() {
  bool skip = at(TokenKind::Skip);
  consume();
  ast::Expression e;
  if (!additive(e)) return take_error();
  if (skip) return ast::Clause{ast::clause::Skip{std::move(e)}};
  return ast::Clause{ast::clause::Limit{std::move(e)}};
}

util::Result<ast::Clause> CypherParser::parse_set_clause() {
  consume();
  MG_ASSIGN_OR_RETURN(std::vector<ast::SetItem> items, parse_set_items());
  return ast::Clause{ast::clause::Set{ast::SetClause{std::move(items)}}};
}

// The alias token is consumed before it is checked, and current() is null at the end of input,
// which the check also covers. "UNWIND [1] AS x" gives an Unwind of the list with alias x.
util::Result<ast::Clause> CypherParser::parse_unwind() {
  consume();
  MG_ASSIGN_OR_RETURN(ast::Expression e, parse_additive_expression());
  MG_RETURN_IF_ERROR(expect(TokenKind::As));
  const CypherToken* alias = current();
  consume();
  if (alias == nullptr || alias->kind != TokenKind::Identifier) {
    return util::value_error("Expected alias after UNWIND ... AS");
  }
  return ast::Clause{ast::clause::Unwind{std::move(e), alias->text}};
}

// At least one item is required. After a comma the next item must parse, so a trailing comma fails
// inside parse_return_item.
util::Result<std::vector<ast::ReturnItem>> CypherParser::parse_return_items() {
  std::vector<ast::ReturnItem> items;
  while (true) {
    MG_ASSIGN_OR_RETURN(ast::ReturnItem item, parse_return_item());
    items.push_back(std::move(item));
    if (!at(TokenKind::Comma)) break;
    consume();
  }
  return items;
}

// Without AS the alias stays empty, and EXPLAIN then shows the expression itself. The alias check
// has the same null and identifier rules as UNWIND's.
util::Result<ast::ReturnItem> CypherParser::parse_return_item() {
  MG_ASSIGN_OR_RETURN(ast::Expression e, parse_additive_expression());
  ast::ReturnItem item{std::move(e), std::nullopt};
  if (at(TokenKind::As)) {
    consume();
    const CypherToken* alias = current();
    consume();
    if (alias == nullptr || alias->kind != TokenKind::Identifier) {
      return util::value_error("Expected alias name after AS");
    }
    item.alias = alias->text;
  }
  return item;
}

// Ascending is the default; DESC clears it, and an explicit ASC is consumed without changing it.
util::Result<std::vector<ast::OrderItem>> CypherParser::parse_order_items() {
  std::vector<ast::OrderItem> items;
  while (true) {
    MG_ASSIGN_OR_RETURN(ast::Expression e, parse_additive_expression());
    bool ascending = true;
    if (at(TokenKind::Desc)) {
      consume();
      ascending = false;
    } else if (at(TokenKind::Asc)) {
      consume();
    }
    items.push_back(ast::OrderItem{std::move(e), ascending});
    if (!at(TokenKind::Comma)) break;
    consume();
  }
  return items;
}

namespace {

// ASCII case-insensitive, so shortestPath, SHORTESTPATH and shortestpath all match.
bool is_shortest_path_name(const std::string& s) {
  return text_scan::ascii_iequals(s, "shortestpath");
}

}  // namespace

// The form is MATCH [var =] [shortestPath(] patterns [)]. The function name counts only right
// after "var =" and before "("; without a path variable it is left to the pattern text. When it
// matches, the name and "(" are consumed and a closing ")" is required after the patterns. The
// path assignment refers to pattern index 0.
util::Result<ast::Clause> CypherParser::parse_match_clause(bool optional) {
  MG_RETURN_IF_ERROR(expect(TokenKind::Match));
  std::optional<std::string> path_variable;
  bool shortest = false;
  if (at(TokenKind::Identifier) && peek_is(1, TokenKind::Equals)) {
    path_variable = current()->text;
    consume();
    consume();
    if (at(TokenKind::Identifier) && is_shortest_path_name(current()->text) &&
        peek_is(1, TokenKind::LParen)) {
      consume();
      consume();
      shortest = true;
    }
  }
  ast::MatchClause match;
  MG_ASSIGN_OR_RETURN(match.patterns, parse_match_patterns());
  if (shortest) MG_RETURN_IF_ERROR(expect(TokenKind::RParen));
  if (path_variable) {
    match.path_assignments.push_back(ast::PathAssignment{std::move(*path_variable), 0, shortest});
  }
  if (optional) return ast::Clause{ast::clause::OptionalMatch{std::move(match)}};
  return ast::Clause{ast::clause::Match{std::move(match)}};
}

// Each pattern is cut out as raw text by extract_pattern_string and parsed separately by
// parse_pattern_text. Empty text means no pattern starts at the current token. Pattern errors get
// a "Pattern parse error: " prefix. "(a)-[:R]->(b), (c)" gives two patterns.
util::Result<std::vector<ast::Pattern>> CypherParser::parse_match_patterns() {
  std::vector<ast::Pattern> patterns;
  while (true) {
    MG_ASSIGN_OR_RETURN(std::string text, extract_pattern_string());
    if (text.empty()) return util::value_error("Expected a pattern in MATCH clause");
    util::Result<ast::Pattern> pattern = parse_pattern_text(text);
    if (!pattern.ok()) {
      return util::value_error(fmt::format("Pattern parse error: {}", pattern.error().message));
    }
    patterns.push_back(std::move(pattern).value());
    if (!at(TokenKind::Comma)) break;
    consume();
  }
  return patterns;
}

}  // namespace mavel::cypher::parser
