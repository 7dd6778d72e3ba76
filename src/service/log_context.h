// What a callback thread takes over from the thread that raised its event.
#pragma once

#include <memory>
#include <string_view>

namespace zorv::service {

struct LogContextSnapshot;
using LogContextHandle = std::shared_ptr<const LogContextSnapshot>;

// The calling thread's log context.
LogContextHandle capture_log_context();
// Installs `context` as the calling thread's log context.
void restore_log_context(const LogContextHandle& context);
// Names the calling thread (visible in ps and debuggers).
void set_thread_name(std::string_view name);

}  // namespace zorv::service
