#include "bootapp/netboot/utf8_stream.h"

#include "foundation/text/utf8.h"

namespace zorv::bootapp {

std::string Utf8StreamDecoder::decode(std::string_view chunk, bool final) {
  std::string data = std::move(pending_);
  pending_.clear();
  data.append(chunk);
  std::string out;
  out.reserve(data.size());
  size_t i = 0;
  while (i < data.size()) {
    const Utf8Step step = utf8_step(data, i);
    if (step.status == Utf8Status::kValid) {
      out.append(data, i, step.length);
    } else if (step.status == Utf8Status::kUnexpectedEnd && !final) {
      pending_ = data.substr(i);  // the rest may still arrive
      break;
    } else {
      out += kUtf8Replacement;
    }
    i += step.length;
  }
  return out;
}

}  // namespace zorv::bootapp
