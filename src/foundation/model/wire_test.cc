// Hardware tables, wire conversion and the object-class coercion.
#include "foundation/model/wire.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/model/hardware.h"
#include "foundation/model/model_test_util.h"

namespace zorv::model {
namespace {

Value attribute(const char* name, const char* type, const char* scope) {
  return Value::map({{"Zorv", name}, {"Type", type}, {"Scope", scope}});
}

Value pci_config(std::vector<Value> extra = {}) {
  std::vector<Value> values{attribute("vendorId", "varchar(4)", "g"),
                            attribute("name", "varchar(5)", "g"),
                            attribute("busAddress", "varchar(20)", "i")};
  values.insert(values.end(), extra.begin(), extra.end());
  return Value::list({Value::map(
      {{"Class", Value::map({{"Zorv", "PCI_DEVICE"}})}, {"Values", Value(std::move(values))}})});
}

class HardwareTest : public ::testing::Test {
 protected:
  void TearDown() override {
    setHardwareConfig(get_object_type("AuditHardware"), Value::list());
    setHardwareConfig(get_object_type("AuditHardwareOnHost"), Value::list());
  }
  const ClassInfo& hardware = get_object_type("AuditHardware");
  const ClassInfo& on_host = get_object_type("AuditHardwareOnHost");
};

TEST_F(HardwareTest, TablesFollowScope) {
  setHardwareConfig(hardware, pci_config());
  setHardwareConfig(on_host, pci_config());
  EXPECT_EQ(hardware_attributes(hardware)->at("PCI_DEVICE").as_map().size(), 2u);
  EXPECT_EQ(hardware_attributes(on_host)->at("PCI_DEVICE").as_map().size(), 3u);
  Value broken = Value::list({Value::map({{"Class", Value::map({{"Zorv", "X"}})}})});
  EXPECT_THROW(setHardwareConfig(hardware, broken), KeyError);
  EXPECT_EQ(hardware_attributes(hardware)->size(), 1u);
}

TEST_F(HardwareTest, BuildsRecordsFromOptions) {
  setHardwareConfig(on_host,
                    pci_config({attribute("count", "int", "i"), attribute("speed", "double", "i"),
                                attribute("notes", "text", "i")}));
  ScopedLogCapture log;
  auto record = make("AuditHardwareOnHost", {{"hardwareClass", "PCI_DEVICE"},
                                             {"hostId", "pc.dom.local"},
                                             {"name", "  Network Controller  "},
                                             {"vendorid", "8086"},
                                             {"color", "red"},
                                             {"count", "12 "},
                                             {"speed", "1.5"}});
  EXPECT_EQ(record->get("name"), Value("Netwo"));
  EXPECT_EQ(record->get("vendorId"), Value("8086"));
  EXPECT_TRUE(record->has("busAddress"));
  EXPECT_FALSE(record->has("color"));
  EXPECT_EQ(record->get("count"), Value(12));
  EXPECT_EQ(record->get("speed"), Value(1.5));
  ASSERT_EQ(log.capture->records.size(), 1u);
  EXPECT_EQ(log.capture->records[0].second,
            "Truncating value of attribute name of hardware class PCI_DEVICE to length 5");
  EXPECT_EQ(record->ident(), "pc.dom.local;PCI_DEVICE;;12;Netwo;;1.5;8086");
  EXPECT_EQ(record->repr(),
            "<AuditHardwareOnHost(hostId='pc.dom.local', hardwareClass=PCI_DEVICE, name='Netwo')>");

  struct Case {
    Map extra;
    const char* error;
    const char* vendor;
  };
  const Case cases[] = {
      {{{"vendorId", "80861"}}, nullptr, "8086"},
      {{{"vendorId", "80g6"}}, "Bad hardware vendor id '80G6'", nullptr},
      {{{"count", "twelve"}}, nullptr, nullptr},
      {{{"notes", "x"}},
       "Backend configuration error: Attribute 'notes' of hardware class 'PCI_DEVICE' has unknown "
       "type 'text'",
       nullptr},
      {{{"notes", nullptr}}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Value(c.extra).repr());
    Map args{{"hardwareClass", "PCI_DEVICE"}, {"hostId", "pc.dom.local"}};
    for (const auto& [k, v] : c.extra) args.set(k, v);
    if (c.error) {
      EXPECT_EQ(error_text<Exception>([&] { make("AuditHardwareOnHost", args); }), c.error);
      continue;
    }
    auto r = make("AuditHardwareOnHost", args);
    if (c.vendor) {
      EXPECT_EQ(r->get("vendorId"), Value(c.vendor));
    }
    EXPECT_TRUE(r->get("count").is_null());
  }
}

TEST_F(HardwareTest, UnknownClassKeepsOptionsAndToAuditHardware) {
  auto record = make("AuditHardwareOnHost", {{"hardwareClass", "PCI_DEVICE"},
                                             {"hostId", "pc.dom.local"},
                                             {"name", " Card "},
                                             {"color", "red"}});
  EXPECT_EQ(record->get("name"), Value("Card"));
  EXPECT_EQ(record->get("color"), Value("red"));
  EXPECT_EQ(record->ident(), "pc.dom.local;PCI_DEVICE");

  setHardwareConfig(on_host, pci_config());
  auto full = make("AuditHardwareOnHost", {{"hardwareClass", "PCI_DEVICE"},
                                           {"hostId", "pc.dom.local"},
                                           {"name", "Card"},
                                           {"vendorId", "8086"},
                                           {"busAddress", "0:1"}});
  EXPECT_EQ(full->ident(), "pc.dom.local;PCI_DEVICE;0:1;Card;8086");
  EXPECT_EQ(Value(toAuditHardware(*full)->to_hash()),
            Value::map({{"hardwareClass", "PCI_DEVICE"}, {"type", "AuditHardware"}}));
  setHardwareConfig(hardware, pci_config());
  auto item = toAuditHardware(*full);
  EXPECT_EQ(item->ident(), "PCI_DEVICE;Card;8086");
  EXPECT_FALSE(item->has("busAddress"));
  EXPECT_EQ(item->repr(),
            "<AuditHardware(hardwareClass=PCI_DEVICE, name='Card', vendorId='8086')>");
  Map wire = full->serialize();
  EXPECT_EQ(from_hash(get_object_type("BaseObject"), wire)->ident(), full->ident());
  EXPECT_EQ(error_text<TypeError>([&] {
              from_hash(on_host, Map{{"hardwareClass", "X"}});
            }),
            "AuditHardwareOnHost.__init__() missing 1 required positional argument: 'hostId'");
}

TEST(WireTest, SerializeAndDeserialize) {
  auto poc = make("ProductOnClient",
                  {{"productId", "p"}, {"productType", "netboot"}, {"clientId", "pc.dom.local"}});
  Value list = serialize(Value::list({Value(poc), 5}));
  ASSERT_TRUE(list.as_list()[0].is_map());
  EXPECT_EQ(list.as_list()[0].get("ident")->as_string(), "p;NetbootProduct;pc.dom.local");
  Value in_map = Value::map({{"o", Value(poc)}});
  EXPECT_TRUE(serialize(in_map).get("o")->is_object());
  EXPECT_TRUE(serialize(in_map, true).get("o")->is_map());
  Value tuple = Value::tuple({Value(poc)});
  EXPECT_TRUE(serialize(tuple, true).as_list()[0].is_object());

  Value back = deserialize(list);
  EXPECT_EQ(back.as_list()[0].as_object()->ident(), "p;NetbootProduct;pc.dom.local");
  Value unknown = Value::map({{"type", "Nope"}, {"id", 1}});
  EXPECT_EQ(deserialize(unknown), unknown);
  Value nested = Value::map({{"inner", list.as_list()[0]}});
  EXPECT_TRUE(deserialize(nested).get("inner")->is_map());
  EXPECT_TRUE(deserialize(nested, true).get("inner")->is_object());
  EXPECT_TRUE(deserialize(list, false, true).as_list()[0].is_map());

  Value bad = Value::map({{"type", "ZorvClient"},
                          {"id", "nohost"},
                          {"zorvHostKey", "0123456789abcdef0123456789abcdef"}});
  EXPECT_EQ(error_text<ValueError>([&] { deserialize(bad); }),
            "Failed to create object from dict {'id': 'nohost', 'zorvHostKey': '***secret***'}: "
            "Bad fqdn: 'nohost'");
}

TEST(WireTest, JsonHelpers) {
  Value objects = from_json(Value(R"([{"type":"ConfigState","configId":"c","objectId":"o"}])"),
                            Value("Product"));
  EXPECT_TRUE(objects.as_list()[0].is_object());
  Value state = from_json(Value(R"({"configId":"c","objectId":"o"})"), Value("ConfigState"));
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state.as_object()->class_name(), "ConfigState");
  EXPECT_EQ(to_json(state),
            R"({"values":null,"configId":"c","objectId":"o","type":"ConfigState","ident":"c;o"})");
}

TEST(WireTest, ForceObjectClass) {
  const ClassInfo& product = get_object_type("Product");
  Value map = Value::map({{"type", "LocalbootProduct"},
                          {"id", "p"},
                          {"productVersion", "1.0"},
                          {"packageVersion", "1"}});
  ObjectPtr built = forceObjectClass(map, product);
  EXPECT_EQ(built->class_name(), "LocalbootProduct");
  EXPECT_EQ(forceObjectClass(Value(built), product), built);
  EXPECT_EQ(error_text<ValueError>([&] { forceObjectClass(map, get_object_type("Host")); }),
            "{'type': 'LocalbootProduct', 'id': 'p', 'productVersion': '1.0', 'packageVersion': "
            "'1'} is not a <class 'zorv.Host'>: LocalbootProduct is not a subclass of Host");
  Value untyped = Value::map({{"id", "p"}, {"productVersion", "1.0"}, {"packageVersion", "1"}});
  EXPECT_EQ(forceObjectClass(untyped, product)->class_name(), "Product");
  EXPECT_EQ(error_text<ValueError>([&] { forceObjectClass(Value("abc"), product); }),
            "'abc' is not a <class 'zorv.Product'>");
  EXPECT_EQ(error_text<ValueError>([&] {
              forceObjectClass(Value::map({{"type", "Nope"}}), product);
            }),
            "{'type': 'Nope'} is not a <class 'zorv.Product'>: Invalid object type: Nope");
  // JSON naming another class is refused like a map naming it.
  Value client_json(R"({"type":"ZorvClient","id":"pc.dom.local"})");
  EXPECT_EQ(error_text<ValueError>([&] { forceObjectClass(client_json, product); }),
            "'{\"type\":\"ZorvClient\",\"id\":\"pc.dom.local\"}' is not a <class 'zorv.Product'>");
  EXPECT_EQ(forceObjectClass(client_json, get_object_type("Host"))->class_name(), "ZorvClient");
  EXPECT_EQ(forceObjectClassList(map, product).size(), 1u);
}

}  // namespace
}  // namespace zorv::model
