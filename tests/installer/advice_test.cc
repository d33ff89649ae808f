/*
 * Checks the advice that tells a user how to repeat a command. One test covers the quoting of a
 * single argument; the others rebuild a command line from a command that went through
 * ParseInstallCommand and WithDefaults. By then the folders are filled in, so the text has to
 * recognize default values again in order to leave them out.
 */
#include "internal/installer/advice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

const std::string kIdA(32, 'a');
const std::string kIdP(32, 'p');
const std::string kProgram = "C:\\Users\\me\\Downloads\\ostrel\\ostrel-install.exe";
const std::string kLocal = "C:\\Users\\me\\AppData\\Local";

// Takes separate arguments rather than one line, so a folder may contain spaces. The results are
// unwrapped without a check: args must parse, and the folders resolve against kLocal with no
// earlier installation record.
InstallCommand parsed(const std::vector<std::string>& args) {
  auto command = WithDefaults(ParseInstallCommand(args).value(), kLocal, std::nullopt);
  return std::move(command).value();
}

TEST(Advice, ArgumentsAreQuotedAsWindowsReadsThemBack) {
  struct Case {
    const char* name;
    std::string argument;
    std::string quoted;
  };
  // clang-format off
  const Case cases[] = {
      // name                    argument                 quoted
      {"plain",                  "C:\\My Host",           "\"C:\\My Host\""},
      {"trailing backslash",     "C:\\h\\",               "\"C:\\h\\\\\""},
      {"two trailing",           "C:\\h\\\\",             "\"C:\\h\\\\\\\\\""},
      {"quotation mark",         "a\"b",                  "\"a\\\"b\""},
      {"backslash before quote", "a\\\"b",                "\"a\\\\\\\"b\""},
      {"cmd characters",         "C:\\Tom & Jerry (x86)", "\"C:\\Tom & Jerry (x86)\""},
      {"empty",                  "",                      "\"\""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QuotedArgument(c.argument), c.quoted);
  }
}

// Values equal to the defaults are left out, even a default folder typed in other letter case.
// Browsers count as default only in the default order, so edge, chromium, chrome is written out.
// Firefox gets no --browser, because its add-on ID already selects it. Folders appear as the
// parser stored them: C:/h/ given to install comes back as C:\h, while uninstall keeps the last
// backslash.
TEST(Advice, TheCommandThatFinishesTheJob) {
  const std::string program = "\"" + kProgram + "\"";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string again;
  };
  // clang-format off
  const Case cases[] = {
      {"install, default folders and browsers", {"install", "--extension-id", kIdA},
       "run " + program + " install --extension-id " + kIdA + " again"},
      {"install, every choice",
       {"install", "--extension-id", kIdP, "--extension-id", kIdA, "--browser", "edge", "--install-dir", "C:/h/",
        "--storage-dir", "D:\\My Records"},
       "run " + program + " install --extension-id " + kIdP + " --extension-id " + kIdA +
       " --browser edge --install-dir \"C:\\h\" --storage-dir \"D:\\My Records\" again"},
      {"install, all browsers in another order",
       {"install", "--extension-id", kIdA, "--browser", "edge", "--browser", "chromium", "--browser", "chrome"},
       "run " + program + " install --extension-id " + kIdA + " --browser edge --browser chromium --browser chrome again"},
      {"install, default folders spelled otherwise",
       {"install", "--extension-id", kIdA, "--install-dir", "c:\\users\\ME\\AppData\\Local\\Ostrel\\NativeHost",
        "--storage-dir", kLocal + "\\Ostrel\\Agents"},
       "run " + program + " install --extension-id " + kIdA + " again"},
      {"install for Firefox alone", {"install", "--firefox-extension-id", "{01234567-89ab-cdef-0123-456789ABCDEF}"},
       "run " + program + " install --firefox-extension-id \"{01234567-89ab-cdef-0123-456789ABCDEF}\" again"},
      {"install for both kinds",
       {"install", "--firefox-extension-id", "a@b.c", "--extension-id", kIdA, "--browser", "firefox", "--browser", "edge"},
       "run " + program + " install --extension-id " + kIdA + " --firefox-extension-id \"a@b.c\" --browser edge again"},
      {"uninstall, default folder", {"uninstall"}, "run " + program + " uninstall again"},
      {"uninstall, records and a folder", {"uninstall", "--remove-records", "--install-dir", "C:\\h\\"},
       "run " + program + " uninstall --remove-records --install-dir \"C:\\h\\\\\" again"},
      {"uninstall from Settings", {"uninstall", "--from-settings", "--install-dir", "C:\\h"},
       "uninstall it again in Settings > Apps"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunAgainText(kProgram, parsed(c.args), kLocal), c.again);
  }
}

// The folder came from kLocal, but the text is made without that path, so it cannot be recognized
// as the default and must be spelled out.
TEST(Advice, WithoutLocalAppDataEveryFolderIsWritten) {
  InstallCommand command = parsed({"uninstall"});
  EXPECT_EQ(CommandLineText(kProgram, command, std::nullopt),
            "\"" + kProgram + "\" uninstall --install-dir \"" + kLocal + "\\Ostrel\\NativeHost\"");
}

}  // namespace
}  // namespace ostrel
