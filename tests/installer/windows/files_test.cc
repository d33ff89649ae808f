// The installer's file work on the real file system under Wine: replacing
// files through a temporary file, refusing to replace a program that is held
// open, sweeping leftovers, and removing only the host's files from the
// records folder. Folder names carry non-ASCII letters throughout.
#include "internal/installer/windows/install_files_windows.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>

#include "internal/nativehost/windows/win_api_windows.h"
#include "tests/windows/windows_test_support.h"

namespace ostrel {
namespace {

using testing::Exists;
using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;

// Every entry of a folder (folders with a trailing backslash), through the wide calls.
std::set<std::string> entries(const std::string& dir) {
  // The set makes comparisons independent of listing order. A folder that cannot be listed gives
  // the same empty set as one with nothing in it.
  std::set<std::string> names;
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileW(Wide(dir + "\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = entry.cFileName;
    // Inside a do-while loop, continue jumps to the condition, so FindNextFileW still advances
    // past the "." and ".." entries.
    if (name == L"." || name == L"..") continue;
    std::string utf8 = FromWide(name);
    // The backslash lets an expected set tell a folder "config.json\\" from a file "config.json",
    // which the replacement tests rely on.
    names.insert((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? utf8 + "\\" : utf8);
  } while (::FindNextFileW(find, &entry));
  ::FindClose(find);
  return names;
}

// Gives each test its own folder with a non-ASCII name. The folder is made with CreateFolders,
// itself under test, so a failure there stops a test in SetUp instead of confusing its results.
class InstallFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.Child("J\xC3\xBCrgen");  // Jürgen
    ASSERT_TRUE(CreateFolders(dir_).ok());
  }
  std::string In(std::string_view name) const { return dir_ + "\\" + std::string(name); }

  ScratchDir scratch_;
  std::string dir_;
};

TEST_F(InstallFiles, CreateFoldersMakesParentsAndRefusesAFile) {
  const std::string deep = In("a\\b\\c");
  ASSERT_TRUE(CreateFolders(deep).ok());
  EXPECT_EQ(InspectPath(deep), EntryKind::kDirectory);
  EXPECT_TRUE(CreateFolders(deep).ok());  // already there

  // One plain file blocks both paths below: once as the last component, where a folder is wanted,
  // and once as a parent that cannot hold anything.
  ASSERT_TRUE(WriteBytes(In("file"), "x"));
  for (const std::string& blocked : {In("file"), In("file\\below")}) {
    SCOPED_TRACE(blocked);
    auto created = CreateFolders(blocked);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().kind, InstallError::Kind::kFailure);
  }
}

TEST_F(InstallFiles, SameFilePathComparesAsWindowsDoes) {
  // Only "Here" exists on the disk, so the rows cover a path that is there, paths that are not,
  // and one of each.
  ASSERT_TRUE(CreateFolders(In("Here")).ok());
  struct Case {
    const char* name;
    std::string a, b;
    bool same;
  };
  // clang-format off
  const Case cases[] = {
      // name                          a                    b                          same
      {"existing, other case",         In("Here"),          In("HERE"),                true},
      {"missing, other case",          In("Host"),          In("hOST"),                true},
      {"missing, other case, umlaut",  In("H\xC3\xB6st"),   In("H\xC3\x96ST"),           true},
      {"missing, slashes",             In("Host\\Inst"),    dir_ + "/Host/Inst",       true},
      {"missing, trailing separator",  In("Host"),          In("Host\\"),              true},
      {"missing, another name",        In("Host"),          In("Hosts"),               false},
      {"one missing, one there",       In("Here"),          In("There"),               false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SameFilePath(c.a, c.b), c.same);
    // Asked in both orders, because the answer must not depend on which of the two paths exists or
    // carries the odd spelling.
    EXPECT_EQ(SameFilePath(c.b, c.a), c.same);
  }
}

TEST_F(InstallFiles, WriteFileReplacingLeavesOnlyTheTarget) {
  const std::string target = In("config.json");
  ASSERT_TRUE(WriteFileReplacing(target, "first").ok());
  EXPECT_EQ(ReadBytes(target), "first");
  // The contents go from short to longer to empty. The last step shows that nothing of the 14
  // bytes before it survives, as it would if the old file were overwritten without being
  // truncated.
  ASSERT_TRUE(WriteFileReplacing(target, "second, longer").ok());
  EXPECT_EQ(ReadBytes(target), "second, longer");
  ASSERT_TRUE(WriteFileReplacing(target, "").ok());
  EXPECT_EQ(ReadBytes(target), "");
  // Comparing the whole folder, not just the target, is what proves that three replacements left
  // no temporary file.
  EXPECT_EQ(entries(dir_), (std::set<std::string>{"config.json"}));
}

TEST_F(InstallFiles, FailedReplacementKeepsTheOldAndLeavesNoTemporaryFile) {
  // A folder in the target's place cannot be replaced by a file.
  ASSERT_TRUE(CreateFolders(In("config.json")).ok());
  auto folder = WriteFileReplacing(In("config.json"), "new");
  ASSERT_FALSE(folder.ok());
  EXPECT_NE(folder.error().message.find("cannot replace"), std::string::npos) << folder.error().message;
  EXPECT_EQ(entries(dir_), (std::set<std::string>{"config.json\\"}));

  // Nor can a file someone holds open without sharing deletion.
  const std::string held = In("com.ostrel.native_host.json");
  ASSERT_TRUE(WriteBytes(held, "old"));
  // Sharing only reading withholds deletion, and Windows needs that to rename another file over
  // this one. The handle must therefore stay open across the call below.
  HANDLE handle = ::CreateFileW(Wide(held).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteFileReplacing(held, "new").ok());
  ::CloseHandle(handle);
  EXPECT_EQ(ReadBytes(held), "old");
  EXPECT_EQ(entries(dir_), (std::set<std::string>{"config.json\\", "com.ostrel.native_host.json"}));
}

// Which call of a replacement fails, and how (the test's fakes read these).
struct ReplaceFault {
  bool createFails = false;
  // Counts down with each refused CREATE_NEW open: 16 refuses the first sixteen temporary names
  // and would let a seventeenth through.
  int namesTaken = 0;
  bool writeFails = false;
  bool flushFails = false;
  bool renameFails = false;
};
// The fakes are lambdas without captures, as a plain function pointer requires, so they reach the
// current case through this global. They dereference it unchecked, so it must be set for as long
// as they are installed.
ReplaceFault* fault = nullptr;

TEST_F(InstallFiles, EachFailedStepOfAReplacementSaysWhichWithWindowsError) {
  struct Case {
    const char* name;
    ReplaceFault fault;
    const char* what;  // the message's verb, before the target's path
    DWORD error;
  };
  // clang-format off
  const Case cases[] = {
      // name                 fault                                   what                                error
      {"create refused",      {.createFails = true},                  "write a file beside",              ERROR_ACCESS_DENIED},
      {"every name taken",    {.namesTaken = 16},                     "find a free temporary name beside", ERROR_FILE_EXISTS},
      {"write fails",         {.writeFails = true},                   "write",                            ERROR_DISK_FULL},
      {"flush fails",         {.flushFails = true},                   "flush",                            ERROR_WRITE_FAULT},
      {"rename fails",        {.renameFails = true},                  "replace",                          ERROR_ACCESS_DENIED},
  };
  // clang-format on
  const std::string target = In("config.json");
  ASSERT_TRUE(WriteBytes(target, "old"));
  WindowsApi& api = LiveWindowsApi();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because the cases are const and the fake counts namesTaken down.
    ReplaceFault f = c.fault;
    fault = &f;
    Result<void, InstallError> replaced;
    {
      // The four overrides last until the inner block closes. The checks after it therefore read
      // the folder through undisturbed calls, when fault is null again.
      ScopedApiOverride<decltype(WindowsApi::CreateFileW)> create(
          api.CreateFileW,
          [](LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
             HANDLE templ) -> HANDLE {
            // Only the creation of a new file is disturbed; opens with any other disposition reach
            // Windows unchanged.
            if (disposition == CREATE_NEW && fault->namesTaken > 0) {
              --fault->namesTaken;
              ::SetLastError(ERROR_FILE_EXISTS);
              return INVALID_HANDLE_VALUE;
            }
            if (disposition == CREATE_NEW && fault->createFails) {
              ::SetLastError(ERROR_ACCESS_DENIED);
              return INVALID_HANDLE_VALUE;
            }
            return ::CreateFileW(path, access, share, security, disposition, flags, templ);
          });
      ScopedApiOverride<decltype(WindowsApi::WriteFile)> write(
          api.WriteFile, [](HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) -> BOOL {
            if (fault->writeFails) {
              ::SetLastError(ERROR_DISK_FULL);
              return FALSE;
            }
            return ::WriteFile(file, data, size, written, overlapped);
          });
      ScopedApiOverride<decltype(WindowsApi::FlushFileBuffers)> flush(api.FlushFileBuffers, [](HANDLE file) -> BOOL {
        if (fault->flushFails) {
          ::SetLastError(ERROR_WRITE_FAULT);
          return FALSE;
        }
        return ::FlushFileBuffers(file);
      });
      ScopedApiOverride<decltype(WindowsApi::MoveFileExW)> move(api.MoveFileExW,
                                                                [](LPCWSTR from, LPCWSTR to, DWORD flags) -> BOOL {
                                                                  if (fault->renameFails) {
                                                                    ::SetLastError(ERROR_ACCESS_DENIED);
                                                                    return FALSE;
                                                                  }
                                                                  return ::MoveFileExW(from, to, flags);
                                                                });
      replaced = WriteFileReplacing(target, "new");
    }
    fault = nullptr;
    ASSERT_FALSE(replaced.ok());
    const std::string& message = replaced.error().message;
    // The start and the end of the message are fixed and the text between them is left open. For a
    // failed flush it starts "cannot flush" with the target's path and ends "(Windows error 29)",
    // the number of ERROR_WRITE_FAULT.
    EXPECT_TRUE(message.starts_with("cannot " + std::string(c.what) + " " + target)) << message;
    EXPECT_TRUE(message.ends_with("(Windows error " + std::to_string(c.error) + ")")) << message;
    // Whichever step fails, the old content stays and the temporary file goes. The next case
    // depends on this, since the target is written only once, before the loop.
    EXPECT_EQ(ReadBytes(target), "old");
    EXPECT_EQ(entries(dir_), (std::set<std::string>{"config.json"}));
  }
}

