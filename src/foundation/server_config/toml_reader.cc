#include "foundation/server_config/toml_reader.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <sstream>

#include "foundation/errors.h"

namespace zorv::internal {

namespace {

Value convert(const toml::node& node) {
  if (auto* t = node.as_table()) {
    Map map;
    for (const auto& [key, child] : *t) map.set(std::string(key.str()), convert(child));
    return Value(std::move(map));
  }
  if (auto* a = node.as_array()) {
    std::vector<Value> items;
    for (const auto& child : *a) items.push_back(convert(child));
    return Value(std::move(items));
  }
  if (auto* s = node.as_string()) return Value(s->get());
  if (auto* b = node.as_boolean()) return Value(b->get());
  if (auto* i = node.as_integer()) return Value(static_cast<long long>(i->get()));
  if (auto* f = node.as_floating_point()) return Value(f->get());
  std::ostringstream text;
  if (auto* d = node.as_date())
    text << d->get();
  else if (auto* tm = node.as_time())
    text << tm->get();
  else if (auto* dt = node.as_date_time())
    text << dt->get();
  return Value(text.str());
}

}  // namespace

Map parse_toml(std::string_view text) {
  try {
    toml::table table = toml::parse(text);
    return convert(table).as_map();
  } catch (const toml::parse_error& e) {
    throw ValueError(fmt::format("{} (at line {}, column {})", e.description(),
                                 e.source().begin.line, e.source().begin.column));
  }
}

}  // namespace zorv::internal
