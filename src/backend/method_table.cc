#include "backend/method_table.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cassert>

#include "foundation/errors.h"

namespace zorv::backend {

MethodDescriptor& no_export(MethodDescriptor& method) {
  method.no_export = true;
  return method;
}

MethodDescriptor& deprecated(MethodDescriptor& method,
                             std::optional<std::string> alternative_method) {
  method.deprecated = true;
  method.alternative_method = std::move(alternative_method);
  return method;
}

namespace {

service::MethodSignature signature_of(const MethodDescriptor& d) {
  service::MethodSignature sig;
  sig.name = d.name;
  for (const auto& p : d.params) {
    sig.args.push_back(p.name);
    sig.defaults.push_back(p.default_value);
  }
  sig.varargs = d.varargs;
  sig.keywords = d.keywords;
  return sig;
}

// textwrap.dedent, then the leading white space stripped.
std::optional<std::string> clean_doc(const std::optional<std::string>& doc) {
  if (!doc) return std::nullopt;
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t nl = doc->find('\n', start);
    lines.push_back(doc->substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  std::optional<std::string> margin;
  for (const auto& line : lines) {
    size_t indent = line.find_first_not_of(" \t");
    if (indent == std::string::npos) continue;  // blank lines set no margin
    std::string lead = line.substr(0, indent);
    if (!margin) {
      margin = lead;
    } else {
      size_t common = 0;
      while (common < margin->size() && common < lead.size() && (*margin)[common] == lead[common])
        ++common;
      margin->resize(common);
    }
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.find_first_not_of(" \t") == std::string::npos)
      ;  // blank lines become empty
    else
      out += line.substr(margin ? margin->size() : 0);
    if (i + 1 < lines.size()) out += '\n';
  }
  size_t first = out.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return std::nullopt;
  return out.substr(first);
}

}  // namespace

Method::Method(MethodDescriptor d, MethodFn f)
    : descriptor(std::move(d)), fn(std::move(f)), signature(signature_of(descriptor)) {}

CallArgs bind_call(const Method& method, const std::vector<Value>& positional, const Map& named) {
  std::vector<Value> bound = service::bind_method_call(method.signature, positional, named);
  CallArgs out;
  if (method.signature.keywords) {
    out.keywords = std::move(bound.back().as_map());
    bound.pop_back();
  }
  if (method.signature.varargs) {
    out.varargs = std::move(bound.back().as_list());
    bound.pop_back();
  }
  out.args = std::move(bound);
  return out;
}

void MethodTable::set(MethodPtr method) {
  std::string name = method->descriptor.name;
  methods_.insert_or_assign(std::move(name), std::move(method));
}

void MethodTable::set(MethodDescriptor descriptor, MethodFn fn) {
  set(std::make_shared<const Method>(std::move(descriptor), std::move(fn)));
}

bool MethodTable::erase(std::string_view name) {
  auto it = methods_.find(name);
  if (it == methods_.end()) return false;
  methods_.erase(it);
  return true;
}

const Method* MethodTable::find(std::string_view name) const {
  auto it = methods_.find(name);
  return it == methods_.end() ? nullptr : it->second.get();
}

MethodPtr MethodTable::get(std::string_view name) const {
  auto it = methods_.find(name);
  return it == methods_.end() ? nullptr : it->second;
}

bool is_public(const MethodDescriptor& method) {
  return !method.no_export && !method.name.empty() && method.name.front() != '_';
}

Value describe_method(const MethodDescriptor& m) {
  std::vector<Value> params, args{Value("self")}, defaults;
  Map annotations;
  for (const auto& p : m.params) {
    params.emplace_back(p.default_value ? "*" + p.name : p.name);
    args.emplace_back(p.name);
    if (p.default_value) defaults.push_back(*p.default_value);
    if (!p.type_text.empty()) annotations.set(p.name, Value(p.type_text));
  }
  if (m.varargs) params.emplace_back("*" + *m.varargs);
  if (m.keywords) params.emplace_back("**" + *m.keywords);
  auto optional_text = [](const std::optional<std::string>& t) { return t ? Value(*t) : Value(); };
  std::optional<std::string> doc = clean_doc(m.doc);
  return Value(Map{
      {"name", Value(m.name)},
      {"params", Value(std::move(params))},
      {"args", Value(std::move(args))},
      {"varargs", optional_text(m.varargs)},
      {"keywords", optional_text(m.keywords)},
      {"defaults", defaults.empty() ? Value() : Value(std::move(defaults))},
      {"deprecated", Value(m.deprecated)},
      {"alternative_method", optional_text(m.alternative_method)},
      {"doc", optional_text(doc)},
      {"annotations", Value(std::move(annotations))},
  });
}

std::pair<std::string, std::string> get_function_signature_and_args(const MethodDescriptor& m) {
  std::vector<std::string> sig, args;
  for (const auto& p : m.params) {
    std::string s = p.name;
    if (!p.type_text.empty()) s += ": " + p.type_text;
    if (p.default_value) s += (p.type_text.empty() ? "=" : " = ") + p.default_value->repr();
    sig.push_back(std::move(s));
    args.push_back(p.name + "=" + p.name);
  }
  if (m.varargs) {
    sig.push_back("*" + *m.varargs);
    args.push_back("*" + *m.varargs);
  }
  if (m.keywords) {
    sig.push_back("**" + *m.keywords);
    args.push_back("**" + *m.keywords);
  }
  return {fmt::format("{}", fmt::join(sig, ", ")), fmt::format("{}", fmt::join(args, ", "))};
}

MethodDescriptor make_descriptor(std::string name, std::vector<MethodParam> params,
                                 std::optional<std::string> keywords,
                                 std::optional<std::string> doc) {
  MethodDescriptor d;
  d.name = std::move(name);
  d.params = std::move(params);
  d.keywords = std::move(keywords);
  d.doc = std::move(doc);
  // Defaults belong to the last parameters, as in the scripting language.
  bool seen_default = false;
  for (const auto& p : d.params) {
    assert(!(seen_default && !p.default_value));
    seen_default = seen_default || p.default_value.has_value();
  }
  (void)seen_default;
  return d;
}

}  // namespace zorv::backend
