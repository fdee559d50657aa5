#include "graph/io_operations/stream.h"

#include <immintrin.h>
#include <isa-l/crc.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace mavel::io_operations {
namespace {

constexpr size_t kDeflateBuffer = 1 << 16;
constexpr size_t kInflateBuffer = 1 << 16;
// ISA-L counts input and output in 32-bit fields; larger spans are fed in slices.
constexpr size_t kMaxSpan = UINT32_MAX;

// The compressor fails only for lack of memory once its parameters are right;
// report that as the operating system would.
util::Error out_of_memory() { return util::io_error("Cannot allocate memory (os error 12)"); }

uint32_t read_le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// ISA-L's vector routines can return with the upper halves of the vector registers still in
// use. Until a vzeroupper, every legacy SSE instruction the thread runs afterwards (libm's
// sin and cos, numpy, our own float code) pays a transition penalty: a distance filter over a
// million nodes ran twelve times slower after any graph file had been read or written. Every
// entry point that called into ISA-L clears that state on the way out.
[[gnu::target("avx")]] void zero_upper_halves() { _mm256_zeroupper(); }

struct ClearVectorStateOnExit {
  ~ClearVectorStateOnExit() {
    static const bool avx = __builtin_cpu_supports("avx");
    if (avx) zero_upper_halves();
  }
};

size_t level_buffer_size(int level) {
  switch (level) {
    case 0:
      return 0;
    case 1:
      return ISAL_DEF_LVL1_DEFAULT;
    case 2:
      return ISAL_DEF_LVL2_DEFAULT;
    default:
      return ISAL_DEF_LVL3_DEFAULT;
  }
}

}  // namespace

// ---- GzipWriter ---------------------------------------------------------

GzipWriter::GzipWriter(util::ByteSink& out, int level) : out_(out), buf_(kDeflateBuffer) {
  level = std::clamp(level, 0, 3);
  level_buf_.resize(level_buffer_size(level));
  isal_deflate_init(&zs_);
  // Raw deflate: the gzip framing is written here.
  zs_.gzip_flag = IGZIP_DEFLATE;
  zs_.level = static_cast<uint32_t>(level);
  zs_.level_buf = level_buf_.empty() ? nullptr : level_buf_.data();
  zs_.level_buf_size = static_cast<uint32_t>(level_buf_.size());
  zs_.flush = NO_FLUSH;
  ready_ = true;
}

GzipWriter::~GzipWriter() = default;

util::Status GzipWriter::pump(bool last) {
  if (!header_written_) {
    MG_RETURN_IF_ERROR(out_.write(kGzipHeader, sizeof kGzipHeader));
    header_written_ = true;
  }
  zs_.end_of_stream = last ? 1 : 0;
  for (;;) {
    zs_.next_out = buf_.data();
    zs_.avail_out = static_cast<uint32_t>(buf_.size());
    if (isal_deflate(&zs_) != COMP_OK) return out_of_memory();
    const size_t produced = buf_.size() - zs_.avail_out;
    if (produced != 0) MG_RETURN_IF_ERROR(out_.write(buf_.data(), produced));
    if (last) {
      if (zs_.internal_state.state == ZSTATE_END) return util::Status::Ok();
      continue;
    }
    // Without the end of the stream, deflate is done once it has taken all
    // input and left room in the output buffer.
    if (zs_.avail_in == 0 && zs_.avail_out != 0) return util::Status::Ok();
  }
}

util::Status GzipWriter::write(const void* data, size_t len) {
  const ClearVectorStateOnExit clear_vector_state;
  if (!ready_) return out_of_memory();
  const auto* p = static_cast<const unsigned char*>(data);
  size_ += static_cast<uint32_t>(len);  // wraps modulo 2^32 by design
  while (len > 0) {
    const size_t n = std::min(len, kMaxSpan);
    crc_ = crc32_gzip_refl(crc_, p, n);
    zs_.next_in = const_cast<unsigned char*>(p);
    zs_.avail_in = static_cast<uint32_t>(n);
    MG_RETURN_IF_ERROR(pump(false));
    p += n;
    len -= n;
  }
  return util::Status::Ok();
}

util::Status GzipWriter::finish() {
  const ClearVectorStateOnExit clear_vector_state;
  if (!ready_) return out_of_memory();
  zs_.next_in = nullptr;
  zs_.avail_in = 0;
  MG_RETURN_IF_ERROR(pump(true));
  unsigned char trailer[8];
  for (int i = 0; i < 4; ++i) {
    trailer[i] = static_cast<unsigned char>(crc_ >> (8 * i));
    trailer[4 + i] = static_cast<unsigned char>(size_ >> (8 * i));
  }
  return out_.write(trailer, sizeof trailer);
}

// ---- PlainChunks --------------------------------------------------------

util::Status PlainChunks::next(const unsigned char** data, size_t* len) {
  *data = reinterpret_cast<const unsigned char*>(bytes_.data());
  *len = done_ ? 0 : bytes_.size();
  done_ = true;
  return util::Status::Ok();
}

// ---- GzipReader ---------------------------------------------------------

GzipReader::GzipReader(std::string_view file) : file_(file) {}

GzipReader::~GzipReader() = default;

