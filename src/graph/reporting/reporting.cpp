/*
 * Builds the three report kinds and keeps the bounded ring of reports. new_report fills every
 * field but the errors and stamps the current time. with_errors, called on a report being moved,
 * then replaces the errors. make_room and add_report split one append into a step that may
 * allocate and a step that does not: a caller reserves before changing the graph and appends
 * afterwards.
 */
#include "graph/reporting/reporting.h"

#include <utility>

namespace mavel::reporting {

Timestamp now() {
  // The cast gives the nanosecond time_point that Timestamp names. How fine the value really is
  // depends on the platform's system clock.
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

NodeOperationReport NodeOperationReport::new_report(std::string operation, uint64_t nodes_created,
                                                    uint64_t nodes_updated, uint64_t nodes_skipped,
                                                    double processing_time_ms) {
  NodeOperationReport r;
  r.operation = std::move(operation);
  // The stamp is taken when the report is built, not when it is added to a ring.
  r.timestamp = now();
  r.nodes_created = nodes_created;
  r.nodes_updated = nodes_updated;
  r.nodes_skipped = nodes_skipped;
  r.processing_time_ms = processing_time_ms;
  return r;
}

// Being rvalue-qualified, it works on a temporary or a moved-from report. It replaces `errors` in
// place and moves the whole report out, so the other strings are not copied.
NodeOperationReport NodeOperationReport::with_errors(std::vector<std::string> errors) && {
  this->errors = std::move(errors);
  return std::move(*this);
}

ConnectionOperationReport ConnectionOperationReport::new_report(std::string operation,
                                                                uint64_t connections_created,
                                                                uint64_t connections_skipped,
                                                                uint64_t property_fields_tracked,
                                                                double processing_time_ms) {
  ConnectionOperationReport r;
  r.operation = std::move(operation);
  r.timestamp = now();
  r.connections_created = connections_created;
  r.connections_skipped = connections_skipped;
  r.property_fields_tracked = property_fields_tracked;
  r.processing_time_ms = processing_time_ms;
  return r;
}

ConnectionOperationReport ConnectionOperationReport::with_errors(
    std::vector<std::string> errors) && {
  this->errors = std::move(errors);
  return std::move(*this);
}

CalculationOperationReport CalculationOperationReport::new_report(
    std::string operation, std::string expression, uint64_t nodes_processed, uint64_t nodes_updated,
    uint64_t nodes_with_errors, double processing_time_ms, bool is_aggregation) {
  CalculationOperationReport r;
  r.operation = std::move(operation);
  r.timestamp = now();
  r.expression = std::move(expression);
  r.nodes_processed = nodes_processed;
  r.nodes_updated = nodes_updated;
  r.nodes_with_errors = nodes_with_errors;
  r.processing_time_ms = processing_time_ms;
  r.is_aggregation = is_aggregation;
  return r;
}

CalculationOperationReport CalculationOperationReport::with_errors(
    std::vector<std::string> errors) && {
  this->errors = std::move(errors);
  return std::move(*this);
}

void OperationReports::make_room() {
  // A copied ring has only the room its reports take.
  if (history_.capacity() < kCapacity) history_.reserve(kCapacity);
}

uint64_t OperationReports::add_report(OperationReport report) {
  make_room();
  // Moving reports allocates nothing: from here on nothing can fail.
  if (history_.size() >= kCapacity) history_.erase(history_.begin());
  history_.push_back(std::move(report));
  // The index is incremented before it is returned, so the first report gets 1 and 0 means none
  // was added.
  return ++last_operation_index_;
}

}  // namespace mavel::reporting
