#include "formats/package_content_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "foundation/errors.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv::formats {
namespace {

using test_support::TempTree;

TEST(PackageContentFileTest, ParsesEveryLineForm) {
  PackageContentFile f("/nonexistent");
  auto content = f.parse({
      "f 'it\\'s a file.txt' 12 0123456789abcdef0123456789abcdef\n",
      "d 'sub dir' 0 \n",
      "l 'lnk' 0 'tar\\'get'\n",
      "f 'dup' 1 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n",
      "f 'x' 2 bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n",
      "f 'dup' 3 cccccccccccccccccccccccccccccccc\n",
  });
  ASSERT_EQ(content.size(), 5u);
  EXPECT_EQ(content[0].path, "it's a file.txt");
  EXPECT_EQ(
      Value(content[0].to_map()).repr(),
      "{'type': 'f', 'size': 12, 'md5sum': '0123456789abcdef0123456789abcdef', 'target': ''}");
  EXPECT_EQ(content[1].path, "sub dir");
  EXPECT_EQ(Value(content[1].to_map()).repr(),
            "{'type': 'd', 'size': 0, 'md5sum': '', 'target': ''}");
  EXPECT_EQ(content[2].target, "tar'get");
  // A later line of a path replaces the earlier one in its place.
  EXPECT_EQ(content[3].path, "dup");
  EXPECT_EQ(content[3].size, 3);
  EXPECT_EQ(content[4].path, "x");
  // The views outlive the file object and survive a move.
  PackageContent moved = std::move(content);
  EXPECT_EQ(moved.find("it's a file.txt")->md5sum, "0123456789abcdef0123456789abcdef");
  // The index follows the entries that moved up into the replaced line's gap.
  EXPECT_EQ(moved.find("x"), &moved[4]);
  EXPECT_EQ(moved.find("dup"), &moved[3]);
  EXPECT_EQ(moved.find("missing"), nullptr);
  for (const char* bad : {"f\n", "f 'a' x 123\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(f.parse({bad}), ValueError);
  }
}

TEST(PackageContentFileTest, GenerateFollowsLinksAndLeavesOutWhatItCannotRead) {
  TempTree tree;
  tree.write("prod/it's.txt", "hello\n");
  tree.write("prod/sub/inner", "");
  ASSERT_EQ(::symlink("sub", tree.path("prod/dirlink").c_str()), 0);
  ASSERT_EQ(::symlink("it's.txt", tree.path("prod/filelink").c_str()), 0);
  ASSERT_EQ(::symlink("missing", tree.path("prod/dangling").c_str()), 0);
  PackageContentFile f(tree.path("prod/prod.files"));
  f.setProductClientDataDir(Value(tree.path("prod")));
  f.setClientDataFiles(
      Value::list({"it's.txt", "sub", "sub/inner", "dirlink", "filelink", "dangling", "back\\"}));
  f.generate();
  EXPECT_EQ(tree.read("prod/prod.files"),
            "f 'it\\'s.txt' 6 b1946ac92492d2347c6235b4d2611184\n"
            "d 'sub' 0 \n"
            "f 'sub/inner' 0 d41d8cd98f00b204e9800998ecf8427e\n"
            "d 'dirlink' 0 \n"
            "f 'filelink' 6 b1946ac92492d2347c6235b4d2611184\n");
  auto back = PackageContentFile(tree.path("prod/prod.files")).parse();
  EXPECT_EQ(back[0].path, "it's.txt");
  EXPECT_EQ(back[1].type, "d");
  ASSERT_NE(back.find("filelink"), nullptr);
  EXPECT_EQ(back.find("filelink")->size, 6);
  EXPECT_EQ(back.find("nothere"), nullptr);
}

TEST(PackageContentFileTest, ParseFilename) {
  struct Case {
    const char* name;
    std::optional<std::pair<std::string, std::string>> want;
  };
  const Case cases[] = {
      {"/repo/my_prod_1.0-2~custom.zorv",
       std::pair<std::string, std::string>{"my_prod", "1.0-2~custom"}},
      {"prod_4.5-3.zorv", std::pair<std::string, std::string>{"prod", "4.5-3"}},
      {"noversion.zorv", std::nullopt},
      {"_1.0-1.zorv", std::nullopt},
      {"prod_.zorv", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = parseFilename(c.name);
    ASSERT_EQ(info.has_value(), c.want.has_value());
    if (info) {
      EXPECT_EQ(info->productId, c.want->first);
      EXPECT_EQ(info->version, c.want->second);
    }
  }
}

}  // namespace
}  // namespace zorv::formats
