// TLS verification modes of a service client and the decision, made for every
// connect attempt, of how the service's certificate is verified.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::service {

enum class ServiceVerificationFlags {
  STRICT_CHECK,
  QEL_ZORV_CA,
  ACCEPT_ALL,
  ZORV_CA,
  REPLACE_EXPIRED_CA
};

// "strict_check", "qel_zorv_ca", "accept_all", "zorv_ca", "replace_expired_ca".
std::string_view to_text(ServiceVerificationFlags flag);
// ValueError "Invalid verification mode {text}".
ServiceVerificationFlags verification_flag_from_text(std::string_view text);
// Normalises the given modes (texts): strict_check wins, qel_zorv_ca brings
// zorv_ca, an empty list becomes strict_check.
std::vector<ServiceVerificationFlags> normalize_verify_flags(const std::vector<std::string>& given);
// The list as scripts print it.
std::string describe_flags(const std::vector<ServiceVerificationFlags>& flags);
bool has_flag(const std::vector<ServiceVerificationFlags>& flags, ServiceVerificationFlags flag);

enum class ZorvCaState { UNAVAILABLE, AVAILABLE, EXPIRED };
std::string_view to_text(ZorvCaState state);

// How one TLS connection verifies its peer.
struct TlsVerify {
  enum class Kind { Off, System, CaFile };
  Kind kind = Kind::System;
  std::string ca_file;  // for CaFile
  static TlsVerify off() { return {Kind::Off, {}}; }
  static TlsVerify system() { return {Kind::System, {}}; }
  static TlsVerify file(std::string f) { return {Kind::CaFile, std::move(f)}; }
  bool is_off() const { return kind == Kind::Off; }
  // "False", "True" or the file path, for log lines.
  std::string describe() const;
  bool operator==(const TlsVerify&) const = default;
};

struct VerificationInput {
  std::vector<ServiceVerificationFlags> flags;
  std::optional<std::string> ca_file;  // the CA file in force (F)
  bool ca_file_exists = false;
  ZorvCaState ca_state = ZorvCaState::UNAVAILABLE;  // read only with zorv_ca
  bool zorvclientd = false;
};

struct VerificationDecision {
  TlsVerify session;  // S: stored in the session for later requests
  TlsVerify attempt;  // V: the connect request's setting
  // "add" or "remove" the built-in CA in F before the connect, or none.
  std::optional<std::string> builtin_ca_action;
  // Why V is off, for the info line; empty otherwise.
  std::string skip_reason;
};

VerificationDecision decide_verification(const VerificationInput& in);

}  // namespace zorv::service
