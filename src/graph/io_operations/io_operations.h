#pragma once
// Saving a store to a graph file and loading one back (the byte layout is in
// docs/graph_file_format.md; records.h encodes it, stream.h frames it).
//
// Every error text returned here is meant for IOError. Saving never destroys
// the file it replaces: it writes through write_file_safely (safe_write.h).

#include <string>
#include <string_view>

#include "graph/schema/schema.h"
#include "util/result.h"

namespace mavel::io_operations {

// True when saving `store` would change its save metadata or index key lists,
// i.e. when the caller must make the store private before save_to_file.
bool save_changes_store(const schema::DirGraph& store);

// Refreshes the save metadata and the index key lists, then writes the file.
// On failure the store is still usable and a previous file at `path` is left
// as it was (unless `path` is not a regular file, which is written directly).
util::Status save_to_file(schema::DirGraph& store, const std::string& path);

// Writes the graph file of `store` as it stands (no refresh) to `path`.
util::Status write_file(const schema::DirGraph& store, const std::string& path);

// Reads the file at `path` into a new store with its derived tables rebuilt.
util::Result<schema::DirGraph> load_file(const std::string& path);

// Decodes a whole graph file held in memory: a gzip member when it starts
// with 1F 8B, else a bare record stream.
util::Result<schema::DirGraph> decode_file(std::string_view bytes);

// Encodes `store` as it stands into a gzip member in memory (tests, tools).
util::Result<std::string> encode_file(const schema::DirGraph& store);

}  // namespace mavel::io_operations
