#include "graph/io_operations/stream.h"

#include <cpuid.h>
#include <gtest/gtest.h>
#include <immintrin.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace mavel::io_operations {
namespace {

std::string gzip_of(std::string_view data) {
  util::StringSink sink;
  GzipWriter gz(sink);
  EXPECT_TRUE(gz.write(data.data(), data.size()).ok());
  EXPECT_TRUE(gz.finish().ok());
  return sink.out;
}

// Inflates the whole member and reads `want` bytes through a RecordReader,
// then verifies the trailer. Returns the bytes or the first error text.
std::string read_back(std::string_view file, size_t want, std::string* error) {
  GzipReader gz(file);
  util::Status s = gz.open();
  std::string out(want, '\0');
  if (s.ok()) {
    RecordReader reader(gz);
    s = reader.read(out.data(), want);
  }
  if (s.ok()) s = gz.finish();
  *error = s.ok() ? "" : s.error().message;
  return out;
}

std::string sample(size_t n) {
  std::string s;
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s.push_back(static_cast<char>(i % 7 == 0 ? (x >> 16) : 'a' + i % 3));
  }
  return s;
}

// Whether the upper halves of the vector registers are in use (XINUSE bit 2), read right after
// a call; nothing where the processor cannot tell.
[[gnu::target("xsave")]] std::optional<bool> upper_halves_in_use() {
  unsigned a, b, c, d;
  if (!__get_cpuid_count(0xD, 1, &a, &b, &c, &d) || !(a & (1u << 2))) return std::nullopt;
  if (!__builtin_cpu_supports("avx")) return std::nullopt;
  return (_xgetbv(1) & 4) != 0;
}

// The vector library can leave the upper halves in use, which slows every later legacy SSE
// instruction of the thread (float code elsewhere ran ten times slower after a file was read):
// each entry point clears them on the way out.
TEST(GzipStream, LeavesNoUpperVectorStateBehind) {
  const std::string data = sample(1 << 20);
  util::StringSink sink;
  GzipWriter writer(sink);
  ASSERT_TRUE(writer.write(data.data(), data.size()).ok());
  auto after_write = upper_halves_in_use();
  ASSERT_TRUE(writer.finish().ok());
  auto after_finish = upper_halves_in_use();
  if (!after_write) GTEST_SKIP() << "the processor does not report vector state in use";
  EXPECT_FALSE(*after_write);
  EXPECT_FALSE(*after_finish);
  GzipReader reader(sink.out);
  ASSERT_TRUE(reader.open().ok());
  EXPECT_FALSE(*upper_halves_in_use());
  const unsigned char* chunk = nullptr;
  size_t len = 0;
  ASSERT_TRUE(reader.next(&chunk, &len).ok());
  EXPECT_FALSE(*upper_halves_in_use());
  EXPECT_GT(len, 0u);
}

TEST(GzipStream, HeaderIsFixedAndZlibReadsTheMember) {
  const std::string data = sample(200000);
  const std::string file = gzip_of(data);
  ASSERT_GE(file.size(), 18u);
  EXPECT_EQ(file.substr(0, 10), std::string(reinterpret_cast<const char*>(kGzipHeader), 10));

  // An independent reader (zlib's own gzip mode) agrees on data and trailer.
  z_stream zs{};
  ASSERT_EQ(inflateInit2(&zs, 16 + 15), Z_OK);
  std::string out(data.size() + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data()));
  zs.avail_in = static_cast<uInt>(file.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  EXPECT_EQ(out, data);

  std::string error;
  EXPECT_EQ(read_back(file, data.size(), &error), data);
  EXPECT_EQ(error, "");
}

// Files written by zlib (older saves, Python's gzip) read back here, whatever
// their size and level, with the trailer found right after the deflate data.
TEST(GzipStream, ZlibWrittenMembersReadBack) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{1000}, size_t{70000}, size_t{300001}}) {
    for (int level : {1, 3, 9}) {
      const std::string data = sample(n);
      z_stream zs{};
      ASSERT_EQ(deflateInit2(&zs, level, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
      std::string file(deflateBound(&zs, data.size()) + 32, '\0');
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      zs.avail_in = static_cast<uInt>(data.size());
      zs.next_out = reinterpret_cast<Bytef*>(file.data());
      zs.avail_out = static_cast<uInt>(file.size());
      ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
      file.resize(zs.total_out);
      deflateEnd(&zs);
      std::string error;
      EXPECT_EQ(read_back(file, data.size(), &error), data) << n << " " << level;
      EXPECT_EQ(error, "") << n << " " << level;
      // A wrong length in the trailer is caught, so the trailer was found.
      file[file.size() - 1] ^= 1;
      read_back(file, data.size(), &error);
      EXPECT_EQ(error, kChecksumMismatch) << n << " " << level;
    }
  }
}

TEST(GzipStream, EmptyInputMakesAValidMember) {
  const std::string file = gzip_of("");
  std::string error;
  read_back(file, 0, &error);
  EXPECT_EQ(error, "");
}

TEST(GzipStream, OptionalHeaderFieldsAreSkipped) {
  const std::string data = "hello records";
  std::string plain = gzip_of(data);
  // FEXTRA | FNAME | FCOMMENT | FHCRC, with a correct header CRC.
  std::string header = plain.substr(0, 10);
  header[3] = 0x1E;
  header += std::string("\x03\x00xyz", 5) + "name" + '\0' + "comment" + '\0';
  uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size())));
  header += static_cast<char>(crc & 0xFF);
  header += static_cast<char>((crc >> 8) & 0xFF);
  std::string error;
  EXPECT_EQ(read_back(header + plain.substr(10), data.size(), &error), data);
  EXPECT_EQ(error, "");

  header[header.size() - 1] ^= 1;  // header CRC no longer matches
  read_back(header + plain.substr(10), data.size(), &error);
  EXPECT_EQ(error, kInvalidGzipHeader);
}

