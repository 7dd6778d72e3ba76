#include "formats/dhcpd_conf_file.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/test_support/temp_tree.h"
#include "system/process/execute.h"
#include "system/process/process.h"

namespace zorv::formats {
namespace {

using test_support::TempTree;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

constexpr const char* kConf =
    "# global settings\n"
    "option domain-name-servers 10.0.0.1, 10.0.0.2; # DNS\n"
    "ddns-updates on;\n"
    "authoritative;\n"
    "option dhcp-client-identifier 1:2:3:4;\n"
    "next-server boot.lan;\n"
    "\n"
    "subnet 10.1.0.0 netmask 255.255.0.0 {\n"
    "\tfilename \"pxelinux.0\";\n"
    "\toption domain-name \"a;b{c}\";\n"
    "\tgroup {\n"
    "\t\tnext-server 10.0.0.5;\n"
    "\t}\n"
    "}\n";

TEST(DHCPDConfFileTest, ReadWriteWithoutChangesKeepsTheBytes) {
  TempTree tree;
  std::string path = tree.write("dhcpd.conf", kConf);
  DHCPDConfFile f(path);
  f.parse();
  auto global = f.getGlobalBlock();
  auto options = global->getOptions_hash();
  EXPECT_EQ(options.at("domain-name-servers").repr(), "['10.0.0.1', '10.0.0.2']");
  EXPECT_EQ(global->getParameters_hash().at("ddns-updates").repr(), "True");
  EXPECT_EQ(global->getParameters_hash().at("authoritative").repr(), "''");
  auto subnet = global->getBlocks("subnet").at(0);
  EXPECT_EQ(subnet->getParameters_hash().at("filename").str(), "pxelinux.0");
  EXPECT_EQ(subnet->getOptions_hash().at("domain-name").repr(), "['a;b{c}']");
  f.generate();
  std::string want = kConf;
  want.replace(want.find("authoritative;"), 14, "authoritative ;");
  EXPECT_EQ(tree.read("dhcpd.conf"), want);
}

TEST(DHCPDConfFileTest, AddHostPlacesItInSubnetAndGroup) {
  TempTree tree;
  std::string path = tree.write("dhcpd.conf",
                                "subnet 10.1.0.0 netmask 255.255.0.0 {\n"
                                "\tgroup {\n\t\tfilename \"a\";\n\t}\n"
                                "\tgroup {\n\t\tfilename \"b\";\n\t\tnext-server 1.2.3.4;\n\t}\n"
                                "\tgroup {\n\t\tfilename \"b\";\n\t\tnext-server 1.2.3.4;\n\t}\n"
                                "}\n"
                                "host PC1 {\n\tfixed-address 10.9.9.9;\n}\n");
  DHCPDConfFile f(path);
  EXPECT_TRUE(f.getHost(Value("PC1")).is_null());
  f.addHost(Value("pc1"), Value("00:11:22:33:44:55"), Value("10.1.2.3"), Value("10.1.2.3"),
            Value::map({{"filename", "b"}, {"next-server", "1.2.3.4"}, {"option-free", "x"}}));
  f.generate();
  EXPECT_EQ(tree.read("dhcpd.conf"),
            "subnet 10.1.0.0 netmask 255.255.0.0 {\n"
            "\tgroup {\n\t\tfilename \"a\";\n\t}\n"
            "\tgroup {\n\t\tfilename \"b\";\n\t\tnext-server 1.2.3.4;\n"
            "\t\thost pc1 {\n"
            "\t\t\tfixed-address 10.1.2.3;\n"
            "\t\t\thardware ethernet 00:11:22:33:44:55;\n"
            "\t\t\toption-free x;\n"
            "\t\t}\n"
            "\t}\n"
            "\tgroup {\n\t\tfilename \"b\";\n\t\tnext-server 1.2.3.4;\n\t}\n"
            "}\n");
  EXPECT_EQ(f.getHost(Value("pc1")).repr(),
            "{'fixed-address': '10.1.2.3', 'hardware': 'ethernet 00:11:22:33:44:55', "
            "'option-free': 'x'}");
}

TEST(DHCPDConfFileTest, HostOperationErrors) {
  DHCPDConfFile f("/nonexistent");
  f.parse(
      lines_of("host a {\n\tfixed-address 10.0.0.1;\n\thardware ethernet 00:11:22:33:44:55;\n}\n"
               "host b {\n\tfixed-address b;\n}\nhost b {\n}\n"));
  struct Case {
    std::function<void()> run;
    std::string want;
  };
  const Case cases[] = {
      {[&] {
         f.addHost(Value("c"), Value("00:11:22:33:44:66"), Value("10.0.0.1"), Value("10.0.0.1"));
       },
       "Host 'a' uses the same fixed address"},
      {[&] {
         f.addHost(Value("c"), Value("00:11:22:33:44:55"), Value("10.0.0.2"), Value("10.0.0.2"));
       },
       "Host 'a' uses the same hardware ethernet address"},
      {[&] { f.modifyHost(Value("b"), Value::map()); }, "Host 'b' found 2 times"},
      {[&] {
         f.modifyHost(Value("x"), Value::map({{"hardware", "ethernet 00:11:22:33:44:55"}}));
       },
       "Host 'a' uses the same hardware ethernet address"},
      {[&] {
         f.addHost(Value("c"), Value("00:11:22:33:44:77"), Value("10.0.0.3"), Value("10.0.0.3"),
                   Value::map({{"filename", "x; deny all"}}));
       },
       "Bad value for dhcpd host parameter 'filename': ';', '{', '}', '#', '\"' and line breaks "
       "are not allowed"},
  };
  std::string before = f.getGlobalBlock()->asText();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    try {
      c.run();
      ADD_FAILURE() << "no error";
    } catch (const BackendBadValueError& e) {
      EXPECT_EQ(e.message(), c.want);
    }
  }
  EXPECT_EQ(f.getGlobalBlock()->asText(), before);
  auto global = f.getGlobalBlock();
  auto stray = std::make_shared<DHCPDConf_Comment>(3, global, "x");
  try {
    global->removeComponent(stray);
    FAIL();
  } catch (const BackendMissingDataError& e) {
    EXPECT_EQ(e.message(), "Component '<DHCPDConf_Comment(3, 3)>' not found");
  }
  f.deleteHost(Value("b"));
  EXPECT_EQ(global->getBlocks("host").size(), 1u);
  f.modifyHost(Value("a"), Value::map({{"fixed-address", "10.0.0.9"}}));
  EXPECT_EQ(f.getHost(Value("a")).repr(), "{'fixed-address': '10.0.0.9'}");
}

TEST(DHCPDConfFileTest, ParseErrors) {
  for (const char* text : {";\n", "option;\n", "{\n}\n", "}\nx 1;\n"}) {
    SCOPED_TRACE(text);
    DHCPDConfFile f("/nonexistent");
    EXPECT_THROW(f.parse(lines_of(text)), ValueError);
  }
  DHCPDConfFile f("/nonexistent");
  EXPECT_THROW(f.generate(), ValueError);
  // Given lines may be empty texts.
  f.parse({"", "a 1;\n", ""});
  EXPECT_EQ(f.getGlobalBlock()->getParameters_hash().at("a").str(), "1");
}

// The writer recurses once per block level: nesting is bounded when read.
TEST(DHCPDConfFileTest, DeepNestingIsRefused) {
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "group {\n";
    text += "a 1;\n";
    for (int i = 0; i < depth; ++i) text += "}\n";
    return lines_of(text);
  };
  DHCPDConfFile f("/nonexistent");
  f.parse(nested(16));
  EXPECT_EQ(f.getGlobalBlock()->getBlocks("group", true).size(), 16u);
  for (int depth : {17, 20000}) {
    SCOPED_TRACE(depth);
    try {
      f.parse(nested(depth));
      ADD_FAILURE() << "not refused";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "Parse error in line 17: blocks nested deeper than 16");
    }
  }
  // Closed blocks give their level back.
  std::string siblings;
  for (int i = 0; i < 100; ++i) siblings += "group {\n}\n";
  f.parse(lines_of(siblings));
  EXPECT_EQ(f.getGlobalBlock()->getBlocks("group").size(), 100u);
}

