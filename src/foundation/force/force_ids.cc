// Validators of identifiers and formatted values: prepare the value (text,
// case, trim), check it against a fixed pattern or list, return it normalised.
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/force/force_internal.h"
#include "foundation/text/unicode.h"

namespace zorv {

namespace {

using internal::map_list;

using internal::compiled_pattern;

#define ZORV_PATTERN(name)                                   \
  ([]() -> const Pattern& {                                  \
    static const Pattern& compiled = compiled_pattern(name); \
    return compiled;                                         \
  }())

[[noreturn]] void refuse(std::string message) { throw ValueError(std::move(message)); }

std::string quoted_message(std::string_view prefix, std::string_view var) {
  return std::string(prefix) + "'" + std::string(var) + "'";
}

// Prepares with `prepare`, checks `pattern`, refuses with "<prefix>'<var>'".
template <typename Prepare>
std::string checked(const Value& var, Prepare prepare, const Pattern& pattern,
                    std::string_view prefix) {
  std::string prepared = prepare(var);
  if (!pattern.matches(prepared)) refuse(quoted_message(prefix, prepared));
  return prepared;
}

bool one_of(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

// The text of `var` when it is a text of ASCII characters only.
std::optional<std::string_view> ascii_text(const Value& var) {
  if (!var.is_string()) return std::nullopt;
  unsigned char any = 0;
  for (char c : var.as_string()) any |= static_cast<unsigned char>(c);
  if (any >= 0x80) return std::nullopt;
  return std::string_view(var.as_string());
}

// ASCII `text` lowered equals `lower`.
bool lower_equals(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower[i]) return false;
  }
  return true;
}

std::string lower_trimmed(const Value& var) {
  return std::string(unicode_strip(forceStringLower(var)));
}

std::string join_groups(const Pattern::Groups& g,
                        std::initializer_list<std::pair<int, const char*>> parts) {
  std::string out;
  for (const auto& [group, after] : parts) {
    out += g[static_cast<size_t>(group)].value_or("");
    out += after;
  }
  return out;
}

}  // namespace

namespace internal {

namespace {

bool lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool lower_word(char c) { return lower_alnum(c) || c == '_'; }
bool id_char(char c) { return lower_alnum(c) || c == '-' || c == '_' || c == '.'; }

// \w+(-+\w+)* on lower-case ASCII; `last_run` gets the length of the final
// word run.
bool hyphenated_label(std::string_view label, size_t& last_run) {
  if (label.empty() || !lower_word(label.front()) || !lower_word(label.back())) return false;
  last_run = 0;
  for (char c : label) {
    if (lower_word(c))
      ++last_run;
    else if (c == '-')
      last_run = 0;
    else
      return false;
  }
  return true;
}

}  // namespace

bool plain_object_id(std::string_view s) {
  if (s.empty() || !lower_alnum(s.front())) return false;
  return std::all_of(s.begin(), s.end(), id_char);
}

bool plain_product_id(std::string_view s) { return s.size() <= 128 && plain_object_id(s); }

bool plain_fqdn(std::string_view s) {
  // [a-z0-9][a-z0-9\-]{,63}\.  ((\w+\-+)|(\w+\.))*  \w{1,63}\.\w{2,16}\.?
  if (s.size() > 255 || s.empty() || !lower_alnum(s.front())) return false;
  size_t i = 1;
  while (i < s.size() && (lower_alnum(s[i]) || s[i] == '-')) ++i;
  if (i > 64 || i >= s.size() || s[i] != '.') return false;
  std::string_view rest = s.substr(i + 1);
  if (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
  size_t last_dot = rest.rfind('.');
  if (last_dot == std::string_view::npos) return false;
  std::string_view top = rest.substr(last_dot + 1);
  if (top.size() < 2 || top.size() > 16 || !std::all_of(top.begin(), top.end(), lower_word))
    return false;
  // Every label in between is \w+(-+\w+)*; the last one ends in at most 63
  // word characters.
  std::string_view middle = rest.substr(0, last_dot);
  size_t last_run = 0;
  while (true) {
    size_t dot = middle.find('.');
    if (!hyphenated_label(middle.substr(0, dot), last_run)) return false;
    if (dot == std::string_view::npos) break;
    middle.remove_prefix(dot + 1);
  }
  return last_run <= 63;
}

bool plain_version(std::string_view s, size_t max) {
  if (s.empty() || s.size() > max) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
  });
}

