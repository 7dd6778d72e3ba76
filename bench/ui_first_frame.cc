// Opens the text UI the way the netboot run does (UIFactory without a type),
// draws the root text and a message box, and ends: the span that
// bench/ui_first_frame.py times from exec to the box text on the terminal.
#include <cstdio>

#include "bootapp/ui/ui.h"

int main() {
  auto ui = zorv::bootapp::UIFactory();
  if (!ui->hasScreen()) {
    std::fprintf(stderr, "no screen\n");
    return 1;
  }
  ui->drawRootText(1, 1, "zorvmain");
  auto box = ui->createMessageBox(40, 4, "Netboot");
  box->setText("zorvbench-first-frame");
  ui->exit();
  return 0;
}
