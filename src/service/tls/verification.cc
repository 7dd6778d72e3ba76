#include "service/tls/verification.h"

#include <fmt/format.h>

#include <algorithm>

#include "foundation/errors.h"
#include "foundation/text/ascii.h"

namespace zorv::service {
namespace {
using F = ServiceVerificationFlags;
constexpr std::pair<F, std::string_view> kFlagTexts[] = {
    {F::STRICT_CHECK, "strict_check"},
    {F::QEL_ZORV_CA, "qel_zorv_ca"},
    {F::ACCEPT_ALL, "accept_all"},
    {F::ZORV_CA, "zorv_ca"},
    {F::REPLACE_EXPIRED_CA, "replace_expired_ca"},
};
}  // namespace

std::string_view to_text(ServiceVerificationFlags flag) {
  for (auto& [f, t] : kFlagTexts)
    if (f == flag) return t;
  return "";
}

ServiceVerificationFlags verification_flag_from_text(std::string_view text) {
  for (auto& [f, t] : kFlagTexts)
    if (t == text) return f;
  throw ValueError(fmt::format("Invalid verification mode {}", text));
}

bool has_flag(const std::vector<ServiceVerificationFlags>& flags, ServiceVerificationFlags flag) {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

std::string describe_flags(const std::vector<ServiceVerificationFlags>& flags) {
  std::string out = "[";
  for (size_t i = 0; i < flags.size(); ++i) {
    std::string name;
    for (char c : to_text(flags[i])) name += ascii_toupper(c);
    out += fmt::format("{}<ServiceVerificationFlags.{}: '{}'>", i ? ", " : "", name,
                       to_text(flags[i]));
  }
  return out + "]";
}

std::vector<ServiceVerificationFlags> normalize_verify_flags(
    const std::vector<std::string>& given) {
  std::vector<F> flags;
  for (const auto& t : given) flags.push_back(verification_flag_from_text(t));
  bool had_qel = has_flag(flags, F::QEL_ZORV_CA);
  if (has_flag(flags, F::STRICT_CHECK)) flags = {F::STRICT_CHECK};
  if (had_qel && !has_flag(flags, F::ZORV_CA)) flags.push_back(F::ZORV_CA);
  if (flags.empty()) flags = {F::STRICT_CHECK};
  return flags;
}

std::string_view to_text(ZorvCaState state) {
  switch (state) {
    case ZorvCaState::AVAILABLE:
      return "available";
    case ZorvCaState::EXPIRED:
      return "expired";
    default:
      return "unavailable";
  }
}

std::string TlsVerify::describe() const {
  switch (kind) {
    case Kind::Off:
      return "False";
    case Kind::System:
      return "True";
    default:
      return ca_file;
  }
}

VerificationDecision decide_verification(const VerificationInput& in) {
  VerificationDecision d;
  if (has_flag(in.flags, F::ACCEPT_ALL) || in.zorvclientd)
    d.session = TlsVerify::off();
  else if (in.ca_file)
    d.session = TlsVerify::file(*in.ca_file);
  else
    d.session = TlsVerify::system();
  d.attempt = d.session;
  if (has_flag(in.flags, F::ZORV_CA)) {
    if (in.ca_state == ZorvCaState::UNAVAILABLE) {
      d.attempt = TlsVerify::off();
      d.skip_reason = fmt::format(
          "Service verification enabled, but '{}' does not contain CA certs, skipping "
          "verification",
          in.ca_file.value_or("None"));
    } else if (in.ca_state == ZorvCaState::EXPIRED && has_flag(in.flags, F::REPLACE_EXPIRED_CA)) {
      d.attempt = TlsVerify::off();
      d.skip_reason = fmt::format(
          "Service verification enabled, but a certificate from CA cert file '{}' is expired, "
          "skipping verification",
          in.ca_file.value_or("None"));
    }
  }
  if (!d.attempt.is_off()) {
    if (in.ca_file && in.ca_file_exists) {
      if (has_flag(in.flags, F::QEL_ZORV_CA))
        d.builtin_ca_action = "add";
      else if (has_flag(in.flags, F::ZORV_CA))
        d.builtin_ca_action = "remove";
    } else {
      d.attempt = TlsVerify::system();
    }
  }
  return d;
}

}  // namespace zorv::service