util::Status GzipReader::open() {
  const ClearVectorStateOnExit clear_vector_state;
  constexpr unsigned kFlagHeaderCrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08,
                     kFlagComment = 0x10, kFlagReserved = 0xE0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(file_.data());
  const size_t size = file_.size();
  // Judge the fixed bytes that are there before asking for the rest.
  if ((size > 0 && bytes[0] != 0x1F) || (size > 1 && bytes[1] != 0x8B) ||
      (size > 2 && bytes[2] != 8) || (size > 3 && (bytes[3] & kFlagReserved) != 0))
    return util::io_error(kInvalidGzipHeader);
  if (size < 10) return util::io_error(util::kEndOfInput);
  const unsigned flags = bytes[3];
  size_t pos = 10;
  if (flags & kFlagExtra) {
    if (size - pos < 2) return util::io_error(util::kEndOfInput);
    size_t xlen = bytes[pos] | static_cast<size_t>(bytes[pos + 1]) << 8;
    pos += 2;
    if (size - pos < xlen) return util::io_error(util::kEndOfInput);
    pos += xlen;
  }
  for (unsigned flag : {kFlagName, kFlagComment}) {
    if (!(flags & flag)) continue;
    const void* nul = std::memchr(bytes + pos, 0, size - pos);
    if (nul == nullptr) return util::io_error(util::kEndOfInput);
    pos = static_cast<size_t>(static_cast<const unsigned char*>(nul) - bytes) + 1;
  }
  if (flags & kFlagHeaderCrc) {
    if (size - pos < 2) return util::io_error(util::kEndOfInput);
    uint32_t crc = crc32_gzip_refl(0, bytes, pos) & 0xFFFF;
    uint32_t stored = bytes[pos] | static_cast<uint32_t>(bytes[pos + 1]) << 8;
    if (crc != stored) return util::io_error(kInvalidGzipHeader);
    pos += 2;
  }
  pos_ = pos;
  isal_inflate_init(&zs_);
  zs_.crc_flag = ISAL_DEFLATE;  // raw deflate; the CRC is kept here
  ready_ = true;
  out_.resize(kInflateBuffer);
  return util::Status::Ok();
}

util::Status GzipReader::inflate_some() {
  const ClearVectorStateOnExit clear_vector_state;
  zs_.next_out = out_.data();
  zs_.avail_out = static_cast<uint32_t>(out_.size());
  while (zs_.avail_out != 0 && !ended_) {
    if (zs_.avail_in == 0) {
      const size_t n = std::min(file_.size() - pos_, kMaxSpan);
      if (n == 0) break;  // input exhausted: the member is cut short
      zs_.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(file_.data() + pos_));
      zs_.avail_in = static_cast<uint32_t>(n);
      pos_ += n;
    }
    const uint32_t before_in = zs_.avail_in, before_out = zs_.avail_out;
    const int rc = isal_inflate(&zs_);
    if (rc < 0) return util::io_error(kCorruptDeflate);
    if (zs_.block_state == ISAL_BLOCK_FINISH) {
      ended_ = true;
    } else if (zs_.avail_in == before_in && zs_.avail_out == before_out && zs_.avail_in != 0) {
      // No progress with input left: the stream cannot go on.
      return util::io_error(kCorruptDeflate);
    }
  }
  const size_t produced = out_.size() - zs_.avail_out;
  crc_ = crc32_gzip_refl(crc_, out_.data(), produced);
  size_ += static_cast<uint32_t>(produced);
  if (produced == 0 && !ended_) return util::io_error(util::kEndOfInput);
  return util::Status::Ok();
}

util::Status GzipReader::next(const unsigned char** data, size_t* len) {
  *data = out_.data();
  *len = 0;
  if (!ready_ || ended_) return util::Status::Ok();
  MG_RETURN_IF_ERROR(inflate_some());
  *len = out_.size() - zs_.avail_out;
  return util::Status::Ok();
}

util::Status GzipReader::finish() {
  if (!ready_) return util::io_error(kInvalidGzipHeader);
  while (!ended_) MG_RETURN_IF_ERROR(inflate_some());
  // The trailer starts right after the last byte of the deflate stream: the
  // input not handed over yet, less what inflate still holds in its bit buffer.
  const size_t held = static_cast<size_t>(zs_.read_in_length / 8);
  const size_t at = pos_ - zs_.avail_in - held;
  if (file_.size() - at < 8) return util::io_error(util::kEndOfInput);
  const auto* t = reinterpret_cast<const unsigned char*>(file_.data() + at);
  if (read_le32(t) != crc_ || read_le32(t + 4) != size_) return util::io_error(kChecksumMismatch);
  return util::Status::Ok();
}

// ---- RecordReader / RecordWriter ----------------------------------------

util::Status RecordReader::read_slow(unsigned char* data, size_t len) {
  for (;;) {
    size_t have = static_cast<size_t>(end_ - p_);
    size_t n = std::min(have, len);
    if (n != 0) {
      std::memcpy(data, p_, n);
      p_ += n;
      data += n;
      len -= n;
    }
    if (len == 0) return util::Status::Ok();
    size_t chunk = 0;
    MG_RETURN_IF_ERROR(chunks_.next(&p_, &chunk));
    end_ = p_ + chunk;
    if (chunk == 0) return util::io_error(util::kEndOfInput);
  }
}

RecordWriter::RecordWriter(util::ByteSink& out, size_t capacity) : out_(out), buf_(capacity) {}

util::Status RecordWriter::flush() {
  if (used_ == 0) return util::Status::Ok();
  size_t n = used_;
  used_ = 0;
  return out_.write(buf_.data(), n);
}

util::Status RecordWriter::write_slow(const unsigned char* data, size_t len) {
  MG_RETURN_IF_ERROR(flush());
  if (len >= buf_.size()) return out_.write(data, len);
  std::memcpy(buf_.data(), data, len);
  used_ = len;
  return util::Status::Ok();
}

}  // namespace mavel::io_operations
