#pragma once
// Operation reports: what a load, an update or a stored calculation did.
//
// Operations that change many nodes or connections do not fail on recoverable
// problems; they count what they did, collect warnings as texts and record
// one report. Each KnowledgeGraph object keeps its last 10 reports in an
// OperationReports ring with a running operation index. Reports are never
// changed once added. The Python dict form lives in reporting_py.h.

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace mavel::reporting {

// UTC time with nanoseconds; taken once when a report is built.
using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

// The current UTC time.
Timestamp now();

// A node load or update ("add_nodes", "update_node_properties", "update").
struct NodeOperationReport {
  std::string operation;
  Timestamp timestamp;
  uint64_t nodes_created = 0;
  uint64_t nodes_updated = 0;
  uint64_t nodes_skipped = 0;
  double processing_time_ms = 0.0;
  std::vector<std::string> errors;

  // A report stamped with the current time and no errors.
  static NodeOperationReport new_report(std::string operation, uint64_t nodes_created,
                                        uint64_t nodes_updated, uint64_t nodes_skipped,
                                        double processing_time_ms);
  // The same report with its errors replaced by `errors`.
  NodeOperationReport with_errors(std::vector<std::string> errors) &&;
};

// A connection load ("add_connections", "selection_to_new_connections").
struct ConnectionOperationReport {
  std::string operation;
  Timestamp timestamp;
  uint64_t connections_created = 0;
  uint64_t connections_skipped = 0;
  uint64_t property_fields_tracked = 0;
  double processing_time_ms = 0.0;
  std::vector<std::string> errors;

  static ConnectionOperationReport new_report(std::string operation, uint64_t connections_created,
                                              uint64_t connections_skipped,
                                              uint64_t property_fields_tracked,
                                              double processing_time_ms);
  ConnectionOperationReport with_errors(std::vector<std::string> errors) &&;
};

// A calculation that stored results ("process_equation", "count").
struct CalculationOperationReport {
  std::string operation;
  Timestamp timestamp;
  std::string expression;
  uint64_t nodes_processed = 0;
  uint64_t nodes_updated = 0;
  uint64_t nodes_with_errors = 0;
  double processing_time_ms = 0.0;
  bool is_aggregation = false;
  std::vector<std::string> errors;

  static CalculationOperationReport new_report(std::string operation, std::string expression,
                                               uint64_t nodes_processed, uint64_t nodes_updated,
                                               uint64_t nodes_with_errors,
                                               double processing_time_ms, bool is_aggregation);
  CalculationOperationReport with_errors(std::vector<std::string> errors) &&;
};

// One report of any kind (variants in this order: node, connection, calculation).
using OperationReport =
    std::variant<NodeOperationReport, ConnectionOperationReport, CalculationOperationReport>;

// The ring of one object's last reports, oldest first, with the index given to
// the newest. The index starts at 0, grows by one per report and never resets.
class OperationReports {
 public:
  static constexpr size_t kCapacity = 10;

  // Makes the room add_report needs, so that a call can have it before it changes the
  // graph and add its report afterwards without a failure (may throw std::bad_alloc;
  // the ring is unchanged then).
  void make_room();
  // Appends `report` (dropping the oldest past kCapacity) and returns its index. Cannot
  // fail after make_room(); otherwise a failure leaves the ring as it was.
  uint64_t add_report(OperationReport report);

  const std::vector<OperationReport>& history() const { return history_; }
  // The newest report, or nullptr when none was added.
  const OperationReport* last() const { return history_.empty() ? nullptr : &history_.back(); }
  uint64_t last_operation_index() const { return last_operation_index_; }

 private:
  std::vector<OperationReport> history_;
  uint64_t last_operation_index_ = 0;
};

// The counters of a Cypher query that changed the graph; kept on the object
// that ran it until a later query carries counters again.
struct MutationStats {
  uint64_t nodes_created = 0;
  uint64_t relationships_created = 0;
  uint64_t properties_set = 0;
  uint64_t nodes_deleted = 0;
  uint64_t relationships_deleted = 0;
  uint64_t properties_removed = 0;
};

}  // namespace mavel::reporting
