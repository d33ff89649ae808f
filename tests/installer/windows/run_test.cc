// Whole installer runs in this process, against a registry key and a mutex
// of their own, with the host's function seam (and the installer's registry
// writes) recording or failing: what Wine cannot show (owners and access
// lists) and what only a fault shows (read-backs, writes through a
// temporary file, one run at a time) is checked call by call.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/installer/command.h"
#include "internal/installer/windows/installer_api_windows.h"
#include "internal/installer/windows/installer_windows.h"
#include "internal/installer/windows/policy_windows.h"
#include "internal/installer/windows/registry_windows.h"
#include "internal/nativehost/version.h"
#include "internal/nativehost/windows/security_windows.h"
#include "internal/nativehost/windows/win_api_windows.h"
#include "tests/windows/windows_test_support.h"

namespace ostrel {
namespace {

using testing::Exists;
using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;

// Extension ids are 32 letters from a to p, so a run of one letter is well formed and easy to
// recognize.
const std::string kId(32, 'c');
const std::string kOrigin = "chrome-extension://" + kId + "/";

// Say adds a line break and Complain keeps its text as given. A "\n" expected at the end of err is
// therefore one the installer wrote itself.
class CapturedOutput final : public InstallOutput {
 public:
  void Say(std::string_view line) override { out += std::string(line) + "\n"; }
  void Complain(std::string_view text) override { err += text; }
  std::string out, err;
};

// A registry key that stands in for HKEY_CURRENT_USER, removed afterwards.
class ScratchRegistry {
 public:
  ScratchRegistry() {
    // The process id separates test programs running at the same time, and the counter separates
    // the registries within one. The two of a fixture get names such as "1234-0" and "1234-1".
    static std::atomic<int> counter{0};
    path_ = L"Software\\OstrelInstallerTests\\" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter++);
    ::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
  }
  // The handle is closed before its tree is deleted. RegDeleteKeyW refuses a key that still has
  // subkeys, so the shared parent goes only with the last scratch key below it.
  ~ScratchRegistry() {
    ::RegCloseKey(key_);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\OstrelInstallerTests");
  }
  HKEY Key() const { return key_; }
  // Returns false when the key cannot be opened for any reason, not only when it is absent.
  bool HasKey(std::string_view subkey) const {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(key_, Wide(subkey).c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    ::RegCloseKey(opened);
    return true;
  }

 private:
  std::wstring path_;
  HKEY key_ = nullptr;
};

// The stand-ins for the two programs are not Windows programs, so their
// version resources come from fakes: a file that starts "MZ host " reads as
// the host's resource, one that starts "MZ usage" as the installer's; any
// other file has none. What the fakes were asked is kept when asked for.
struct FakeVersionBlock {
  // Filled in by the fake GetFileVersionInfoW and read by the fake VerQueryValueW. This one flag
  // is all that passes between them.
  bool host;
};
// Recording is off while this is null. A test points it at a local vector and has to clear it
// before that vector goes away.
std::vector<std::string>* versionCalls = nullptr;

// Has three answers: true for the host, false for the installer, and none for a missing file or
// any other start, such as "MZ other".
std::optional<bool> standInIsHost(LPCWSTR path) {
  const std::optional<std::string> bytes = ReadBytes(FromWide(path));
  if (!bytes || !(bytes->starts_with("MZ host ") || bytes->starts_with("MZ usage"))) return std::nullopt;
  return bytes->starts_with("MZ host ");
}

// Replaces the three version calls, which are used in this order: the size of the block, the block
// itself, then queries into it. The fakes stay in place for as long as the object lives.
class FakeVersionResources {
 public:
  FakeVersionResources()
      : size_(LiveInstallerApi().GetFileVersionInfoSizeW,
              [](LPCWSTR path, LPDWORD handle) -> DWORD {
                if (versionCalls != nullptr) versionCalls->push_back("size " + FromWide(path));
                *handle = 0;
                // Zero together with an error code is how the real function reports a file without
                // a version resource, and the caller is expected to stop there.
                if (!standInIsHost(path)) {
                  ::SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
                  return 0;
                }
                return sizeof(FakeVersionBlock);
              }),
        info_(LiveInstallerApi().GetFileVersionInfoW,
              [](LPCWSTR path, DWORD, DWORD size, LPVOID data) -> BOOL {
                const std::optional<bool> host = standInIsHost(path);
                // Fails unless the caller passes on exactly the size that the fake above reported,
                // which also keeps the write below within the caller's buffer.
                if (!host || size != sizeof(FakeVersionBlock)) return FALSE;
                static_cast<FakeVersionBlock*>(data)->host = *host;
                return TRUE;
              }),
        query_(LiveInstallerApi().VerQueryValueW, [](LPCVOID block, LPCWSTR sub, LPVOID* value, PUINT length) -> BOOL {
          // Language 0x0409 and code page 0x04B0, which the caller has to turn into the "040904b0"
          // of the string paths below.
          static const WORD kTranslation[2] = {0x0409, 0x04B0};
          // Static, because the query hands out pointers into these texts and the caller reads
          // them after the call has returned.
          static const std::wstring kProduct = Wide(kProductName), kHost = L"native-host.exe",
                                    kInstaller = L"ostrel-install.exe";
          const std::wstring path = sub;
          if (versionCalls != nullptr) versionCalls->push_back("query " + FromWide(sub));
          if (path == L"\\VarFileInfo\\Translation") {
            *value = const_cast<WORD*>(kTranslation);
            *length = sizeof(kTranslation);
            return TRUE;
          }
          const bool host = static_cast<const FakeVersionBlock*>(block)->host;
          // Lengths come in two units, as with the real call: bytes for the translation above, and
          // characters with the closing null for a text. "native-host.exe" has 15 characters, so
          // its length is 16.
          const std::wstring* text = path == L"\\StringFileInfo\\040904b0\\ProductName" ? &kProduct
                                     : path == L"\\StringFileInfo\\040904b0\\OriginalFilename"
                                         ? (host ? &kHost : &kInstaller)
                                         : nullptr;
          if (text == nullptr) return FALSE;
          *value = const_cast<wchar_t*>(text->c_str());
          *length = static_cast<UINT>(text->size() + 1);
          return TRUE;
        }) {}

