// The named values of one netboot run (the flow state) as the flow sees
// them. The program keeps them in the namespace its Python setup scripts run
// in (one dict, shared by name); unit tests use MapFlowState. Values the
// flow reads and writes are plain Values; the UI and the hook object are
// published once. Implementations are safe from any thread (the signal
// watch thread and the bus listener's workers set flags).
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/threads/mutex.h"
#include "foundation/value.h"

namespace zorv::bootapp {

class UI;
class MessageBox;
class BootimageUIHook;
struct NetbootSession;

class FlowState {
 public:
  virtual ~FlowState() = default;
  // The value of `name`; null for a name that is not set. A value that is no
  // plain value (an object a script put there) comes back as its text form.
  virtual Value get(std::string_view name) const = 0;
  virtual void set(std::string_view name, const Value& value) = 0;
  // Publishes the run's UI and hook object under "ui" and "uihook".
  virtual void set_ui(std::shared_ptr<UI> ui, std::shared_ptr<BootimageUIHook> hook) = 0;
  // Runs the Python file `path` with the flow's namespace as its globals
  // (pre-scripts and setup scripts ending in ".py"). A script's error comes
  // back as the library's error of that class (a cancel as
  // CanceledException). Without an interpreter: NotImplementedError.
  virtual void run_python_file(const std::string& path);
  // Publishes the run's objects (service clients, bus listener, depot) under
  // their names for a setup script, and afterwards takes back the service
  // clients and depot a script rebound, so the final sequence releases
  // those. Without an interpreter both do nothing.
  virtual void publish_session(const NetbootSession& session) {}
  // Publishes the message box of the running script under "messageBox".
  virtual void set_message_box(std::shared_ptr<MessageBox> box) {}
  // The traceback of `error` as the scripting language prints it, when a
  // script raised it (its frames name the script's file); else empty.
  virtual std::string script_trace(const std::exception_ptr& error) const { return {}; }
  virtual void adopt_session(NetbootSession& session) {}

  // Shortcuts: the text of a text value ("" for null), the truth of a value.
  std::string text(std::string_view name) const;
  bool flag(std::string_view name) const { return get(name).truthy(); }
};

// The flow's constants (name, value) as scripts see them.
std::vector<std::pair<std::string, Value>> flow_constants();
// The flow state's names with their start values, in table order. "ui",
// "uihook", "context", "logger" and "messageBox" are objects the host
// provides and are not listed.
std::vector<std::pair<std::string, Value>> initial_flow_state();

// A flow state in a plain map, with the start values (tests).
class MapFlowState : public FlowState {
 public:
  MapFlowState();
  Value get(std::string_view name) const override;
  void set(std::string_view name, const Value& value) override;
  void set_ui(std::shared_ptr<UI> ui, std::shared_ptr<BootimageUIHook> hook) override;
  std::shared_ptr<UI> ui() const;

 private:
  mutable Mutex mutex_;
  Map values_ ZORV_GUARDED_BY(mutex_);
  std::shared_ptr<UI> ui_ ZORV_GUARDED_BY(mutex_);
  std::shared_ptr<BootimageUIHook> hook_ ZORV_GUARDED_BY(mutex_);
};

}  // namespace zorv::bootapp