// The span only points into the text, so the text must outlive it; the callers here pass string
// literals.
std::span<const uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST_F(InstallFiles, InstallExecutableCopiesAndSaysWhatToCloseWhenLocked) {
  const std::string target = In("native-host.exe");
  auto fresh = InstallExecutable(bytesOf("new program"), target);
  ASSERT_TRUE(fresh.ok()) << fresh.error().message;
  // A target that did not exist yet is reported the same way as one that was replaced where it
  // stood.
  EXPECT_EQ(fresh.value(), ExecutableReplaced::kInPlace);
  EXPECT_EQ(ReadBytes(target), "new program");

  ASSERT_TRUE(WriteBytes(target, "old program"));
  auto over = InstallExecutable(bytesOf("new program"), target);
  ASSERT_TRUE(over.ok()) << over.error().message;
  EXPECT_EQ(over.value(), ExecutableReplaced::kInPlace);
  EXPECT_EQ(ReadBytes(target), "new program");

  // Held open without delete sharing: neither replaced nor moved aside.
  ASSERT_TRUE(WriteBytes(target, "old program"));
  HANDLE handle = ::CreateFileW(Wide(target).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  // The result is kept and the handle closed before anything is asserted, since a failing ASSERT
  // returns from the test and would leave the file held open.
  auto locked = InstallExecutable(bytesOf("new program"), target);
  ::CloseHandle(handle);
  ASSERT_FALSE(locked.ok());
  EXPECT_NE(locked.error().message.find("is in use and cannot be replaced: close Chrome, Chromium and Edge"),
            std::string::npos)
      << locked.error().message;
  // The old program is intact, and the folder listing after it shows that neither a temporary file
  // nor a copy moved aside was left.
  EXPECT_EQ(ReadBytes(target), "old program");
  EXPECT_EQ(entries(dir_), (std::set<std::string>{"native-host.exe"}));
}

TEST_F(InstallFiles, ACopyThatDiffersFromItsSourceFails) {
  WindowsApi& api = LiveWindowsApi();
  ScopedApiOverride<decltype(WindowsApi::WriteFile)> write(
      api.WriteFile, [](HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) -> BOOL {
        // The caller's buffer is const, so the change is made in a copy. Flipping the lowest bit
        // turns the "n" of "new program" into "o": the size stays right and the write succeeds, so
        // only a comparison of the content can notice.
        std::string changed(static_cast<const char*>(data), size);
        if (!changed.empty()) changed[0] ^= 1;  // one bit lost on the way to the disk
        return ::WriteFile(file, changed.data(), size, written, overlapped);
      });
  auto copied = InstallExecutable(bytesOf("new program"), In("native-host.exe"));
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error().message,
            In("native-host.exe") + " differs from the program it was copied from; run the installer again");
}

