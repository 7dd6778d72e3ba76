#include "service/terminal/terminal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/errors.h"
#include "foundation/threads/mutex.h"

namespace zorv::service::terminal {
namespace {

using bus::Message;

// Collects what sessions send, for the test thread to wait on.
class Outbox {
 public:
  SendMessage sender() {
    return [this](const Message& m) {
      MutexLock lock(mutex_);
      messages_.push_back(m);
      cv_.notify_all();
    };
  }
  // Waits until a record of `cls` arrives that satisfies `pred`; returns it.
  Message wait_for(const char* cls, std::function<bool(const Message&)> pred = nullptr,
                   int seconds = 10) {
    UniqueLock lock(mutex_);
    std::optional<Message> found;
    lock.wait_for(cv_, std::chrono::seconds(seconds), [&] {
      for (const auto& m : messages_)
        if (std::string_view(m.class_name()) == cls && (!pred || pred(m))) {
          found = m;
          return true;
        }
      return false;
    });
    if (!found) throw RuntimeError(std::string("no ") + cls + " arrived");
    return *found;
  }
  int count(const char* cls) {
    MutexLock lock(mutex_);
    int n = 0;
    for (const auto& m : messages_) n += std::string_view(m.class_name()) == cls;
    return n;
  }
  std::string output() {
    MutexLock lock(mutex_);
    std::string out;
    for (const auto& m : messages_)
      if (m.is_a("TerminalDataReadMessage")) out += m.get("data").as_bytes();
    return out;
  }

