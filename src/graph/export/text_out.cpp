#include "graph/export/text_out.h"

#include <limits>

namespace mavel::graph_export {

TextOut::TextOut(size_t reserve) : spill_size_(std::numeric_limits<size_t>::max()) {
  buf_.reserve(reserve);
}

TextOut::TextOut(util::ByteSink& sink, size_t spill_size) : sink_(&sink), spill_size_(spill_size) {
  // Room for a full buffer plus a typical entry, so steady streaming does not reallocate.
  buf_.reserve(spill_size + 4096);
}

void TextOut::spill() {
  if (sink_ == nullptr) return;
  if (status_.ok() && !buf_.empty()) status_ = sink_->write(buf_.data(), buf_.size());
  buf_.clear();
}

util::Status TextOut::finish() {
  spill();
  return status_;
}

}  // namespace mavel::graph_export