 private:
  ScopedApiOverride<decltype(InstallerApi::GetFileVersionInfoSizeW)> size_;
  ScopedApiOverride<decltype(InstallerApi::GetFileVersionInfoW)> info_;
  ScopedApiOverride<decltype(InstallerApi::VerQueryValueW)> query_;
};

// An unpacked package (stand-ins for both programs), an install folder and a
// records folder below one scratch folder, and a registry of its own.
class InstallerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    package_ = scratch_.Child("package");
    ASSERT_TRUE(::CreateDirectoryW(Wide(package_).c_str(), nullptr));
    // The first eight bytes decide what the fake version resource says. The version line after
    // them makes the content look like the host's as well.
    ASSERT_TRUE(WriteBytes(package_ + "\\native-host.exe", "MZ host " + std::string(kVersionLine)));
    const std::string_view usage = UsageText();
    // The first line of the usage text comes straight after "MZ ", which yields the "MZ usage"
    // start that standInIsHost looks for.
    ASSERT_TRUE(WriteBytes(package_ + "\\ostrel-install.exe", "MZ " + std::string(usage.substr(0, usage.find('\n')))));
    // Neither folder is created here, nor is their common parent, so a first install has to make
    // all three.
    installDir_ = scratch_.Child("J\xC3\xBCrgen\\Host");
    storageDir_ = scratch_.Child("J\xC3\xBCrgen\\Records");
    // Both registry roots point at scratch keys, so no run touches the real settings of the user
    // or the machine.
    env_.registryRoot = registry_.Key();
    env_.machineRoot = machine_.Key();
    // The process id keeps test programs running side by side from waiting for each other's
    // installer mutex.
    env_.mutexName = L"Local\\OstrelInstallerTest-" + std::to_wstring(::GetCurrentProcessId());
    // The installer is run from the package, not from its installed copy. Messages that tell the
    // user to run it again quote this path.
    env_.programPath = package_ + "\\ostrel-install.exe";
  }

  // The output is replaced on each call, so output_ describes the latest run only.
  int Run(std::vector<std::string> args) {
    output_ = CapturedOutput();
    return RunInstaller(args, output_, env_);
  }
  // Registers Chrome alone, which is why Registered() looks at no other browser's key.
  int Install() {
    return Run({"install", "--extension-id", kId, "--browser", "chrome", "--install-dir", installDir_, "--storage-dir",
                storageDir_});
  }
  std::string In(std::string_view name) const { return installDir_ + "\\" + std::string(name); }
  bool Registered() const { return registry_.HasKey(InfoFor(Browser::kChrome).registryKey); }

  // Declared first and therefore destroyed last, so the version calls stay faked while the other
  // members are cleaned up.
  FakeVersionResources versions_;
  ScratchDir scratch_;
  ScratchRegistry registry_;
  ScratchRegistry machine_;  // stands in for HKEY_LOCAL_MACHINE, whose policies status reads
  InstallerEnvironment env_;
  CapturedOutput output_;
  std::string package_, installDir_, storageDir_;
};

TEST_F(InstallerRun, InstallAndUninstallLeaveNothingBehind) {
  ASSERT_EQ(Install(), 0) << output_.out << output_.err;
  for (const char* file : {"native-host.exe", "ostrel-install.exe", "config.json", "com.ostrel.native_host.json"}) {
    EXPECT_TRUE(Exists(In(file))) << file;
  }
  EXPECT_TRUE(Registered());
  EXPECT_TRUE(registry_.HasKey(kSettingsKey));
  EXPECT_TRUE(registry_.HasKey(kRecordKey));

  // Neither folder is named here: the run has to find both in the record that the install left in
  // the registry.
  ASSERT_EQ(Run({"uninstall", "--remove-records"}), 0) << output_.out << output_.err;
  EXPECT_FALSE(Exists(installDir_));
  EXPECT_FALSE(Exists(storageDir_));
  // The keys themselves are gone, and so are the parents the installer created.
  for (std::string_view key : {InfoFor(Browser::kChrome).registryKey, kSettingsKey, kRecordKey}) {
    EXPECT_FALSE(registry_.HasKey(key)) << key;
  }
  // The scratch registry began empty, so these parents can only have come from the install.
  // Removing just the innermost keys would leave them behind.
  for (std::string_view parent : {"Software\\Google", "Software\\Ostrel"})
    EXPECT_FALSE(registry_.HasKey(parent)) << parent;
}

TEST_F(InstallerRun, ProgramsAreJudgedByTheirVersionResource) {
  ASSERT_EQ(Install(), 0) << output_.out << output_.err;
  // Another program in the host's place, though it carries the host's version line.
  ASSERT_TRUE(WriteBytes(In("native-host.exe"), "MZ other " + std::string(kVersionLine)));
  std::vector<std::string> calls;
  // Set only around the uninstall, so the questions the install asked are not counted.
  versionCalls = &calls;
  EXPECT_EQ(Run({"uninstall"}), 0) << output_.err;
  versionCalls = nullptr;
  // A foreign program is reported and left in place, and the run still counts as a success with
  // exit code 0.
  EXPECT_NE(output_.out.find("Left " + In("native-host.exe") + ": it is not this host's\n"), std::string::npos)
      << output_.out;
  EXPECT_TRUE(Exists(In("native-host.exe")));
  // For the foreign program the size call answers zero and nothing more is asked. The installer's
  // copy goes on to the translation, the product name and the original file name, so each program
  // is examined exactly once. Loading the block is not recorded, which is why it does not appear
  // here.
  const std::vector<std::string> expected = {
      "size " + In("native-host.exe"),
      "size " + In("ostrel-install.exe"),
      "query \\VarFileInfo\\Translation",
      "query \\StringFileInfo\\040904b0\\ProductName",
      "query \\StringFileInfo\\040904b0\\OriginalFilename",
  };
  EXPECT_EQ(calls, expected);
}

// Forwards to the real functions, keeping what the installer's file work asked for.
struct FileCall {
  std::string what;
  std::string path;
  // Set for renames only; an open leaves it empty.
  std::string to;
  DWORD access = 0;
  // Its meaning depends on the recorder: the rename flags for MoveFileExW, but for CreateFileW
  // either the creation disposition or the flags and attributes, whichever the test is about.
  DWORD flags = 0;
};
std::vector<FileCall>* fileCalls = nullptr;