TEST_F(InstallFiles, SweepRemovesOnlyTheInstallersLeftovers) {
  // clang-format off
  const std::set<std::string> leftovers = {
      "config.json.tmp-12-0", "com.ostrel.native_host.json.tmp-1-2", "native-host.exe.tmp-3-4",
      "native-host.exe.old-5-6",
  };
  // Near misses that must survive: a temporary-looking suffix on a name that is not the
  // installer's, a suffix it does not use, and "old" in front of the name instead of behind it.
  const std::set<std::string> kept = {
      "config.json", "com.ostrel.native_host.json", "native-host.exe", "notes.tmp-1", "native-host.exe.bak",
      "old-native-host.exe",
  };
  // clang-format on
  for (const std::set<std::string>* names : {&leftovers, &kept}) {
    for (const std::string& name : *names) ASSERT_TRUE(WriteBytes(In(name), "x"));
  }
  // DeleteFileW refuses a read-only file, so the sweep has to clear the attribute before this
  // leftover can go.
  ASSERT_TRUE(::SetFileAttributesW(Wide(In("native-host.exe.old-5-6")).c_str(), FILE_ATTRIBUTE_READONLY));
  SweepLeftovers(dir_);
  EXPECT_EQ(entries(dir_), kept);
}

TEST_F(InstallFiles, RemoveFileTakesReadOnlyFilesAndAbsentOnes) {
  ASSERT_TRUE(WriteBytes(In("config.json"), "x"));
  // As in the sweep, the attribute has to be cleared first, or the deletion fails with access
  // denied.
  ASSERT_TRUE(::SetFileAttributesW(Wide(In("config.json")).c_str(), FILE_ATTRIBUTE_READONLY));
  auto removed = RemoveFile(In("config.json"));
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed.value(), Removal::kRemoved);
  EXPECT_FALSE(Exists(In("config.json")));
  // Removing a file that is not there is a success with a value of its own, so callers can repeat
  // a removal without special handling.
  auto absent = RemoveFile(In("config.json"));
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(absent.value(), Removal::kAbsent);
}

