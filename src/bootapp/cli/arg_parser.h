// Command-line parsing for the file patcher and the diagnostics collector:
// long and short options, flags, values with choices or integer checks, and
// required positional arguments, with the usage, help and error texts their
// users know ("usage: ...", "<prog>: error: ..."). Single-threaded use.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zorv::bootapp {

struct ParsedArgs {
  // Set when the program must end now: 0 after help or version, 2 after a
  // usage error (the texts are printed already).
  std::optional<int> exit_status;
  std::map<std::string, std::string> values;  // option dest or positional -> value
  std::set<std::string> flags;                // flags given

  bool flag(const std::string& dest) const { return flags.count(dest) > 0; }
  std::optional<std::string> value(const std::string& dest) const;
};

class ArgParser {
 public:
  ArgParser(std::string prog, std::string description = {});

  // "-h"/"--help" are always there. `version` adds the given names printing it.
  void add_version(std::vector<std::string> names, std::string version, std::string help);
  void add_flag(std::vector<std::string> names, std::string dest, std::string help);
  // An option taking one value. `choices`, when given, lists the accepted
  // texts; `integer` rejects values that are no integer.
  void add_value(std::vector<std::string> names, std::string dest, std::string help,
                 std::optional<std::string> default_value = std::nullopt,
                 std::vector<std::string> choices = {}, bool integer = false);
  void add_positional(std::string dest, std::string help);

  // Parses argv[1..]; help, version and usage errors print to stdout/stderr.
  ParsedArgs parse(int argc, char** argv) const;

  std::string usage() const;
  std::string help() const;

 private:
  enum class Kind { kHelp, kVersion, kFlag, kValue };
  struct Option {
    Kind kind;
    std::vector<std::string> names;
    std::string dest;
    std::string help;
    std::optional<std::string> default_value;
    std::vector<std::string> choices;
    bool integer = false;
  };
  const Option* find(const std::string& name) const;
  std::string metavar(const Option& option) const;
  std::string describe(const Option& option) const;

  std::string prog_;
  std::string description_;
  std::string version_;
  std::vector<Option> options_;
  std::vector<std::pair<std::string, std::string>> positionals_;
};

}  // namespace zorv::bootapp
