/*
 * Checks the path functions on literal strings, needing no files on disk.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

namespace corvendale::platform::path {
namespace {

TEST(Path, joinCleans) {
  struct {
    const char *base, *name, *want;
  } cases[] = {
      {"/home/u", ".qocorvendale", "/home/u/.qocorvendale"},
      {"/home/u/", "config.json", "/home/u/config.json"},
      {"/a//b/./c", "d/", "/a/b/c/d"},
      {"/a/b", "../c", "/a/c"},
      {"/", "..", "/"},
      {"/a", "", "/a"},
      {"", "b", "b"},
      {"a", "../..", ".."},
  };
  // The rows share this line, so the inputs are printed to tell which one failed; EXPECT_EQ lets
  // the rest run.
  for (const auto& c : cases) EXPECT_EQ(join(c.base, c.name), c.want) << c.base << " + " << c.name;
}

TEST(Path, parentAndAbsolute) {
  EXPECT_EQ(parent("/s/.qocorvendale/config.json"), "/s/.qocorvendale");
  // The only slash here is the root, which must survive as the parent.
  EXPECT_EQ(parent("/config.json"), "/");
  EXPECT_EQ(parent("file"), ".");
  EXPECT_TRUE(isAbsolute("/x"));
  EXPECT_FALSE(isAbsolute("x/y"));
  EXPECT_FALSE(isAbsolute(""));
}

}  // namespace
}  // namespace corvendale::platform::path
