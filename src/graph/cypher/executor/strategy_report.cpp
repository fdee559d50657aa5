// Test hooks of the read executor: the row-path switch, the rules switched off, the chain walk
// switch and the strategy and plan notes, the work counts.

#include "graph/cypher/executor/strategy_report.h"

#include "util/work_count.h"

namespace mavel::cypher::executor {
namespace {

thread_local bool t_row_path_only = false;
thread_local uint32_t t_rules_off = 0;
thread_local ChainWalk t_chain_walk = ChainWalk::Auto;
thread_local bool t_reporting = false;  // set by the first take: until then nothing is kept
thread_local std::string t_strategies;
thread_local bool t_planning = false;  // set by the first take_plan
thread_local std::string t_plan;

void append_note(std::string& notes, const char* name) {
  // A note that fails to fit is dropped.
  try {
    if (!notes.empty()) notes += ',';
    notes += name;
  } catch (...) {
    notes.clear();
  }
}

}  // namespace

void set_row_path_only(bool on) { t_row_path_only = on; }

bool row_path_only() { return t_row_path_only; }

void set_rules_off(uint32_t rules) { t_rules_off = rules; }

uint32_t rules_off() { return t_rules_off; }

void set_chain_walk(ChainWalk how) { t_chain_walk = how; }

ChainWalk chain_walk() { return t_chain_walk; }

void note_strategy(const char* name) {
  // Notes only once a test reads them.
  note_plan(name);
  if (t_reporting) append_note(t_strategies, name);
}

void note_plan(const char* name) {
  if (t_planning) append_note(t_plan, name);
}

std::string take_plan() {
  t_planning = true;
  std::string out;
  out.swap(t_plan);
  return out;
}

void count_work(uint64_t keys_read, uint64_t rows_made) {
  testing::work().order_keys_read += keys_read;
  testing::work().order_rows_made += rows_made;
}

std::string take_strategies() {
  t_reporting = true;
  std::string out;
  out.swap(t_strategies);
  return out;
}

}  // namespace mavel::cypher::executor