 private:
  Mutex mutex_;
  std::condition_variable cv_;
  std::vector<Message> messages_;
};

Message record(const char* cls, Map fields) {
  fields.set("sender", "user:admin");
  fields.set("channel", "host:pc1");
  return Message::make(cls, fields);
}

class TerminalTest : public ::testing::Test {
 protected:
  void TearDown() override { stop_running_terminals(); }
  Outbox out;
};

TEST_F(TerminalTest, ClampsSizes) {
  struct Case {
    Value rows, cols;
    int want_rows, want_cols;
  };
  const Case cases[] = {{Value(), Value(), 30, 120},
                        {0, 0, 30, 120},
                        {500, 1000, 100, 300},
                        {-5, -1, 1, 1},
                        {24, 80, 24, 80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows.repr() + " " + c.cols.repr());
    auto t = Terminal::create(record("TerminalOpenRequestMessage",
                                     Map{{"terminal_id", "x"}, {"rows", c.rows}, {"cols", c.cols}}),
                              out.sender());
    EXPECT_EQ(t->rows(), c.want_rows);
    EXPECT_EQ(t->cols(), c.want_cols);
  }
}

TEST_F(TerminalTest, ShellRunsWithEnvironmentAndClosesOnExit) {
  Message open = record("TerminalOpenRequestMessage", Map{{"terminal_id", "t1"},
                                                          {"shell", "/bin/sh"},
                                                          {"back_channel", "session:1"},
                                                          {"env", Map{{"TERM", "vt100"}}}});
  process_messagebus_message(open, out.sender());
  Message event = out.wait_for("TerminalOpenEventMessage");
  EXPECT_EQ(event.channel(), "session:1");
  EXPECT_EQ(event.get("ref_id").as_string(), open.id());
  EXPECT_EQ(event.get("back_channel"), Value("$"));
  EXPECT_EQ(event.get("rows"), Value(30));
  process_messagebus_message(
      record("TerminalDataWriteMessage",
             Map{{"terminal_id", "t1"},
                 {"data",
                  Value::bytes("echo \"id=$ZORV_TERMINAL_ID term=$TERM shell=$SHELL\"; exit\n")}}),
      out.sender());
  Message closed = out.wait_for("TerminalCloseEventMessage");
  EXPECT_TRUE(closed.get("ref_id").is_null());
  EXPECT_NE(out.output().find("id=t1 term=vt100 shell=/bin/sh"), std::string::npos)
      << Value::bytes(out.output()).repr();
  EXPECT_EQ(find_terminal("t1"), nullptr);
  // A close request for the ended session is answered with a terminal error.
  process_messagebus_message(record("TerminalCloseRequestMessage", Map{{"terminal_id", "t1"}}),
                             out.sender());
  Message error = out.wait_for("TerminalErrorMessage");
  EXPECT_EQ(error.get("error").get("message")->as_string(),
            "Failed to create new terminal: Terminal t1 not found");
  EXPECT_EQ(out.count("TerminalCloseEventMessage"), 1);
}

TEST_F(TerminalTest, SecondOpenJoinsAndCloseRequestGivesOneEvent) {
  process_messagebus_message(
      record("TerminalOpenRequestMessage", Map{{"terminal_id", "t2"}, {"shell", "/bin/cat"}}),
      out.sender());
  out.wait_for("TerminalOpenEventMessage");
  auto t = find_terminal("t2");
  ASSERT_TRUE(t);
  const pid_t pid = t->pid();
  Message second = record("TerminalOpenRequestMessage",
                          Map{{"terminal_id", "t2"}, {"back_channel", "session:2"}});
  process_messagebus_message(second, out.sender());
  Message joined = out.wait_for("TerminalOpenEventMessage",
                                [&](const Message& m) { return m.channel() == "session:2"; });
  EXPECT_EQ(joined.get("ref_id").as_string(), second.id());
  EXPECT_EQ(t->pid(), pid);
  process_messagebus_message(record("TerminalDataWriteMessage",
                                    Map{{"terminal_id", "t2"}, {"data", Value::bytes("hello\n")}}),
                             out.sender());
  out.wait_for("TerminalDataReadMessage",
               [](const Message& m) { return m.channel() == "session:2"; });
  // A resize reaches the shell's terminal and is answered with the clamped size.
  Message resize = record("TerminalResizeRequestMessage",
                          Map{{"terminal_id", "t2"}, {"rows", 40}, {"cols", 1000}});
  process_messagebus_message(resize, out.sender());
  Message resized = out.wait_for("TerminalResizeEventMessage");
  EXPECT_EQ(resized.get("ref_id").as_string(), resize.id());
  EXPECT_EQ(resized.channel(), "session:2");
  EXPECT_EQ(resized.get("rows"), Value(40));
  EXPECT_EQ(resized.get("cols"), Value(300));
  EXPECT_EQ(t->rows(), 40);
  EXPECT_EQ(t->cols(), 300);
  Message close = record("TerminalCloseRequestMessage", Map{{"terminal_id", "t2"}});
  process_messagebus_message(close, out.sender());
  Message closed = out.wait_for("TerminalCloseEventMessage");
  EXPECT_EQ(closed.get("ref_id").as_string(), close.id());
  stop_running_terminals();
  EXPECT_EQ(out.count("TerminalCloseEventMessage"), 1);
}

TEST_F(TerminalTest, FailuresAreAnsweredWithTerminalErrors) {
  process_messagebus_message(record("TerminalOpenRequestMessage",
                                    Map{{"terminal_id", "bad"}, {"shell", "/no/such/shell"}}),
                             out.sender());
  Message error = out.wait_for("TerminalErrorMessage");
  EXPECT_EQ(error.get("error").get("message")->as_string(),
            "Failed to create new terminal: Failed to start pty with shell '/no/such/shell': "
            "[Errno 2] No such file or directory: '/no/such/shell'");
  out.wait_for("TerminalCloseEventMessage");

  process_messagebus_message(record("TerminalOpenRequestMessage",
                                    Map{{"terminal_id", "q"}, {"shell", "sh -c 'unbalanced"}}),
                             out.sender());
  out.wait_for("TerminalErrorMessage", [](const Message& m) {
    return m.get("error").get("message")->as_string().find("No closing quotation") !=
           std::string::npos;
  });

  process_messagebus_message(
      record("TerminalOpenRequestMessage", Map{{"terminal_id", "t3"}, {"shell", "/bin/cat"}}),
      out.sender());
  out.wait_for("TerminalOpenEventMessage");
  process_messagebus_message(
      record("TerminalOpenEventMessage", Map{{"terminal_id", "t3"}, {"rows", 1}, {"cols", 1}}),
      out.sender());
  out.wait_for("TerminalErrorMessage", [](const Message& m) {
    return m.get("error").get("message")->as_string() ==
           "Terminal error: Invalid message type TerminalOpenEventMessage received";
  });
  out.wait_for("TerminalCloseEventMessage",
               [](const Message& m) { return m.get("terminal_id").as_string() == "t3"; });
  EXPECT_EQ(find_terminal("t3"), nullptr);
}

TEST_F(TerminalTest, StopClosesEverySession) {
  for (const char* id : {"a", "b", "c"})
    process_messagebus_message(
        record("TerminalOpenRequestMessage", Map{{"terminal_id", id}, {"shell", "/bin/cat"}}),
        out.sender());
  for (const char* id : {"a", "b", "c"})
    out.wait_for("TerminalOpenEventMessage",
                 [&](const Message& m) { return m.get("terminal_id").as_string() == id; });
  stop_running_terminals();
  EXPECT_EQ(out.count("TerminalCloseEventMessage"), 3);
  EXPECT_TRUE(terminal_ids().empty());
}

// A close event may go out through a bus whose thread is itself looking up a
// session: stopping must not hold the registry while it sends.
TEST_F(TerminalTest, StopSendsCloseEventsWithoutHoldingTheRegistry) {
  std::atomic<int> lookups_done{0};
  SendMessage recording = out.sender();
  SendMessage send = [&](const Message& m) {
    if (m.is_a("TerminalCloseEventMessage")) {
      auto looked_up = std::make_shared<std::promise<void>>();
      std::future<void> lookup = looked_up->get_future();
      std::thread([looked_up] {
        (void)terminal_ids();
        looked_up->set_value();
      }).detach();
      if (lookup.wait_for(std::chrono::seconds(5)) == std::future_status::ready) ++lookups_done;
    }
    recording(m);
  };
  process_messagebus_message(
      record("TerminalOpenRequestMessage", Map{{"terminal_id", "s"}, {"shell", "/bin/cat"}}), send);
  out.wait_for("TerminalOpenEventMessage");
  stop_running_terminals();
  EXPECT_EQ(out.count("TerminalCloseEventMessage"), 1);
  EXPECT_EQ(lookups_done.load(), 1);
}

TEST(ShellWordsTest, SplitsLikeAPosixShell) {
  EXPECT_EQ(split_shell_words("bash -c 'echo a b' \"x\\\"y\" z\\ w"),
            (std::vector<std::string>{"bash", "-c", "echo a b", "x\"y", "z w"}));
  EXPECT_TRUE(split_shell_words("   ").empty());
  EXPECT_THROW(split_shell_words("a 'b"), ValueError);
  EXPECT_THROW(split_shell_words("a \\"), ValueError);
}

}  // namespace
}  // namespace zorv::service::terminal
