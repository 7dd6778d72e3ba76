#include "foundation/common/lru_cache.h"

#include "foundation/coding/json.h"

namespace zorv::common {

namespace {

void freeze_one(std::string& key, const Value& v) {
  if (v.is_list() || v.is_map()) {
    coding::JsonOptions sorted;
    sorted.sort_keys = true;
    key += v.is_list() ? "L" : "M";
    key += coding::to_json_text(v, sorted);
  } else {
    // Kind and repr keep 1, 1.0, True and "1" apart, as they are for the
    // function (even where Python's own cache would merge 1 and True).
    key += v.type_name();
    key += ':';
    key += v.repr();
  }
  key.push_back('\0');
}

}  // namespace

std::string freeze_arguments(const std::vector<Value>& args, const Map& kwargs) {
  std::string key;
  for (const Value& v : args) freeze_one(key, v);
  key += "\x01";
  for (const auto& [name, v] : kwargs) {
    key += name;
    key.push_back('=');
    freeze_one(key, v);
  }
  return key;
}

}  // namespace zorv::common
