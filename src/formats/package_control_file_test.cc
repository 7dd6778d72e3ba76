#include "formats/package_control_file.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/model/model_object.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv::formats {
namespace {

using test_support::TempTree;

constexpr const char* kControl = R"([Package]
version: 3
depends: foo, bar (>= 1.0), baz (<2.0)

[Product]
type: localboot
id: demo
name: Demo product
description: first line
 second line
advice: take care
 id: not a key
version: 4.5
priority: 7
licenseRequired: False
productClasses: Office, office, tools
setupScript: setup.ins
uninstallScript: uninstall.ins
updateScript:
alwaysScript:
onceScript:
customScript:
userLoginScript: login.ins

[Windows]
softwareIds: {ABC}, {DEF}

[ProductDependency]
action: setup
requiredProduct: base
requiredStatus: installed
requirementType: before

[ProductProperty]
type: unicode
name: Lang
multivalue: False
editable: False
description: the language
values: de, en, de
default: ["en"]

[ProductProperty]
type: bool
name: flag
description: a switch
default: True

[Changelog]
demo (4.5-3) stable; urgency=low

  * Initial
)";

TEST(PackageControlFileTest, ReadsTheSectionForm) {
  TempTree tree;
  PackageControlFile f(tree.write("control", kControl));
  auto product = f.getProduct();
  EXPECT_EQ(product->class_name(), "LocalbootProduct");
  EXPECT_EQ(product->get("id").str(), "demo");
  EXPECT_EQ(product->get("productVersion").str(), "4.5");
  EXPECT_EQ(product->get("packageVersion").str(), "3");
  EXPECT_EQ(product->get("description").str(), "first line\nsecond line");
  EXPECT_EQ(product->get("advice").str(), "take care\nid: not a key");
  EXPECT_EQ(product->get("priority").repr(), "7");
  EXPECT_EQ(product->get("productClassIds").repr(), "['office', 'tools']");
  EXPECT_EQ(product->get("windowsSoftwareIds").repr(), "['{abc}', '{def}']");
  EXPECT_EQ(product->get("userLoginScript").str(), "login.ins");
  EXPECT_EQ(product->get("changelog").str(), "demo (4.5-3) stable; urgency=low\n\n  * Initial");
  auto deps = f.getPackageDependencies();
  ASSERT_EQ(deps.size(), 3u);
  EXPECT_EQ(Value(deps[0].to_map()).repr(),
            "{'package': 'foo', 'condition': None, 'version': None}");
  EXPECT_EQ(Value(deps[1].to_map()).repr(),
            "{'package': 'bar', 'condition': '>=', 'version': '1.0'}");
  EXPECT_EQ(Value(deps[2].to_map()).repr(),
            "{'package': 'baz', 'condition': '<', 'version': '2.0'}");
  auto dependencies = f.getProductDependencies();
  ASSERT_EQ(dependencies.size(), 1u);
  EXPECT_EQ(dependencies[0]->get("requiredProductId").str(), "base");
  EXPECT_EQ(dependencies[0]->get("requiredInstallationStatus").str(), "installed");
  auto properties = f.getProductProperties();
  ASSERT_EQ(properties.size(), 2u);
  EXPECT_EQ(properties[0]->get("propertyId").str(), "lang");
  EXPECT_EQ(properties[0]->get("possibleValues").repr(), "['de', 'en']");
  EXPECT_EQ(properties[0]->get("defaultValues").repr(), "['en']");
  EXPECT_EQ(properties[1]->class_name(), "BoolProductProperty");
  EXPECT_EQ(properties[1]->get("defaultValues").repr(), "[True]");
}

TEST(PackageControlFileTest, SectionFormRoundTrip) {
  TempTree tree;
  PackageControlFile f(tree.write("control", kControl));
  (void)f.parse();
  auto before = f.getProduct()->to_hash();
  f.generate_old();
  std::string written = tree.read("control");
  // Further advice lines are indented, so "id: not a key" stays advice.
  EXPECT_NE(written.find("advice: take care\n id: not a key\n"), std::string::npos);
  PackageControlFile again(tree.path("control"));
  EXPECT_EQ(Value(again.getProduct()->to_hash()).repr(), Value(before).repr());
  EXPECT_EQ(again.getProductProperties().size(), 2u);
  EXPECT_EQ(again.getProductDependencies()[0]->to_hash().size(),
            f.getProductDependencies()[0]->to_hash().size());
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(Value(again.getProductProperties()[i]->to_hash()).repr(),
              Value(f.getProductProperties()[i]->to_hash()).repr());
  }
  EXPECT_EQ(Value(again.getProductDependencies()[0]->to_hash()).repr(),
            Value(f.getProductDependencies()[0]->to_hash()).repr());
}