TEST_F(InstallerRun, FilesAreWrittenThroughATemporaryFileAndARename) {
  std::vector<FileCall> calls;
  fileCalls = &calls;
  WindowsApi& api = LiveWindowsApi();
  {
    ScopedApiOverride<decltype(WindowsApi::CreateFileW)> create(
        api.CreateFileW,
        [](LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
           HANDLE templ) -> HANDLE {
          // The disposition goes into the flags field, and the check for CREATE_NEW below reads it
          // from there.
          fileCalls->push_back({"CreateFileW", FromWide(path), "", access, disposition});
          return ::CreateFileW(path, access, share, security, disposition, flags, templ);
        });
    ScopedApiOverride<decltype(WindowsApi::MoveFileExW)> move(
        api.MoveFileExW, [](LPCWSTR from, LPCWSTR to, DWORD flags) -> BOOL {
          fileCalls->push_back({"MoveFileExW", FromWide(from), FromWide(to), 0, flags});
          return ::MoveFileExW(from, to, flags);
        });
    ASSERT_EQ(Install(), 0) << output_.out << output_.err;
  }
  fileCalls = nullptr;
  for (const char* name : {"native-host.exe", "ostrel-install.exe", "config.json", "com.ostrel.native_host.json"}) {
    SCOPED_TRACE(name);
    const std::string target = In(name);
    int renames = 0;
    for (const FileCall& call : calls) {
      if (call.what == "CreateFileW" && call.path == target) {
        // The finished file may be opened for reading, for instance to compare it. Only write
        // access to the final name would mean that a half-written file could be seen there.
        EXPECT_EQ(call.access & GENERIC_WRITE, 0u) << "written in place";
      }
      // CREATE_NEW fails if the name exists, so a temporary file that is already there is never
      // overwritten.
      if (call.what == "CreateFileW" && call.path.starts_with(target + ".tmp-") && (call.access & GENERIC_WRITE)) {
        EXPECT_EQ(call.flags, static_cast<DWORD>(CREATE_NEW));
      }
      if (call.what == "MoveFileExW" && call.to == target) {
        ++renames;
        EXPECT_TRUE(call.path.starts_with(target + ".tmp-")) << call.path;
        // Replacing is what lets a reinstall go over an existing file, and writing through makes
        // the call return only after the move has reached the disk.
        EXPECT_EQ(call.flags, static_cast<DWORD>(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
      }
    }
    // Exactly one rename per file: none would mean it got there some other way, and two that it
    // was written twice.
    EXPECT_EQ(renames, 1);
  }
}

TEST_F(InstallerRun, NoBrowserIsRegisteredWhenTheHostsLoaderRefusesTheWrittenConfig) {
  WindowsApi& api = LiveWindowsApi();
  {
    // Only the host's loader opens config.json this way (read, sharing read and delete).
    ScopedApiOverride<decltype(WindowsApi::CreateFileW)> create(
        api.CreateFileW,
        [](LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
           HANDLE templ) -> HANDLE {
          // The access and sharing modes are compared as well as the name, so other opens of
          // config.json, such as those that write it, still work and the run gets as far as the
          // loader.
          if (FromWide(path).ends_with("\\config.json") && access == GENERIC_READ &&
              share == (FILE_SHARE_READ | FILE_SHARE_DELETE)) {
            ::SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
          }
          return ::CreateFileW(path, access, share, security, disposition, flags, templ);
        });
    EXPECT_EQ(Install(), 1);
  }
  // The text in parentheses is the loader's own message, carried inside the installer's.
  EXPECT_EQ(output_.err,
            "ostrel-install: the host cannot use the config.json just written (The installed native host configuration"
            " is unavailable.); no browser was registered\n");
  // Neither the browser's key nor the Settings entry exists, so both must come after the loader's
  // check.
  EXPECT_FALSE(Registered());
  EXPECT_FALSE(registry_.HasKey(kSettingsKey));
  // The record names the unfinished installation, so uninstall takes it all away.
  ASSERT_EQ(Run({"uninstall", "--remove-records"}), 0) << output_.out << output_.err;
  EXPECT_FALSE(Exists(installDir_));
  EXPECT_FALSE(registry_.HasKey(kRecordKey));
}

// The value (by name; empty: the default value) whose write a fake cuts short by one
// character, as a registry that does not keep what it is given.
std::wstring shortenedValue;

// Each case damages one registry write while the call still reports success, so only reading the
// value back can reveal it.
TEST_F(InstallerRun, ARegistryValueThatDoesNotHoldFailsTheInstall) {
  struct Case {
    const char* name;
    const wchar_t* value;
    std::string_view key;
  };
  const Case cases[] = {{"installation record", L"Installation", kRecordKey},
                        {"registration", L"", InfoFor(Browser::kChrome).registryKey},
                        {"Settings entry", L"DisplayVersion", kSettingsKey}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shortenedValue = c.value;
    {
      ScopedApiOverride<decltype(InstallerApi::RegSetValueExW)> set(
          LiveInstallerApi().RegSetValueExW,
          [](HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) -> LSTATUS {
            // A null name and an empty one both mean a key's default value, which is where the
            // browser registration is written.
            const bool shorten = (name == nullptr ? std::wstring() : std::wstring(name)) == shortenedValue;
            // Four bytes are two UTF-16 units: the closing null, when it is counted in the size,
            // and the last character. A three-character text passed as 8 bytes is then stored as
            // 4, its first two characters. Sizes of four or less pass unchanged, as subtracting
            // could wrap around.
            return ::RegSetValueExW(key, name, reserved, type, data, shorten && size > 4 ? size - 4 : size);
          });
      EXPECT_EQ(Install(), 1) << output_.out;
    }
    EXPECT_NE(output_.err.find("the registry did not keep " + KeyText(c.key)), std::string::npos) << output_.err;
    // Ends each case with an empty registry and no folders, whichever of the three writes failed.
    // The next case starts from there.
    ASSERT_EQ(Run({"uninstall", "--remove-records"}), 0) << output_.out << output_.err;
  }
}

// What the owner and access-list calls were given.
struct SecurityCall {
  std::string path;
  SECURITY_INFORMATION what = 0;
  // Empty when the call was given no owner, because sidText turns a null pointer into an empty
  // text.
  std::string ownerSid;
};
// Both recorders are null except inside recordSecurityCalls, whose fakes use them without
// checking.
std::vector<SecurityCall>* securityCalls = nullptr;
std::vector<std::string>* accessLists = nullptr;

// Returns an empty text for a null SID and for one that cannot be converted. Windows allocates the
// text, so it is freed with LocalFree once it has been copied.
std::string sidText(PSID sid) {
  LPWSTR text = nullptr;
  if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text)) return "";
  std::string result = FromWide(text);
  ::LocalFree(text);
  return result;
}

