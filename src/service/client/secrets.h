// The client's one way of registering secrets with the log's secret filter.
#pragma once

#include <string_view>

namespace zorv::service {

// Registers a non-empty secret (and its percent-encoded form) so that no log
// line shows it.
void register_secret(std::string_view secret);

}  // namespace zorv::service

namespace zorv::service {

// Names the calling thread (at most 15 characters are kept).
void set_thread_name(std::string_view name);

}  // namespace zorv::service
