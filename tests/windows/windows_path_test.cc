// The Windows path rules: the volume prefix and the absolute-path rule,
// joining, lexical cleaning, the parent, and the long-path prefix.
#include "internal/nativehost/windows/windows_path.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/test_support.h"

namespace ostrel {
namespace {

TEST(WindowsPath, Absolute) {
  struct Case {
    const char* path;
    bool absolute;
  };
  // clang-format off
  const Case cases[] = {
      {R"(C:\data)", true},         {"C:/data", true},            {R"(C:\)", true},
      {"C:", false},                {"C:data", false},            {R"(\data)", false},
      {"/data", false},             {"data", false},              {R"(.\data)", false},
      {"", false},                  {R"(\)", false},              {R"(1:\data)", true},
      {R"(\\server\share\data)", true}, {"//server/share", true}, {R"(\\server)", true},
      {R"(\\?\C:\data)", true},     {R"(\\.\C:\data)", true},     {R"(\??\C:\data)", true},
      {R"(\??\C:)", false},         {R"(\\..\share\data)", false}, {R"(\\server\..\data)", false},
      {R"(\\?\..\data)", false},    {R"(\\?\UNC\server\share\x)", true}, {R"(\\?\unc\..\share)", false},
      {R"(\\?)", true},             {R"(\??)", false},            {R"(/??/C:/x)", true},
      {R"(\\server\share\..)", true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    testing::ExactBuffer exact(c.path);
    EXPECT_EQ(IsAbsoluteWindowsPath(exact.View()), c.absolute);
  }
}

// The storage folder's rule: absolute, no device name as any element, no
// stream syntax; every folder spelling accepted as absolute stays accepted.
TEST(WindowsPath, StorageDirectory) {
  struct Case {
    const char* path;
    bool accepted;
  };
  // clang-format off
  const Case cases[] = {
      {R"(C:\data\agents)", true},          {"C:/data/agents", true},           {R"(\\server\share\agents)", true},
      {R"(\\?\C:\agents)", true},           {R"(\\.\C:\agents)", true},         {R"(\??\C:\agents)", true},
      {R"(\\?\UNC\server\share\a)", true},  {R"(C:\data\nullish)", true},       {R"(C:\data\CONSOLE)", true},
      {R"(C:\data\COM10)", true},           {R"(C:\data\LPT)", true},           {R"(C:\data\n.ul)", true},
      {R"(C:\data\agents\)", true},         {R"(C:\data\agents.)", true},       {R"(C:\)", true},
      {"data", false},                      {R"(\data)", false},
      {R"(Z:\tmp\x\parent\NUL)", false},    {R"(C:\data\CON)", false},          {R"(C:\data\COM1)", false},
      {R"(C:\data\nul.txt)", false},        {R"(C:\data\CONIN$)", false},       {R"(C:\data\conout$.x)", false},
      {R"(C:\data\NUL )", false},           {R"(C:\data\NUL.)", false},         {R"(C:\data\aux\agents)", false},
      {R"(C:\data\lpt0)", false},           {R"(C:\data\com9.log)", false},     {"C:\\data\\COM\xC2\xB9", false},
      {"C:\\data\\LPT\xC2\xB3.txt", false}, {R"(\\.\NUL\x)", false},            {R"(\\server\share\prn)", false},
      {R"(C:\data\agents::$INDEX_ALLOCATION)", false}, {R"(C:\data\agents:$DATA)", false},
      {R"(C:\data\a:b\c)", false},          {R"(\\?\C:\agents:x)", false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    testing::ExactBuffer exact(c.path);
    EXPECT_EQ(IsValidWindowsStorageDir(exact.View()), c.accepted);
  }
}

TEST(WindowsPath, VolumePrefix) {
  struct Case {
    const char* path;
    const char* prefix;
  };
  // clang-format off
  const Case cases[] = {
      {R"(C:\data)",                 "C:"},
      {R"(1:)",                      "1:"},
      {R"(\\server\share\data)",     R"(\\server\share)"},
      {R"(//server/share)",          R"(//server/share)"},
      {R"(\\server)",                R"(\\server)"},
      {R"(\\?\C:\data)",             R"(\\?\C:)"},
      {R"(\??\C:\data)",             R"(\??\C:)"},
      {R"(\\.\pipe\name)",           R"(\\.\pipe)"},
      {R"(\\?\UNC\srv\shr\d)",       R"(\\?\UNC\srv\shr)"},
      {R"(\\?\unc\srv)",             R"(\\?\unc\srv)"},
      {R"(\\?)",                     R"(\\?)"},
      {R"(\\server\..\data)",        ""},
      {R"(\data)",                   ""},
      {"data",                       ""},
      {"",                           ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    testing::ExactBuffer exact(c.path);
    EXPECT_EQ(std::string(exact.View().substr(0, VolumePrefixLength(exact.View()))), c.prefix);
  }
}

TEST(WindowsPath, Clean) {
  struct Case {
    const char* path;
    const char* want;
  };
  // clang-format off
  const Case cases[] = {
      {R"(C:\data\agent)",            R"(C:\data\agent)"},
      {R"(C:/data//x\\\y/)",          R"(C:\data\x\y)"},
      {R"(C:\a\.\b\..\c\.)",          R"(C:\a\c)"},
      {R"(C:\a\b\..\..\..\x)",        R"(C:\x)"},
      {R"(C:a\..\..\b)",              R"(C:..\b)"},
      {R"(1:\..\data)",               R"(1:\data)"},
      {R"(\\server\share\..\x)",      R"(\\server\share\x)"},
      {R"(\\?\C:\a\..\..\b)",         R"(\\?\C:\b)"},
      {R"(\??\C:\a\..\..\b)",         R"(\??\C:\b)"},
      {R"(\\?\UNC\srv\shr\..\d)",     R"(\\?\UNC\srv\shr\d)"},
      {R"(C:\a.\..b\...)",            R"(C:\a.\..b\...)"},
      {R"(..\a\..\..\b)",             R"(..\..\b)"},
      {R"(\a\..\..)",                 R"(\)"},
      {".",                           "."},
      {"",                            "."},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    testing::ExactBuffer exact(c.path);
    EXPECT_EQ(CleanWindowsPath(exact.View()), c.want);
  }
}

// The stable form names the same directory alone and under a joined child:
// cleaned, and no trailing space or period left on the final element, except
// in literal paths.
TEST(WindowsPath, StableDirectoryPath) {
  struct Case {
    const char* path;
    const char* want;
  };
  // clang-format off
  const Case cases[] = {
      {R"(C:\data\agents)",          R"(C:\data\agents)"},
      {R"(C:\data\agents\)",         R"(C:\data\agents)"},
      {R"(C:\data\agents\\\)",       R"(C:\data\agents)"},
      {"C:/data/agents/",            R"(C:\data\agents)"},
      {R"(C:\data\.\agents\.)",      R"(C:\data\agents)"},
      {R"(C:\data\x\..\agents)",     R"(C:\data\agents)"},
      {R"(C:\data\agents )",         R"(C:\data\agents)"},
      {R"(C:\data\agents.)",         R"(C:\data\agents)"},
      {R"(C:\data\agents. .  )",     R"(C:\data\agents)"},
      {R"(C:\data\agents \)",        R"(C:\data\agents)"},
      {R"(C:\data\agents \ )",       R"(C:\data\agents)"},
      {R"(C:\data\...)",             R"(C:\data)"},
      {R"(C:\data\a.b)",             R"(C:\data\a.b)"},
      {R"(C:\data \agents)",         R"(C:\data \agents)"},
      {R"(C:\ )",                    R"(C:\)"},
      {R"(C:\)",                     R"(C:\)"},
      {R"(\\server\share\agents. )", R"(\\server\share\agents)"},
      {R"(\\server\share\)",         R"(\\server\share\)"},
      {R"(\\.\C:\agents )",          R"(\\.\C:\agents)"},
      {R"(\\?\C:\agents )",          R"(\\?\C:\agents )"},
      {R"(\\?\C:\agents.\)",         R"(\\?\C:\agents.)"},
      {R"(\??\C:\agents )",          R"(\??\C:\agents )"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    testing::ExactBuffer exact(c.path);
    EXPECT_EQ(StableDirectoryPath(exact.View()), c.want);
  }
}

TEST(WindowsPath, JoinAddsOneSeparatorOnlyWhenMissing) {
  EXPECT_EQ(JoinWindowsPath(R"(C:\data)", "x"), R"(C:\data\x)");
  EXPECT_EQ(JoinWindowsPath(R"(C:\data\)", "x"), R"(C:\data\x)");
  EXPECT_EQ(JoinWindowsPath("C:/data/", "x"), "C:/data/x");
  EXPECT_EQ(JoinWindowsPath("", "x"), R"(\x)");
}

TEST(WindowsPath, ParentAndDirectoryPart) {
  struct Case {
    const char* path;
    const char* parent;
    const char* directory;
  };
  // clang-format off
  const Case cases[] = {
      {R"(C:\a\b)",                R"(C:\a)",               R"(C:\a\)"},
      {R"(C:\a\b\\)",              R"(C:\a)",               R"(C:\a\b\\)"},
      {R"(C:\a)",                  R"(C:\)",                R"(C:\)"},
      {R"(C:\)",                   "",                      R"(C:\)"},
      {"C:",                       "",                      ""},
      {"C:a",                      "",                      ""},
      {R"(\\server\share\d)",      R"(\\server\share\)",    R"(\\server\share\)"},
      {R"(\\server\share)",        "",                      R"(\\server\)"},
      {R"(\\?\C:\d\e)",            R"(\\?\C:\d)",           R"(\\?\C:\d\)"},
      {R"(\a)",                    R"(\)",                  R"(\)"},
      {R"(a\\b)",                  "a",                     R"(a\\)"},
      {"a",                        "",                      ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    testing::ExactBuffer exact(c.path);
    EXPECT_EQ(ParentWindowsPath(exact.View()), c.parent);
    EXPECT_EQ(DirectoryPart(exact.View()), c.directory);
  }
}

TEST(WindowsPath, WithoutLongPathPrefix) {
  struct Case {
    const char* path;
    const char* want;
  };
  // clang-format off
  const Case cases[] = {
      {R"(\\?\C:\dir\host.exe)",             R"(C:\dir\host.exe)"},
      {R"(\\?\UNC\server\share\host.exe)",   R"(\\server\share\host.exe)"},
      {R"(\\?\Volume{1234}\host.exe)",       R"(\\?\Volume{1234}\host.exe)"},
      {R"(\\?\C:)",                          R"(\\?\C:)"},
      {R"(C:\dir)",                          R"(C:\dir)"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(WithoutLongPathPrefix(c.path), c.want);
  }
}

TEST(WindowsPath, SameWindowsPath) {
  EXPECT_TRUE(SameWindowsPath("C:\\Users\\A\\x.json", "c:/users/a//X.JSON"));
  EXPECT_TRUE(SameWindowsPath("C:\\J\xC3\xBCrgen\\x", "C:\\J\xC3\xBCrgen\\x"));
  EXPECT_FALSE(SameWindowsPath("C:\\J\xC3\xBCrgen\\x", "C:\\J\xC3\x9Crgen\\x"));  // only ASCII folds
  EXPECT_FALSE(SameWindowsPath("C:\\a\\x.json", "C:\\a\\x.json.old"));
  EXPECT_FALSE(SameWindowsPath("C:\\a\\x.json", "D:\\a\\x.json"));
  EXPECT_FALSE(SameWindowsPath("C:\\ax", "C:\\a\\x"));
  EXPECT_TRUE(SameWindowsPath("C:\\a\\.\\b\\..\\x.json", "C:\\a\\x.json"));
}

}  // namespace
}  // namespace ostrel