TEST(PackageControlFileTest, ParseQuirksAndErrors) {
  {
    PackageControlFile f("/x/control");
    (void)f.parse({"[Product]\n", "type: netboot\n", "id: p\n", "name: P\n", "priority: 1\n"});
    EXPECT_EQ(f.getProduct()->get("productVersion").str(), "1.0");
    EXPECT_EQ(f.getProduct()->get("packageVersion").str(), "1");
  }
  {
    // A blank before the colon: not the key; the line continues "name".
    PackageControlFile f("/x/control");
    (void)f.parse({"[Product]\n", "type: netboot\n", "id: p\n", "name: P\n", "version : 2\n"});
    EXPECT_EQ(f.getProduct()->get("name").str(), "P\nversion : 2");
  }
  {
    PackageControlFile f("/x/control");
    (void)f.parse({"[Product]\n", "type: localboot\n", "id: p\n", "[ProductProperty]\n",
                   "name: x\n", "default: a, b\n"});
    EXPECT_EQ(f.getProductProperties()[0]->get("defaultValues").repr(), "['a, b']");
  }
  struct Case {
    std::vector<std::string> lines;
    std::string want;
  };
  const Case cases[] = {
      {{"[Nope]\n"}, "Parse error in line 1: unknown section 'nope'"},
      {{"text\n"}, "Parse error in line 1: not in a section"},
      {{"[Product]\n", " continued\n"}, "Parse error in line '2': no option / bad option defined"},
      {{"[Package]\n", "version: 1\n"},
       "Error in control file '/x/control': 'product' section not found"},
      {{"[Package]\n", "depends: (>= 1.0)\n", "[Product]\n", "type: netboot\n", "id: p\n"},
       "Bad package dependency '(>= 1.0)' in control file"},
      {{"[Package]\n", "depends: a (~1)\n", "[Product]\n", "type: netboot\n", "id: p\n"},
       "Bad version string '~1' in package dependency"},
      {{"[Product]\n", "id: p\n"},
       "Error in control file '/x/control': unknown product type 'None'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    PackageControlFile f("/x/control");
    try {
      (void)f.parse(c.lines);
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.message(), c.want);
    }
  }
  PackageControlFile f("/x/control");
  try {
    f.setPackageDependencies(
        Value::list({Value::map({{"package", "a"}, {"version", "1"}, {"condition", "=="}})}));
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "Bad condition string '==' in package dependency");
  }
  EXPECT_THROW(f.generate(), ValueError);
}

TEST(PackageControlFileTest, TomlFormKeepsTemplateAndChangelog) {
  TempTree tree;
  PackageControlFile f(tree.path("control.toml"));
  (void)f.parse({"[Package]\n", "version = \"2\"\n",
                 "depends = [{package = \"a\", condition = \">=\", version = \"1\"}]\n",
                 "[Product]\n", "type = \"netboot\"\n", "id = \"boot\"\n", "name = \"Boot\"\n",
                 "version = \"1.0\"\n", "priority = 0\n", "pxeConfigTemplate = \"tpl\"\n",
                 "[[ProductDependency]]\n", "action = \"setup\"\n", "requiredProduct = \"x\"\n",
                 "required_status = \"installed\"\n"});
  EXPECT_EQ(f.getProduct()->get("pxeConfigTemplate").str(), "tpl");
  auto dep = f.getProductDependencies().at(0);
  EXPECT_EQ(dep->get("requiredInstallationStatus").str(), "installed");
  EXPECT_TRUE(dep->get("requiredAction").is_null());
  EXPECT_EQ(dep->get("requirementType").str(), "before");
  f.getProduct()->set("changelog", Value("  a change  \n"));
  f.generate();
  EXPECT_EQ(tree.read("changelog.txt"), "a change");
  PackageControlFile again(tree.path("control.toml"));
  EXPECT_EQ(again.getProduct()->get("pxeConfigTemplate").str(), "tpl");
  EXPECT_EQ(again.getProduct()->get("changelog").str(), "a change");
  EXPECT_EQ(Value(again.getProductDependencies()[0]->to_hash()).repr(),
            Value(dep->to_hash()).repr());
  try {
    PackageControlFile bad(tree.path("bad.toml"));
    (void)bad.parse({"[Package]\n", "version = \"1\"\n", "[Product]\n", "type = \"netboot\"\n",
                     "id = \"b\"\n", "name = \"B\"\n", "version = \"1\"\n"});
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_NE(e.message().find("priority"), std::string::npos);
  }
}

}  // namespace
}  // namespace zorv::formats
