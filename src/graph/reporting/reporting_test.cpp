// Tests of the report ring: numbering, the cap of 10, constructors and copies.

#include "graph/reporting/reporting.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "util/fail_alloc.h"

namespace mavel::reporting {
namespace {

// The tests use nodes_created as a tag telling which report sits where. std::get throws if the
// entry is not a node report.
uint64_t created_of(const OperationReport& r) {
  return std::get<NodeOperationReport>(r).nodes_created;
}

TEST(OperationReportsTest, FreshRingIsEmptyWithIndexZero) {
  OperationReports ring;
  EXPECT_EQ(ring.last_operation_index(), 0u);
  EXPECT_TRUE(ring.history().empty());
  EXPECT_EQ(ring.last(), nullptr);
}

TEST(OperationReportsTest, KeepsTheLastTenOldestFirst) {
  OperationReports ring;
  for (uint64_t i = 1; i <= 12; ++i) {
    // Twelve adds return indexes 1 to 12. Reports 1 and 2 fall out of the ring, so the front holds
    // created 3.
    EXPECT_EQ(ring.add_report(NodeOperationReport::new_report("add_nodes", i, 0, 0, 0.0)), i);
  }
  ASSERT_EQ(ring.history().size(), OperationReports::kCapacity);
  EXPECT_EQ(created_of(ring.history().front()), 3u);
  EXPECT_EQ(created_of(*ring.last()), 12u);
  EXPECT_EQ(ring.last_operation_index(), 12u);
}

TEST(OperationReportsTest, CopiesNumberIndependently) {
  OperationReports a;
  a.add_report(NodeOperationReport::new_report("add_nodes", 1, 0, 0, 0.0));
  // The copy carries index 1 with it, not a link to `a`'s counter. Its next add is numbered 2, the
  // same number `a` reaches on its own.
  OperationReports b = a;
  a.add_report(NodeOperationReport::new_report("add_nodes", 2, 0, 0, 0.0));
  EXPECT_EQ(b.add_report(ConnectionOperationReport::new_report("add_connections", 5, 0, 0, 0.0)),
            2u);
  EXPECT_EQ(created_of(*a.last()), 2u);
  EXPECT_TRUE(std::holds_alternative<ConnectionOperationReport>(*b.last()));
}

// A call makes the ring's room before it changes the graph and adds its report after, when
// nothing may fail: a copied full ring has no spare room of its own.
TEST(OperationReportsTest, AddsWithoutAllocatingOnceRoomIsMade) {
  OperationReports full;
  for (uint64_t i = 1; i <= 12; ++i) {
    full.add_report(NodeOperationReport::new_report("add_nodes", i, 0, 0, 0.0));
  }
  OperationReports copy = full;
  // The warning is long enough that its string is expected to live on the heap, so only moving the
  // report into the ring can avoid a new allocation.
  OperationReport next = NodeOperationReport::new_report("add_nodes", 13, 0, 0, 0.0)
                             .with_errors({"a warning longer than a short text"});
  // make_room has to run before allocations are made to fail. Once room is made, the add below
  // must succeed without allocating.
  copy.make_room();
  util::fail_allocations_after(0);
  const uint64_t index = copy.add_report(std::move(next));
  EXPECT_FALSE(util::fail_allocations_after(-1));
  EXPECT_EQ(index, 13u);
  ASSERT_EQ(copy.history().size(), OperationReports::kCapacity);
  // After 13 adds the ring holds reports 4 to 13.
  EXPECT_EQ(created_of(copy.history().front()), 4u);
  EXPECT_EQ(created_of(*copy.last()), 13u);
}

TEST(OperationReportsTest, WithErrorsReplacesOnlyTheErrors) {
  auto r = CalculationOperationReport::new_report("count", "x", 4, 3, 1, 2.5, true)
               .with_errors({"first"});
  // Calling with_errors again replaces the earlier list ("first") instead of appending to it.
  r = std::move(r).with_errors({"a", "b"});
  EXPECT_EQ(r.errors, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.operation, "count");
  EXPECT_EQ(r.expression, "x");
  EXPECT_EQ(r.nodes_processed, 4u);
  EXPECT_EQ(r.nodes_with_errors, 1u);
  EXPECT_TRUE(r.is_aggregation);
  EXPECT_TRUE(NodeOperationReport::new_report("add_nodes", 0, 0, 0, 0.0).errors.empty());
}

TEST(OperationReportsTest, TimestampIsTakenAtConstruction) {
  // The stamp is checked between two clock reads. LE is used because the clock may return the same
  // value more than once.
  Timestamp before = now();
  auto r = NodeOperationReport::new_report("add_nodes", 0, 0, 0, 0.0);
  Timestamp after = now();
  EXPECT_LE(before, r.timestamp);
  EXPECT_LE(r.timestamp, after);
}

}  // namespace
}  // namespace mavel::reporting
