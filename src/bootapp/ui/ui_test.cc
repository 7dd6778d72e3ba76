#include "bootapp/ui/ui.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "bootapp/ui/snack_internal.h"
#include "bootapp/ui/snack_ui.h"
#include "bootapp/ui/snack_widgets.h"
#include "bootapp/ui/ui_layout.h"
#include "foundation/errors.h"
#include "foundation/logging/logging_test_util.h"
#include "foundation/process/environment.h"

namespace zorv::bootapp {
namespace {

TEST(MaskConfidentialTest, ReplacesEveryOccurrenceInRegistrationOrder) {
  struct Case {
    std::string text;
    std::vector<std::string> secrets;
    std::string want;
  };
  const Case cases[] = {
      {"pw=s3cret and s3cret", {"s3cret"}, "pw=*** confidential *** and *** confidential ***"},
      {"nothing here", {"s3cret"}, "nothing here"},
      // The first string's mask is not masked again by a later one.
      {"abc", {"abc", "confidential"}, "*** *** confidential *** ***"},
      {"abcd", {"bc", "abcd"}, "a*** confidential ***d"},
      {"", {"x"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mask_confidential(c.text, c.secrets), c.want);
  }
}

TEST(UiTest, ConfidentialStringsAreDistinctNonEmptyAndReplaceable) {
  UI ui;
  ui.addConfidentialString("a");
  ui.addConfidentialString("b");
  ui.addConfidentialString("a");
  EXPECT_EQ(ui.confidentialStrings(), (std::vector<std::string>{"a", "b"}));
  try {
    ui.addConfidentialString("");
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Cannot use empty string as confidential string");
  }
  EXPECT_EQ(ui.confidentialStrings().size(), 2u);
  ui.setConfidentialStrings({"x", "x", "y"});
  EXPECT_EQ(ui.confidentialStrings(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(ui.mask("xyz"), "*** confidential ****** confidential ***z");
}

TEST(UiTest, DoNothingUiAnswersWithoutScreen) {
  UI ui;
  EXPECT_FALSE(ui.hasScreen());
  EXPECT_EQ(ui.getWidth(), 0);
  EXPECT_TRUE(ui.yesno("Sure?"));
  EXPECT_EQ(ui.getValue(), std::nullopt);
  EXPECT_EQ(ui.showError("x"), std::nullopt);
  Value entries = Value::list({Value::map({{"name", Value("a")}, {"value", Value("1")}})});
  EXPECT_EQ(ui.getSelection(entries), std::vector<std::string>{});
  EXPECT_EQ(ui.getValues(entries), entries);
  EXPECT_NE(ui.getMessageBox(), ui.getMessageBox());
  EXPECT_STREQ(ui.createCopyDualProgressBox()->class_name(), "CopyDualProgressBox");
  EXPECT_EQ(ui.createProgressBox()->getState(), std::nullopt);
}

class UiFactoryTest : public logging::LoggingTest {};

TEST_F(UiFactoryTest, ChoosesByExactTypeAndWarnsOnFallback) {
  // Tests run without a terminal: the newt UI cannot open.
  auto log = capture(logging::LOG_WARNING, "%(message)s");
  EXPECT_STREQ(UIFactory("dummy")->class_name(), "UI");
  EXPECT_STREQ(UIFactory("UI")->class_name(), "UI");
  EXPECT_TRUE(log->lines().empty());
  EXPECT_STREQ(UIFactory()->class_name(), "UI");
  EXPECT_STREQ(UIFactory("snackui")->class_name(), "UI");
  EXPECT_EQ(log->lines(),
            (std::vector<std::string>{"Failed to create SnackUI: No terminal to draw on",
                                      "Failed to create SnackUI: No terminal to draw on"}));
  EXPECT_THROW(UIFactory("SnackUI"), RuntimeError);
  EXPECT_THROW(UIFactory("snack"), RuntimeError);
}

TEST(BoxTextTest, KeepsTheLastLinesAndReducesCarriageReturns) {
  std::string twenty;
  for (int i = 1; i <= 20; ++i) twenty += "line " + std::to_string(i) + (i < 20 ? "\n" : "");
  std::string kept = layout::box_text(twenty, 16);
  EXPECT_EQ(layout::line_count(kept), 16);
  EXPECT_EQ(kept.substr(0, 7), "line 5\n");
  // Appending 3 lines to the full box keeps the newest 16.
  std::string more = layout::box_text(kept + "\na\nb\nc", 16);
  EXPECT_EQ(more.substr(0, 7), "line 8\n");
  EXPECT_EQ(more.substr(more.size() - 6), "\na\nb\nc");
  // A progress line in a full box keeps only its last state.
  std::string full = layout::box_text(twenty + "\n10%\r50%\r", 16);
  EXPECT_EQ(full.substr(full.size() - 4), "50%\r");
  // A text that fits stays as it was given.
  EXPECT_EQ(layout::box_text("10%\r50%\r", 16), "10%\r50%\r");
  EXPECT_EQ(layout::box_text("a\r\r\nb", 1), "b");
  EXPECT_EQ(layout::box_text("\r\r\nb", 2), "\r\r\nb");
}

TEST(LayoutTest, DialogSizes) {
  EXPECT_EQ(layout::yesno_dialog("7 chars", -1, -1, 80, 25), (layout::Size{12, 4}));
  EXPECT_EQ(layout::yesno_dialog(std::string(100, 'x'), -1, -1, 80, 25), (layout::Size{65, 4}));
  EXPECT_EQ(layout::yesno_dialog("x", 30, 6, 80, 25), (layout::Size{30, 1}));
  EXPECT_EQ(layout::text_window("a\nb", -1, -1, 80, 25, [](int64_t) { return int64_t{2}; }),
            (layout::Size{65, 4}));
  EXPECT_EQ(layout::value_dialog("", -1, -1, 80, 25), (layout::Size{65, 0}));
  EXPECT_EQ(layout::value_dialog("one line", -1, -1, 80, 25), (layout::Size{65, 2}));
  EXPECT_EQ(layout::value_dialog("a\nb\nc\nd", -1, -1, 80, 40), (layout::Size{65, 5}));
  // A caller's height that leaves no line still gets one.
  EXPECT_EQ(layout::value_dialog("a\nb\nc\nd\ne", 50, 3, 80, 25), (layout::Size{50, 1}));

  EXPECT_EQ(layout::selection_dialog("", 3, -1, -1, 80, 25), (layout::SelectionLayout{65, 3, 0}));
  EXPECT_EQ(layout::selection_dialog("", 30, -1, -1, 80, 25), (layout::SelectionLayout{65, 7, 0}));
  EXPECT_EQ(layout::selection_dialog("t", 2, -1, -1, 80, 25), (layout::SelectionLayout{65, 2, 2}));
  // Too little room: the list keeps 3 rows and the text gives way.
  EXPECT_EQ(layout::selection_dialog("a\nb\nc\nd", 10, -1, -1, 80, 25),
            (layout::SelectionLayout{65, 3, 4}));

  auto values = layout::values_dialog("", {"short", "a much longer label"}, -1, -1, 80, 25);
  EXPECT_EQ(values, (layout::ValuesLayout{65, 0, 19, 46}));
  EXPECT_EQ(layout::values_dialog("", {"x"}, 12, -1, 80, 25).label_width, 10);
  EXPECT_EQ(layout::values_dialog("", {"x"}, 12, -1, 80, 25).entry_width, 5);
  EXPECT_EQ(layout::values_dialog("a\nb", {"x"}, -1, 13, 80, 25).text_height, 1);
}

// What the windows of a screen leave free: row 1 (the first root-text line)
// and the last row (the help line); a window's border is one cell around its
// inner size and its shadow one more to the right and below.
void expect_on_screen(const layout::Placement& p, int64_t cols, int64_t rows) {
  EXPECT_GE(p.left - 1, 0);
  EXPECT_LE(p.left + p.width + 1, cols - 1);
  EXPECT_GE(p.top - 1, 2);
  EXPECT_LE(p.top + p.height + 1, rows - 2);
}

TEST(LayoutTest, WindowsStayBetweenTheRootTextAndTheHelpLine) {
  struct Case {
    int64_t grid_width, grid_height;
    std::string title;
    int64_t cols, rows;
    layout::Placement want;
  };
  const Case cases[] = {
      // The largest box at 80x25 (screen - 7 wide): newt's centring would
      // put its border on the root text's row.
      {73, 17, "Local script", 80, 25, {2, 3, 75, 19, "Local script", 1}},
      {35, 16, "Box", 40, 24, {1, 3, 37, 18, "Box", 1}},
      {20, 5, "Small", 80, 25, {29, 8, 22, 7, "Small", 1}},
      // A title wider than the grid widens the window; the grid is centred.
      {10, 3, "A long title here", 80, 25, {29, 10, 21, 5, "A long title here", 5}},
      // A title wider than the screen is cut.
      {10, 3, std::string(50, 't'), 40, 24, {1, 9, 37, 5, std::string(32, 't') + "~", 13}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title + " " + std::to_string(c.cols) + "x" + std::to_string(c.rows));
    auto got = layout::place_window(c.grid_width, c.grid_height, c.title, c.cols, c.rows);
    EXPECT_EQ(got, c.want);
    expect_on_screen(got, c.cols, c.rows);
  }
  // Too tall for the screen: the root text stays free, the bottom gives.
  EXPECT_EQ(layout::place_window(73, 18, "x", 80, 25).top, 3);
  EXPECT_EQ(layout::max_grid_width(40), 35);
  EXPECT_EQ(layout::max_grid_height(24), 16);
}

TEST(LayoutTest, HelpLinesFitTheScreenByWholeItems) {
  const std::string dialog =
      "<ESC> Cancel | <F12> OK | <Tab> move cursor | <Space> select | <Up/Down> scroll text";
  struct Case {
    std::string line;
    int64_t cols;
    std::string want;
  };
  const Case cases[] = {
      {dialog, 80, "<ESC> Cancel | <F12> OK | <Tab> move cursor | <Space> select"},
      {dialog, 100, dialog},
      {dialog, 40, "<ESC> Cancel | <F12> OK"},
      // The last column stays free: 39 characters fit on 40.
      {std::string(39, 'x'), 40, std::string(39, 'x')},
      {std::string(40, 'x'), 40, std::string(38, 'x') + "~"},
      {"<F12> OK | " + std::string(50, 'y'), 40, "<F12> OK"},
      {"", 40, ""},
      // Code points, not bytes, count.
      {"<ESC> Zurück | <F12> Bestätigen", 32, "<ESC> Zurück | <F12> Bestätigen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + " on " + std::to_string(c.cols));
    EXPECT_EQ(layout::fit_help_line(c.line, c.cols), c.want);
  }
}

TEST(LayoutTest, NarrowScreensNarrowButtonGapsAndDialogs) {
  EXPECT_EQ(layout::button_margin(10, 6, 2, 75), 10);
  // "Abbrechen" and "OK" at 40 columns: 14 + 7 cells of buttons in 35.
  EXPECT_EQ(layout::button_margin(10, 9, 2, 35), 7);
  EXPECT_EQ(layout::button_margin(5, 30, 30, 35), 0);
  EXPECT_EQ(layout::cut_text("abcdef", 4), "abc~");
  EXPECT_EQ(layout::cut_text("äöüß", 3), "äö~");
  EXPECT_EQ(layout::cut_text("äöüß", 4), "äöüß");

  // A long one-line error wraps to many lines: the box shows what the
  // screen has room for above the button, and scrolls the rest.
  auto thirty = [](int64_t) { return int64_t{30}; };
  EXPECT_EQ(layout::text_window("e", -1, -1, 80, 25, thirty), (layout::Size{65, 12}));
  EXPECT_EQ(layout::text_window("e", -1, -1, 40, 24, thirty), (layout::Size{25, 11}));
  // A caller's size larger than the screen is brought onto it.
  EXPECT_EQ(layout::text_window("e", 90, 30, 40, 24, thirty), (layout::Size{33, 11}));
  EXPECT_EQ(layout::yesno_dialog("q", 90, 40, 40, 24), (layout::Size{33, 11}));
  EXPECT_EQ(layout::value_dialog(std::string(10, '\n'), 90, -1, 40, 24), (layout::Size{33, 4}));
  EXPECT_EQ(layout::value_dialog(std::string(10, '\n'), -1, 30, 40, 24), (layout::Size{25, 9}));
  EXPECT_EQ(layout::selection_dialog(std::string(20, '\n'), 20, -1, 40, 40, 24),
            (layout::SelectionLayout{25, 3, 7}));
  // The configuration dialog's longest label at 40 columns.
  auto values =
      layout::values_dialog("", {"Konfigurationsserver (zorvconfd):", "IP"}, -1, -1, 40, 24);
  EXPECT_EQ(values, (layout::ValuesLayout{25, 0, 24, 5}));
  EXPECT_EQ(layout::values_dialog("", {std::string(40, 'l')}, -1, -1, 40, 24).label_width, 24);
}

TEST(LayoutTest, MultivalueEtaAndScale) {
  EXPECT_EQ(layout::multivalue("a, b"), Value::list({Value("a"), Value("b")}));
  EXPECT_EQ(layout::multivalue("a"), Value("a"));
  EXPECT_EQ(layout::eta_line(125, "msg"), "[02:05 ETA] msg\n");
  EXPECT_EQ(layout::eta_line(5, "msg"), "[00:05 ETA] msg\n");
  EXPECT_EQ(layout::eta_line(3725, "msg"), "[62:05 ETA] msg\n");
  layout::Scale scale;
  scale.state = 500;
  EXPECT_EQ(scale.shown(), 500);  // before the end is known the raw state
  EXPECT_FALSE(scale.set_end(2000));
  EXPECT_EQ(scale.shown(), 25);
  EXPECT_TRUE(scale.set_end(0));
}

// A pseudo-terminal of a given size on standard input and output for the
// life of the object; what newt writes is read away by a thread.
class PtyScreen {
 public:
  PtyScreen(int cols, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(rows);
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("pty");
    saved_in_ = dup(STDIN_FILENO);
    saved_out_ = dup(STDOUT_FILENO);
    saved_term_ = get_environment_variable("TERM");
    set_environment_variable("TERM", "xterm");
    fflush(stdout);
    dup2(slave_, STDIN_FILENO);
    dup2(slave_, STDOUT_FILENO);
    reader_ = std::thread([this] {
      char buf[4096];
      while (read(master_, buf, sizeof buf) > 0) {
      }
    });
  }
  ~PtyScreen() {
    fflush(stdout);
    dup2(saved_in_, STDIN_FILENO);
    dup2(saved_out_, STDOUT_FILENO);
    close(saved_in_);
    close(saved_out_);
    close(slave_);
    reader_.join();  // the read fails once the last slave descriptor is gone
    close(master_);
    if (saved_term_)
      set_environment_variable("TERM", *saved_term_);
    else
      unset_environment_variable("TERM");
  }

  // Keys as the terminal sends them.
  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

 private:
  int master_ = -1, slave_ = -1, saved_in_ = -1, saved_out_ = -1;
  std::optional<std::string> saved_term_;
  std::thread reader_;
};

TEST(SnackUiTest, RefusesASmallScreen) {
  for (auto [cols, rows] : {std::pair{39, 30}, std::pair{80, 23}}) {
    SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
    PtyScreen screen(cols, rows);
    try {
      SnackUI ui;
      ADD_FAILURE() << "opened";
    } catch (const RuntimeError& e) {
      EXPECT_STREQ(e.what(), "Display to small (at least 24 lines by 40 columns needed)");
    }
    EXPECT_STREQ(UIFactory()->class_name(), "UI");
  }
}

TEST(SnackUiTest, ADialogShowsTheCoveredHelpLineAgainWhenItCloses) {
  PtyScreen screen(80, 25);
  auto ui = std::make_shared<SnackUI>();
  internal::push_help_line("the help line under the dialog");
  auto answer = std::async(std::launch::async, [&] { return ui->yesno("Go on?"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  screen.type("\033[24~");  // F12
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(answer.get());
  EXPECT_EQ(internal::current_help_line(), "the help line under the dialog");
}

TEST(SnackUiTest, BoxChangesFromOtherThreadsQueueWhileTheUiIsBusy) {
  PtyScreen screen(80, 25);
  auto ui = std::make_shared<SnackUI>();
  EXPECT_EQ(ui->getWidth(), 80);
  EXPECT_EQ(ui->getHeight(), 25);
  auto box = std::dynamic_pointer_cast<SnackMessageBox>(ui->createMessageBox(-1, 5));
  ASSERT_TRUE(box);
  EXPECT_EQ(box->width(), 73);
  EXPECT_EQ(box->textHeight(), 5);
  ui->addConfidentialString("s3cret");
  box->addText("first s3cret\n");
  EXPECT_EQ(box->currentText(), "first *** confidential ***\n");

  // The main thread is inside the UI (as in a dialog) until `release`.
  std::promise<void> entered, release;
  auto release_future = release.get_future().share();
  std::thread main_thread([&] {
    ui->run_or_queue([&] {
      entered.set_value();
      release_future.wait();
    });
  });
  entered.get_future().wait();
  // A worker adds lines without waiting.
  auto added = std::async(std::launch::async, [&] {
    box->addText("from worker 1\n");
    box->addText("from worker 2\n");
  });
  ASSERT_EQ(added.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(ui->pending(), 2u);
  release.set_value();
  main_thread.join();
  // Leaving the UI drew what was queued, in order.
  EXPECT_EQ(ui->pending(), 0u);
  EXPECT_EQ(box->currentText(), "first *** confidential ***\nfrom worker 1\nfrom worker 2\n");
  ui->exit();
  EXPECT_FALSE(ui->hasScreen());
  // A closed screen answers like a cancelled dialog; box changes do nothing.
  EXPECT_FALSE(ui->yesno("Erase the disk?"));
  EXPECT_EQ(ui->getValue(), std::nullopt);
  EXPECT_EQ(ui->getSelection(Value::list()), std::nullopt);
  box->addText("late\n");
}

TEST(SnackUiTest, NoQueuedChangeIsLostUnderContention) {
  PtyScreen screen(80, 25);
  auto ui = std::make_shared<SnackUI>();
  constexpr int kThreads = 4, kEach = 2000;
  std::atomic<int> ran{0};
  std::atomic<bool> stop{false};
  // The main thread keeps entering and leaving the UI, as dialogs do.
  std::thread main_thread([&] {
    while (!stop) ui->refresh();
  });
  std::vector<std::thread> workers;
  std::vector<int> last(kThreads, -1);
  std::atomic<bool> in_order{true};
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        ui->run_or_queue([&, t, i] {
          if (last[t] != i - 1) in_order = false;
          last[t] = i;
          ++ran;
        });
      }
    });
  }
  for (auto& w : workers) w.join();
  stop = true;
  main_thread.join();
  // Nothing waits for a later UI call.
  EXPECT_EQ(ui->pending(), 0u);
  EXPECT_EQ(ran.load(), kThreads * kEach);
  EXPECT_TRUE(in_order);
  ui->exit();
}

TEST(SnackUiTest, ProgressBoxesFollowTheirSubjects) {
  PtyScreen screen(80, 25);
  auto ui = std::make_shared<SnackUI>();
  auto box = ui->createProgressBox(-1, -1, 100);
  EXPECT_EQ(box->getState(), -1);
  auto subject = std::make_shared<ProgressSubject>("copy");
  subject->attachObserver(std::dynamic_pointer_cast<MessageObserver>(box));
  subject->setEnd(2000);
  subject->setState(500);
  EXPECT_EQ(box->getState(), 500);

  auto dual = ui->createCopyDualProgressBox(-1, -1, 10);
  auto overall = std::make_shared<ProgressSubject>("overall");
  auto current = std::make_shared<ProgressSubject>("current");
  dual->setOverallProgressSubject(overall);
  dual->setCurrentProgressSubject(current);
  overall->setEnd(10);
  overall->setState(3);
  current->setEnd(100);
  current->setState(40);
  EXPECT_EQ(dual->getState(), 3);
  auto other = std::make_shared<ProgressSubject>("other");
  dual->progressChanged(*other, 9, 0, 0, 0, 0);
  EXPECT_EQ(dual->getState(), 3);
  current->setMessage("file.bin");
  auto text = std::dynamic_pointer_cast<SnackMessageBox>(dual)->currentText();
  EXPECT_NE(text.find(" ETA] file.bin\n"), std::string::npos) << text;
  ui->exit();
}

TEST(ScriptWidgetsTest, ComponentsOutliveTheirFormAndBelongToOneForm) {
  PtyScreen screen(80, 25);
  auto ui = std::make_shared<SnackUI>();
  EXPECT_EQ(ScriptScreen::current(), ui);
  std::shared_ptr<ScriptComponent> entry, list, tree;
  {
    auto grid = std::make_shared<ScriptGrid>(ui, 1, 3);
    auto inner = std::make_shared<ScriptGrid>(ui, 1, 1);
    entry = ScriptComponent::entry(ui, 10, "abc", false, false, true, false);
    list = ScriptComponent::listbox(ui, 3, true, false, false, true, false);
    tree = ScriptComponent::checkboxTree(ui, 3, true, false, false);
    grid->setField(0, 0, entry, {}, 0, 0);
    grid->setField(0, 1, list, {}, ScriptGrid::kLeft, 0);
    inner->setField(0, 0, tree, {1, 0, 0, 0}, 0, 0);
    grid->setField(0, 2, inner, {}, 0, ScriptGrid::kGrowX);
    auto order = grid->components();
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[2], tree);
    EXPECT_THROW(grid->setField(1, 0, entry, {}, 0, 0), ValueError);
    ScriptForm form(ui);
    for (const auto& co : order) form.add(co);
    ScriptForm other(ui);
    EXPECT_THROW(other.add(entry), RuntimeError);
    // A component in no form is freed with its last reference.
    auto loose = ScriptComponent::button(ui, "loose");
    ScriptScreen::gridWrappedWindow(*ui, *grid, "Form", std::nullopt);
    form.draw();
    ScriptScreen::popWindow(*ui, true);
  }
  // The form and grids are gone; its components still answer.
  entry->entrySet("xyz", true);
  EXPECT_EQ(entry->entryValue(), "xyz");
  list->listboxAppend("one", 1);
  list->listboxAppend("two", 2);
  list->listboxInsert("zero", 3, 0);
  list->listboxSetCurrent(2);
  EXPECT_EQ(list->listboxCurrent(), 2);
  EXPECT_TRUE(list->listboxSelection().empty());
  list->listboxDelete(2);
  tree->treeAdd("branch", 10, false, {});
  tree->treeAdd("leaf", 11, true, {0, -1});
  EXPECT_THROW(tree->treeAdd("nowhere", 12, false, {5, -1}), ValueError);
  EXPECT_EQ(tree->treeSelection(), std::vector<intptr_t>{11});
  EXPECT_EQ(tree->treeEntryValue(10), std::make_pair(true, false));
  EXPECT_EQ(tree->treeEntryValue(11), std::make_pair(false, true));
  EXPECT_THROW(tree->treeEntryValue(99), KeyError);
  EXPECT_THROW(tree->scaleSet(1), TypeError);
  ui->exit();
  EXPECT_EQ(ScriptScreen::current(), nullptr);
  EXPECT_THROW(ScriptForm(ui).run(), RuntimeError);
}

}  // namespace
}  // namespace zorv::bootapp
