#pragma once
// Test hooks of the read executor: which strategy ran each MATCH (the rows, a step that
// counts or groups them as made, or the chain aggregation that never makes them), the
// reference mode that turns every plan rule off and a switch that turns single rules off, so
// tests can run one query several ways and compare. Per thread: a query runs on its caller's
// thread.

#include <cstdint>
#include <string>

namespace mavel::cypher::executor {

// While set (the reference mode), no plan rule chooses a step: every clause runs plainly.
void set_row_path_only(bool on);
bool row_path_only();

// The plan rules switched off by name (bit 1 << the rule's index, physical_plan.h); the
// reference mode switches every rule off besides.
void set_rules_off(uint32_t rules);
uint32_t rules_off();

// How the chain aggregation gathers the nodes of a chain: as it judges cheaper, by walking
// the connection lists from an end wherever it can, or by sweeping the connection slots.
enum class ChainWalk : uint8_t { Auto, Walk, Sweep };
void set_chain_walk(ChainWalk how);
ChainWalk chain_walk();

// Notes the strategy a MATCH ran; take_strategies hands the notes since the last take over,
// joined by commas, and forgets them. Nothing is noted before the first take.
void note_strategy(const char* name);
std::string take_strategies();

// Notes an operator or rule a query used (the strategies included); take_plan hands the notes
// since the last take over, joined by commas, and forgets them.
void note_plan(const char* name);
std::string take_plan();

// Adds the work of an ordered projection to testing::work(): rows whose ORDER BY keys were
// read, and rows projected whole.
void count_work(uint64_t keys_read, uint64_t rows_made);

}  // namespace mavel::cypher::executor
