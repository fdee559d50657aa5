#pragma once
// A condition of a MATCH's WHERE that reads one name of the clause, compiled once per query
// into a test of the store slot the walk places for that name.
//
// The walk's general test (PushedCheck in match.cpp) writes the name into a scratch row and
// evaluates the condition's tree over it, finding each property by its text. A compiled
// condition reads the store directly: a node's property through its type's column (found once
// per type and run), its id, title and type as the evaluator reads them, a connection's
// property or type. It then applies the evaluator's own comparison, text, regex and membership
// functions to the values read, so it is the same function of the slot as the evaluation.
//
// Compiled forms: comparisons (=, <>, <, <=, >, >=) of `v.key`, `id(v)` (a node) or `type(v)`
// (a connection) with a literal or parameter, or of two such reads; STARTS WITH, ENDS WITH and
// CONTAINS; =~ with a constant pattern; IN a list of constants; IS [NOT] NULL; AND, OR and NOT
// of compiled parts. toUpper / toLower of a compiled read may stand for the read: the text is
// read in place and mapped into a buffer the condition keeps (ASCII byte by byte), and the text
// tests, =~ and = / <> of two texts compare the mapped bytes there without making a Value.
// Where a read stands, + - * / and unary minus (and coalesce()) of the name's reads and
// constants may stand too, computed by the evaluator's operators, where no + can join two texts
// (the one step of the arithmetic that can fail). Nothing else is compiled: such a condition
// keeps the general test. A compiled test never fails.
//
// Some reads skip the Value: a node's id kept as an integer against an integer constant, a flag
// column's bit against a boolean constant, and IS [NOT] NULL of a node's property from its
// column's presence (a cell holding Null is null too).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "graph/cypher/executor/executor.h"

namespace mavel::cypher::executor {

class SlotCondition {
 public:
  // `condition` compiled for name `name` of the clause, a node when `node` (else a plain
  // connection); nullptr when some part of it is not of the compiled forms, reads another
  // name, or names a parameter that is not given. Never compiles in the reference mode.
  static std::unique_ptr<SlotCondition> compile(const CypherExecutor& ex,
                                                const ast::Predicate& condition,
                                                std::string_view name, bool node);
  // The conjunction of `conditions` (each of the compiled forms), tested in the order given.
  static std::unique_ptr<SlotCondition> compile_all(
      const CypherExecutor& ex, const std::vector<const ast::Predicate*>& conditions,
      std::string_view name, bool node);
  ~SlotCondition();
  SlotCondition(const SlotCondition&) = delete;
  SlotCondition& operator=(const SlotCondition&) = delete;

  // Forgets the columns found for node types; call before a run. The store must stay
  // unchanged from the compile to the last test (the verdicts of nodes are kept).
  void reset();
  // Whether the condition holds with the name bound to node or connection `slot`.
  bool holds(uint32_t slot);
  // holds() of each of `slots`, written to `pass` (pass[k] for slots[k]: 1 or 0) without
  // keeping verdicts. A node condition is tested part by part over the whole block: a typed
  // number column against a number of its kind compares raw values, IS [NOT] NULL reads a
  // typed column's presence, an id kept as an integer is compared in one loop, and AND, OR
  // and NOT combine their parts' verdict bytes (each part tested only where it can still
  // change the verdict).
  void holds_many(const uint32_t* slots, size_t count, uint8_t* pass);
  // Of `count` live nodes of type `type` (slots[k] at row rows[k] of the type's table), keeps
  // those the condition holds for at the front of both arrays, in order, and returns how many
  // (holds() of each, without keeping verdicts). A comparison of a typed number column with a
  // number of its kind is one loop over the rows, one per operator; other conditions are
  // tested a block at a time as holds_many() tests them.
  size_t keep_of_type(interner::Symbol type, uint32_t* slots, uint32_t* rows, size_t count);
  // The number of the `live` live nodes of type `type` the condition holds for, read from
  // the rows of the type's table alone, or nullopt when it cannot be: the condition must be
  // one comparison of a typed number column with a number (as keep_of_type compares them).
  // Every row holding a value belongs to one live node of the type (a freed row's values are
  // dropped), so the nodes without one are `live` less the column's values. Polls for a stop
  // request per block of rows; nullopt when one came too (the caller then asks again).
  std::optional<uint64_t> count_by_rows(interner::Symbol type, uint64_t live);

  struct Parts;

 private:
  explicit SlotCondition(const CypherExecutor& ex, bool node);
  bool test(uint32_t slot);
  const CypherExecutor& ex_;
  std::unique_ptr<Parts> parts_;
};

}  // namespace mavel::cypher::executor
