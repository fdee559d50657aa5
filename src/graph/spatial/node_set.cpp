#include "graph/spatial/node_set.h"

#include <utility>

namespace mavel::spatial {

void set_filter_result(schema::CurrentSelection& selection, std::string operation,
                       std::vector<uint32_t> nodes) {
  const uint64_t rows = nodes.size();
  selection.clear();
  schema::SelectionLevel& level = selection.levels.back();
  level.selections.append(std::nullopt, std::move(nodes));
  // An empty result must read as empty, not as "no selection made yet".
  level.mark_narrowed();
  schema::PlanStep step(std::move(operation), std::nullopt, rows);
  step.actual_rows = rows;
  selection.add_plan_step(std::move(step));
}

}  // namespace mavel::spatial