bool plain_timestamp(std::string_view s) {
  static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
  if (s.size() != kShape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (kShape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace internal

// ---- Pattern validators ------------------------------------------------------

std::string forceHardwareVendorId(const Value& var) {
  return checked(var, forceStringUpper, ZORV_PATTERN("_HARDWARE_ID_REGEX"),
                 "Bad hardware vendor id ");
}

std::string forceHardwareDeviceId(const Value& var) {
  return checked(var, forceStringUpper, ZORV_PATTERN("_HARDWARE_ID_REGEX"),
                 "Bad hardware device id ");
}

std::string forceUsername(const Value& var) {
  std::string prepared = forceStringLower(var);
  if (!ZORV_PATTERN("_USERNAME_REGEX").matches(prepared))
    refuse("Bad username: " + py_repr_string(prepared));
  return prepared;
}

std::string forceUserId(const Value& var) { return forceUsername(var); }

std::string forceFqdn(const Value& var) {
  std::string prepared = forceStringLower(var);
  if (!internal::plain_fqdn(prepared) && !ZORV_PATTERN("_FQDN_REGEX").matches(prepared))
    refuse(quoted_message("Bad fqdn: ", prepared));
  if (!prepared.empty() && prepared.back() == '.') prepared.pop_back();
  return prepared;
}

std::string forceHostId(const Value& var) { return forceFqdn(var); }

std::string forceNetmask(const Value& var) {
  return checked(var, forceStringLower, ZORV_PATTERN("_NETMASK_REGEX"), "Invalid netmask: ");
}

std::string forceUrl(const Value& var) {
  return checked(var, forceString, ZORV_PATTERN("_URL_REGEX"), "Bad url: ");
}

std::string forceZorvHostKey(const Value& var) {
  std::string prepared = forceStringLower(var);
  // The key is a secret: it never goes into the message.
  if (!ZORV_PATTERN("_ZORV_HOST_KEY_REGEX").matches(prepared)) refuse("Bad zorv host key");
  return prepared;
}

std::string forceProductVersion(const Value& var) {
  if (var.is_string() && internal::plain_version(var.as_string(), 32)) return var.as_string();
  return checked(var, forceString, ZORV_PATTERN("_PRODUCT_VERSION_REGEX"), "Bad product version: ");
}

std::string forcePackageVersion(const Value& var) {
  if (var.is_string() && internal::plain_version(var.as_string(), 16)) return var.as_string();
  return checked(var, forceString, ZORV_PATTERN("_PACKAGE_VERSION_REGEX"), "Bad package version: ");
}

std::string forceObjectId(const Value& var) {
  // Plain ids are already lower case and trimmed.
  if (var.is_string() && internal::plain_object_id(var.as_string())) return var.as_string();
  return checked(var, lower_trimmed, ZORV_PATTERN("_OBJECT_ID_REGEX"), "Bad object id: ");
}

std::string forceProductId(const Value& var) {
  if (var.is_string() && internal::plain_product_id(var.as_string())) return var.as_string();
  return checked(var, forceObjectId, ZORV_PATTERN("_PRODUCT_ID_REGEX"), "Bad product id: ");
}

std::string forceGroupId(const Value& var) {
  if (var.is_string() && internal::plain_object_id(var.as_string())) return var.as_string();
  return checked(var, forceObjectId, ZORV_PATTERN("_GROUP_ID_REGEX"), "Bad object id: ");
}

std::string forcePackageCustomName(const Value& var) {
  return checked(var, forceStringLower, ZORV_PATTERN("_PACKAGE_CUSTOM_NAME_REGEX"),
                 "Bad package custom name: ");
}

std::string forceProductPropertyId(const Value& var) {
  return checked(var, forceStringLower, ZORV_PATTERN("_PRODUCT_PROPERTY_ID_REGEX"),
                 "Bad product property id: ");
}

std::string forceConfigId(const Value& var) {
  return checked(var, forceStringLower, ZORV_PATTERN("_CONFIG_ID_REGEX"), "Bad config id: ");
}

std::string forceEmailAddress(const Value& var) {
  return checked(var, forceStringLower, ZORV_PATTERN("_EMAIL_REGEX"), "Bad email address: ");
}

std::string forceDomain(const Value& var) {
  return checked(var, forceStringLower, ZORV_PATTERN("_DOMAIN_REGEX"), "Bad domain: ");
}

std::string forceHostname(const Value& var) {
  return checked(var, forceStringLower, ZORV_PATTERN("_HOSTNAME_REGEX"), "Bad hostname: ");
}

std::string forceLicenseContractId(const Value& var) {
  return checked(var, forceStringLower, ZORV_PATTERN("_LICENSE_CONTRACT_ID_REGEX"),
                 "Bad license contract id: ");
}

std::string forceSoftwareLicenseId(const Value& var) {
  return checked(var, forceStringLower, ZORV_PATTERN("_SOFTWARE_LICENSE_ID_REGEX"),
                 "Bad software license id: ");
}

std::string forceLicensePoolId(const Value& var) {
  return checked(var, forceStringLower, ZORV_PATTERN("_LICENSE_POOL_ID_REGEX"),
                 "Bad license pool id: ");
}

std::string forceArchitecture(const Value& var) {
  return checked(var, forceStringLower, ZORV_PATTERN("_ARCHITECTURE_REGEX"), "Bad architecture: ");
}

// ---- Fixed lists ---------------------------------------------------------------

std::string forceProductType(const Value& var) {
  if (auto text = ascii_text(var)) {  // compared without a lowered copy
    if (lower_equals(*text, "localbootproduct") || lower_equals(*text, "localboot"))
      return "LocalbootProduct";
    if (lower_equals(*text, "netbootproduct") || lower_equals(*text, "netboot"))
      return "NetbootProduct";
  }
  std::string low = forceStringLower(var);
  if (one_of(low, {"localboot", "localbootproduct"})) return "LocalbootProduct";
  if (one_of(low, {"netboot", "netbootproduct"})) return "NetbootProduct";
  refuse(quoted_message("Unknown product type: ", forceString(var)));
}

std::string forceProductPropertyType(const Value& var) {
  std::string low = forceStringLower(var);
  if (one_of(low, {"unicode", "unicodeproductproperty"})) return "UnicodeProductProperty";
  if (one_of(low, {"bool", "boolproductproperty"})) return "BoolProductProperty";
  refuse(quoted_message("Unknown product property type: ", forceString(var)));
}

std::string forceGroupType(const Value& var) {
  std::string low = forceStringLower(var);
  if (low == "hostgroup") return "HostGroup";
  if (low == "productgroup") return "ProductGroup";
  refuse(quoted_message("Unknown group type: ", forceString(var)));
}

std::string forceProductTargetConfiguration(const Value& var) {
  std::string low = forceStringLower(var);
  if (!one_of(low, {"", "installed", "always", "forbidden", "undefined"}))
    refuse(quoted_message("Bad product target configuration: ", low));
  return low;
}

std::string forceInstallationStatus(const Value& var) {
  std::string low = forceStringLower(var);
  if (!one_of(low, {"", "installed", "not_installed", "unknown"}))
    refuse(quoted_message("Bad installation status: ", low));
  return low;
}

std::optional<std::string> forceActionRequest(const Value& var) {
  std::string low = forceStringLower(var);
  if (low == "undefined") return std::nullopt;
  if (!one_of(low, {"", "setup", "uninstall", "update", "always", "once", "custom", "none"}))
    refuse(quoted_message("Bad action request: ", low));
  return low;
}

std::optional<std::string> forceActionResult(const Value& var) {
  std::string low = forceStringLower(var);
  if (!one_of(low, {"", "failed", "successful", "none"}))
    refuse(quoted_message("Bad action result: ", low));
  if (low.empty()) return std::nullopt;
  return low;
}

std::optional<std::string> forceRequirementType(const Value& var) {
  std::string low = forceStringLower(var);
  if (!one_of(low, {"", "before", "after"})) refuse(quoted_message("Bad requirement type: ", low));
  if (low.empty()) return std::nullopt;
  return low;
}

// ---- Other validators --------------------------------------------------------------

std::string forceZorvTimestamp(const Value& value) {
  if (!value.truthy()) return "0000-00-00 00:00:00";
  if (value.is_datetime()) {
    const DateTime& t = value.as_datetime();
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return buffer;
  }
  if (value.is_string() && internal::plain_timestamp(value.as_string())) return value.as_string();
  std::string text = forceString(value);
  if (auto g = ZORV_PATTERN("_ZORV_TIMESTAMP_REGEX").search(text))
    return join_groups(*g, {{1, "-"}, {2, "-"}, {3, " "}, {4, ":"}, {5, ":"}, {6, ""}});
  if (auto g = ZORV_PATTERN("_ZORV_DATE_REGEX").search(text))
    return join_groups(*g, {{1, "-"}, {2, "-"}, {3, " 00:00:00"}});
  refuse("Bad zorv timestamp: " + text);
}

std::string forceHardwareAddress(const Value& var) {
  std::string low = forceStringLower(var);
  if (low.empty()) return low;
  auto g = ZORV_PATTERN("_HARDWARE_ADDRESS_REGEX").search(low);
  // The message shows the input's own text form ("None" for null).
  if (!g) refuse("Invalid hardware address: " + forceString(var));
  return join_groups(*g, {{1, ":"}, {2, ":"}, {3, ":"}, {4, ":"}, {5, ":"}, {6, ""}});
}

std::string forceHostAddress(const Value& var) {
  std::string low = forceStringLower(var);
  Value text(low);
  try {
    return forceIpAddress(text);
  } catch (const ValueError&) {
  }
  try {
    return forceFqdn(text);
  } catch (const ValueError&) {
  }
  try {
    return forceHostname(text);
  } catch (const ValueError&) {
  }
  refuse(quoted_message("Invalid host address: ", low));
}

int64_t forceProductPriority(const Value& var) {
  return std::clamp<int64_t>(forceInt(var), -100, 100);
}

int64_t forceAuditState(const Value& var) {
  int64_t state = forceInt(var);
  if (state != 0 && state != 1) refuse("Bad audit state value: " + std::to_string(state));
  return state;
}

std::string forceLanguageCode(const Value& value) {
  std::string low = forceStringLower(value);
  auto g = ZORV_PATTERN("_LANGUAGE_CODE_REGEX").search(low);
  if (!g) refuse(quoted_message("Bad language code: ", low));
  std::string out((*g)[1].value_or(""));
  if ((*g)[2]) {
    std::string script((*g)[2]->substr(0, 1));
    out += "-" + unicode_upper(script) + std::string((*g)[2]->substr(1));
  }
  if ((*g)[3]) out += "-" + unicode_upper(*(*g)[3]);
  return out;
}

std::string forceFilename(const Value& var) { return forceString(var); }
std::string forceActionProgress(const Value& var) { return forceString(var); }

// ---- List variants -------------------------------------------------------------------

Value forceHostIdList(const Value& var) { return map_list(var, forceHostId); }
Value forceProductVersionList(const Value& var) { return map_list(var, forceProductVersion); }
Value forcePackageVersionList(const Value& var) { return map_list(var, forcePackageVersion); }
Value forceProductIdList(const Value& var) { return map_list(var, forceProductId); }
Value forceActionRequestList(const Value& var) {
  return map_list(var, [](const Value& v) { return optional_value(forceActionRequest(v)); });
}
Value forceGroupTypeList(const Value& var) { return map_list(var, forceGroupType); }
Value forceGroupIdList(const Value& var) { return map_list(var, forceGroupId); }
Value forceObjectIdList(const Value& var) { return map_list(var, forceObjectId); }
Value forceLicenseContractIdList(const Value& var) { return map_list(var, forceLicenseContractId); }
Value forceSoftwareLicenseIdList(const Value& var) { return map_list(var, forceSoftwareLicenseId); }
Value forceLicensePoolIdList(const Value& var) { return map_list(var, forceLicensePoolId); }
Value forceLanguageCodeList(const Value& var) { return map_list(var, forceLanguageCode); }
Value forceArchitectureList(const Value& var) { return map_list(var, forceArchitecture); }

}  // namespace zorv