// Runs `install` with the owner and access-list calls recorded.
template <class Install>
void recordSecurityCalls(std::vector<SecurityCall>& calls, std::vector<std::string>& lists, Install install) {
  securityCalls = &calls;
  accessLists = &lists;
  WindowsApi& api = LiveWindowsApi();
  {
    // Records the call and reports success without changing anything, so the test does not depend
    // on the file system keeping owners and access lists.
    ScopedApiOverride<decltype(WindowsApi::SetNamedSecurityInfoW)> set(
        api.SetNamedSecurityInfoW,
        [](LPWSTR path, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner, PSID group, PACL dacl,
           PACL sacl) -> DWORD {
          EXPECT_EQ(type, SE_FILE_OBJECT);
          EXPECT_EQ(group, nullptr);
          EXPECT_EQ(sacl, nullptr);
          // Each call sets either the owner or the access list, never both: an owner call carries
          // no list, and any other call must carry one.
          EXPECT_EQ(what == OWNER_SECURITY_INFORMATION, dacl == nullptr);
          securityCalls->push_back({FromWide(path), what, sidText(owner)});
          return ERROR_SUCCESS;
        });
    ScopedApiOverride<decltype(WindowsApi::ConvertStringSecurityDescriptorToSecurityDescriptorW)> build(
        api.ConvertStringSecurityDescriptorToSecurityDescriptorW,
        [](LPCWSTR text, DWORD revision, PSECURITY_DESCRIPTOR* descriptor, PULONG size) -> BOOL {
          accessLists->push_back(FromWide(text));
          // Forwarded for real, because the caller needs a genuine descriptor to take the access
          // list from.
          return ::ConvertStringSecurityDescriptorToSecurityDescriptorW(text, revision, descriptor, size);
        });
    // An ASSERT that fails inside the passed function returns from that function only, so the two
    // recorders are still cleared below.
    install();
  }
  securityCalls = nullptr;
  accessLists = nullptr;
}

TEST_F(InstallerRun, CreatedFoldersGetTheUserAsOwnerAndAProtectedAccessList) {
  auto sid = currentSID();
  ASSERT_TRUE(sid.ok());
  // The parent "Jürgen" is created first, then the two folders in it; each gets an owner, then its list. A
  // reinstall into the recorded folder gives it both again (whoever changed them since); the records folder
  // keeps what the host gives it.
  const std::string parent = scratch_.Child("J\xC3\xBCrgen");
  struct Case {
    const char* name;
    std::vector<std::string> secured;
  };
  const Case cases[] = {{"first install", {parent, installDir_, storageDir_}},
                        {"reinstall into the recorded folder", {installDir_}}};
  // The cases share one fixture and run in this order: the second is a reinstall only because the
  // first left its folders and record behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SecurityCall> calls;
    std::vector<std::string> lists;
    recordSecurityCalls(calls, lists, [&] { ASSERT_EQ(Install(), 0) << output_.out << output_.err; });
    // There are two calls per folder, the owner at index 2i and the list at 2i + 1. The first
    // install secures three folders with six calls, the records folder at 4 and 5; the reinstall
    // makes two.
    ASSERT_EQ(calls.size(), 2 * c.secured.size());
    for (std::size_t i = 0; i < c.secured.size(); ++i) {
      SCOPED_TRACE(c.secured[i]);
      EXPECT_EQ(calls[2 * i].path, c.secured[i]);
      EXPECT_EQ(calls[2 * i].what, static_cast<SECURITY_INFORMATION>(OWNER_SECURITY_INFORMATION));
      EXPECT_EQ(calls[2 * i].ownerSid, sid.value());
      EXPECT_EQ(calls[2 * i + 1].path, c.secured[i]);
      // The protected flag cuts off entries inherited from the parent folder, so the list given
      // here is the whole of it.
      EXPECT_EQ(calls[2 * i + 1].what,
                static_cast<SECURITY_INFORMATION>(DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION));
      // Indexed by folder and not by call, since only the second call of each pair needs a list
      // built from text.
      EXPECT_EQ(lists[i], AccessListText(sid.value(), Inheritance::kFilesAndFolders));
    }
  }
}

// The owner a fake reports for every path.
PSID reportedOwner = nullptr;

TEST_F(InstallerRun, FoldersOfAnotherAccountAreRefusedBeforeAnythingChanges) {
  PSID other = nullptr;
  // The SID of an invented account, which only has to differ from the current user's. Windows
  // allocates it, and it is freed after the last case.
  ASSERT_TRUE(::ConvertStringSidToSidW(L"S-1-5-21-9-9-9-1002", &other));
  reportedOwner = other;
  struct Case {
    const char* name;
    std::string existing;
  };
  const Case cases[] = {{"install folder", installDir_}, {"records folder", storageDir_}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves the parent folder behind, so in the second "already exists" is as good
    // as having created it.
    ASSERT_TRUE(::CreateDirectoryW(Wide(scratch_.Child("J\xC3\xBCrgen")).c_str(), nullptr) ||
                ::GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(::CreateDirectoryW(Wide(c.existing).c_str(), nullptr));
    {
      // Reports the same foreign owner for every path asked about, the parent included. The
      // message expected below still names the install or records folder itself.
      ScopedApiOverride<decltype(InstallerApi::GetNamedSecurityInfoW)> owner(
          LiveInstallerApi().GetNamedSecurityInfoW,
          [](LPCWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID* ownerSid, PSID*, PACL*, PACL*,
             PSECURITY_DESCRIPTOR* descriptor) -> DWORD {
            *ownerSid = reportedOwner;
            *descriptor = ::LocalAlloc(LPTR, 16);  // released by the caller
            return ERROR_SUCCESS;
          });
      EXPECT_EQ(Install(), 1);
    }
    EXPECT_EQ(output_.err, "ostrel-install: " + c.existing +
                               " belongs to another account, which could change what is in it; choose a folder of your"
                               " own\n");
    // Neither the record nor a config file exists, so the owner is checked before the first
    // lasting write.
    EXPECT_FALSE(registry_.HasKey(kRecordKey));
    EXPECT_FALSE(Exists(In("config.json")));
    ::RemoveDirectoryW(Wide(c.existing).c_str());
  }
  ::LocalFree(other);
}

// The drive a fake calls a network drive, and the roots it was asked about.
std::wstring networkDrive;
// Shows that the drive was really looked up, and which others were. Points at a vector local to
// each case.
std::vector<std::wstring>* askedDrives = nullptr;

TEST_F(InstallerRun, AFolderOnANetworkDriveIsRefusedBeforeAnythingChanges) {
  // A complete installation comes first, so that the refused runs have something they could
  // damage.
  ASSERT_EQ(Install(), 0) << output_.err;
  const std::optional<std::string> config = ReadBytes(In("config.json"));
  const std::string drive = scratch_.Child("").substr(0, 2);  // "Z:", where the scratch folders are
  const std::string network = "N:\\Ostrel";
  struct Case {
    const char* name;
    std::vector<std::string> folders;  // install, records
    std::string refused;
  };
  const Case cases[] = {{"install folder", {network, storageDir_}, "--install-dir \"" + network + "\""},
                        {"records folder", {installDir_, network}, "--storage-dir \"" + network + "\""}};
  // In the form GetDriveTypeW takes, with the closing backslash. The fake compares the whole text,
  // so "N:" alone would not match.
  networkDrive = L"N:\\";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::wstring> asked;
    askedDrives = &asked;
    {
      ScopedApiOverride<decltype(InstallerApi::GetDriveTypeW)> type(LiveInstallerApi().GetDriveTypeW,
                                                                    [](LPCWSTR root) -> UINT {
                                                                      askedDrives->push_back(root);
                                                                      return std::wstring(root) == networkDrive
                                                                                 ? DRIVE_REMOTE
                                                                                 : ::GetDriveTypeW(root);
                                                                    });
      // Exit code 2 marks a command line that cannot be used, unlike the 1 of a run that failed.
      // Only one of the two folders is on the network drive in each case.
      EXPECT_EQ(Run({"install", "--extension-id", kId, "--install-dir", c.folders[0], "--storage-dir", c.folders[1]}),
                2);
    }
    askedDrives = nullptr;
    EXPECT_TRUE(output_.err.starts_with("ostrel-install: " + c.refused +
                                        " is on a network drive; give a folder on a drive of this computer\n"))
        << output_.err;
    // The network root must have been asked about, and nothing but the two drives in play may have
    // been. Each question has to be for a drive's root, not for the folder.
    EXPECT_NE(std::find(asked.begin(), asked.end(), L"N:\\"), asked.end());
    for (const std::wstring& root : asked) EXPECT_TRUE(root == L"N:\\" || root == Wide(drive + "\\"));
    // The installation stays as it was, and its record with it.
    EXPECT_EQ(ReadBytes(In("config.json")), config);
    // The record still names the old folders, although the refused command gave another, so it is
    // not rewritten before the folders have been accepted.
    auto record = ReadInstallationRecord(registry_.Key());
    ASSERT_TRUE(record.ok() && record.value());
    EXPECT_EQ(record.value()->installDir, installDir_);
    EXPECT_EQ(record.value()->storageDir, storageDir_);
  }
}

