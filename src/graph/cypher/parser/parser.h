#pragma once
// The Cypher parser: tokens in, checked syntax tree (ast::CypherQuery) out.
//
// Stages: tokenize_cypher (graph/cypher/tokenizer), then recursive descent with one token of
// lookahead (two in a few places) and no error recovery: the first error text ends the
// parse. MATCH, OPTIONAL MATCH and EXISTS patterns are turned back into pattern-language text
// and parsed by pattern_matching::parse_pattern, so both languages share one pattern
// grammar. CREATE and MERGE patterns are parsed here, token by token.
//
// Limits: real nesting (parentheses, NOT, CASE, lists, indexes, function calls, EXISTS) is
// capped at kMaxNesting levels with the error "Query nested too deeply". Flat chains
// (a AND b AND ..., a + b - c ..., A UNION B UNION C ...) are built in loops and have no
// length limit.
//
// Not supported: map literals, pattern predicates in WHERE, slices, CALL, multiple labels.
// Every error is a ValueError-kind util::Error; the cypher call puts "Cypher syntax error: "
// in front of it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "graph/cypher/ast/ast.h"
#include "graph/cypher/tokenizer/token.h"
#include "util/result.h"

namespace mavel::cypher::parser {

using tokenizer::CypherToken;
using tokenizer::TokenKind;

inline constexpr int kMaxNesting = 1000;

// Tokenizes and parses a whole query.
util::Result<ast::CypherQuery> parse_cypher(std::string_view text);

// The parser state over one query's tokens.
class CypherParser {
 public:
  explicit CypherParser(std::vector<CypherToken> tokens) : tokens_(std::move(tokens)) {}

  // Query and read clauses.
  util::Result<ast::CypherQuery> parse_query();
  util::Result<ast::Clause> parse_match_clause(bool optional);
  util::Result<std::vector<ast::Pattern>> parse_match_patterns();
  util::Result<std::vector<ast::ReturnItem>> parse_return_items();
  util::Result<ast::ReturnItem> parse_return_item();

  // Conditions (levels 1-4) and expressions (levels 5-8), loosest first.
  util::Result<ast::Predicate> parse_predicate();
  util::Result<ast::Predicate> parse_and_predicate();
  util::Result<ast::Predicate> parse_not_predicate();
  util::Result<ast::Predicate> parse_comparison_predicate();
  util::Result<ast::Expression> parse_additive_expression();
  util::Result<ast::Expression> parse_multiplicative_expression();
  util::Result<ast::Expression> parse_unary_expression();
  util::Result<ast::Expression> parse_primary_expression();
  // After the "[" of a list comprehension.
  util::Result<ast::Expression> parse_list_comprehension();

  // Mutation clauses.
  util::Result<ast::CreatePattern> parse_create_pattern();
  util::Result<ast::CreateNode> parse_create_node();
  util::Result<ast::CreateProperties> parse_create_properties();
  util::Result<std::vector<ast::SetItem>> parse_set_items();

  // Consumes the current token when it equals the fixed token of `kind`; otherwise
  // "Expected {}, found {}" or "Expected {}, but reached end of query".
  util::Status expect(TokenKind kind);
  // The pattern-language text of one MATCH (or EXISTS(...)) pattern read from the current
  // position; may be empty.
  util::Result<std::string> extract_pattern_string();

 private:
  friend class Nest;

  const CypherToken* current() const { return pos_ < tokens_.size() ? &tokens_[pos_] : nullptr; }
  const CypherToken* peek(size_t ahead) const {
    return pos_ + ahead < tokens_.size() ? &tokens_[pos_ + ahead] : nullptr;
  }
  bool at(TokenKind kind) const { return pos_ < tokens_.size() && tokens_[pos_].kind == kind; }
  bool peek_is(size_t ahead, TokenKind kind) const {
    return pos_ + ahead < tokens_.size() && tokens_[pos_ + ahead].kind == kind;
  }
  bool at_end() const { return pos_ >= tokens_.size(); }
  void consume() { ++pos_; }

  util::Result<ast::Clause> parse_clause();
  util::Result<ast::Clause> parse_unwind();
  util::Result<ast::Clause> parse_where_clause();
  util::Result<ast::Clause> parse_return_clause();
  util::Result<ast::Clause> parse_with_clause();
  util::Result<ast::Clause> parse_order_by_clause();
  util::Result<ast::Clause> parse_skip_or_limit_clause();
  util::Result<ast::Clause> parse_set_clause();
  util::Result<std::vector<ast::OrderItem>> parse_order_items();
  util::Result<ast::Clause> parse_create_clause();
  util::Result<ast::Clause> parse_delete_clause();
  util::Result<ast::Clause> parse_remove_clause();
  util::Result<ast::Clause> parse_merge_clause();
  util::Result<ast::CreateEdge> parse_create_edge();
  // The recursive descent proper. Every level that nesting passes through writes into the
  // caller's record and returns true, or false with the error left in error_ (fail), and
  // builds operands in place or on the heap, so a level costs a small, fixed amount of stack
  // (nesting is capped at kMaxNesting levels).
  bool predicate(ast::Predicate& out);
  bool and_predicate(ast::Predicate& out);
  bool not_predicate(ast::Predicate& out);
  bool negations(ast::Predicate& out);
  bool comparison_predicate(ast::Predicate& out);
  bool postfix_condition(ast::Predicate& out);
  bool special_condition(ast::Predicate& out, TokenKind kind);
  bool exists(ast::Predicate& out);
  bool exists_braces(ast::Predicate& out);
  bool additive(ast::Expression& out);
  bool multiplicative(ast::Expression& out);
  bool unary(ast::Expression& out);
  bool index_chain(ast::Expression& out);
  bool primary(ast::Expression& out);
  bool identifier_expression(ast::Expression& out);
  bool case_expression(ast::Expression& out);
  bool list_or_comprehension(ast::Expression& out);
  bool list_comprehension(ast::Expression& out);
  bool function_call(ast::Expression& out);
  bool expression_list(std::vector<ast::Expression>& out, TokenKind closing);
  bool unexpected_in_expression(const CypherToken& t);
  // Records the error that ends the parse; always false, for `return fail(...)`.
  bool fail(util::Error error);
  bool fail(const char* message);
  // expect, failing the parse on a mismatch.
  bool expect_ok(TokenKind kind);
  // The error recorded by fail, moved out.
  util::Error take_error();

  // The text of one EXISTS { } pattern (pieces joined by one space).
  util::Result<std::string> extract_exists_pattern_string();

  std::vector<CypherToken> tokens_;
  size_t pos_ = 0;
  int depth_ = 0;
  util::Error error_;
};

// The one call into the pattern language, for MATCH, OPTIONAL MATCH and EXISTS.
util::Result<ast::Pattern> parse_pattern_text(std::string_view text);

}  // namespace mavel::cypher::parser
