// The platform-neutral half of the Windows host facts: the hotfix package
// name table, the fully qualified name rule, and the Ratcliff/Obershelp
// similarity by which the network counters choose their interface. Pure
// functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::system::win {

// The os part of the hotfix package name for Windows `major`.`minor` and the
// arch part ("x86" or "x64"); "unknown" outside the table.
std::string hotfix_os_part(unsigned major, unsigned minor, std::string_view arch);
// "drovanek-{os}-{arch}-glb".
std::string hotfix_name(unsigned major, unsigned minor, std::string_view arch);

// The fully qualified name from the computer name and the resolver's name:
// the computer name alone when the resolver's has fewer than two dots, else
// the computer name and the resolver's name without its first label; lower
// case.
std::string fqdn_from(std::string_view computer_name, std::string_view resolver_name);

// The similarity ratio of two texts, counted in code points: twice the
// matching characters (the matching blocks of the Ratcliff/Obershelp method,
// as difflib's SequenceMatcher finds them) divided by both lengths; 1.0 for
// two empty texts.
double similarity_ratio(std::string_view a, std::string_view b);

struct InterfaceChoice {
  size_t index = 0;
  double ratio = 0;
};
// The candidate most similar to `wanted`: strictly higher ratios win, so the
// first of equal best ones; a ratio of 0 never selects. Logs every candidate
// at info ("NetworkPerformanceCounter: searching for interface ...").
std::optional<InterfaceChoice> choose_interface(const std::vector<std::string>& candidates,
                                                std::string_view wanted);

}  // namespace zorv::system::win
