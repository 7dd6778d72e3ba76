#include "bootapp/netboot/program_box.h"

#include <thread>

#include "bootapp/netboot/translation.h"
#include "bootapp/netboot/utf8_stream.h"
#include "bootapp/ui/ui.h"
#include "foundation/errors.h"
#include "system/process/execute.h"

namespace zorv::bootapp {

namespace {

constexpr size_t kChunkSize = 128;

}  // namespace

void run_program_into_box(const std::string& program, MessageBox& box,
                          std::chrono::milliseconds done_pause) {
  system::ExecuteOptions options;
  options.shell = false;
  options.getHandle = true;
  options.captureStderr = true;
  auto handle = system::execute(std::vector<std::string>{program}, options).handle;
  // Chunks end anywhere, also inside a character: the decoder carries an
  // incomplete one over to the next chunk.
  Utf8StreamDecoder decoder;
  while (true) {
    std::string chunk = handle->read_some(kChunkSize);
    if (chunk.empty()) break;
    std::string text = decoder.decode(chunk);
    if (!text.empty()) box.addText(text);
  }
  std::string rest = decoder.decode({}, true);
  if (!rest.empty()) box.addText(rest);
  box.addText(std::string(35, '-') + "\n" + _("Done!"));
  std::this_thread::sleep_for(done_pause);
  if (handle->wait() != 0) throw RuntimeError(_("Failed!"));
}

}  // namespace zorv::bootapp