// Quoted values carry backslashes, quotes and control characters escaped
// as dhcpd reads them, and come back unchanged.
TEST(DHCPDConfFileTest, QuotedValuesAreEscaped) {
  struct Case {
    std::string value, written;
  };
  const Case cases[] = {
      {"boot\\", "\"boot\\\\\""},
      {"c:\\x\\y", "\"c:\\\\x\\\\y\""},
      {"tab\there", "\"tab\\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {std::string("bell\x07", 5), "\"bell\\007\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    auto global = std::make_shared<DHCPDConf_GlobalBlock>();
    DHCPDConf_Parameter p(-1, global, "filename", Value(c.value));
    EXPECT_EQ(p.asText(), "filename " + c.written + ";");
    DHCPDConfFile f("/nonexistent");
    f.parse({"filename " + c.written + "; # after\n",
             "option x-name " + c.written + ", " + c.written + ";\n"});
    auto g = f.getGlobalBlock();
    EXPECT_EQ(g->getParameters_hash().at("filename").str(), c.value);
    EXPECT_EQ(g->getOptions().at(0)->value, (std::vector<std::string>{c.value, c.value}));
    EXPECT_EQ(g->asText(), "filename " + c.written + "; # after\noption x-name " + c.written +
                               ", " + c.written + ";\n");
  }
}

// What the writer makes of a backslash, dhcpd reads as the same value.
TEST(DHCPDConfFileTest, BackslashesSurviveDhcpd) {
  std::string dhcpd;
  try {
    dhcpd = system::which("dhcpd");
  } catch (const std::exception&) {
    GTEST_SKIP() << "needs dhcpd (isc-dhcp-server)";
  }
  for (std::string value : {"boot\\", "c:\\boot\\grub.efi", "a\\\\b", "\\"}) {
    SCOPED_TRACE(value);
    TempTree tree;
    std::string path = tree.write("dhcpd.conf", "subnet 10.1.0.0 netmask 255.255.0.0 {\n}\n");
    DHCPDConfFile f(path);
    f.addHost(Value("pc1"), Value("00:11:22:33:44:55"), Value("10.1.2.3"), Value("10.1.2.3"),
              Value::map({{"filename", value}}));
    f.generate();
    system::SpawnOptions spawn;
    spawn.argv = {dhcpd, "-t", "-cf", path};
    system::Completed done = system::run(spawn);
    EXPECT_EQ(done.exit_code, 0) << done.err;
    DHCPDConfFile again(path);
    EXPECT_EQ(again.getHost(Value("pc1")).as_map().at("filename").str(), value);
    std::string first = tree.read("dhcpd.conf");
    again.generate();  // a cycle without changes keeps the bytes
    EXPECT_EQ(tree.read("dhcpd.conf"), first);
  }
}

}  // namespace
}  // namespace zorv::formats
