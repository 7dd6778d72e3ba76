// Path helpers of the system layer, with Python's os.path semantics.
#pragma once

#include <string>
#include <vector>

#include "foundation/value.h"

namespace zorv::system::internal {

// A file-name argument as text (bytes taken as they are).
std::string path_text(const Value& v);
// os.path.join of two parts (an absolute second part wins).
std::string path_join(const std::string& dir, const std::string& name);
std::string path_basename(const std::string& p);
std::string path_dirname(const std::string& p);
// True for a directory or a link to one.
bool is_directory(const std::string& p);
// The entry names of a directory ("." and ".." left out). Throws OSError.
std::vector<std::string> list_directory(const std::string& path);

}  // namespace zorv::system::internal
