// Coercion of loosely typed values (texts from files and the command line,
// numbers from JSON, single values where lists are wanted) into what the
// caller needs, and the validators of the system's identifiers and formatted
// values. Every function is pure, thread-safe and throws zorv::ValueError
// with the documented message on refusal (TypeError only where noted).
//
// Results: plain C++ types for single values; `Value` where the result is a
// map or a list (the list variants return a list Value, ready to store);
// `std::optional<std::string>` where null is a possible result.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/value.h"

namespace zorv {

// ---- Basic values ----------------------------------------------------------

// Text form: a text itself, UTF-8 bytes decoded (invalid bytes give their
// repr), None/True/False, Python's float text, repr style for containers.
// Throws ValueError only for values nested deeper than kMaxValueDepth.
std::string forceString(const Value& var);
std::string forceUnicode(const Value& var);
// forceString, then Unicode lower/upper case (full mappings, final sigma).
std::string forceStringLower(const Value& var);
std::string forceUnicodeLower(const Value& var);
std::string forceStringUpper(const Value& var);
std::string forceUnicodeUpper(const Value& var);

bool forceBool(const Value& var);
// "Bad int value '{var}': {err}"; values beyond 64 bits are refused.
int64_t forceInt(const Value& var);
// The absolute value of forceInt.
int64_t forceUnsignedInt(const Value& var);
// "Bad oct value {var}: {err}". "755" and "0755" give 493; "" is refused.
int64_t forceOct(const Value& var);
// "Bad float value '{var}': {err}".
double forceFloat(const Value& var);
// Null gives an empty map, a map is returned as is; "Not a dict '{var}'".
Value forceDict(const Value& var);
// Broken-down local time of a date-time (its fields read as local time) or of
// seconds since the epoch; "Not a time {var}".
std::tm forceTime(const Value& var);

struct Uuid {
  std::array<uint8_t, 16> bytes{};
  // Canonical form: 8-4-4-4-12 lower-case hexadecimal digits.
  std::string str() const;
  bool operator==(const Uuid&) const = default;
};
// Removes "urn:", "uuid:", surrounding braces and hyphens; then exactly 32
// hexadecimal digits. ValueError "badly formed hexadecimal UUID string".
Uuid forceUUID(const Value& var);
std::string forceUUIDString(const Value& var);

// A new list of the elements of a list, tuple or set; anything else gives a
// one-element list holding it.
Value forceList(const Value& var);
// A new list without duplicates (Python equality), first occurrences kept, in
// order. TypeError when `list` is no list, tuple or set.
Value forceUniqueList(const Value& list);

// List variants: forceList, then the element function on every element; the
// first refused element ends the call with its message. Each returns a list.
Value forceStringList(const Value& var);
Value forceUnicodeList(const Value& var);
Value forceUnicodeLowerList(const Value& var);
Value forceBoolList(const Value& var);
Value forceIntList(const Value& var);
Value forceDictList(const Value& var);

// Text enumerations; members are plain texts and compare equal to them.
struct OperatingSystem {
  static constexpr std::string_view WINDOWS = "windows";
  static constexpr std::string_view MACOS = "macos";
  static constexpr std::string_view LINUX = "linux";
  static constexpr std::string_view ZORV_LOCAL_IMAGE = "zorv-local-image";
};
struct Architecture {
  static constexpr std::string_view ALL = "all";
  static constexpr std::string_view X86 = "x86";
  static constexpr std::string_view X64 = "x64";
  static constexpr std::string_view ARM64 = "arm64";
};

// ---- Identifier validators -------------------------------------------------

std::string forceHardwareVendorId(const Value& var);
std::string forceHardwareDeviceId(const Value& var);
std::string forceUsername(const Value& var);
std::string forceUserId(const Value& var);
// At least three labels; one trailing "." is removed.
std::string forceFqdn(const Value& var);
std::string forceHostId(const Value& var);
std::string forceNetmask(const Value& var);
std::string forceUrl(const Value& var);
// "Bad zorv host key", never with the value.
std::string forceZorvHostKey(const Value& var);
std::string forceProductVersion(const Value& var);
std::string forcePackageVersion(const Value& var);
std::string forceObjectId(const Value& var);
std::string forceProductId(const Value& var);
std::string forceGroupId(const Value& var);
std::string forcePackageCustomName(const Value& var);
std::string forceProductPropertyId(const Value& var);
std::string forceConfigId(const Value& var);
std::string forceEmailAddress(const Value& var);
std::string forceDomain(const Value& var);
std::string forceHostname(const Value& var);
std::string forceLicenseContractId(const Value& var);
std::string forceSoftwareLicenseId(const Value& var);
std::string forceLicensePoolId(const Value& var);
std::string forceArchitecture(const Value& var);

// ---- Fixed-list validators -------------------------------------------------

// "LocalbootProduct" / "NetbootProduct".
std::string forceProductType(const Value& var);
// "UnicodeProductProperty" / "BoolProductProperty".
std::string forceProductPropertyType(const Value& var);
// "HostGroup" / "ProductGroup".
std::string forceGroupType(const Value& var);
std::string forceProductTargetConfiguration(const Value& var);
std::string forceInstallationStatus(const Value& var);
// Null for "undefined"; "" stays "".
std::optional<std::string> forceActionRequest(const Value& var);
// Null for "".
std::optional<std::string> forceActionResult(const Value& var);
// Null for "".
std::optional<std::string> forceRequirementType(const Value& var);

// ---- Other validators ------------------------------------------------------

// "YYYY-MM-DD HH:MM:SS"; "0000-00-00 00:00:00" for false values.
std::string forceZorvTimestamp(const Value& value);
// Six lower-case pairs joined by ":"; "" stays "".
std::string forceHardwareAddress(const Value& var);
// Text only; IPv4-mapped IPv6 gives dotted IPv4; otherwise the compressed form.
std::string forceIPAddress(const Value& value);
std::string forceIpAddress(const Value& value);
// The first of forceIpAddress, forceFqdn and forceHostname that accepts it.
std::string forceHostAddress(const Value& var);
// "<network address>/<prefix length>"; host bits must be clear.
std::string forceNetworkAddress(const Value& value);
// forceInt clamped to -100 .. 100.
int64_t forceProductPriority(const Value& var);
// 0 or 1.
int64_t forceAuditState(const Value& var);
// "en-US", "zh-Hans-CN", "deu".
std::string forceLanguageCode(const Value& value);
std::string forceFilename(const Value& var);
std::string forceActionProgress(const Value& var);

// List variants of the validators (see above).
Value forceHostIdList(const Value& var);
Value forceProductVersionList(const Value& var);
Value forcePackageVersionList(const Value& var);
Value forceProductIdList(const Value& var);
Value forceActionRequestList(const Value& var);
Value forceGroupTypeList(const Value& var);
Value forceGroupIdList(const Value& var);
Value forceObjectIdList(const Value& var);
Value forceLicenseContractIdList(const Value& var);
Value forceSoftwareLicenseIdList(const Value& var);
Value forceLicensePoolIdList(const Value& var);
Value forceLanguageCodeList(const Value& var);
Value forceArchitectureList(const Value& var);

// Null for an empty optional, the text otherwise (for storing the results of
// forceActionRequest and its kin).
inline Value optional_value(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value();
}

// The coercion names a script receives when it imports them all (also passed
// to setup scripts): `args`, every function above and the second names, but
// not forceString, forceStringLower, forceStringUpper, forceStringList,
// forceUUID, forceUUIDString, forceUsername, forceUserId, OperatingSystem
// and Architecture. It names forceObjectClass and forceObjectClassList too,
// which the object model provides.
const std::vector<std::string_view>& force_export_names();

// The validators' patterns under their names (`_FQDN_REGEX`, ...), written in
// Python's syntax as the system documents them.
struct NamedPattern {
  std::string_view name;
  std::string_view text;
};
const std::vector<NamedPattern>& force_patterns();

}  // namespace zorv
