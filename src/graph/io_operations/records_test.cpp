// The loader parses records in place when a whole record is at hand and
// falls back to the checked decoder otherwise. Fed one byte at a time, the
// loader never has a whole record at hand, so comparing that with a single
// chunk holds the fast path to the checked decoder's results and error texts.

#include "graph/io_operations/records.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graph/io_operations/stream.h"

namespace mavel::io_operations {
namespace {

using schema::DirGraph;
using schema::EdgeData;
using schema::NewNode;
using schema::NodeData;
using values::Value;

// Hands out a byte range in chunks of a fixed size.
class SteppedChunks final : public ChunkSource {
 public:
  SteppedChunks(std::string_view bytes, size_t step) : bytes_(bytes), step_(step) {}
  util::Status next(const unsigned char** data, size_t* len) override {
    *data = reinterpret_cast<const unsigned char*>(bytes_.data()) + pos_;
    *len = std::min(step_, bytes_.size() - pos_);
    pos_ += *len;
    return util::Status::Ok();
  }

 private:
  std::string_view bytes_;
  size_t step_;
  size_t pos_ = 0;
};

std::string records_of(const DirGraph& g) {
  util::StringSink sink;
  RecordWriter w(sink);
  EXPECT_TRUE(write_records(g, w).ok());
  EXPECT_TRUE(w.flush().ok());
  return sink.out;
}

// The outcome of loading `plain` in chunks of `step` bytes: the error text,
// or the store written out again (its slots, values and property order) and
// its set of connection types.
std::string load_in_chunks(std::string_view plain, size_t step) {
  SteppedChunks chunks(plain, step);
  RecordReader reader(chunks);
  auto store = read_records(reader, plain.size());
  if (!store.ok()) return "error: " + store.error().message;
  util::Status finished = finish_loaded_store(*store);
  if (!finished.ok()) return "error: " + finished.error().message;
  std::vector<std::string> types;
  for (interner::Symbol t : store->connection_types()) types.push_back(t.str());
  std::sort(types.begin(), types.end());
  return fmt::format("{}\ntypes: {}", records_of(*store), fmt::join(types, ","));
}

// Every value kind the fast path decodes and the date it leaves to the
// checked decoder; long and non-ASCII texts; maps of every size around the
// point where repeated keys are found by hashing; vacant slots of both kinds.
DirGraph varied_store() {
  values::Date date;
  EXPECT_TRUE(values::Date::from_ymd(2024, 2, 29, &date));
  const std::vector<Value> samples = {
      Value::unique_id(7),
      Value::int64(-3),
      Value::float64(0.25),
      Value::string("short"),
      Value::string("a text past the inline size, caf\xc3\xa9"),
      Value::boolean(true),
      Value::date(date),
      Value::null(),
  };
  DirGraph g;
  for (int i = 0; i < 24; ++i) {
    NewNode n(samples[i % samples.size()], samples[(i + 3) % samples.size()],
              i % 3 ? "Person" : "Place");
    for (int k = 0; k < i; ++k) n.properties.set(fmt::format("p{}", k), samples[k % 8]);
    EXPECT_TRUE(g.add_node(std::move(n)).ok());
  }
  EXPECT_TRUE(g.add_edge(1, 2, EdgeData("GONE")).ok());
  for (uint32_t e = 0; e < 40; ++e) {
    EdgeData d(e % 4 ? "KNOWS" : "NEAR");
    for (uint32_t k = 0; k < e % 19; ++k) d.properties.set(fmt::format("w{}", k), samples[e % 8]);
    EXPECT_TRUE(g.add_edge(e % 24, (e * 7) % 24, std::move(d)).ok());
  }
  (void)g.remove_node(5);
  (void)g.remove_node(11);
  (void)g.remove_edge(30);
  (void)g.remove_edge(0);
  return g;
}

TEST(RecordDecoding, FastPathMatchesTheCheckedDecoder) {
  const std::string plain = records_of(varied_store());
  const std::string whole = load_in_chunks(plain, plain.size());
  // The type of the removed connection in slot 0 is gone with it.
  ASSERT_EQ(whole, plain + "\ntypes: KNOWS,NEAR");
  for (size_t step : {1, 2, 7, 64}) EXPECT_EQ(load_in_chunks(plain, step), whole) << step;
}

// Damaged streams: whatever a damaged byte turns into (a bad tag, a value
// kind, a length, a broken text, a repeated key, an end past the slots),
// both paths must agree on the store or on the error text.
TEST(RecordDecoding, FastPathFailsLikeTheCheckedDecoder) {
  const std::string plain = records_of(varied_store());
  uint32_t seed = 2024;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (int round = 0; round < 1500; ++round) {
    std::string damaged = plain;
    const int flips = 1 + static_cast<int>(next() % 3);
    for (int f = 0; f < flips; ++f) {
      damaged[next() % damaged.size()] ^= static_cast<char>(1u << (next() % 8));
    }
    ASSERT_EQ(load_in_chunks(damaged, damaged.size()), load_in_chunks(damaged, 1)) << round;
  }
}

}  // namespace
}  // namespace mavel::io_operations
