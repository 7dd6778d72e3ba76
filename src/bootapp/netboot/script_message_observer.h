// The observer of the running setup script's messages: every message set on
// the "script" subject becomes a line of the UI's current message box (one
// is created when there is none). Called on the thread that set the message.
#pragma once

#include <memory>
#include <string>

#include "foundation/subjects.h"

namespace zorv::bootapp {

class UI;

class ScriptMessageObserver : public MessageObserver {
 public:
  explicit ScriptMessageObserver(std::shared_ptr<UI> ui) : ui_(std::move(ui)) {}
  void messageChanged(Reporter& subject, const std::string& message) override;

 private:
  std::shared_ptr<UI> ui_;
};

// The subject a setup script reports its messages on (id "script", titled
// with the product's name), with a ScriptMessageObserver for `ui` attached.
struct ScriptMessages {
  std::shared_ptr<MessageSubject> subject;
  std::shared_ptr<ScriptMessageObserver> observer;
};
ScriptMessages make_script_messages(std::shared_ptr<UI> ui, const std::string& product_name);

}  // namespace zorv::bootapp
