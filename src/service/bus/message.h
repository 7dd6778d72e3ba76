// Records of the configuration service's message bus. One generic record type
// over a table of field descriptions per kind: decoding, validation,
// defaults and encoding are written once and driven by the table. A record is
// a plain value; copies are independent. Thread-compatible.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/value.h"

namespace zorv::service::bus {

inline constexpr int64_t DEFAULT_MESSAGE_VALIDITY_PERIOD = 60000;
inline constexpr const char* CONNECTION_USER_CHANNEL = "@";
inline constexpr const char* CONNECTION_SESSION_CHANNEL = "$";

const std::vector<std::string>& event_types();
const std::vector<std::string>& message_types();
const std::vector<std::string>& error_codes();

// Current UTC time in milliseconds since the epoch, after adding `add_seconds`.
int64_t timestamp(double add_seconds = 0.0);

// A random version-4 UUID in lower case.
std::string new_uuid();

enum class FieldType : uint8_t {
  Text,  // text; binary is read as UTF-8
  NonEmptyText,
  Integer,  // whole numbers; floats without fraction and digit texts convert
  Boolean,
  Binary,    // bytes; text becomes its UTF-8 bytes
  TextList,  // list of texts
  Array,     // any list
  AnyMap,    // map of text to any value
  TextMap,   // map of text to text
  Any,
  ErrorRecord,  // the nested error map
  Uuid,         // UUID text, lower case, version 4
  RpcId,        // text or integer, kind kept
};

enum class Default : uint8_t {
  Required,  // no default: missing is invalid
  Null,      // may be null, null unless set
  Value,     // the kind's fixed default (`fixed`)
  NewUuid,
  Now,
  NowPlusValidity,
  TypeText,  // the kind's own type text
};

struct FieldSpec {
  const char* name;
  FieldType type;
  Default fallback;
  zorv::Value fixed = {};
};

struct KindSpec {
  const char* class_name;
  const char* type_text;          // "" for the base and the group bases
  const char* base;               // class name of the base ("" for Message)
  std::vector<FieldSpec> fields;  // all fields in wire order
};

// The table: the base, the three group bases and the 32 kinds.
const std::vector<KindSpec>& kinds();
const KindSpec* find_kind(std::string_view class_name);
// The class of a type text, "file_error" included; nullptr when unknown.
const KindSpec* kind_of_type(std::string_view type_text);

class Message {
 public:
  // Builds a record of `class_name` from the given fields (missing ones take
  // their defaults). Throws ValueError naming the class and every field at
  // fault; TypeError for an unknown class.
  static Message make(std::string_view class_name, const Map& fields);
  // Decodes as the class the map's "type" names (the base for unknown types).
  static Message from_dict(const Value& data);
  // Decodes as `class_name` without looking at the type table.
  static Message from_dict_as(std::string_view class_name, const Value& data);
  static Message from_msgpack(std::string_view data);
  static Message from_msgpack_as(std::string_view class_name, std::string_view data);

  Value to_dict(bool none_values = false) const;
  std::string to_msgpack(bool none_values = false) const;

  const KindSpec& kind() const { return *kind_; }
  const char* class_name() const { return kind_->class_name; }
  // True when this record's class is `class_name` or derives from it.
  bool is_a(std::string_view class_name) const;

  // Field access; get() throws KeyError for names that are no field.
  const Value& get(std::string_view field) const;
  // Validates and converts like decoding; throws ValueError.
  void set(std::string_view field, const Value& value);
  bool has_field(std::string_view field) const;

  std::string type() const;
  std::string sender() const;
  std::string channel() const;
  std::string id() const;
  // back_channel when non-empty, else sender.
  std::string response_channel() const;

  // "Message(type=..., channel=..., sender=...)" and "(type, channel, sender)".
  std::string debug_form() const;
  std::string short_form() const;

 private:
  Message(const KindSpec* kind, Map fields) : kind_(kind), fields_(std::move(fields)) {}
  const KindSpec* kind_;
  Map fields_;
};

}  // namespace zorv::service::bus
