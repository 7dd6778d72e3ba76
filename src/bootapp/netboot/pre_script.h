// The optional pre-script of the netboot run: named by the kernel keys
// `pre-execute` (run as a program) or `pre-script` (a name ending in ".py"
// runs in the flow's namespace), fetched over TFTP, HTTP or HTTPS and run
// with its output in a message box. Main thread.
#pragma once

#include <string>

namespace zorv::bootapp {

class FlowState;
class UI;

// What a pre-script URL asks for.
struct PreScriptSource {
  enum Kind { kTftp, kHttp, kUnsupported, kBadTftp } kind = kUnsupported;
  std::string host;  // TFTP only
  int port = 69;
  std::string file;  // the TFTP file requested (no leading "/")
};
// Throws ValueError for a port that is not a number.
PreScriptSource pre_script_source(const std::string& url);

// Fetches and runs the pre-script when the kernel command line names one.
// The target is removed first, the download lands under a temporary name
// and is renamed into place only when it succeeded; only then does it run.
// Every failure is logged as an error; the run goes on.
void run_pre_script(FlowState& state, UI& ui);

}  // namespace zorv::bootapp
