#include "foundation/model/model_object.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/model/class_info.h"
#include "foundation/model/model_test_util.h"
#include "foundation/model/typed.h"
#include "foundation/model/wire.h"

namespace zorv::model {
namespace {

std::vector<std::string> keys(const Map& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

TEST(ModelObjectTest, ConfigStateWireFormKeyOrderAndCoercion) {
  auto state = make("ConfigState", {{"configId", "Cfg.A"},
                                    {"objectId", " PC1.Dom.Local "},
                                    {"values", Value::list({"b", nullptr, "a"})}});
  EXPECT_EQ(state->to_json(),
            R"({"values":["a","b",null],"configId":"cfg.a","objectId":"pc1.dom.local",)"
            R"("type":"ConfigState","ident":"cfg.a;pc1.dom.local"})");
}

TEST(ModelObjectTest, EqualityIsNotSymmetricAcrossBaseAndDerived) {
  auto host = make("Host", {{"id", "pc.dom.local"}});
  auto client = make("ZorvClient", {{"id", "pc.dom.local"}});
  EXPECT_TRUE(host->equals(*client));
  EXPECT_FALSE(client->equals(*host));
  EXPECT_TRUE(Value(host) == Value(client));
}

TEST(ModelObjectTest, GeneratedDefaultEqualsNothing) {
  auto client = make("ZorvClient", {{"id", "pc.dom.local"}});
  client->set_generated_default();
  EXPECT_FALSE(client->equals(*client));
  EXPECT_TRUE(objects_differ(*client, *client));
  Map hash = client->to_hash();
  auto k = keys(hash);
  ASSERT_GE(k.size(), 2u);
  EXPECT_EQ(k[k.size() - 2], "_is_generated_default");
  EXPECT_EQ(k.back(), "type");
  auto rebuilt = from_hash(get_object_type("ZorvClient"), hash);
  EXPECT_FALSE(rebuilt->is_generated_default());
  EXPECT_FALSE(client->clone()->is_generated_default());
}

TEST(ModelObjectTest, FromHashChoosesClassByType) {
  const ClassInfo& host = get_object_type("Host");
  Map with_key{{"id", "pc.dom.local"}, {"zorvHostKey", "0123456789abcdef0123456789abcdef"}};
  EXPECT_EQ(error_text<TypeError>([&] { from_hash(host, with_key); }),
            "Host.__init__() got an unexpected keyword argument 'zorvHostKey'");
  Map typed = with_key;
  typed.set("type", "ZorvClient");
  EXPECT_EQ(from_hash(host, typed)->class_name(), "ZorvClient");
  EXPECT_FALSE(typed.contains("type"));

  Map ident{{"type", "ZorvClient"}, {"ident", "a.dom.local"}, {"id", "b.dom.local"}};
  EXPECT_EQ(from_hash(host, ident)->get("id"), Value("a.dom.local"));

  Map unknown{{"type", "NoSuchClass"}, {"id", "pc.dom.local"}};
  EXPECT_EQ(from_hash(host, unknown)->class_name(), "Host");
  EXPECT_FALSE(unknown.contains("type"));

  Map extra{{"id", "pc.dom.local"}, {"color", "red"}};
  EXPECT_FALSE(from_hash(host, extra)->has("color"));
}

TEST(ModelObjectTest, IdentDecoding) {
  const ClassInfo& state = get_object_type("ConfigState");
  Map too_many{{"type", "ConfigState"}, {"ident", "a;b;c"}};
  EXPECT_EQ(error_text<ValueError>([&] { from_hash(state, too_many); }),
            "Ident a;b;c does not match class '<class 'zorv.ConfigState'>' constructor arguments "
            "['configId', 'objectId']");
  // A ";" inside a value cannot split back; the map's own values win.
  Map complete{{"type", "AuditSoftware"}, {"ident", "a;b;1.0;;;"}, {"name", "a;b"},
               {"version", "1.0"},        {"subVersion", ""},      {"language", ""},
               {"architecture", ""}};
  EXPECT_EQ(from_hash(state, complete)->get("name"), Value("a;b"));
  Map base{{"type", "BaseObject"}, {"ident", ""}};
  EXPECT_EQ(from_hash(state, base)->ident(), "");
  Map partial{{"type", "ConfigState"}, {"ident", "a;b;c"}, {"configId", "a"}};
  EXPECT_THROW(from_hash(state, partial), ValueError);
}

TEST(ModelObjectTest, GetIdentForms) {
  auto state = make("ConfigState", {{"configId", "c"}, {"objectId", "o"}});
  EXPECT_EQ(state->get_ident("HASH"), Value::map({{"configId", "c"}, {"objectId", "o"}}));
  EXPECT_EQ(state->get_ident("Dict"), Value::map({{"configId", "c"}, {"objectId", "o"}}));
  EXPECT_EQ(state->get_ident("list"), Value::list({"c", "o"}));
  EXPECT_EQ(state->get_ident("tuple"), Value::tuple({"c", "o"}));
  EXPECT_EQ(state->get_ident("whatever"), Value("c;o"));
}

TEST(ModelObjectTest, ObjectsDiffer) {
  struct Case {
    Value a, b;
    bool differ;
  };
  const Case cases[] = {
      {Value::list({"a", "b"}), Value::list({"b", "a"}), false},
      {Value::list({"a", "a"}), Value::list({"a", "b"}), false},
      {Value(1), Value(true), true},
      {Value("x"), Value("y"), true},
      {Value::map({{"k", 1}}), Value::map({{"k", 1}}), false},
      {Value::map({{"k", 1}}), Value::map({{"k", 2}}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.repr() + " vs " + c.b.repr());
    auto a = make("ConfigState", {{"configId", "c"}, {"objectId", "o"}});
    auto b = make("ConfigState", {{"configId", "c"}, {"objectId", "o"}});
    a->set_raw("extra", c.a);
    b->set_raw("extra", c.b);
    EXPECT_EQ(objects_differ(*a, *b), c.differ);
  }
}

TEST(ModelObjectTest, UpdateAndEmptyValues) {
  auto a = make("Host", {{"id", "a.dom.local"}, {"description", "d"}, {"notes", "n"}});
  auto b = make("ZorvClient", {{"id", "b.dom.local"}, {"notes", "m"}});
  a->update(*b, false);
  EXPECT_EQ(a->get("description"), Value("d"));
  EXPECT_EQ(a->get("notes"), Value("m"));
  EXPECT_EQ(a->get("id"), Value("b.dom.local"));
  EXPECT_FALSE(a->has("zorvHostKey"));
  a->update(*b, true);
  EXPECT_TRUE(a->get("description").is_null());
  EXPECT_TRUE(a->has("zorvHostKey"));
  EXPECT_EQ(error_text<TypeError>([&] { b->update(*a); }),
            "Cannot update instance of ZorvClient with instance of Host");

  auto c = make("Host", {{"id", "c.dom.local"}, {"description", "d"}, {"notes", "n"}});
  c->empty_values(Value::list({"description"}));
  EXPECT_EQ(c->get("description"), Value("d"));
  EXPECT_TRUE(c->has("notes"));
  EXPECT_TRUE(c->get("notes").is_null());
  EXPECT_EQ(c->get("id"), Value("c.dom.local"));
}

TEST(ModelObjectTest, CloneOfBaseObjectIsNotImplemented) {
  auto base = make("BaseObject", {});
  EXPECT_EQ(error_text<NotImplementedError>([&] { base->clone(); }),
            "Method clone not implemented");
  auto entity = make("Entity", {});
  EXPECT_EQ(entity->clone()->class_name(), "Entity");
}

TEST(ModelObjectTest, ClassTables) {
  ASSERT_EQ(object_classes().size(), 41u);
  EXPECT_EQ(object_classes().front()->name, "BaseObject");
  EXPECT_EQ(object_classes().back()->name, "AuditHardwareOnHost");
  auto names = [](const ClassInfo& c) {
    std::vector<std::string> out;
    for (const ClassInfo* s : c.sub_classes) out.push_back(s->name);
    return out;
  };
  EXPECT_EQ(names(get_object_type("Host")),
            (std::vector<std::string>{"ZorvClient", "ZorvDepotserver", "ZorvConfigserver"}));
  EXPECT_EQ(names(get_object_type("Entity")).size(), 10u);
  EXPECT_EQ(names(get_object_type("Relationship")).size(), 11u);
  EXPECT_EQ(get_foreign_id_attributes(get_object_type("ZorvConfigserver")),
            (std::vector<std::string>{"objectId", "hostId", "depotId", "serverId"}));
  EXPECT_EQ(get_backend_method_prefix(get_object_type("Object")), "");
  EXPECT_EQ(get_backend_method_prefix(get_object_type("HostGroup")), "group");
  EXPECT_EQ(mandatory_constructor_args(get_object_type("AuditHardwareOnHost")),
            (std::vector<std::string>{"hardwareClass", "hostId"}));
  EXPECT_EQ(get_ident_attributes(get_object_type("AuditHardwareOnHost")),
            (std::vector<std::string>{"hostId"}));
  EXPECT_THROW(get_object_type("Nope"), KeyError);
}

}  // namespace
}  // namespace zorv::model

namespace zorv::model {
namespace {

TEST(TypedObjectTest, ViewsShareTheObject) {
  auto obj = make("ProductOnClient",
                  {{"productId", "p"}, {"productType", "netboot"}, {"clientId", "pc.dom.local"}});
  ProductOnClient poc(obj);
  EXPECT_EQ(poc.productType(), "NetbootProduct");
  EXPECT_EQ(poc.actionSequence(), -1);
  EXPECT_EQ(poc.actionRequest(), std::nullopt);
  poc.setActionRequest("Setup");
  EXPECT_EQ(obj->get("actionRequest"), Value("setup"));
  obj->set_raw("actionProgress", 5);
  EXPECT_THROW(poc.actionProgress(), TypeError);
  EXPECT_EQ(error_text<TypeError>([&] { ZorvClient client(obj); }),
            "<ProductOnClient(clientId='pc.dom.local', productId='p', installationStatus='None', "
            "actionRequest='setup')> is not a ZorvClient");
}

}  // namespace
}  // namespace zorv::model

namespace zorv::model {
namespace {

std::string key_order(const ModelObject& o) {
  std::string out;
  for (const auto& [k, v] : o.attributes()) out += (out.empty() ? "" : ",") + k + "=" + v.repr();
  return out;
}

TEST(ModelObjectTest, KeyOrderWithRemovedAndUnknownAttributes) {
  // Objects following the class's usual order, leaving it by removing and
  // re-adding attributes, and mixing attributes the class does not know.
  auto a = make("ProductOnDepot", {{"productId", "p"},
                                   {"productType", "LocalbootProduct"},
                                   {"productVersion", "1"},
                                   {"packageVersion", "2"},
                                   {"depotId", "d.e.fg"}});
  auto b = make("ProductOnDepot", {{"productId", "q"},
                                   {"productType", "NetbootProduct"},
                                   {"productVersion", "1"},
                                   {"packageVersion", "2"},
                                   {"depotId", "d.e.fg"}});
  const std::string usual =
      "locked=None,productId='p',productType='LocalbootProduct',productVersion='1',"
      "packageVersion='2',depotId='d.e.fg'";
  EXPECT_EQ(key_order(*a), usual);
  a->set_raw("note", 1);
  EXPECT_TRUE(a->erase("productType"));
  EXPECT_FALSE(a->erase("productType"));
  a->set_raw("extra", "x");
  a->set("productType", "localbootproduct");
  a->set_raw("note", 2);  // keeps its place
  EXPECT_EQ(key_order(*a),
            "locked=None,productId='p',productVersion='1',packageVersion='2',depotId='d.e.fg',"
            "note=2,extra='x',productType='LocalbootProduct'");
  EXPECT_TRUE(a->erase("note"));
  a->set_raw("later", true);
  EXPECT_EQ(key_order(*a),
            "locked=None,productId='p',productVersion='1',packageVersion='2',depotId='d.e.fg',"
            "extra='x',productType='LocalbootProduct',later=True");
  EXPECT_EQ(a->get("extra"), Value("x"));
  EXPECT_TRUE(a->get("note").is_null());
  EXPECT_FALSE(a->has("note"));
  EXPECT_EQ(Value(a->to_hash()).repr(),
            "{'locked': None, 'productId': 'p', 'productVersion': '1', 'packageVersion': '2', "
            "'depotId': 'd.e.fg', 'extra': 'x', 'productType': 'LocalbootProduct', "
            "'later': True, 'type': 'ProductOnDepot'}");
  // The other object of the class is untouched by all of this.
  EXPECT_EQ(key_order(*b),
            "locked=None,productId='q',productType='NetbootProduct',productVersion='1',"
            "packageVersion='2',depotId='d.e.fg'");
  b->empty_values();
  EXPECT_EQ(key_order(*b),
            "locked=None,productId='q',productType='NetbootProduct',productVersion='1',"
            "packageVersion='2',depotId='d.e.fg'");
  b->update(*a);
  EXPECT_EQ(key_order(*b),
            "locked=None,productId='p',productType='LocalbootProduct',productVersion='1',"
            "packageVersion='2',depotId='d.e.fg',extra='x',later=True");
}

}  // namespace
}  // namespace zorv::model
