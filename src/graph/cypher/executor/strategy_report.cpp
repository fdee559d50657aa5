// Test hooks of the read executor: the row-path switch, the chain walk switch and the
// strategy notes.

#include "graph/cypher/executor/strategy_report.h"

namespace mavel::cypher::executor {
namespace {

thread_local bool t_row_path_only = false;
thread_local ChainWalk t_chain_walk = ChainWalk::Auto;
thread_local bool t_reporting = false;  // set by the first take: until then nothing is kept
thread_local std::string t_strategies;

}  // namespace

void set_row_path_only(bool on) { t_row_path_only = on; }

bool row_path_only() { return t_row_path_only; }

void set_chain_walk(ChainWalk how) { t_chain_walk = how; }

ChainWalk chain_walk() { return t_chain_walk; }

void note_strategy(const char* name) {
  // Notes only once a test reads them; a note that fails to fit is dropped.
  if (!t_reporting) return;
  try {
    if (!t_strategies.empty()) t_strategies += ',';
    t_strategies += name;
  } catch (...) {
    t_strategies.clear();
  }
}

std::string take_strategies() {
  t_reporting = true;
  std::string out;
  out.swap(t_strategies);
  return out;
}

}  // namespace mavel::cypher::executor
