#pragma once
// The record stream of the graph file: the store's seven saved fields (graph
// section, schema, the two index key lists, the two metadata maps and the
// version stamp) in the byte layout of docs/graph_file_format.md.
//
// The decoder treats its input as untrusted: counts and lengths are never
// used to reserve memory (containers grow only with entries actually
// decoded), slot counts are checked against the 32-bit index space as soon as
// they are known, and a connection may only join live node slots.

#include <cstdint>

#include "graph/io_operations/stream.h"
#include "graph/schema/schema.h"
#include "util/bytes.h"
#include "util/result.h"

namespace mavel::io_operations {

// The largest slot count a store can hold: the all-ones index is reserved.
inline constexpr uint64_t kMaxSlotCount = 4294967295ull;

// Writes the seven saved fields of `store`; fails only when `out` fails, with
// the sink's error unchanged.
util::Status write_records(const schema::DirGraph& store, RecordWriter& out);

// Decodes the seven saved fields into a new store. Only the saved fields, the
// slots and the set of connection types are filled; the other derived tables
// are left empty (finish_loaded_store builds them) and the version stamp is
// not judged here. `byte_budget` is an
// upper bound on the bytes the stream can hold (it limits up-front room for
// slots; the default trusts nothing). `memory_budget` is the memory the
// decoded store may take: declared counts whose records cannot fit in it fail
// at once with a MemoryError-kind error, before any room is made for them,
// and so do connections once they outgrow it.
util::Result<schema::DirGraph> read_records(RecordReader& in, uint64_t byte_budget = 0,
                                            uint64_t memory_budget = UINT64_MAX);

// Refuses a stamp newer than this library writes, then builds the other
// derived tables of a decoded store: type lists and every index named in the
// key lists. Id indexes stay unbuilt until first use.
util::Status finish_loaded_store(schema::DirGraph& store);

}  // namespace mavel::io_operations
