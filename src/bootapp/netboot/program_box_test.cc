#include "bootapp/netboot/program_box.h"

#include <gtest/gtest.h>

#include <string>

#include "bootapp/ui/ui.h"
#include "foundation/errors.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv::bootapp {
namespace {

class RecordingBox : public MessageBox {
 public:
  void addText(const std::string& text) override { text_ += text; }
  std::string text_;
};

TEST(ProgramBoxTest, OutputAndErrorsAppearDecodedThenDone) {
  test_support::TempTree tree;
  // 200 "ü" make chunks of 128 bytes end inside characters.
  std::string program =
      tree.write("prog dir/run me.sh",
                 "#!/bin/sh\n"
                 "i=0; while [ $i -lt 200 ]; do printf '\\303\\274'; i=$((i+1)); done\n"
                 "echo\necho 'to stderr' >&2\n",
                 0755);
  RecordingBox box;
  run_program_into_box(program, box, std::chrono::milliseconds(0));
  std::string want;
  for (int i = 0; i < 200; ++i) want += "\xC3\xBC";
  want += "\nto stderr\n" + std::string(35, '-') + "\nDone!";
  EXPECT_EQ(box.text_, want);
}

TEST(ProgramBoxTest, NonZeroStatusFails) {
  test_support::TempTree tree;
  std::string program = tree.write("fail.sh", "#!/bin/sh\necho partial\nexit 3\n", 0755);
  RecordingBox box;
  try {
    run_program_into_box(program, box, std::chrono::milliseconds(0));
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.message(), "Failed!");
  }
  EXPECT_EQ(box.text_, "partial\n" + std::string(35, '-') + "\nDone!");
  EXPECT_THROW(run_program_into_box(tree.path("missing.sh"), box, std::chrono::milliseconds(0)),
               Exception);
}

}  // namespace
}  // namespace zorv::bootapp
