#pragma once
// The nesting guard of the parser: one level per parenthesis, NOT, CASE, list, index,
// function call or EXISTS being parsed. Internal to the parser's files.

#include "graph/cypher/parser/parser.h"

namespace mavel::cypher::parser {

inline constexpr const char* kTooDeep = "Query nested too deeply";

// Holds one nesting level for its lifetime.
class Nest {
 public:
  explicit Nest(CypherParser& p) : depth_(p.depth_) { ++depth_; }
  ~Nest() { --depth_; }
  Nest(const Nest&) = delete;
  Nest& operator=(const Nest&) = delete;
  bool too_deep() const { return depth_ > kMaxNesting; }

 private:
  int& depth_;
};

}  // namespace mavel::cypher::parser

// Takes a nesting level for the rest of the enclosing block; fails the enclosing parse
// function (one that returns bool, see CypherParser::fail) when the cap is passed.
#define MG_CYPHER_NEST(self)                    \
  ::mavel::cypher::parser::Nest mg_nest_(self); \
  if (mg_nest_.too_deep()) return (self).fail(::mavel::cypher::parser::kTooDeep)