struct DamageCase {
  const char* name;
  // Applied to a valid member of "abcdefgh" repeated.
  std::string (*damage)(std::string file);
  const char* error;
};

const DamageCase kDamage[] = {
    {"method byte",
     [](std::string f) {
       f[2] = 7;
       return f;
     },
     kInvalidGzipHeader},
    {"reserved flag",
     [](std::string f) {
       f[3] = static_cast<char>(0x20);
       return f;
     },
     kInvalidGzipHeader},
    {"truncated header", [](std::string f) { return f.substr(0, 7); }, util::kEndOfInput},
    {"name never ends",
     [](std::string f) {
       f[3] = 0x08;
       return f.substr(0, 10) + "abc";
     },
     util::kEndOfInput},
    {"crc byte",
     [](std::string f) {
       f[f.size() - 6] ^= 0x40;
       return f;
     },
     kChecksumMismatch},
    {"length byte",
     [](std::string f) {
       f[f.size() - 2] ^= 0x01;
       return f;
     },
     kChecksumMismatch},
    {"trailer missing", [](std::string f) { return f.substr(0, f.size() - 8); }, util::kEndOfInput},
    {"trailer short", [](std::string f) { return f.substr(0, f.size() - 3); }, util::kEndOfInput},
    {"deflate cut", [](std::string f) { return f.substr(0, 14); }, util::kEndOfInput},
    {"invalid block type",
     [](std::string f) {
       f[10] = 0x07;
       return f;
     },
     kCorruptDeflate},
    {"bytes after member", [](std::string f) { return f + "trailing junk"; }, ""},
    {"time, xfl and os bytes",
     [](std::string f) {
       f[4] = 0x12;
       f[7] = 0x34;
       f[8] = 0x02;
       f[9] = 0x03;
       return f;
     },
     ""},
};

TEST(GzipStream, DamagedMembersFailWithTheirTexts) {
  std::string data;
  for (int i = 0; i < 500; ++i) data += "abcdefgh";
  const std::string file = gzip_of(data);
  for (const DamageCase& c : kDamage) {
    std::string error;
    std::string got = read_back(c.damage(file), data.size(), &error);
    EXPECT_EQ(error, c.error) << c.name;
    if (std::string_view(c.error).empty()) {
      EXPECT_EQ(got, data) << c.name;
    }
  }
}

TEST(GzipStream, ShortDataIsEndOfInputNotGarbage) {
  // Asking for more than the member holds ends with the decoder's text.
  const std::string file = gzip_of("abc");
  GzipReader gz(file);
  ASSERT_TRUE(gz.open().ok());
  RecordReader reader(gz);
  char buf[4];
  util::Status s = reader.read(buf, 4);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, util::kEndOfInput);
}

TEST(RecordBuffers, WritesAndReadsCrossChunkBorders) {
  util::StringSink sink;
  RecordWriter w(sink, 7);  // tiny buffer: every path of write_slow
  for (uint32_t i = 0; i < 50; ++i) {
    ASSERT_TRUE(w.u8(static_cast<uint8_t>(i)).ok());
    ASSERT_TRUE(w.u32(i * 0x01020304u).ok());
    ASSERT_TRUE(w.u64(0x0102030405060708ull * i).ok());
    ASSERT_TRUE(w.text(std::string(i % 11, 'x')).ok());
  }
  ASSERT_TRUE(w.flush().ok());

  const std::string file = gzip_of(sink.out);
  GzipReader gz(file);
  ASSERT_TRUE(gz.open().ok());
  RecordReader r(gz);
  for (uint32_t i = 0; i < 50; ++i) {
    EXPECT_EQ(*r.u8(), static_cast<uint8_t>(i));
    EXPECT_EQ(*r.u32(), i * 0x01020304u);
    EXPECT_EQ(*r.u64(), 0x0102030405060708ull * i);
    uint64_t len = *r.u64();
    std::string s;
    ASSERT_TRUE(r.get_bytes(len, s).ok());
    EXPECT_EQ(s, std::string(i % 11, 'x'));
  }
  EXPECT_FALSE(r.u8().ok());
  EXPECT_TRUE(gz.finish().ok());
}

}  // namespace
}  // namespace mavel::io_operations
