#include "bootapp/netboot/utf8_stream.h"

namespace zorv::bootapp {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the sequence a lead byte starts, 0 for a byte that starts none.
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `byte` may stand at `index` (1-based after the lead) of a sequence
// led by `lead`: the second byte's range excludes overlong forms, surrogates
// and code points above U+10FFFF.
bool continuation_fits(unsigned char lead, size_t index, unsigned char byte) {
  if (index == 1) {
    if (lead == 0xE0) return byte >= 0xA0 && byte <= 0xBF;
    if (lead == 0xED) return byte >= 0x80 && byte <= 0x9F;
    if (lead == 0xF0) return byte >= 0x90 && byte <= 0xBF;
    if (lead == 0xF4) return byte >= 0x80 && byte <= 0x8F;
  }
  return byte >= 0x80 && byte <= 0xBF;
}

}  // namespace

std::string Utf8StreamDecoder::decode(std::string_view chunk, bool final) {
  std::string data = std::move(pending_);
  pending_.clear();
  data.append(chunk);
  std::string out;
  out.reserve(data.size());
  size_t i = 0;
  while (i < data.size()) {
    auto lead = static_cast<unsigned char>(data[i]);
    size_t length = sequence_length(lead);
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t good = 1;
    while (good < length && i + good < data.size() &&
           continuation_fits(lead, good, static_cast<unsigned char>(data[i + good])))
      ++good;
    if (good == length) {
      out.append(data, i, length);
      i += length;
    } else if (i + good == data.size() && !final) {
      pending_ = data.substr(i);  // the rest may still arrive
      break;
    } else {
      out += kReplacement;
      i += good;
    }
  }
  return out;
}

}  // namespace zorv::bootapp
