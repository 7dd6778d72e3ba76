// Interface records, parameter maps, the binding of calls by name, and the
// read time-outs by method name.
#include "service/client/jsonrpc_methods.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "foundation/errors.h"
#include "foundation/text/pattern.h"

namespace zorv::service {
namespace {

const Value& field(const Value& record, const char* name) {
  const Value* v = record.is_map() ? record.get(name) : nullptr;
  if (!v) throw KeyError(py_repr_string(name));
  return *v;
}

std::optional<std::string> optional_text(const Value& v) {
  if (v.is_null()) return std::nullopt;
  return v.as_string();
}

}  // namespace

MethodSignature method_signature_from_record(const Value& record) {
  MethodSignature sig;
  sig.name = field(record, "name").as_string();
  std::vector<std::string> all_args;
  for (const auto& a : field(record, "args").as_list()) all_args.push_back(a.as_string());
  sig.varargs = optional_text(field(record, "varargs"));
  sig.keywords = optional_text(field(record, "keywords"));
  const Value& defaults = field(record, "defaults");
  std::vector<Value> defs;
  if (!defaults.is_null()) defs = defaults.as_list();
  // Defaults belong to the last declared arguments (counted with "self").
  size_t first_default = all_args.size() >= defs.size() ? all_args.size() - defs.size() : 0;
  for (size_t i = 0; i < all_args.size(); ++i) {
    if (i == 0 && all_args[i] == "self") continue;
    sig.args.push_back(all_args[i]);
    if (i >= first_default)
      sig.defaults.emplace_back(defs[i - first_default]);
    else
      sig.defaults.emplace_back(std::nullopt);
  }
  return sig;
}

Map parameter_map_from_record(const Value& record) {
  Map out;
  const Value& defaults = field(record, "defaults");
  std::vector<Value> defs;
  if (!defaults.is_null()) defs = defaults.as_list();
  size_t next_default = 0;
  for (const auto& p : field(record, "params").as_list()) {
    std::string name = p.as_string();
    if (!name.empty() && name.front() == '*') {
      while (!name.empty() && name.front() == '*') name.erase(0, 1);
      out.set(name, next_default < defs.size() ? defs[next_default] : Value());
      ++next_default;
    } else {
      out.set(name, Value());
    }
  }
  return out;
}

std::vector<Value> bind_method_call(const MethodSignature& sig, const std::vector<Value>& args,
                                    const Map& kwargs) {
  std::vector<std::optional<Value>> bound(sig.args.size());
  std::vector<Value> extra_args;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i < sig.args.size())
      bound[i] = args[i];
    else if (sig.varargs)
      extra_args.push_back(args[i]);
    else
      throw TypeError(fmt::format("{}() takes {} positional argument{} but {} were given", sig.name,
                                  sig.args.size(), sig.args.size() == 1 ? "" : "s", args.size()));
  }
  Map extra_kwargs;
  for (const auto& [name, value] : kwargs) {
    auto it = std::find(sig.args.begin(), sig.args.end(), name);
    if (it != sig.args.end()) {
      size_t idx = static_cast<size_t>(it - sig.args.begin());
      if (bound[idx])
        throw TypeError(fmt::format("{}() got multiple values for argument '{}'", sig.name, name));
      bound[idx] = value;
    } else if (sig.keywords) {
      extra_kwargs.set(name, value);
    } else {
      throw TypeError(fmt::format("{}() got an unexpected keyword argument '{}'", sig.name, name));
    }
  }
  std::vector<Value> params;
  for (size_t i = 0; i < sig.args.size(); ++i) {
    if (!bound[i]) {
      if (!sig.defaults[i])
        throw TypeError(fmt::format("{}() missing 1 required positional argument: '{}'", sig.name,
                                    sig.args[i]));
      bound[i] = *sig.defaults[i];
    }
    params.push_back(*bound[i]);
  }
  if (sig.varargs) params.emplace_back(std::move(extra_args));
  if (sig.keywords) params.emplace_back(std::move(extra_kwargs));
  return params;
}

std::vector<Value> place_named_params(const std::string& method, const Map& param_map,
                                      const Map& given) {
  std::vector<Value> params;
  for (const auto& [name, def] : param_map) params.push_back(def);
  size_t highest = 0;
  for (const auto& [name, value] : given) {
    size_t pos = 0;
    bool found = false;
    for (const auto& [pname, def] : param_map) {
      if (pname == name) {
        found = true;
        break;
      }
      ++pos;
    }
    if (!found) throw ValueError(fmt::format("Invalid param '{}' for method '{}'", name, method));
    params[pos] = value;
    highest = std::max(highest, pos);
  }
  params.resize(std::min(params.size(), highest + 1));
  return params;
}

const std::vector<std::pair<std::string, double>>& rpc_timeouts() {
  static const std::vector<std::pair<std::string, double>> table = {
      {"depot_installPackage", 14400},
      {"depot_librsyncPatchFile", 86400},
      {"depot_getMD5Sum", 3600},
      {"depot_createMd5SumFile", 3600},
      {"depot_createZsyncFile", 3600}};
  return table;
}

const std::vector<std::pair<std::string, double>>& rpc_timeouts_regex() {
  static const std::vector<std::pair<std::string, double>> table = {{"^hostControl", 10}};
  return table;
}

double get_rpc_timeout(const std::string& method) {
  static std::mutex mutex;
  static std::map<std::string, double> cache;
  std::lock_guard lock(mutex);
  if (auto it = cache.find(method); it != cache.end()) return it->second;
  static const auto* patterns = [] {
    auto* out = new std::vector<std::pair<std::unique_ptr<Pattern>, double>>();
    for (const auto& [text, seconds] : rpc_timeouts_regex())
      out->emplace_back(std::make_unique<Pattern>(text), seconds);
    return out;
  }();
  double t = RPC_TIMEOUTS_DEFAULT;
  bool found = false;
  for (const auto& [name, seconds] : rpc_timeouts())
    if (name == method) t = seconds, found = true;
  for (const auto& [pattern, seconds] : *patterns)
    if (!found && pattern->search(method)) t = seconds, found = true;
  cache[method] = t;
  return t;
}

}  // namespace zorv::service
