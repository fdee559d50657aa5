#pragma once
// The equation language of calculate: arithmetic over node properties, optionally wrapped
// in one aggregate function at the very start of the text.
//
//   expression := [aggregate "("] expr [")"]      -- aggregate only at the start
//   expr       := term (("+" | "-") term)*
//   term       := factor (("*" | "/") factor)*
//   factor     := number | identifier | "(" expr ")"
//
// Stages: the tokenizer turns the text into tokens, the parser builds an Expr, the
// Evaluator computes it over one property map (an object) or aggregates it over a list of
// them. There is no unary minus. Tokens left after a complete expression are an error.
//
// Limits: parentheses nest at most kMaxNesting deep ("Expression nested too deeply").
// Long flat chains (a + b + ... ) are parsed by loops, and an Expr is a flat array of nodes
// in post-order, so evaluating and destroying a tree never recurses, whatever its size.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "datatypes/values/values.h"
#include "util/result.h"

namespace mavel::equation_parser {

using values::Value;

inline constexpr size_t kMaxNesting = 1000;

// The aggregate functions, in their fixed order.
class AggregateType {
 public:
  enum Kind : uint8_t { Sum, Avg, Std, Min, Max, Count };
  constexpr AggregateType(Kind kind) : kind_(kind) {}  // NOLINT
  constexpr operator Kind() const { return kind_; }    // NOLINT
  // The aggregate a word names after full lower-casing: sum; avg, mean, average; std; min;
  // max; count. Nothing for any other word.
  static std::optional<AggregateType> from_string(std::string_view word);
  // The lower-case name ("sum", "avg", ...).
  const char* name() const;

 private:
  Kind kind_;
};

struct Token {
  enum class Kind : uint8_t {
    Number,
    Identifier,
    Plus,
    Minus,
    Multiply,
    Divide,
    LParen,
    RParen,
    Aggregate
  };
  Kind kind;
  double number = 0;                             // Number
  std::string text;                              // Identifier
  AggregateType aggregate = AggregateType::Sum;  // Aggregate
  // The token as it reads in a message: the number, the word, the operator.
  std::string display() const;
};

// The tokens of `text`; a character outside the language discards every token (the parse
// then fails with "Unexpected end of expression").
std::vector<Token> tokenize(std::string_view text);

// An expression tree held as a flat array of nodes in post-order: every node stands after
// its operands, and the root is the last node. An aggregate, when present, is the root.
class Expr {
 public:
  enum class Kind : uint8_t { Number, Variable, Add, Subtract, Multiply, Divide, Aggregate };
  struct Node {
    Kind kind;
    AggregateType aggregate = AggregateType::Sum;  // Aggregate
    double number = 0;                             // Number
    uint32_t name = 0;                             // Variable: index into names()
    uint32_t left = 0, right = 0;                  // operand node indices
  };

  const std::vector<Node>& nodes() const { return nodes_; }
  const std::vector<std::string>& names() const { return names_; }
  const Node& root() const { return nodes_.back(); }
  bool is_aggregate() const { return !nodes_.empty() && root().kind == Kind::Aggregate; }

  // Appends every variable name, left operand before right, repeats kept.
  void collect_variables(std::vector<std::string>& out) const;
  // The variable names sorted by bytes, each once.
  std::vector<std::string> extract_variables() const;
  // A compact dump for tests: (+ a (* 2 b)), (sum x).
  std::string dump() const;

  uint32_t add_node(Node node);
  uint32_t add_name(std::string_view name);

 private:
  std::vector<Node> nodes_;
  std::vector<std::string> names_;
  absl::flat_hash_map<std::string, uint32_t> name_index_;
};

// The parser state: the tokens and the position of the next one.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens(std::move(tokens)) {}
  // Tokenizes and parses a whole text.
  static util::Result<Expr> parse_expression(std::string_view text);

  util::Status parse_expr(Expr& out);
  util::Status parse_term(Expr& out);
  util::Status parse_factor(Expr& out);

  std::vector<Token> tokens;
  size_t pos = 0;

 private:
  size_t depth_ = 0;
};

// An object: the named values an expression reads (a node's properties).
class Object {
 public:
  virtual ~Object() = default;
  // The value under exactly `name`, or nullptr.
  virtual const Value* get(std::string_view name) const = 0;
};

class Evaluator {
 public:
  // Computes a tree without aggregate over one object. `slots` may hold the values of the
  // tree's names already resolved (one per names() entry, nullptr = missing); it saves a
  // name lookup per variable per object on hot paths.
  static util::Result<Value> evaluate_single(const Expr& expr, const Object& object);
  static util::Result<Value> evaluate_resolved(const Expr& expr,
                                               std::span<const Value* const> slots,
                                               std::vector<Value>& stack);
  // A tree without aggregate needs exactly one object; an aggregate tree folds its operand
  // over every object.
  static util::Result<Value> evaluate(const Expr& expr, std::span<const Object* const> objects);
  // The operand tree of an aggregate tree (every node but the root).
  static Expr operand_of(const Expr& expr);
  // The aggregate of already computed operand results, in order (errors as error texts).
  static Value aggregate(AggregateType type, std::span<const util::Result<Value>> results);
};

// One arithmetic step with the language's rules (wrapping integers, Null propagation,
// division by zero giving Null, the "Cannot add values: {} and {}" family of errors).
util::Result<Value> apply(Expr::Kind op, const Value& left, const Value& right);

// The step on two numbers both already read as floats (IEEE rules).
inline double float_step(Expr::Kind op, double a, double b) {
  switch (op) {
    case Expr::Kind::Add:
      return a + b;
    case Expr::Kind::Subtract:
      return a - b;
    case Expr::Kind::Multiply:
      return a * b;
    default:
      return a / b;
  }
}

// An addition, subtraction or multiplication of two integers of one kind, wrapping: computed
// on the unsigned type of T's width.
template <typename T>
T wrapping_step(Expr::Kind op, T a, T b) {
  using U = std::make_unsigned_t<T>;
  const U x = static_cast<U>(a), y = static_cast<U>(b);
  switch (op) {
    case Expr::Kind::Add:
      return static_cast<T>(static_cast<U>(x + y));
    case Expr::Kind::Subtract:
      return static_cast<T>(static_cast<U>(x - y));
    default:
      return static_cast<T>(static_cast<U>(x * y));
  }
}

}  // namespace mavel::equation_parser
