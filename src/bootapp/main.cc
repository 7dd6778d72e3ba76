// Entry of the zorvmain executable: one program with three personalities,
// picked from the name it was started under. The scripting package is
// registered as a built-in module before the interpreter starts, so setup
// scripts `import zorv` without any file on disk.
#include <pybind11/embed.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bootapp/netboot/netboot_main.h"
#include "bootapp/personality.h"
#include "bootapp/signal_watch.h"
#include "foundation/common/memory_settings.h"
#include "foundation/common/message_catalog.h"
#include "foundation/errors.h"
#include "python/flow_namespace.h"
#include "python/module.h"

PYBIND11_EMBEDDED_MODULE(zorv, m) { zorv::python::init_module(m); }

namespace {

namespace py = pybind11;
using namespace zorv::bootapp;

// The interpreter starts isolated: no PYTHON* variable, no user site
// directory and no directory of the program on sys.path can steer what it
// loads; the standard library comes from its installation. It installs no
// signal handlers (the signal watch thread owns the signals).
class EmbeddedHost : public NetbootHost {
 public:
  EmbeddedHost(int argc, char** argv) : argc_(argc), argv_(argv) {}
  FlowState& make_state() override {
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.install_signal_handlers = 0;
    config.user_site_directory = 0;
    config.use_environment = 0;
    config.isolated = 1;
    interpreter_.emplace(&config, argc_, argv_, /*add_program_dir_to_path=*/false);
    state_ = std::make_unique<zorv::python::PyFlowState>();
    return *state_;
  }

  void attach(NetbootFlow& flow) override { state_->bind_routines(flow); }

  RunOutcome run(NetbootFlow& flow) override {
    py::gil_scoped_release release;
    return flow.run();
  }

 private:
  int argc_;
  char** argv_;
  std::optional<py::scoped_interpreter> interpreter_;
  std::unique_ptr<zorv::python::PyFlowState> state_;
};

// A program run from its build tree finds its catalogs beside it.
void use_catalogs_beside_program() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return;
  path[n] = '\0';
  std::filesystem::path locale = std::filesystem::path(path).parent_path() / "locale";
  std::error_code error;
  if (std::filesystem::is_directory(locale, error)) zorv::set_catalog_directory(locale.string());
}

void print_trace(const char* kind, const char* message, const char* program) {
  std::fprintf(stderr, "Traceback (most recent call last):\n  in %s\n%s: %s\n", program, kind,
               message);
}

}  // namespace

int main(int argc, char** argv) {
  zorv::keep_freed_memory();
  start_signal_watch();
  use_catalogs_beside_program();
  const char* program = argc > 0 ? argv[0] : "zorvmain";
  Personality personality = personality_of(program);
  {
    std::string version = Py_GetVersion();
    set_embedded_python_version(version.substr(0, version.find(' ')));
  }
  int status = 1;
  try {
    switch (personality) {
      case Personality::kPelkin:
        return run_pelkin(argc, argv);
      case Personality::kZorvbootdebug:
        return run_zorvbootdebug(argc, argv);
      case Personality::kNetboot: {
        // Never destroyed: the process ends with _exit below, without
        // finalising the interpreter under threads that may still use it.
        auto* host = new EmbeddedHost(argc, argv);
        status = run_netboot(argc, argv, *host);
        break;
      }
    }
  } catch (const zorv::Exception& e) {
    print_trace(e.class_name(), e.what(), program);
    return 1;
  } catch (const std::exception& e) {
    print_trace("RuntimeError", e.what(), program);
    return 1;
  }
  std::fflush(nullptr);
  ::_exit(status);
}
