// Small file and text helpers shared by the system-facts readers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorv::internal {

// The whole file. Throws OSError (with the path) when it cannot be read.
std::string read_file(const std::string& path);
// True when the path names an existing file system object.
bool path_exists(const std::string& path);
bool is_regular_file(const std::string& path);
// Split at runs of white space; no empty words.
std::vector<std::string> split_whitespace(std::string_view text);
std::vector<std::string> split_lines(std::string_view text);
// Split at every `separator`; empty parts are kept ("a::b" -> a, "", b).
std::vector<std::string> split(std::string_view text, char separator);

}  // namespace zorv::internal

namespace zorv::internal {

// Writes `data` to `path` through a temporary file in the same directory and
// a rename, so that readers see the old or the new file, never a part. An
// existing file's mode and owner are kept; a new file gets `new_mode`.
void replace_file(const std::string& path, std::string_view data, unsigned new_mode);

}  // namespace zorv::internal
