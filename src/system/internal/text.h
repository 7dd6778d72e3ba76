// Small text helpers of the system layer (Python's strip, lower, split), under
// the names the system code uses; the text module does the work.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::system::internal {

std::string trim(std::string_view s);
std::string lower(std::string_view s);
std::string upper(std::string_view s);
// Split at runs of white space, empty parts dropped.
std::vector<std::string> split_ws(std::string_view s);
// Split at every `sep`.
std::vector<std::string> split(std::string_view s, char sep);
bool starts_with(std::string_view s, std::string_view prefix);
// The lines of a file without their "\n". Throws OSError when it cannot be read.
std::vector<std::string> read_lines(const std::string& path);
// The text between the first pair of double quotes, or nullopt.
std::optional<std::string> between_quotes(std::string_view s);

}  // namespace zorv::system::internal
