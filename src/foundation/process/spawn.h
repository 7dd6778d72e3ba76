// The spawning core shared by the foundation's run_child and the system
// layer's runner: posix_spawn with clean signal state, file actions released
// on scope exit, and writes to a child's stdin that cannot raise SIGPIPE.
// Safe from any thread.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace zorv::internal {

// posix_spawn file actions, destroyed with the object.
class SpawnFileActions {
 public:
  SpawnFileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Starts `program` (a path) with `argv` and the null-terminated environment
// block `envp`. The child starts with default signal dispositions and an
// empty signal mask, so an ignored SIGPIPE or a blocked signal of this
// process does not leak into it. `pgroup` >= 0 puts the child into that
// process group (0: a new one it leads). Returns the pid; throws
// OSError(rc, ..., argv[0]) when the start fails.
pid_t spawn_program(const std::string& program, const std::vector<std::string>& argv,
                    char* const* envp, const posix_spawn_file_actions_t* actions,
                    pid_t pgroup = -1);

// The exit code of a waitpid status, or the negated signal number when a
// signal ended the process.
int exit_code_of(int status);

// write() to a pipe whose reader may have gone: SIGPIPE is blocked on this
// thread for the write and a pending one taken back, so EPIPE comes back as
// an error instead of killing the process. errno is kept.
ssize_t write_no_sigpipe(int fd, std::string_view data);

}  // namespace zorv::internal
