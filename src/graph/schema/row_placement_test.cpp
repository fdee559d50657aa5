// Rows placed for nodes that do not go in are given back whole: their values go and the
// rows are handed out again, however the placing fails.

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "graph/schema/schema.h"

namespace mavel::schema {
namespace {

PropertyMap props_of(int64_t k) {
  PropertyMap props;
  props.set("x", Value::int64(k));
  props.set("s", Value::string("a text long enough to live on the heap " + std::to_string(k)));
  return props;
}

// The fill stops at the last row: the rows filled before it lose their values, and every
// placed row is handed out again, in its first order.
TEST(RowPlacement, RowsOfNodesThatDidNotGoInAreFreedWhole) {
  DirGraph g;
  ASSERT_TRUE(g.add_node(NewNode(Value::int64(0), Value::null(), "P", props_of(0))).ok());
  const Symbol type("P");
  std::vector<PropertyMap> maps = {props_of(1), props_of(2), props_of(3)};
  size_t calls = 0;
  EXPECT_THROW(g.place_properties(type, maps.size(),
                                  [&](size_t k) -> PropertyMap& {
                                    // Each row's map is asked for twice: the second time
                                    // for the last row is in the middle of the fill.
                                    if (++calls == 2 * maps.size()) throw std::bad_alloc();
                                    return maps[k];
                                  }),
               std::bad_alloc);
  const NodeColumns& table = *g.node_table(type);
  for (uint32_t c = 0; c < table.column_count(); ++c) EXPECT_EQ(table.column(c).count(), 1u) << c;
  std::vector<PropertyMap> again = {props_of(4), props_of(5), props_of(6)};
  std::vector<uint32_t> rows =
      g.place_properties(type, again.size(), [&](size_t k) -> PropertyMap& { return again[k]; });
  EXPECT_EQ(rows, (std::vector<uint32_t>{1, 2, 3}));
}

}  // namespace
}  // namespace mavel::schema
