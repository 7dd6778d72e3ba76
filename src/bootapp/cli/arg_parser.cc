#include "bootapp/cli/arg_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "foundation/text/ascii.h"

namespace zorv::bootapp {

std::optional<std::string> ParsedArgs::value(const std::string& dest) const {
  auto it = values.find(dest);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

ArgParser::ArgParser(std::string prog, std::string description)
    : prog_(std::move(prog)), description_(std::move(description)) {
  options_.push_back(
      {Kind::kHelp, {"-h", "--help"}, "help", "show this help message and exit", std::nullopt, {}});
}

void ArgParser::add_version(std::vector<std::string> names, std::string version, std::string help) {
  version_ = std::move(version);
  options_.push_back(
      {Kind::kVersion, std::move(names), "version", std::move(help), std::nullopt, {}});
}

void ArgParser::add_flag(std::vector<std::string> names, std::string dest, std::string help) {
  options_.push_back(
      {Kind::kFlag, std::move(names), std::move(dest), std::move(help), std::nullopt, {}});
}

void ArgParser::add_value(std::vector<std::string> names, std::string dest, std::string help,
                          std::optional<std::string> default_value,
                          std::vector<std::string> choices, bool integer) {
  options_.push_back({Kind::kValue, std::move(names), std::move(dest), std::move(help),
                      std::move(default_value), std::move(choices), integer});
}

void ArgParser::add_positional(std::string dest, std::string help) {
  positionals_.emplace_back(std::move(dest), std::move(help));
}

const ArgParser::Option* ArgParser::find(const std::string& name) const {
  for (const auto& option : options_)
    if (std::find(option.names.begin(), option.names.end(), name) != option.names.end())
      return &option;
  return nullptr;
}

std::string ArgParser::metavar(const Option& option) const {
  if (!option.choices.empty()) return "{" + fmt::format("{}", fmt::join(option.choices, ",")) + "}";
  std::string upper;
  for (char c : option.dest) upper += c == '-' ? '_' : ascii_toupper(c);
  return upper;
}

std::string ArgParser::describe(const Option& option) const {
  std::string text = option.names.front();
  if (option.kind == Kind::kValue) text += " " + metavar(option);
  return text;
}

std::string ArgParser::usage() const {
  std::string text = "usage: " + prog_;
  for (const auto& option : options_) text += " [" + describe(option) + "]";
  for (const auto& [dest, help] : positionals_) text += " " + dest;
  return text + "\n";
}

std::string ArgParser::help() const {
  std::string text = usage();
  if (!description_.empty()) text += "\n" + description_ + "\n";
  if (!positionals_.empty()) {
    text += "\npositional arguments:\n";
    for (const auto& [dest, help] : positionals_) text += fmt::format("  {:<22}{}\n", dest, help);
  }
  text += "\noptions:\n";
  for (const auto& option : options_) {
    std::string names;
    for (const auto& name : option.names) {
      if (!names.empty()) names += ", ";
      names += name;
      if (option.kind == Kind::kValue) names += " " + metavar(option);
    }
    if (names.size() < 22)
      text += fmt::format("  {:<22}{}\n", names, option.help);
    else
      text += fmt::format("  {}\n  {:<22}{}\n", names, "", option.help);
  }
  return text;
}

namespace {

bool is_integer(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && ascii_isspace(text[i])) ++i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  size_t digits = i;
  while (i < text.size() && ascii_isdigit(text[i])) ++i;
  if (i == digits) return false;
  while (i < text.size() && ascii_isspace(text[i])) ++i;
  return i == text.size();
}

}  // namespace

ParsedArgs ArgParser::parse(int argc, char** argv) const {
  ParsedArgs out;
  auto fail = [&](const std::string& message) {
    std::fprintf(stderr, "%s%s: error: %s\n", usage().c_str(), prog_.c_str(), message.c_str());
    out.exit_status = 2;
    return out;
  };
  for (const auto& option : options_)
    if (option.kind == Kind::kValue && option.default_value)
      out.values[option.dest] = *option.default_value;
  size_t positional = 0;
  bool only_positionals = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (only_positionals || arg.size() < 2 || arg[0] != '-') {
      if (positional >= positionals_.size()) return fail("unrecognized arguments: " + arg);
      out.values[positionals_[positional++].first] = arg;
      continue;
    }
    if (arg == "--") {
      only_positionals = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> attached;
    if (arg.rfind("--", 0) == 0) {
      if (auto eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        attached = arg.substr(eq + 1);
      }
    } else if (arg.size() > 2) {
      name = arg.substr(0, 2);
      attached = arg.substr(2);
    }
    const Option* option = find(name);
    if (!option) return fail("unrecognized arguments: " + arg);
    const std::string label = fmt::format("argument {}", fmt::join(option->names, "/"));
    if (option->kind != Kind::kValue && attached)
      return fail(label + ": ignored explicit argument '" + *attached + "'");
    switch (option->kind) {
      case Kind::kHelp:
        std::fputs(help().c_str(), stdout);
        out.exit_status = 0;
        return out;
      case Kind::kVersion:
        std::printf("%s\n", version_.c_str());
        out.exit_status = 0;
        return out;
      case Kind::kFlag:
        out.flags.insert(option->dest);
        break;
      case Kind::kValue: {
        std::string value;
        if (attached) {
          value = *attached;
        } else if (i + 1 < argc &&
                   !(argv[i + 1][0] == '-' && argv[i + 1][1] != '\0' && !is_integer(argv[i + 1]))) {
          value = argv[++i];
        } else {
          return fail(label + ": expected one argument");
        }
        if (option->integer && !is_integer(value))
          return fail(label + ": invalid int value: '" + value + "'");
        if (!option->choices.empty()) {
          std::string compared = value;
          if (option->integer) {
            try {
              compared = std::to_string(std::stoll(value));
            } catch (const std::exception&) {  // out of range: no choice either
            }
          }
          if (std::find(option->choices.begin(), option->choices.end(), compared) ==
              option->choices.end())
            return fail(fmt::format("{}: invalid choice: '{}' (choose from {})", label, value,
                                    fmt::join(option->choices, ", ")));
          value = compared;
        }
        out.values[option->dest] = value;
        break;
      }
    }
  }
  if (positional < positionals_.size()) {
    std::vector<std::string> missing;
    for (size_t i = positional; i < positionals_.size(); ++i)
      missing.push_back(positionals_[i].first);
    return fail(fmt::format("the following arguments are required: {}", fmt::join(missing, ", ")));
  }
  return out;
}

}  // namespace zorv::bootapp
