#include "service/bus/message.h"

#include <gtest/gtest.h>

#include "foundation/coding/msgpack.h"
#include "foundation/errors.h"

namespace zorv::service::bus {
namespace {

Map envelope(const char* type) {
  return Map{{"type", type}, {"sender", "@"}, {"channel", "host:pc1"}};
}

TEST(MessageTest, DefaultsOfATerminalOpenRequest) {
  Map m = envelope("terminal_open_request");
  m.set("terminal_id", "t1");
  const int64_t before = timestamp();
  Message msg = Message::from_dict(Value(m));
  EXPECT_STREQ(msg.class_name(), "TerminalOpenRequestMessage");
  EXPECT_TRUE(msg.is_a("TerminalMessage"));
  EXPECT_TRUE(msg.get("rows").is_null());
  EXPECT_TRUE(msg.get("shell").is_null());
  EXPECT_EQ(msg.get("env"), Value(Map()));
  EXPECT_EQ(msg.id().size(), 36u);
  EXPECT_EQ(msg.id(), Value(msg.id()).str());
  EXPECT_GE(msg.get("created").as_int(), before);
  EXPECT_EQ(msg.get("expires").as_int(), msg.get("created").as_int() + 60000);
}

TEST(MessageTest, UnknownTypeDecodesToBaseAndAliasKeepsItsText) {
  Map m = envelope("no_such_kind");
  m.set("extra", 1);
  Message base = Message::from_dict(Value(m));
  EXPECT_STREQ(base.class_name(), "Message");
  EXPECT_EQ(base.type(), "no_such_kind");
  EXPECT_FALSE(base.to_dict().get("extra"));

  Map e = envelope("file_error");
  e.set("error", Map{{"message", "gone"}});
  Message fe = Message::from_dict(Value(e));
  EXPECT_STREQ(fe.class_name(), "FileTransferErrorMessage");
  EXPECT_EQ(fe.to_dict().get("type")->as_string(), "file_error");
}

TEST(MessageTest, InvalidMapsNameClassAndFields) {
  struct Case {
    const char* what;
    Map map;
    const char* error;
  };
  Map bad_id = envelope("event");
  bad_id.set("event", "test");
  bad_id.set("id", "0C6A2B0E-1A2B-4C3D-8E9F-0123456789AB");
  Map wrong_version = bad_id;
  wrong_version.set("id", "0c6a2b0e-1a2b-3c3d-8e9f-0123456789ab");
  Map empty_terminal = envelope("terminal_close_request");
  empty_terminal.set("terminal_id", "");
  Map bad_code = envelope("general_error");
  bad_code.set("error", Map{{"message", "m"}, {"code", "other"}});
  Map no_type{{"sender", "a"}, {"channel", "b"}};
  Map huge_rows = envelope("terminal_resize_event");
  huge_rows.set("terminal_id", "t");
  huge_rows.set("rows", "9999999999999999999");
  huge_rows.set("cols", "80");
  const Case cases[] = {
      {"upper-case id", bad_id, "Invalid EventMessage: id: not a lower-case version 4 UUID"},
      {"not version 4", wrong_version, "Invalid EventMessage: id: not a lower-case version 4 UUID"},
      {"empty terminal id", empty_terminal,
       "Invalid TerminalCloseRequestMessage: terminal_id: must not be empty"},
      {"unknown error code", bad_code,
       "Invalid GeneralErrorMessage: error: error.code: not one of the known error codes"},
      {"no type", no_type, "Invalid Message: type: missing"},
      {"19 digits", huge_rows,
       "Invalid TerminalResizeEventMessage: rows: wrong type (whole number expected)"},
      {"missing fields", envelope("terminal_resize_event"),
       "Invalid TerminalResizeEventMessage: terminal_id: missing; rows: missing; cols: missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Message::from_dict(Value(c.map));
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(MessageTest, ConversionsWhereNothingIsLost) {
  Map m = envelope("terminal_resize_request");
  m.set("terminal_id", "t");
  m.set("rows", 24.0);
  m.set("cols", "80");
  m.set("expires", 0);
  Message msg = Message::from_dict(Value(m));
  EXPECT_TRUE(msg.get("rows").is_int());
  EXPECT_EQ(msg.get("cols"), Value(80));
  EXPECT_EQ(msg.get("expires"), Value(0));

  Map data = envelope("terminal_data_write");
  data.set("terminal_id", "t");
  data.set("data", "ls\n");
  EXPECT_EQ(Message::from_dict(Value(data)).get("data"), Value::bytes("ls\n"));

  Map start = envelope("process_start_event");
  start.set("local_process_id", 42);
  Value dict = Message::from_dict(Value(start)).to_dict();
  EXPECT_EQ(*dict.get("os_process_id"), Value(42));
  EXPECT_FALSE(dict.get("local_process_id"));

  Map rpc = envelope("jsonrpc_response");
  rpc.set("rpc_id", 7);
  EXPECT_TRUE(Message::from_dict(Value(rpc)).get("rpc_id").is_int());
}

TEST(MessageTest, WireFormLeavesOutTopLevelNullsOnly) {
  Map m = envelope("general_error");
  m.set("error", Map{{"message", "boom"}, {"code", 5}});
  Message msg = Message::from_dict(Value(m));
  Value dict = msg.to_dict();
  EXPECT_FALSE(dict.get("back_channel"));
  EXPECT_FALSE(dict.get("ref_id"));
  EXPECT_EQ(*dict.get("error"),
            Value::map({{"message", "boom"}, {"code", Value()}, {"details", Value()}}));
  std::vector<std::string> keys;
  const Value full = msg.to_dict(true);
  for (const auto& [k, v] : full.as_map()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "sender", "channel", "back_channel", "id",
                                            "created", "expires", "ref_id", "error"}));
  Message back = Message::from_msgpack(msg.to_msgpack());
  EXPECT_EQ(back.to_dict(), dict);
  EXPECT_EQ(msg.debug_form(), "Message(type=general_error, channel=host:pc1, sender=@)");
  EXPECT_EQ(msg.response_channel(), "@");
}

}  // namespace
}  // namespace zorv::service::bus
