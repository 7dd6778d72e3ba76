// The file patcher: parameters from a key=value file or a kernel command
// line (before the first NUL byte; the first byte chooses), then the file
// text after it decoded, its placeholders filled and encoded back.
#include "bootapp/pelkin/pelkin.h"
#include "foundation/system_facts/kernel.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  namespace p = zorv::bootapp::pelkin;
  static zorv::fuzz::ScratchFile scratch("params");
  zorv::fuzz::forget_secrets();
  const bool from_kernel = zorv::fuzz::take_mode(input, 2) == 1;
  const std::string_view params_text = zorv::fuzz::split_at_nul(input);
  p::Params params;
  if (from_kernel) {
    const zorv::Map kernel = zorv::parse_kernel_params(params_text);
    params = p::collect_params(std::nullopt, &kernel);
  } else {
    params = p::collect_params(scratch.write(params_text), nullptr);
  }
  const p::DecodedText decoded = p::decode_file_text(input, "patched.ini");
  const std::string patched = p::patch_text(decoded.text, params, "patched.ini");
  (void)p::encode_file_text(patched, decoded.encoding);
})
