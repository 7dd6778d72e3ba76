#include "bootapp/netboot/script_message_observer.h"

#include "bootapp/ui/ui.h"

namespace zorv::bootapp {

void ScriptMessageObserver::messageChanged(Reporter&, const std::string& message) {
  if (ui_) ui_->getMessageBox()->addText(message + "\n");
}

ScriptMessages make_script_messages(std::shared_ptr<UI> ui, const std::string& product_name) {
  ScriptMessages out;
  out.subject = std::make_shared<MessageSubject>("script", std::string(), product_name);
  out.observer = std::make_shared<ScriptMessageObserver>(std::move(ui));
  out.subject->attachObserver(out.observer);
  return out;
}

}  // namespace zorv::bootapp
