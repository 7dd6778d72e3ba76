#include "foundation/common/message_catalog.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "foundation/errors.h"
#include "foundation/process/environment.h"
#include "foundation/system_paths.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"
#include "foundation/text/utf8.h"
#include "foundation/threads/mutex.h"

namespace zorv {

namespace {

constexpr uint32_t kMagic = 0x950412de;
constexpr uint32_t kMagicSwapped = 0xde120495;

uint32_t swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}

std::string header_charset(std::string_view header) {
  for (const auto& line : internal::split(header, '\n')) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (ascii_lower(ascii_strip(line.substr(0, colon))) != "content-type") continue;
    auto at = line.find("charset=");
    if (at == std::string::npos) return {};
    return ascii_lower(ascii_strip(line.substr(at + 8)));
  }
  return {};
}

Mutex& override_mutex() {
  static Mutex m;
  return m;
}

std::optional<std::string>& override_value() {
  static std::optional<std::string> value;
  return value;
}

}  // namespace

MessageCatalog MessageCatalog::from_bytes(std::string_view data) {
  auto word = [&](size_t offset, bool swapped) -> uint32_t {
    if (offset > data.size() || data.size() - offset < 4)
      throw ValueError("File is corrupt: offset outside the catalog");
    uint32_t v;
    std::memcpy(&v, data.data() + offset, 4);
    return swapped ? swap32(v) : v;
  };
  if (data.size() < 20) throw ValueError("Bad magic number");
  uint32_t magic = word(0, false);
  if (magic != kMagic && magic != kMagicSwapped) throw ValueError("Bad magic number");
  const bool swapped = magic == kMagicSwapped;
  uint32_t revision = word(4, swapped);
  if ((revision >> 16) > 1)
    throw ValueError("Bad version number " + std::to_string(revision >> 16));
  uint32_t count = word(8, swapped);
  uint32_t originals = word(12, swapped);
  uint32_t translations = word(16, swapped);
  auto text = [&](size_t table, uint32_t index) -> std::string_view {
    uint64_t slot = static_cast<uint64_t>(table) + 8ull * index;
    uint32_t length = word(slot, swapped);
    uint32_t offset = word(slot + 4, swapped);
    if (offset > data.size() || data.size() - offset < length)
      throw ValueError("File is corrupt: offset outside the catalog");
    return data.substr(offset, length);
  };
  MessageCatalog catalog;
  std::vector<std::pair<std::string_view, std::string_view>> entries;
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    auto msgid = text(originals, i);
    auto msgstr = text(translations, i);
    if (msgid.empty()) catalog.charset_ = header_charset(msgstr);
    entries.emplace_back(msgid, msgstr);
  }
  const bool latin1 = catalog.charset_ == "iso-8859-1" || catalog.charset_ == "latin1" ||
                      catalog.charset_ == "latin-1";
  for (const auto& [msgid, msgstr] : entries) {
    // Plural entries ("one\0many") serve ngettext only.
    if (msgid.find('\0') != std::string_view::npos) continue;
    if (latin1)
      catalog.messages_.emplace(latin1_to_utf8(msgid), latin1_to_utf8(msgstr));
    else
      catalog.messages_.emplace(std::string(msgid), std::string(msgstr));
  }
  return catalog;
}

MessageCatalog MessageCatalog::from_file(const std::string& path) {
  return from_bytes(internal::read_file(path));
}

std::string MessageCatalog::gettext(std::string_view msgid) const {
  for (const MessageCatalog* c = this; c; c = c->fallback_.get()) {
    auto it = c->messages_.find(std::string(msgid));
    if (it != c->messages_.end()) return it->second;
  }
  return std::string(msgid);
}

void MessageCatalog::add_fallback(std::shared_ptr<const MessageCatalog> fallback) {
  if (!fallback_) {
    fallback_ = std::move(fallback);
    return;
  }
  // The chain is immutable once shared: copy the end of it.
  auto tail = std::make_shared<MessageCatalog>(*fallback_);
  tail->add_fallback(std::move(fallback));
  fallback_ = std::move(tail);
}

std::vector<std::string> expand_languages(const std::vector<std::string>& languages) {
  std::vector<std::string> out;
  auto add = [&](std::string s) {
    for (const auto& have : out)
      if (have == s) return;
    out.push_back(std::move(s));
  };
  for (const auto& language : languages) {
    if (language == "C") break;
    // language[_territory][.codeset][@modifier]: every combination that keeps
    // the language, the most specific first (as Python's gettext).
    std::string rest = language;
    std::string modifier, codeset, territory;
    if (auto at = rest.find('@'); at != std::string::npos) {
      modifier = rest.substr(at);
      rest.resize(at);
    }
    if (auto dot = rest.find('.'); dot != std::string::npos) {
      codeset = rest.substr(dot);
      rest.resize(dot);
    }
    if (auto under = rest.find('_'); under != std::string::npos) {
      territory = rest.substr(under);
      rest.resize(under);
    }
    if (rest.empty()) continue;
    // Bits as Python numbers them: codeset 1, territory 2, modifier 4.
    for (int mask = 7; mask >= 0; --mask) {
      if (((mask & 1) && codeset.empty()) || ((mask & 2) && territory.empty()) ||
          ((mask & 4) && modifier.empty()))
        continue;
      std::string s = rest;
      if (mask & 2) s += territory;
      if (mask & 1) s += codeset;
      if (mask & 4) s += modifier;
      add(std::move(s));
    }
  }
  return out;
}

std::vector<std::string> catalog_languages() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = get_environment_variable(name);
    if (value && !value->empty()) return expand_languages(internal::split(*value, ':'));
  }
  return {};
}

MessageCatalog load_message_catalog(const std::string& directory, const std::string& domain,
                                    const std::vector<std::string>& languages) {
  std::optional<MessageCatalog> first;
  for (const auto& language : languages) {
    std::string path = directory + "/" + language + "/LC_MESSAGES/" + domain + ".mo";
    if (!internal::is_regular_file(path)) continue;
    auto catalog = MessageCatalog::from_file(path);
    if (!first)
      first = std::move(catalog);
    else
      first->add_fallback(std::make_shared<const MessageCatalog>(std::move(catalog)));
  }
  if (!first) throw OSError(ENOENT, "No translation file found for domain", domain);
  return std::move(*first);
}

std::string installed_catalog_directory(std::string_view data_folder) {
  return system_path(SystemPath::kProgramData) + "/" + std::string(data_folder) + "/locale";
}

void set_catalog_directory(std::optional<std::string> directory) {
  MutexLock lock(override_mutex());
  override_value() = std::move(directory);
}

std::optional<std::string> catalog_directory_override() {
  MutexLock lock(override_mutex());
  return override_value();
}

}  // namespace zorv
