#pragma once
// Set algebra on selections: union, intersection, difference and symmetric
// difference of the node sets of two selections' last levels.
//
// A node set is every index standing in any group of a last level, each
// once; parents, group boundaries, order, operation records and plans play no
// part, and indices are compared as plain numbers (no store is read). The
// result replaces the first selection's last level by exactly one group
// without parent, written even when empty, and marks that level narrowed so
// an empty result never reads as "all nodes". Nothing else of either
// selection changes.

#include "graph/schema/schema.h"
#include "util/result.h"

namespace mavel::set_operations {

// Nodes in either set: the first set's nodes in first-seen order, then the
// second's that the first lacks.
util::Status union_selections(schema::CurrentSelection& first,
                              const schema::CurrentSelection& second);
// Nodes in both sets, in the first set's order.
util::Status intersection_selections(schema::CurrentSelection& first,
                                     const schema::CurrentSelection& second);
// Nodes of the first set that the second lacks, in the first set's order.
util::Status difference_selections(schema::CurrentSelection& first,
                                   const schema::CurrentSelection& second);
// Nodes in exactly one set: the first's own, then the second's own.
util::Status symmetric_difference_selections(schema::CurrentSelection& first,
                                             const schema::CurrentSelection& second);

// The error texts for a selection without levels.
inline constexpr const char* kNoTargetLevel = "No valid target selection level";
inline constexpr const char* kNoSourceLevel = "No valid source selection level";

}  // namespace mavel::set_operations
