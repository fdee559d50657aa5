#pragma once
// TextOut: the one output buffer of an export writer.
//
// Writers append to buffer() and call record_done() after each node or
// connection entry. Built without a sink, the buffer keeps the whole document
// (export_string). Built over a sink, the buffer is handed to the sink each
// time it passes the spill size and emptied, so a file export holds one buffer
// of about that size (plus the largest single entry), never the whole text.
// The first sink error is kept; later output is dropped and failed() turns
// true so writers can stop early. A request to cancel (util/cancel.h) seen
// after an entry counts as such an error.

#include <cstddef>
#include <string>
#include <string_view>

#include "util/bytes.h"
#include "util/cancel.h"
#include "util/result.h"

namespace mavel::graph_export {

class TextOut {
 public:
  // Keeps the whole document; `reserve` bytes are reserved up front.
  explicit TextOut(size_t reserve);
  // Streams into `sink` (not owned; must outlive this object).
  explicit TextOut(util::ByteSink& sink, size_t spill_size = kDefaultSpill);

  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;

  static constexpr size_t kDefaultSpill = size_t{1} << 16;

  // The text written since the last spill; append to it freely.
  std::string& buffer() { return buf_; }
  void append(std::string_view text) { buf_.append(text); }
  // Spills the buffer when it passed the spill size (streaming only).
  void record_done() {
    if (poll_.tick() && status_.ok()) status_ = util::cancelled_error();
    if (buf_.size() >= spill_size_) spill();
  }
  // True once a sink write failed.
  bool failed() const { return !status_.ok(); }
  // Hands the rest to the sink; the first sink error, if any.
  util::Status finish();
  // The whole document (only without a sink).
  std::string take() { return std::move(buf_); }

 private:
  void spill();

  std::string buf_;
  util::ByteSink* sink_ = nullptr;
  size_t spill_size_;
  util::Status status_;
  util::CancelPoll poll_;
};

}  // namespace mavel::graph_export