// Sets one value below the scratch key, creating its key.
void setValue(const ScratchRegistry& registry, std::string_view subkey, const wchar_t* name, DWORD type,
              const void* data, DWORD size) {
  // RegCreateKeyExW opens a key that already exists, so repeated calls can put several values
  // under one key. The size is in bytes, and the callers' sizeof includes a text's closing null.
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(registry.Key(), Wide(subkey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  ::RegCloseKey(key);
}

TEST(BrowserPolicyRegistry, PoliciesAreReadAsTheBrowserReadsThem) {
  const std::string chrome(PolicyKeyFor(Browser::kChrome));
  const std::string edge(PolicyKeyFor(Browser::kEdge));
  ScratchRegistry registry;
  const DWORD off = 0;
  const wchar_t star[] = L"*";
  const wchar_t name[] = L"com.ostrel.native_host";
  setValue(registry, chrome, L"NativeMessagingUserLevelHosts", REG_DWORD, &off, sizeof(off));
  setValue(registry, chrome + "\\NativeMessagingBlocklist", L"1", REG_SZ, star, sizeof(star));
  // List policies hold one entry per numbered value. An entry of the wrong type is skipped, and
  // the text entry beside it still counts.
  setValue(registry, chrome + "\\NativeMessagingBlocklist", L"2", REG_DWORD, &off, sizeof(off));  // not a text
  setValue(registry, chrome + "\\NativeMessagingAllowlist", L"1", REG_SZ, name, sizeof(name));
  // Of another type than the browser takes: set nowhere.
  setValue(registry, edge, L"NativeMessagingUserLevelHosts", REG_SZ, L"0", sizeof(L"0"));

  auto read = ReadNativeMessagingPolicy(registry.Key(), chrome);
  ASSERT_TRUE(read.ok()) << read.error().message;
  // The optional separates a policy set to 0 from one that is not set at all; here it is set.
  EXPECT_EQ(read.value().userLevelHosts, std::optional<uint32_t>(0));
  EXPECT_EQ(read.value().blocklist, std::optional<std::vector<std::string>>({"*"}));
  EXPECT_EQ(read.value().allowlist, std::optional<std::vector<std::string>>({"com.ostrel.native_host"}));
  auto other = ReadNativeMessagingPolicy(registry.Key(), edge);
  ASSERT_TRUE(other.ok()) << other.error().message;
  EXPECT_FALSE(other.value().userLevelHosts || other.value().blocklist || other.value().allowlist);
  // No Chromium key was ever created, and a missing key reads as no policy, not as an error.
  auto none = ReadNativeMessagingPolicy(registry.Key(), PolicyKeyFor(Browser::kChromium));
  ASSERT_TRUE(none.ok()) << none.error().message;
  EXPECT_FALSE(none.value().userLevelHosts || none.value().blocklist || none.value().allowlist);

  // Status reads both levels of the browser registered: the machine's key wins over the user's.
  ScratchRegistry machine;
  const DWORD on = 1;
  setValue(machine, chrome, L"NativeMessagingUserLevelHosts", REG_DWORD, &on, sizeof(on));
  auto machineRead = ReadNativeMessagingPolicy(machine.Key(), chrome);
  ASSERT_TRUE(machineRead.ok());
  // The machine's 1 overrides the user's 0, so hosts registered per user are allowed. The user's
  // blocklist "*" would still match, but the allowlist names this host and exempts it.
  EXPECT_EQ(PolicyBlockingHost(machineRead.value(), read.value(), kHostName), std::nullopt);
  // Without a machine policy the user's 0 takes effect, and the result names both the policy and
  // the level it was found at.
  EXPECT_EQ(PolicyBlockingHost({}, read.value(), kHostName),
            (BlockingPolicy{kUserLevelHostsPolicy, PolicyLevel::kUser}));
}

// The names in a folder, in the order listed.
std::vector<std::string> names(const std::string& dir) {
  // Keeps the file system's own order and, unlike a listing for comparison by kind, does not mark
  // folders. A folder that cannot be listed gives an empty result.
  std::vector<std::string> found;
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileW(Wide(dir + "\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return found;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") found.push_back(FromWide(name.c_str()));
  } while (::FindNextFileW(find, &entry));
  ::FindClose(find);
  return found;
}

// The folder whose probe file a fake refuses to create.
std::string unwritableFolder;
// Receives the opens that ask for deletion on close, which is how the fake recognizes a probe
// file.
std::vector<FileCall>* probeCalls = nullptr;

TEST_F(InstallerRun, AFolderThisAccountCannotWriteIsRefusedBeforeAnythingChanges) {
  const std::string parent = scratch_.Child("J\xC3\xBCrgen");
  // The parent has to exist while the install folder does not, so that the probe for the install
  // folder is made one level up.
  ASSERT_TRUE(::CreateDirectoryW(Wide(parent).c_str(), nullptr));
  struct Case {
    const char* name;
    std::string locked;  // the folder the fake refuses to write
    std::string message;
  };
  // A missing folder is judged by the existing one above it, and the message names both. An
  // existing folder is probed itself and named alone.
  const Case cases[] = {
      {"install folder in it", parent,
       installDir_ + " cannot be created: " + parent + " cannot be written by this account"},
      {"records folder itself", storageDir_, storageDir_ + " cannot be written by this account"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the second case needs the records folder. It is not removed afterwards, so the final
    // install finds it already there.
    if (c.locked == storageDir_) {
      ASSERT_TRUE(::CreateDirectoryW(Wide(storageDir_).c_str(), nullptr));
    }
    unwritableFolder = c.locked;
    std::vector<FileCall> calls;
    probeCalls = &calls;
    {
      ScopedApiOverride<decltype(WindowsApi::CreateFileW)> create(
          LiveWindowsApi().CreateFileW,
          [](LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
             HANDLE templ) -> HANDLE {
            const std::string name = FromWide(path);
            // Recorded before the refusal below, so the refused probe is in the list as well.
            if (flags & FILE_FLAG_DELETE_ON_CLOSE) probeCalls->push_back({"CreateFileW", name, "", access, flags});
            // The backslash and file name follow the folder directly, so refusing the parent does
            // not also refuse a probe in one of its subfolders.
            if (name.starts_with(unwritableFolder + "\\ostrel-install.exe.probe-")) {
              // A probe must never open, let alone empty, a file that is already there under that
              // name.
              EXPECT_EQ(disposition, static_cast<DWORD>(CREATE_NEW));
              ::SetLastError(ERROR_ACCESS_DENIED);
              return INVALID_HANDLE_VALUE;
            }
            return ::CreateFileW(path, access, share, security, disposition, flags, templ);
          });
      EXPECT_EQ(Install(), 1);
    }
    probeCalls = nullptr;
    EXPECT_TRUE(output_.err.starts_with("ostrel-install: " + c.message + ": ")) << output_.err;
    EXPECT_FALSE(registry_.HasKey(kRecordKey));
    EXPECT_FALSE(Exists(installDir_));
    ASSERT_FALSE(calls.empty());
    for (const FileCall& call : calls) {
      // With deletion on close, Windows removes the probe together with its handle, so no separate
      // cleanup step can be missed.
      EXPECT_EQ(call.flags, static_cast<DWORD>(FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE));
    }
  }
  // Writable, the probes leave nothing behind.
  ASSERT_EQ(Install(), 0) << output_.err;
  EXPECT_EQ(names(parent), (std::vector<std::string>{"Host", "Records"}));
  EXPECT_EQ(names(storageDir_), std::vector<std::string>{});
}

TEST_F(InstallerRun, ASecondRunWaitsThenSaysAnotherRunIsActive) {
  std::atomic<bool> held{false}, release{false};
  // The mutex has to be held by another thread: Windows lets the owning thread take its mutex
  // again, so a run on that same thread would not be blocked.
  std::thread holder([&] {
    HANDLE mutex = ::CreateMutexW(nullptr, TRUE, env_.mutexName.c_str());
    // Set only after the mutex is owned, so the run below cannot start before there is something
    // to wait for.
    held = true;
    while (!release) ::Sleep(10);
    ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
  });
  while (!held) ::Sleep(10);
  // The holder keeps the mutex until release is set, so this returns only because the installer
  // gives up waiting.
  EXPECT_EQ(Install(), 1);
  release = true;
  // By the end of the join the mutex has been released by the thread that owned it, and the last
  // run can take it.
  holder.join();
  EXPECT_EQ(output_.err, "ostrel-install: another installer run is active; wait for it to end, then run this again\n");
  EXPECT_FALSE(registry_.HasKey(kRecordKey));
  EXPECT_EQ(Install(), 0) << output_.err;  // once it has ended
}

TEST_F(InstallerRun, FailuresGiveWindowsOwnSentenceBesideItsNumber) {
  {
    // Every folder creation fails, so the message is about the first folder attempted, the parent
    // of the two, as the prefix below shows.
    ScopedApiOverride<decltype(WindowsApi::CreateDirectoryW)> create(LiveWindowsApi().CreateDirectoryW,
                                                                     [](LPCWSTR, LPSECURITY_ATTRIBUTES) -> BOOL {
                                                                       ::SetLastError(ERROR_ACCESS_DENIED);
                                                                       return FALSE;
                                                                     });
    EXPECT_EQ(Install(), 1);
  }
  const std::string prefix = "ostrel-install: cannot create the folder " + scratch_.Child("J\xC3\xBCrgen") + ": ";
  // The 5 is ERROR_ACCESS_DENIED, and the full stop before the parenthesis closes Windows' own
  // sentence.
  const std::string suffix = ". (Windows error 5)\n";
  ASSERT_TRUE(output_.err.starts_with(prefix)) << output_.err;
  ASSERT_TRUE(output_.err.ends_with(suffix)) << output_.err;
  // The sentence depends on the system's language, so only its presence is checked: there must be
  // something between the prefix and the suffix.
  EXPECT_GT(output_.err.size(), prefix.size() + suffix.size()) << "no sentence";
  // Texts from the system usually end in a line break of their own. The only one allowed here is
  // the installer's at the very end.
  EXPECT_EQ(output_.err.find('\n'), output_.err.size() - 1);
}

// What the fakes of the Restart Manager, the windows and the console saw.
struct SeamCalls {
  std::vector<std::string> registered;  // RmRegisterResources' files
  std::vector<DWORD> endedSessions;
  // Counts the calls that were refused for too little room as well.
  int listCalls = 0;
  bool listChrome = false;                            // RmGetList lists Google Chrome, process 4242
  bool probeRefused = false;                          // opening native-host.exe for writing is a sharing violation
  std::vector<std::pair<std::string, UINT>> windows;  // text and flags of each MessageBoxW
  std::vector<int> answers;                           // what the windows answer, in order
  // The answer of GetConsoleProcessList: 1 means that this process alone uses the console, and 0
  // that there is none.
  DWORD consoleProcesses = 0;
  int consolesFreed = 0;
};
// Set while a FakedSeams exists and null otherwise. The fakes use it unchecked, so only one such
// object may exist at a time.
SeamCalls* seamCalls = nullptr;
// Not zero, so a session number that was never filled in does not pass for it.
constexpr DWORD kFakeSession = 7;

// The installer's seam with the Restart Manager, the windows and the console
// faked; the file seam's CreateFileW refuses writing to the host when asked.
class FakedSeams {
 public:
  // The initializers install the fakes and the body then sets seamCalls, so no installer code may
  // run in between. The SeamCalls object has to outlive this one.
  explicit FakedSeams(SeamCalls& calls)
      : start_(LiveInstallerApi().RmStartSession,
               [](DWORD* session, DWORD flags, WCHAR key[]) -> DWORD {
                 EXPECT_EQ(flags, 0u);
                 EXPECT_NE(key, nullptr);
                 *session = kFakeSession;
                 return ERROR_SUCCESS;
               }),
        register_(LiveInstallerApi().RmRegisterResources,
                  [](DWORD session, UINT files, LPCWSTR names[], UINT apps, RM_UNIQUE_PROCESS*, UINT services,
                     LPCWSTR*) -> DWORD {
                    EXPECT_EQ(session, kFakeSession);
                    EXPECT_EQ(apps, 0u);
                    EXPECT_EQ(services, 0u);
                    for (UINT i = 0; i < files; ++i) seamCalls->registered.push_back(FromWide(names[i]));
                    return ERROR_SUCCESS;
                  }),
        list_(LiveInstallerApi().RmGetList,
              [](DWORD session, UINT* needed, UINT* count, RM_PROCESS_INFO infos[], DWORD* reasons) -> DWORD {
                EXPECT_EQ(session, kFakeSession);
                EXPECT_NE(reasons, nullptr);
                ++seamCalls->listCalls;
                *needed = seamCalls->listChrome ? 1 : 0;
                // With Chrome listed and a count of 0, the caller learns that it needs room for 1
                // and has to ask again. With nothing listed, 0 is enough and the first call
                // succeeds.
                if (*needed > *count) return ERROR_MORE_DATA;  // asked with too little room
                *count = *needed;
                if (*needed == 1) {
                  infos[0] = RM_PROCESS_INFO{};
                  infos[0].Process.dwProcessId = 4242;
                  ::wcscpy(infos[0].strAppName, L"Google Chrome");
                }
                return ERROR_SUCCESS;
              }),
        end_(LiveInstallerApi().RmEndSession,
             [](DWORD session) -> DWORD {
               seamCalls->endedSessions.push_back(session);
               return ERROR_SUCCESS;
             }),
        box_(LiveInstallerApi().MessageBoxW,
             [](HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags) -> int {
               EXPECT_EQ(owner, nullptr);
               EXPECT_EQ(std::wstring(caption), L"Ostrel native host");
               seamCalls->windows.emplace_back(FromWide(text), flags);
               // A window with only an OK button needs no prepared answer. A question does, and
               // its answer has to be put in before the run.
               if (seamCalls->answers.empty()) return IDOK;
               const int answer = seamCalls->answers.front();
               seamCalls->answers.erase(seamCalls->answers.begin());
               return answer;
             }),
        consoles_(LiveInstallerApi().GetConsoleProcessList,
                  [](LPDWORD, DWORD) -> DWORD { return seamCalls->consoleProcesses; }),
        free_(LiveInstallerApi().FreeConsole,
              []() -> BOOL {
                ++seamCalls->consolesFreed;
                return TRUE;
              }),
        create_(LiveWindowsApi().CreateFileW,
                [](LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE templateFile) -> HANDLE {
                  // Only an open for exactly FILE_WRITE_DATA is taken for the probe, so reading
                  // the host, as the version check does, still works.
                  if (seamCalls->probeRefused && access == FILE_WRITE_DATA &&
                      std::wstring_view(name).ends_with(L"\\native-host.exe")) {
                    ::SetLastError(ERROR_SHARING_VIOLATION);
                    return INVALID_HANDLE_VALUE;
                  }
                  return ::CreateFileW(name, access, share, security, disposition, flags, templateFile);
                }) {
    seamCalls = &calls;
  }
  ~FakedSeams() { seamCalls = nullptr; }

 private:
  ScopedApiOverride<decltype(InstallerApi::RmStartSession)> start_;
  ScopedApiOverride<decltype(InstallerApi::RmRegisterResources)> register_;
  ScopedApiOverride<decltype(InstallerApi::RmGetList)> list_;
  ScopedApiOverride<decltype(InstallerApi::RmEndSession)> end_;
  ScopedApiOverride<decltype(InstallerApi::MessageBoxW)> box_;
  ScopedApiOverride<decltype(InstallerApi::GetConsoleProcessList)> consoles_;
  ScopedApiOverride<decltype(InstallerApi::FreeConsole)> free_;
  ScopedApiOverride<decltype(WindowsApi::CreateFileW)> create_;
};

TEST_F(InstallerRun, ARunningHostStopsUninstallBeforeAnythingChanges) {
  ASSERT_EQ(Install(), 0) << output_.err;
  const std::string again = "then run \"" + env_.programPath + "\" uninstall --install-dir \"" + installDir_ +
                            "\" again; nothing was removed\n";
  struct Case {
    const char* name;
    bool listChrome;
    bool probeRefused;
    std::string err;
  };
  // The two ways of noticing a running host are tried separately. The Restart Manager can name the
  // process, while a refused probe only shows that someone holds the file.
  const Case cases[] = {
      {"listed by the Restart Manager", true, false,
       "ostrel-install: " + In("native-host.exe") +
           " is in use by Google Chrome (process 4242): close Chrome, Chromium and Edge (every window), " + again},
      {"refused to the probe", false, true,
       "ostrel-install: " + In("native-host.exe") + " is in use: close Chrome, Chromium and Edge (every window), " +
           again},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeamCalls calls;
    calls.listChrome = c.listChrome;
    calls.probeRefused = c.probeRefused;
    {
      FakedSeams seams(calls);
      EXPECT_EQ(Run({"uninstall"}), 1);
    }
    EXPECT_EQ(output_.err, c.err);
    EXPECT_EQ(output_.out, "");
    // Only the host is asked about. The installer's own copy is not a reason to stop.
    EXPECT_EQ(calls.registered, std::vector<std::string>{In("native-host.exe")});
    EXPECT_EQ(calls.listCalls, c.listChrome ? 2 : 1);  // with no room first, then with room for the one
    // The session is ended although the run is refused, and exactly once.
    EXPECT_EQ(calls.endedSessions, std::vector<DWORD>{kFakeSession});
    // Without --from-settings the message goes to the console, and no window appears.
    EXPECT_TRUE(calls.windows.empty());
    // Everything is still in place, which the second case also needs, as the installation is made
    // only once before the loop.
    for (const char* file : {"native-host.exe", "ostrel-install.exe", "config.json", "com.ostrel.native_host.json"}) {
      EXPECT_TRUE(Exists(In(file))) << file;
    }
    EXPECT_TRUE(Registered());
    EXPECT_TRUE(registry_.HasKey(kSettingsKey));
    EXPECT_TRUE(registry_.HasKey(kRecordKey));
  }
}

TEST_F(InstallerRun, FromSettingsItAsksAboutTheRecordsAndSaysWhatHappened) {
  // The second button, No, is the default, so pressing Enter without reading keeps the records.
  constexpr UINT kQuestion = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SETFOREGROUND;
  constexpr UINT kDone = MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND;
  const std::string question =
      "Also remove the agent connection records saved for this Windows user?\n\n"
      "No keeps them for a later installation. Removed records cannot be recovered.";
  const std::string done = "Ostrel native host was uninstalled for the current user.";
  struct Case {
    const char* name;
    int answer;
    std::string outcome;
    bool recordsStay;
  };
  const Case cases[] = {
      {"No, the default", IDNO,
       done + "\n\nKept the records in " + storageDir_ + " (uninstall --remove-records removes them)", true},
      {"Yes", IDYES, done, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uninstalls, so each installs again. The second installs over the records folder
    // and the record that the first kept.
    ASSERT_EQ(Install(), 0) << output_.err;
    SeamCalls calls;
    // Answers the question only; the closing window finds the list empty and gets OK.
    calls.answers = {c.answer};
    calls.consoleProcesses = 1;  // Settings made the console for this run alone
    {
      FakedSeams seams(calls);
      EXPECT_EQ(Run({"uninstall", "--from-settings"}), 0) << output_.err;
    }
    using Window = std::pair<std::string, UINT>;
    // The order is part of the check: first the question, then a single window with the result.
    EXPECT_EQ(calls.windows, (std::vector<Window>{{question, kQuestion}, {c.outcome, kDone}}));
    EXPECT_EQ(calls.consolesFreed, 1);
    EXPECT_FALSE(Exists(installDir_));
    EXPECT_FALSE(registry_.HasKey(kSettingsKey));
    EXPECT_EQ(Exists(storageDir_), c.recordsStay);
    // The installation record stays or goes together with the records folder.
    EXPECT_EQ(registry_.HasKey(kRecordKey), c.recordsStay);
  }
}

TEST_F(InstallerRun, FromSettingsARunningHostIsNamedInTheOnlyWindow) {
  ASSERT_EQ(Install(), 0) << output_.err;
  SeamCalls calls;
  calls.listChrome = true;
  {
    FakedSeams seams(calls);
    EXPECT_EQ(Run({"uninstall", "--from-settings"}), 1);
  }
  using Window = std::pair<std::string, UINT>;
  // The running host is found before the question about the records, so that question never
  // appears. The advice points back to Settings where a console run would give a command to
  // repeat.
  EXPECT_EQ(calls.windows, (std::vector<Window>{
                               {"Ostrel native host was not uninstalled: " + In("native-host.exe") +
                                    " is in use by Google Chrome (process 4242): close Chrome, Chromium and Edge"
                                    " (every window), then uninstall it again in Settings > Apps; nothing was removed",
                                MB_OK | MB_ICONERROR | MB_SETFOREGROUND}}));
  EXPECT_EQ(calls.consolesFreed, 0);  // a console shared with a command prompt stays
  EXPECT_TRUE(Exists(In("ostrel-install.exe")));
  EXPECT_TRUE(registry_.HasKey(kSettingsKey));
}

TEST_F(InstallerRun, StartedFromExplorerWithNothingToDoItShowsTheUsageInAWindow) {
  struct Case {
    const char* name;
    DWORD consoleProcesses;
    bool window;
  };
  // A count of 1 means the console was opened for this program and would vanish with it. At 2
  // another process, such as a command prompt, shares it and the text stays readable there.
  const Case cases[] = {
      {"a console of its own", 1, true},
      {"a command prompt's console", 2, false},
      {"no console", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeamCalls calls;
    calls.consoleProcesses = c.consoleProcesses;
    {
      FakedSeams seams(calls);
      // The exit code is 2 whether the usage goes to a window or to the console.
      EXPECT_EQ(Run({}), 2);
    }
    using Window = std::pair<std::string, UINT>;
    const std::vector<Window> expected = {
        {"ostrel-install.exe is run from a command prompt:\n\n" + std::string(UsageText()),
         MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND}};
    EXPECT_EQ(calls.windows, c.window ? expected : std::vector<Window>{});
    EXPECT_EQ(calls.consolesFreed, c.window ? 1 : 0);
    // The usage appears in one place only: err is empty exactly when there is a window.
    EXPECT_EQ(output_.err.empty(), c.window);
  }
}

TEST_F(InstallerRun, AFileThatCannotGoKeepsTheUninstallerAndTheEntry) {
  ASSERT_EQ(Install(), 0) << output_.err;
  {
    // A host started after the check, holding config.json as it starts.
    ScopedApiOverride<decltype(WindowsApi::DeleteFileW)> remove(LiveWindowsApi().DeleteFileW, [](LPCWSTR name) -> BOOL {
      // Only config.json resists; other deletions go through, so the run fails partway and not at
      // the start.
      if (std::wstring_view(name).ends_with(L"\\config.json")) {
        ::SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
      }
      return ::DeleteFileW(name);
    });
    EXPECT_EQ(Run({"uninstall"}), 1);
  }
  // Unlike the refusal before any change, this message does not claim that nothing was removed.
  EXPECT_EQ(output_.err, "ostrel-install: " + In("config.json") +
                             " is in use: close Chrome, Chromium and Edge (every window), then run \"" +
                             env_.programPath + "\" uninstall --install-dir \"" + installDir_ + "\" again\n");
  // Whatever names the uninstaller can still run it.
  EXPECT_TRUE(Exists(In("ostrel-install.exe")));
  // The Settings entry and the record outlive the failure, which is what allows the next run to
  // finish without being told the folder.
  EXPECT_TRUE(registry_.HasKey(kSettingsKey));
  EXPECT_TRUE(registry_.HasKey(kRecordKey));
  EXPECT_EQ(Run({"uninstall"}), 0) << output_.err;
  EXPECT_FALSE(Exists(installDir_));
  EXPECT_FALSE(registry_.HasKey(kSettingsKey));
}

}  // namespace
}  // namespace ostrel