TEST_F(InstallFiles, RecordsFolderLosesOnlyTheHostsFiles) {
  const std::string records = In("Agents");
  // clang-format off
  const std::set<std::string> hosts = {
      "agent.dpapi", "agent-0123456789abcdef0123456789abcdef.dpapi", ".agent-12345", ".agent-0",
  };
  // Each name misses the host's patterns by a little: an extra ending, "xyz" where the accepted
  // name has 32 hexadecimal digits, a letter after the digits, and no digits at all.
  const std::set<std::string> others = {
      "notes.txt", "agent.dpapi.bak", "agent-xyz.dpapi", ".agent-12a", ".agent-",
  };
  // clang-format on
  struct Case {
    const char* name;
    bool withOthers;
  };
  // The order matters: the first case removes the folder completely, so the second starts with a
  // new one. The other way round, the foreign files would still be there and the folder could not
  // go.
  for (const Case c : {Case{"only records", false}, Case{"other files too", true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(CreateFolders(records).ok());
    for (const std::string& name : hosts) ASSERT_TRUE(WriteBytes(records + "\\" + name, "sealed"));
    // A read-only record must not stop the removal.
    ASSERT_TRUE(::SetFileAttributesW(Wide(records + "\\agent.dpapi").c_str(), FILE_ATTRIBUTE_READONLY));
    if (c.withOthers) {
      for (const std::string& name : others) ASSERT_TRUE(WriteBytes(records + "\\" + name, "mine"));
      ASSERT_TRUE(CreateFolders(records + "\\sub").ok());
    }

    // True here and false after the removal, although foreign files are still in the folder then:
    // only the host's own files count.
    EXPECT_TRUE(HoldsRecordFiles(records));
    auto removed = RemoveRecordsFolder(records);
    ASSERT_TRUE(removed.ok()) << removed.error().message;
    if (c.withOthers) {
      EXPECT_EQ(removed.value().left, RecordsLeft::kOthersKept);
      std::set<std::string> left = others;
      // The same folder appears in two spellings: entries() marks it as "sub\\", while the
      // removal's own list of what it kept has plain "sub".
      left.insert("sub\\");
      EXPECT_EQ(entries(records), left);
      std::set<std::string> named = others;
      named.insert("sub");
      EXPECT_EQ(std::set<std::string>(removed.value().others.begin(), removed.value().others.end()), named);
      EXPECT_FALSE(HoldsRecordFiles(records));
    } else {
      EXPECT_EQ(removed.value().left, RecordsLeft::kFolderRemoved);
      EXPECT_EQ(InspectPath(records), EntryKind::kMissing);
      // A second removal finds no folder and still succeeds, with a result that differs from
      // having removed one.
      auto again = RemoveRecordsFolder(records);
      ASSERT_TRUE(again.ok());
      EXPECT_EQ(again.value().left, RecordsLeft::kNoFolder);
    }
  }
}

}  // namespace
}  // namespace ostrel
