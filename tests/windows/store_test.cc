// The record store on the real file system under Wine, with recording fakes
// in the seam to fail each step of a save, to check the orderings that keep a
// record safe (restricted before written, flushed before renamed, closed then
// deleted on failure) and to see that record bytes are wiped.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "internal/nativehost/platform.h"
#include "internal/nativehost/windows/store_windows.h"
#include "internal/nativehost/windows/win_api_windows.h"
#include "tests/windows/windows_test_support.h"

namespace ostrel {
namespace {

using testing::CountCalls;
using testing::InOrder;
using testing::OnlyAfter;
using testing::ScratchDir;

// Runs windowsStore on scratch directories while StoreFakes stands in front of the WindowsApi
// entries it replaces. A test fills a StoreFake with the failures it wants, keeps a StoreFakes
// alive just around the store call, then checks the result, the trace and the paths that the fakes
// recorded. The fakes are lambdas without captures, so they reach that StoreFake through the
// file-wide pointer fake, and they forward to the table in real unless told to fail. Checks made
// after the StoreFakes has gone look at what is on disk.
constexpr std::string_view kSlot = "agent";
constexpr std::string_view kProfileSlot = "agent-0123456789abcdef0123456789abcdef";

// rfind from position 0 tests for a prefix. The leading dot matters: a profile record such as
// agent-0123456789abcdef0123456789abcdef.dpapi also contains "agent-", but it starts without the
// dot and so does not count.
bool hasTemporaryFile(const std::string& dir) {
  for (const std::string& name : testing::ListFiles(dir)) {
    if (name.rfind(".agent-", 0) == 0) return true;
  }
  return false;
}

// --- recording fakes -----------------------------------------------------------------

struct StoreFake {
  // What the fakes do.
  bool createDirectoryFails = false;
  // Compared with what pathKind returns, which is never empty, so the default matches no path and
  // nothing fails.
  std::string restrictFailsOn;  // "dir" or "temp"
  bool protectFails = false;
  // Counts down with each attempt: with 3, the first three calls fail with ERROR_FILE_EXISTS and
  // the fourth goes on. It is looked at before temporaryCreateError.
  int temporaryNamesTaken = 0;     // CREATE_NEW attempts that find a file there
  DWORD temporaryCreateError = 0;  // a CREATE_NEW failure with this error
  bool writeFails = false;
  // The write itself succeeds, with one byte fewer than asked for. It has no effect when
  // writeFails is set, which is tested first.
  bool shortWrite = false;
  bool flushFails = false;
  bool closeFails = false;
  bool renameFails = false;
  bool readFails = false;
  bool openedAsLink = false;               // the record file's handle shows a reparse point
  bool openedInfoFails = false;            // the record file's handle cannot be examined
  DWORD recordOpenFlags = 0;               // what the record file was last opened for reading with
  HANDLE recordReadHandle = nullptr;       // and the handle it got
  // An optional, because an empty string is a result of its own: it makes the call succeed with
  // zero bytes, while no value lets the call through to DPAPI.
  std::optional<std::string> sealGives;    // sealing returns these bytes
  std::optional<std::string> unsealGives;  // unsealing returns these bytes
  // Off by default, since name lookups would crowd the trace and upset the checks that nothing
  // else ran after a step. Tests that must show a store touched nothing turn it on. The paths list
  // gets the lookups either way.
  bool traceLookups = false;
  // Results for lookups of the record file, in turn, as {attributes, error}.
  std::vector<std::pair<DWORD, DWORD>> recordLookups;
  // What they saw.
  testing::CallLog trace;
  // Holds the name of each CREATE_NEW attempt, failed ones too, in order. The last one is
  // therefore the file a save really made, which the DeleteFileW fake relies on.
  std::vector<std::string> temporaryNames;
  // One size for each unseal call, so an empty list proves that a record was turned away before
  // DPAPI saw it.
  std::vector<DWORD> unsealSizes;
  // SetNamedSecurityInfoW receives a binary access list, so its fake reads the text here to tell
  // what is being applied. This holds as long as the store converts the text for a path just
  // before it sets that path's list.
  std::string lastSddl;
  // Lets the CloseHandle fake pick out the temporary file: closes of other handles are neither
  // traced nor made to fail.
  HANDLE temporaryHandle = nullptr;
  // Written in the cleaned form the store hands to the system, not as configured: for "f/g/" it
  // ends in "f\g". It must be set before a save reaches the access list, because the fake compares
  // the two.
  std::string directory;  // the directory the access list must be set on
  // Every path given to a file-system function, as "Function path".
  std::vector<std::string> paths;
};
// The fakes dereference this without a check, so it must point to a StoreFake for as long as any
// entry is replaced. Being a single pointer, it allows one StoreFakes at a time.
StoreFake* fake = nullptr;
// The fakes forward through this copy and not through the live table, where they would find
// themselves and recurse without end.
WindowsApi real;

// Sorts a path by its text alone, without asking the file system. ".agent-" anywhere gives "temp",
// a ".dpapi" ending gives "record", and whatever remains, parent directories included, is "dir". A
// test directory must therefore not have ".agent-" in its own path. The length check keeps size()
// - 6 from wrapping round on a short path.
std::string pathKind(const wchar_t* path) {
  const std::string p = FromWide(path);
  if (p.find(".agent-") != std::string::npos) return "temp";
  if (p.size() >= 6 && p.compare(p.size() - 6, 6, ".dpapi") == 0) return "record";
  return "dir";
}

// A DPAPI output as Windows hands it over: LocalAlloc'ed (at least one byte,
// so an empty output still has a pointer).
BOOL giveBytes(const std::string& bytes, DATA_BLOB* out) {
  // The size stays 0 for an empty output even though one byte is allocated below, so the caller
  // sees a valid pointer to nothing.
  out->cbData = static_cast<DWORD>(bytes.size());
  out->pbData = static_cast<BYTE*>(::LocalAlloc(LMEM_FIXED, bytes.empty() ? 1 : bytes.size()));
  std::memcpy(out->pbData, bytes.data(), bytes.size());
  return TRUE;
}

// Each FakeEntry member puts a lambda in place of the one table entry that its template argument
// names. Members are built in order of declaration and destroyed in reverse, so session_ is there
// before the first entry and outlasts the last one. New entries belong below it.
class StoreFakes {
 public:
  explicit StoreFakes(StoreFake& f) : session_(f, fake, &real) {}

 private:
  testing::FakeSession<StoreFake> session_;  // first: before any entry is replaced

  testing::FakeEntry<&WindowsApi::GetFileAttributesW> attributes_{[](LPCWSTR p) -> DWORD {
    fake->paths.push_back("GetFileAttributesW " + FromWide(p));
    if (fake->traceLookups) fake->trace.push_back("GetFileAttributesW(" + pathKind(p) + ")");
    // Scripted answers are used up from the front, one for each lookup of the record file. Lookups
    // of directories, and those after the list has run out, get the true answer.
    if (pathKind(p) == "record" && !fake->recordLookups.empty()) {
      // A copy and not a reference, because the element is erased on the next line while both
      // values are still needed. The error is set after the erase, as the last thing before
      // returning.
      auto [attributes, error] = fake->recordLookups.front();
      fake->recordLookups.erase(fake->recordLookups.begin());
      ::SetLastError(error);
      return attributes;
    }
    return real.GetFileAttributesW(p);
  }};
  testing::FakeEntry<&WindowsApi::CreateDirectoryW> mkdir_{[](LPCWSTR p, LPSECURITY_ATTRIBUTES security) -> BOOL {
    fake->trace.push_back("CreateDirectoryW");
    fake->paths.push_back("CreateDirectoryW " + FromWide(p));
    if (fake->createDirectoryFails) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    return real.CreateDirectoryW(p, security);
  }};
  testing::FakeEntry<&WindowsApi::ConvertStringSecurityDescriptorToSecurityDescriptorW> sddl_{
      [](LPCWSTR text, DWORD revision, PSECURITY_DESCRIPTOR* descriptor, PULONG size) -> BOOL {
        fake->lastSddl = FromWide(text);
        return real.ConvertStringSecurityDescriptorToSecurityDescriptorW(text, revision, descriptor, size);
      }};
  testing::FakeEntry<&WindowsApi::SetNamedSecurityInfoW> restrict_{[](LPWSTR p, SE_OBJECT_TYPE type,
                                                                      SECURITY_INFORMATION info, PSID owner, PSID group,
                                                                      PACL dacl, PACL sacl) -> DWORD {
    const std::string kind = pathKind(p);
    fake->paths.push_back("SetNamedSecurityInfoW " + FromWide(p));
    // In SDDL, OI and CI make files and subdirectories inherit an entry. The store needs that on
    // the directory and not on a single file, so the trace shows the difference:
    // "SetNamedSecurityInfoW(dir,OICI)" against "SetNamedSecurityInfoW(temp)".
    const bool inheritable = fake->lastSddl.find("OICI") != std::string::npos;
    fake->trace.push_back("SetNamedSecurityInfoW(" + kind + (inheritable ? ",OICI)" : ")"));
    if (kind == "dir") {
      EXPECT_EQ(FromWide(p), fake->directory);
    }
    // This function reports failure through its return value, not through GetLastError, so the
    // code is returned directly.
    if (fake->restrictFailsOn == kind) return ERROR_ACCESS_DENIED;
    return real.SetNamedSecurityInfoW(p, type, info, owner, group, dacl, sacl);
  }};
  testing::FakeEntry<&WindowsApi::CryptProtectData> protect_{[](DATA_BLOB* in, LPCWSTR d, DATA_BLOB* e, PVOID r,
                                                                CRYPTPROTECT_PROMPTSTRUCT* p, DWORD flags,
                                                                DATA_BLOB* out) -> BOOL {
    fake->trace.push_back("CryptProtectData");
    if (fake->protectFails) return FALSE;
    if (fake->sealGives) return giveBytes(*fake->sealGives, out);
    return real.CryptProtectData(in, d, e, r, p, flags, out);
  }};
  testing::FakeEntry<&WindowsApi::CryptUnprotectData> unprotect_{[](DATA_BLOB* in, LPWSTR* d, DATA_BLOB* e, PVOID r,
                                                                    CRYPTPROTECT_PROMPTSTRUCT* p, DWORD flags,
                                                                    DATA_BLOB* out) -> BOOL {
    fake->trace.push_back("CryptUnprotectData");
    // Recorded before the outcome is known, so a size shows up even when DPAPI then refuses the
    // bytes, as in the "largest file" case of LoadRecordFiles.
    fake->unsealSizes.push_back(in->cbData);
    if (fake->unsealGives) return giveBytes(*fake->unsealGives, out);
    return real.CryptUnprotectData(in, d, e, r, p, flags, out);
  }};
  testing::FakeEntry<&WindowsApi::CreateFileW> create_{[](LPCWSTR p, DWORD access, DWORD share,
                                                          LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                                          DWORD flags, HANDLE templ) -> HANDLE {
    fake->paths.push_back("CreateFileW " + FromWide(p));
    // The disposition tells the two uses apart: CREATE_NEW is taken to be the temporary file,
    // while any other open concerns something that should already exist, and its trace entry is
    // named by pathKind.
    if (disposition != CREATE_NEW) {
      fake->trace.push_back("CreateFileW(" + pathKind(p) + ")");
      const HANDLE opened = real.CreateFileW(p, access, share, security, disposition, flags, templ);
      // Only opens that ask for GENERIC_READ count as reading the record, so an open for other
      // rights cannot overwrite the flags and the handle that the Load tests look at.
      if (pathKind(p) == "record" && (access & GENERIC_READ) != 0) {
        fake->recordOpenFlags = flags;
        fake->recordReadHandle = opened;
      }
      return opened;
    }
    fake->trace.push_back("CreateFileW(temp)");
    fake->temporaryNames.push_back(FromWide(p));
    // Checked on each attempt, including those about to fail, so a retry cannot quietly ask for
    // different rights or flags.
    EXPECT_EQ(access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
    EXPECT_EQ(flags, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    if (fake->temporaryNamesTaken > 0) {
      --fake->temporaryNamesTaken;
      ::SetLastError(ERROR_FILE_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
    if (fake->temporaryCreateError != 0) {
      ::SetLastError(fake->temporaryCreateError);
      return INVALID_HANDLE_VALUE;
    }
    // The handle is remembered so that the CloseHandle fake can recognise it later. After a real
    // failure this holds INVALID_HANDLE_VALUE.
    fake->temporaryHandle = real.CreateFileW(p, access, share, security, disposition, flags, templ);
    return fake->temporaryHandle;
  }};
  testing::FakeEntry<&WindowsApi::ReadFile> read_{
      [](HANDLE h, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped) -> BOOL {
        if (fake->readFails) {
          ::SetLastError(ERROR_READ_FAULT);
          return FALSE;
        }
        return real.ReadFile(h, buffer, size, got, overlapped);
      }};
  testing::FakeEntry<&WindowsApi::WriteFile> write_{
      [](HANDLE h, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) -> BOOL {
        fake->trace.push_back("WriteFile");
        if (fake->writeFails) return FALSE;
        // The call returns TRUE and reports size - 1 bytes written, so the store can notice only
        // by comparing the counts. The size must be at least 1 here, or the subtraction would
        // wrap.
        if (fake->shortWrite) return real.WriteFile(h, data, size - 1, written, overlapped);
        return real.WriteFile(h, data, size, written, overlapped);
      }};
  testing::FakeEntry<&WindowsApi::FlushFileBuffers> flush_{[](HANDLE h) -> BOOL {
    fake->trace.push_back("FlushFileBuffers");
    if (fake->flushFails) return FALSE;
    return real.FlushFileBuffers(h);
  }};
  testing::FakeEntry<&WindowsApi::GetFileInformationByHandle> info_{
      [](HANDLE h, LPBY_HANDLE_FILE_INFORMATION info) -> BOOL {
        fake->trace.push_back("GetFileInformationByHandle");
        // Directory handles are examined through this entry too, so the failures below are limited
        // to the handle that the last open of the record for reading returned.
        const bool record = h == fake->recordReadHandle;
        if (record && fake->openedInfoFails) {
          ::SetLastError(ERROR_ACCESS_DENIED);
          return FALSE;
        }
        const BOOL got = real.GetFileInformationByHandle(h, info);
        // Adds the link attribute to an otherwise true answer. It imitates a record file that was
        // ordinary when looked up by name and had become a link by the time it was opened.
        if (got && record && fake->openedAsLink) info->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        return got;
      }};
  testing::FakeEntry<&WindowsApi::CloseHandle> close_{[](HANDLE h) -> BOOL {
    if (h == fake->temporaryHandle) {
      fake->trace.push_back("CloseHandle(temp)");
      // The handle is really closed even when the fake goes on to report failure. Otherwise the
      // file would stay open, which could get in the way of the deletion that the store attempts
      // next.
      const BOOL closed = real.CloseHandle(h);
      return fake->closeFails ? FALSE : closed;
    }
    return real.CloseHandle(h);
  }};
  testing::FakeEntry<&WindowsApi::MoveFileExW> move_{[](LPCWSTR from, LPCWSTR to, DWORD flags) -> BOOL {
    fake->trace.push_back("MoveFileExW(" + pathKind(from) + "," + pathKind(to) + ")");
    fake->paths.push_back("MoveFileExW " + FromWide(from) + " " + FromWide(to));
    // Replacing is what lets a save land on an existing record in a single rename, and
    // write-through keeps the call from returning before the move is on disk.
    EXPECT_EQ(flags, static_cast<DWORD>(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    if (fake->renameFails) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    return real.MoveFileExW(from, to, flags);
  }};
  testing::FakeEntry<&WindowsApi::DeleteFileW> delete_{[](LPCWSTR p) -> BOOL {
    fake->trace.push_back("DeleteFileW(" + pathKind(p) + ")");
    fake->paths.push_back("DeleteFileW " + FromWide(p));
    if (pathKind(p) == "temp") {
      // The clean-up must delete the file this save made and not an earlier name that turned out
      // to be taken, so the path has to be the last one tried.
      EXPECT_EQ(FromWide(p), fake->temporaryNames.back());
    }
    return real.DeleteFileW(p);
  }};
  testing::FakeEntry<&WindowsApi::RemoveDirectoryW> rmdir_{[](LPCWSTR p) -> BOOL {
    fake->trace.push_back("RemoveDirectoryW(" + pathKind(p) + ")");
    fake->paths.push_back("RemoveDirectoryW " + FromWide(p));
    return real.RemoveDirectoryW(p);
  }};
  testing::FakeEntry<&WindowsApi::SetFileAttributesW> setattr_{[](LPCWSTR p, DWORD attributes) -> BOOL {
    fake->trace.push_back("SetFileAttributesW(" + pathKind(p) + ")");
    // The store may touch attributes only to clear the read-only one; setting it would make the
    // following deletion fail.
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u);
    return real.SetFileAttributesW(p, attributes);
  }};
};

// --- fixture ------------------------------------------------------------------------------

class StoreTest : public ::testing::Test {
 protected:
  // dir_ is only a name at this point and the directory does not exist yet, so each test decides
  // whether the store or the test creates it. A failed ASSERT here keeps the test body from
  // running without a SID.
  void SetUp() override {
    HostResult<std::string> id = currentSID();
    ASSERT_TRUE(id.ok());
    sid_ = id.value();
    dir_ = scratch_.Child("store");
  }
  windowsStore MakeStore() const { return windowsStore(dir_, sid_); }
  // Joins the path by hand and not with RecordFilePath, so a mistake in that function cannot hide
  // in the tests that look for the file.
  std::string RecordFile(std::string_view slot = kSlot) const { return dir_ + "\\" + std::string(slot) + ".dpapi"; }
  // Seals with DPAPI itself when called outside a StoreFakes, giving bytes that Load can really
  // open. The text need not be valid UTF-8, which is how the malformed cases are made. A failure
  // is reported with EXPECT and yields an empty string, because ASSERT cannot be used in a
  // function that returns a value.
  static std::string Sealed(std::string_view text) {
    HostResult<SecretVector<uint8_t>> s =
        dpapi(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), DpapiMode::kSeal);
    EXPECT_TRUE(s.ok());
    return s.ok() ? std::string(s.value().begin(), s.value().end()) : std::string();
  }
  // Writes a record file directly, creating the storage directory.
  void PutRecordFile(std::string_view bytes) const {
    ::CreateDirectoryW(Wide(dir_).c_str(), nullptr);
    // The result of creating the directory is ignored, because loops call this again when it
    // already exists; if it is truly missing, this write fails instead.
    ASSERT_TRUE(testing::WriteBytes(RecordFile(), bytes));
  }

  ScratchDir scratch_;
  std::string dir_;
  std::string sid_;
};

// The table fixes how a directory is cleaned: slashes become backslashes, runs collapse, and "."
// and ".." are resolved without climbing above the root. In C:\a\b\..\..\.. the first ".." drops
// b, the second drops a and the third has nothing left to drop, giving C:\. The server and share
// of a network path count as its root. Spaces and periods at the end of the directory go, except
// after \\?\, where the space in "agents " stays.
TEST(RecordFilePathTest, JoinsAndCleans) {
  struct Case {
    const char* directory;
    const char* want;
  };
  // clang-format off
  const Case cases[] = {
      {"C:\\data",                   "C:\\data\\agent.dpapi"},
      {"C:\\data\\",                 "C:\\data\\agent.dpapi"},
      {"C:/data/",                   "C:\\data\\agent.dpapi"},
      {"C:\\data//x\\\\\\y",         "C:\\data\\x\\y\\agent.dpapi"},
      {"C:\\a\\.\\b\\..\\c\\.",      "C:\\a\\c\\agent.dpapi"},
      {"C:\\a\\b\\..\\..\\..",       "C:\\agent.dpapi"},
      {"C:\\",                       "C:\\agent.dpapi"},
      {"\\\\server\\share\\dir",     "\\\\server\\share\\dir\\agent.dpapi"},
      {"\\\\server\\share\\..\\x",   "\\\\server\\share\\x\\agent.dpapi"},
      {"//server/share/dir/",        "\\\\server\\share\\dir\\agent.dpapi"},
      {"\\\\?\\C:\\a\\..\\b",        "\\\\?\\C:\\b\\agent.dpapi"},
      {"\\\\?\\UNC\\srv\\shr\\..\\d", "\\\\?\\UNC\\srv\\shr\\d\\agent.dpapi"},
      {"C:\\a.\\..b\\...",           "C:\\a.\\..b\\agent.dpapi"},
      {"C:\\data\\agents ",           "C:\\data\\agents\\agent.dpapi"},
      {"C:\\data\\agents.\\",         "C:\\data\\agents\\agent.dpapi"},
      {"\\\\?\\C:\\agents ",           "\\\\?\\C:\\agents \\agent.dpapi"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    EXPECT_EQ(RecordFilePath(c.directory, kSlot), c.want);
  }
  EXPECT_EQ(RecordFilePath("C:\\data", kProfileSlot), "C:\\data\\" + std::string(kProfileSlot) + ".dpapi");
}

TEST_F(StoreTest, NewStoreTakesTheDirectoryAndTouchesNothing) {
  // Neither "deeper" nor its parent exists, so the save below has to create two levels.
  HostConfig config{{"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}, dir_ + "\\deeper"};
  HostResult<std::unique_ptr<Store>> store = NewStore(config);
  ASSERT_TRUE(store.ok()) << store.error().Message();
  EXPECT_EQ(store.value()->Name(), "windows-dpapi");
  // Making a store must leave the disk alone; the directory appears with the first Save.
  EXPECT_FALSE(testing::Exists(dir_));
  ASSERT_TRUE(store.value()->Save(kSlot, "{}").ok());
  EXPECT_TRUE(testing::Exists(dir_ + "\\deeper\\agent.dpapi"));
  EXPECT_TRUE(store.value()->Close().ok());
}

TEST_F(StoreTest, RoundTrip) {
  windowsStore store = MakeStore();
  for (std::string_view slot : {kSlot, kProfileSlot}) {
    SCOPED_TRACE(slot);
    // A missing record is an ordinary answer and not an error: Status says false, Load gives no
    // value and Delete succeeds. The first slot meets this with no directory at all, the second
    // with a directory that lacks the file.
    HostResult<bool> before = store.Status(slot);
    ASSERT_TRUE(before.ok());
    EXPECT_FALSE(before.value());
    HostResult<std::optional<SecretString>> none = store.Load(slot);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value().has_value());
    EXPECT_TRUE(store.Delete(slot).ok());

    // The label holds a two-byte UTF-8 character, so the round trip covers more than ASCII.
    const std::string first = "{\"label\":\"first \xc3\xa9\"}";
    ASSERT_TRUE(store.Save(slot, first).ok());
    EXPECT_TRUE(store.Status(slot).value());
    EXPECT_EQ(testing::TextOr(store.Load(slot).value(), "<none>"), first);
    // The file holds exactly what sealing returns, nothing of the store's own.
    std::optional<std::string> bytes = testing::ReadBytes(RecordFile(slot));
    ASSERT_TRUE(bytes.has_value());
    HostResult<SecretVector<uint8_t>> opened =
        dpapi(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()),
              DpapiMode::kUnseal);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(std::string(opened.value().begin(), opened.value().end()), first);

    // Replaces the first record with a much larger one. Sealing adds to the 65536 bytes, and the
    // result must stay within the 73728 bytes that LoadRecordFiles shows to be the largest file
    // Load passes on, which leaves 8192 for the overhead.
    const std::string second(65536, 'x');
    ASSERT_TRUE(store.Save(slot, second).ok());
    EXPECT_EQ(testing::TextOr(store.Load(slot).value(), "<none>"), second);
    EXPECT_FALSE(hasTemporaryFile(dir_));

    EXPECT_TRUE(store.Delete(slot).ok());
    EXPECT_FALSE(store.Status(slot).value());
    EXPECT_FALSE(store.Load(slot).value().has_value());
    EXPECT_TRUE(store.Delete(slot).ok());
  }
  EXPECT_TRUE(testing::ListFiles(dir_).empty());
}

// A save restricts the directory before anything of the record reaches it;
// its temporary file is restricted before it is written, written before it
// is flushed, flushed before it is closed and closed before it is renamed over
// the record file; after the rename only the clean-up runs.
TEST_F(StoreTest, SaveStepsInOrder) {
  windowsStore store = MakeStore();
  // The order of the two passes matters: the first finds no directory and creates it, and the
  // second then finds it there. Both must set the access list, so an existing directory is
  // restricted again and not taken as it is.
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "directory exists" : "new directory");
    StoreFake f;
    f.directory = dir_;
    {
      // Lives only for this block, so the directory listing further down does not run through the
      // fakes.
      StoreFakes fakes(f);
      ASSERT_TRUE(store.Save(kSlot, "{\"v\":1}").ok());
    }
    if (!existing) {
      EXPECT_TRUE(InOrder(f.trace, {"CreateDirectoryW", "SetNamedSecurityInfoW(dir,OICI)"}));
    }
    EXPECT_TRUE(InOrder(f.trace, {"SetNamedSecurityInfoW(dir,OICI)", "WriteFile"}));
    EXPECT_TRUE(InOrder(f.trace, {"CryptProtectData", "WriteFile"}));
    EXPECT_TRUE(InOrder(f.trace, {"CreateFileW(temp)", "SetNamedSecurityInfoW(temp)", "WriteFile", "FlushFileBuffers",
                                  "CloseHandle(temp)", "MoveFileExW(temp,record)"}));
    EXPECT_EQ(CountCalls(f.trace, "MoveFileExW(temp,record)"), 1u);
    // The list names the calls that may follow the rename, not calls that must. A second write,
    // flush or rename would fail this check.
    EXPECT_TRUE(OnlyAfter(f.trace, "MoveFileExW(temp,record)", {"CloseHandle(temp)", "DeleteFileW(temp)"}));
    EXPECT_EQ(testing::ListFiles(dir_), std::vector<std::string>{"agent.dpapi"});
  }
}

// A save that fails stops at the failing step, keeps the previous record and
// leaves no temporary file: once the temporary file exists it is closed and
// then deleted by its name, and nothing else runs; before it exists nothing is
// deleted.
TEST_F(StoreTest, FailedSaveKeepsThePreviousRecord) {
  struct Case {
    const char* name;
    // A plain function pointer, which the lambdas in the table can become because they capture
    // nothing. It runs on a new StoreFake before the save.
    void (*change)(StoreFake&);
    std::string record;
    std::string_view message;
    const char* failingStep;  // the last step that runs
    bool temporaryCreated;
  };
  // clang-format off
  const Case cases[] = {
      // name                                 change                                                        record message                          failing step                        temporary file
      {"directory cannot be restricted",      [](StoreFake& f) { f.restrictFailsOn = "dir"; },              "{}",  kMsgCannotRestrictPermissions,   "SetNamedSecurityInfoW(dir,OICI)",  false},
      {"empty record",                        [](StoreFake&) {},                                            "",    kMsgRecordInvalid,               "SetNamedSecurityInfoW(dir,OICI)",  false},
      {"sealing fails",                       [](StoreFake& f) { f.protectFails = true; },                  "{}",  kMsgDpapiFailed,                 "CryptProtectData",                 false},
      {"temporary file cannot be made",       [](StoreFake& f) { f.temporaryCreateError = ERROR_ACCESS_DENIED; }, "{}", kMsgCannotCreateRecord,     "CreateFileW(temp)",                false},
      {"temporary file cannot be restricted", [](StoreFake& f) { f.restrictFailsOn = "temp"; },             "{}",  kMsgCannotRestrictPermissions,   "SetNamedSecurityInfoW(temp)",      true},
      {"write fails",                         [](StoreFake& f) { f.writeFails = true; },                    "{}",  kMsgCannotSaveRecord,            "WriteFile",                        true},
      {"short write",                         [](StoreFake& f) { f.shortWrite = true; },                    "{}",  kMsgCannotSaveRecord,            "WriteFile",                        true},
      {"flush fails",                         [](StoreFake& f) { f.flushFails = true; },                    "{}",  kMsgCannotFlushRecord,           "FlushFileBuffers",                 true},
      {"close fails",                         [](StoreFake& f) { f.closeFails = true; },                    "{}",  kMsgCannotFinishRecord,          "CloseHandle(temp)",                true},
      {"rename fails",                        [](StoreFake& f) { f.renameFails = true; },                   "{}",  kMsgCannotReplaceRecord,         "MoveFileExW(temp,record)",         true},
  };
  // clang-format on
  const std::string previous = "{\"previous\":true}";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory, so whatever one failure leaves behind cannot affect the
    // next case.
    ScratchDir scratch;
    windowsStore store(scratch.Child("store"), sid_);
    // Saved without fakes, so that the trace below holds the failing save alone.
    ASSERT_TRUE(store.Save(kSlot, previous).ok());
    StoreFake f;
    f.directory = scratch.Child("store");
    c.change(f);
    // The lambda is called at once and ends the life of the fakes when it returns. The checks
    // below, and the Load that must still find the previous record, then run without the injected
    // failure.
    HostResult<void> r = [&] {
      StoreFakes fakes(f);
      return store.Save(kSlot, c.record);
    }();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), problem(kStorageUnavailable, c.message));
    if (c.temporaryCreated) {
      // In the "short write" case, for example, the trace ends with WriteFile, CloseHandle(temp)
      // and DeleteFileW(temp): no flush and no rename may come between.
      EXPECT_TRUE(OnlyAfter(f.trace, c.failingStep, {"CloseHandle(temp)", "DeleteFileW(temp)"}));
      EXPECT_TRUE(InOrder(f.trace, {"CloseHandle(temp)", "DeleteFileW(temp)"}));
      EXPECT_TRUE(OnlyAfter(f.trace, "DeleteFileW(temp)", {}));
    } else {
      // No temporary file exists yet, so the failing step must be the last entry in the trace. For
      // the empty record that step is restricting the directory, which happens before the text is
      // looked at.
      EXPECT_TRUE(OnlyAfter(f.trace, c.failingStep, {}));
      EXPECT_EQ(CountCalls(f.trace, "DeleteFileW(temp)"), 0u);
    }
    EXPECT_EQ(testing::ListFiles(scratch.Child("store")), std::vector<std::string>{"agent.dpapi"});
    EXPECT_EQ(testing::TextOr(store.Load(kSlot).value(), "<none>"), previous);
  }
}

TEST_F(StoreTest, StorageDirectoryCreation) {
  // An ordinary file that two cases run into: once where the storage directory should be and once
  // where its parent should be.
  ASSERT_TRUE(testing::WriteBytes(scratch_.Child("file"), "x"));
  struct Case {
    const char* name;
    std::string directory;
    std::string working;  // the directory's stable form, where the access list goes
    bool createFails;
    // Empty means that the save must succeed.
    std::string_view message;
  };
  // clang-format off
  const Case cases[] = {
      {"missing parents",     scratch_.Child("a\\b\\c"),    scratch_.Child("a\\b\\c"),    false, ""},
      {"trailing separators", scratch_.Child("d\\e\\\\"),   scratch_.Child("d\\e"),       false, ""},
      {"forward slashes",     scratch_.Child("f/g/"),       scratch_.Child("f\\g"),       false, ""},
      {"a file in the way",   scratch_.Child("file"),       scratch_.Child("file"),       false, kMsgCannotCreateStorage},
      {"a file as parent",    scratch_.Child("file\\sub"),  scratch_.Child("file\\sub"),  false, kMsgCannotCreateStorage},
      {"creation refused",    scratch_.Child("h"),          scratch_.Child("h"),          true,  kMsgCannotCreateStorage},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windowsStore store(c.directory, sid_);
    StoreFake f;
    f.directory = c.working;
    f.createDirectoryFails = c.createFails;
    HostResult<void> r = [&] {
      StoreFakes fakes(f);
      return store.Save(kSlot, "{}");
    }();
    if (c.message.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().Message();
      EXPECT_EQ(testing::TextOr(store.Load(kSlot).value(), "<none>"), "{}");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), problem(kStorageUnavailable, c.message));
      // When the directory could not be made, no access list may be set. In the "a file in the
      // way" case it would otherwise land on a file that has nothing to do with the store.
      EXPECT_EQ(CountCalls(f.trace, "SetNamedSecurityInfoW(dir,OICI)"), 0u);
    }
  }
}

TEST_F(StoreTest, TemporaryFileNames) {
  // The number is in decimal without leading zeros and has at most ten digits; group 1 captures
  // it. Both separators are accepted here, and the prefix check in the loop below then insists on
  // the cleaned directory.
  const std::regex kName(R"(.*\\store[\\/]\.agent-(0|[1-9][0-9]{0,9}))");
  struct Case {
    const char* name;
    std::string directory;
    int taken;
    DWORD error;
    // One more than the number of names taken, up to the limit: with 3 taken the fourth attempt
    // succeeds, while with 10000 taken the store gives up after 10000. Only a taken name is worth
    // another try, so ERROR_ACCESS_DENIED ends the save after one attempt.
    std::size_t attempts;
    std::string_view message;
  };
  // clang-format off
  const Case cases[] = {
      {"first name free",     dir_,        0,     0,                   1,     ""},
      {"three names taken",   dir_,        3,     0,                   4,     ""},
      {"trailing separator",  dir_ + "/",  0,     0,                   1,     ""},
      {"every name taken",    dir_,        10000, 0,                   10000, kMsgCannotCreateRecord},
      {"other failure",       dir_,        0,     ERROR_ACCESS_DENIED, 1,     kMsgCannotCreateRecord},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windowsStore store(c.directory, sid_);
    StoreFake f;
    f.directory = dir_;
    f.temporaryNamesTaken = c.taken;
    f.temporaryCreateError = c.error;
    HostResult<void> r = [&] {
      StoreFakes fakes(f);
      return store.Save(kSlot, "{}");
    }();
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().Message();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), problem(kStorageUnavailable, c.message));
    }
    ASSERT_EQ(f.temporaryNames.size(), c.attempts);
    for (const std::string& name : f.temporaryNames) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(name, m, kName)) << name;
      // The pattern alone would let 9999999999 through, so the value is also held to the largest
      // 32-bit unsigned number.
      EXPECT_LE(std::stoull(m[1].str()), 4294967295ull);
      // In the directory the record file is in.
      EXPECT_EQ(name.rfind(dir_ + "\\.agent-", 0), 0u) << name;
    }
    if (c.attempts > 1) {
      // Names may repeat now and then, but more than half must differ: at least 3 of 4 attempts,
      // or 5001 of 10000. A retry that kept using the same name would fail here.
      EXPECT_GT(std::set<std::string>(f.temporaryNames.begin(), f.temporaryNames.end()).size(), c.attempts / 2);
    }
    EXPECT_FALSE(hasTemporaryFile(dir_));
  }
}

TEST_F(StoreTest, LoadRecordFiles) {
  struct Case {
    const char* name;
    // The malformed texts are sealed properly, so unsealing succeeds and the UTF-8 check has to
    // refuse them. The bytes ED A0 80 would encode U+D800, a surrogate. C0 AF spends two bytes on
    // "/", which fits in one. F4 90 80 80 would be 0x110000, one above the highest code point.
    std::string bytes;
    void (*change)(StoreFake&);
    std::string_view message;  // empty: success
    std::string want;
    // Compared only when it is not empty, which here is the largest file. Its 73728 bytes of "x"
    // reach DPAPI and fail there, while one byte more must be refused without asking DPAPI.
    std::vector<DWORD> unsealSizes;
  };
  // clang-format off
  const Case cases[] = {
      {"empty file",             "",                        [](StoreFake&) {},                         kMsgRecordInvalid, "", {}},
      {"largest file",           std::string(73728, 'x'),   [](StoreFake&) {},                         kMsgDpapiFailed,   "", {73728}},
      {"one byte too many",      std::string(73729, 'x'),   [](StoreFake&) {},                         kMsgRecordInvalid, "", {}},
      {"far too large",          std::string(300000, 'x'),  [](StoreFake&) {},                         kMsgRecordInvalid, "", {}},
      {"read fails",             Sealed("{}"),              [](StoreFake& f) { f.readFails = true; },  kMsgRecordInvalid, "", {}},
      {"stray continuation",     Sealed("{\x80}"),          [](StoreFake&) {},                         kMsgRecordInvalid, "", {}},
      {"encoded surrogate",      Sealed("\xed\xa0\x80"),    [](StoreFake&) {},                         kMsgRecordInvalid, "", {}},
      {"overlong",               Sealed("\xc0\xaf"),        [](StoreFake&) {},                         kMsgRecordInvalid, "", {}},
      {"truncated sequence",     Sealed("a\xe2\x82"),       [](StoreFake&) {},                         kMsgRecordInvalid, "", {}},
      {"above U+10FFFF",         Sealed("\xf4\x90\x80\x80"), [](StoreFake&) {},                        kMsgRecordInvalid, "", {}},
      {"valid text",             Sealed("{\"a\":\"\xf0\x9f\x98\x80\"}"), [](StoreFake&) {},           "", "{\"a\":\"\xf0\x9f\x98\x80\"}", {}},
      {"unsealed to nothing",    Sealed("{}"),              [](StoreFake& f) { f.unsealGives = ""; }, "", "", {}},
      {"a link at the open",     Sealed("{}"),              [](StoreFake& f) { f.openedAsLink = true; }, kMsgStorageLink, "", {}},
      {"handle not examined",    Sealed("{}"),              [](StoreFake& f) { f.openedInfoFails = true; }, kMsgCannotOpenRecord, "", {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Overwrites the file of the previous case, with no fakes in place.
    PutRecordFile(c.bytes);
    windowsStore store = MakeStore();
    StoreFake f;
    f.directory = dir_;
    c.change(f);
    HostResult<std::optional<SecretString>> r = [&] {
      StoreFakes fakes(f);
      return store.Load(kSlot);
    }();
    if (c.message.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().Message();
      // An unsealed text of zero bytes is a record that exists and is empty. It must not be
      // confused with the missing value that Load gives when there is no file, even though Save
      // refuses to store an empty record.
      ASSERT_TRUE(r.value().has_value());
      EXPECT_EQ(std::string_view(*r.value()), c.want);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), problem(kStorageUnavailable, c.message));
    }
    // Oversized, empty and unreadable files never reach unsealing.
    // The record is opened as itself, never through a link.
    EXPECT_NE(f.recordOpenFlags & FILE_FLAG_OPEN_REPARSE_POINT, 0u);
    // Only the cases that get past this condition are known to have a readable file of acceptable
    // size, so only they may have reached DPAPI.
    if (c.bytes.empty() || c.bytes.size() > kMaxRecordFileBytes || f.readFails || f.openedAsLink || f.openedInfoFails) {
      EXPECT_TRUE(f.unsealSizes.empty());
    } else if (!c.unsealSizes.empty()) {
      EXPECT_EQ(f.unsealSizes, c.unsealSizes);
    }
  }
}

TEST_F(StoreTest, DirectoryInPlaceOfTheRecordFile) {
  windowsStore store = MakeStore();
  // Two calls, because CreateDirectoryW makes one level at a time and needs the parent to exist.
  ASSERT_TRUE(::CreateDirectoryW(Wide(dir_).c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW(Wide(RecordFile()).c_str(), nullptr));

  HostResult<bool> status = store.Status(kSlot);
  ASSERT_FALSE(status.ok());
  // Something other than a file at the record's path is neither "present" nor "absent", so Status
  // has to report an error.
  EXPECT_EQ(status.error(), problem(kStorageUnavailable, kMsgCannotInspectConnection));
  HostResult<std::optional<SecretString>> load = store.Load(kSlot);
  ASSERT_FALSE(load.ok());
  EXPECT_EQ(load.error(), problem(kStorageUnavailable, kMsgCannotOpenRecord));

  // Not empty: it stays.
  ASSERT_TRUE(testing::WriteBytes(RecordFile() + "\\inside", "x"));
  HostResult<void> refused = store.Delete(kSlot);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), problem(kStorageUnavailable, kMsgCannotRemoveRecord));

  ASSERT_TRUE(::DeleteFileW(Wide(RecordFile() + "\\inside").c_str()));
  // Once it is empty, Delete removes the directory as well, which clears the path so that a record
  // can be saved there again.
  EXPECT_TRUE(store.Delete(kSlot).ok());
  EXPECT_FALSE(testing::Exists(RecordFile()));
  EXPECT_FALSE(store.Status(kSlot).value());
}

TEST_F(StoreTest, ReadOnlyRecordFileIsDeleted) {
  windowsStore store = MakeStore();
  ASSERT_TRUE(store.Save(kSlot, "{}").ok());
  // Windows refuses to delete a file with this attribute, so the first attempt inside Delete fails
  // and its second way has to be taken.
  ASSERT_TRUE(::SetFileAttributesW(Wide(RecordFile()).c_str(), FILE_ATTRIBUTE_READONLY));
  StoreFake f;
  f.directory = dir_;
  {
    StoreFakes fakes(f);
    EXPECT_TRUE(store.Delete(kSlot).ok());
  }
  EXPECT_FALSE(testing::Exists(RecordFile()));
  // The attribute is cleared once, then the file is deleted again.
  EXPECT_EQ(CountCalls(f.trace, "SetFileAttributesW(record)"), 1u);
  EXPECT_TRUE(OnlyAfter(f.trace, "SetFileAttributesW(record)", {"DeleteFileW(record)"}));
  EXPECT_TRUE(OnlyAfter(f.trace, "DeleteFileW(record)", {}));
}

TEST_F(StoreTest, StatusLookups) {
  struct Case {
    const char* name;
    // The first answer decides whether the link check passes and the second is what Status itself
    // judges. ERROR_BAD_NETPATH shows the difference: at the second lookup it counts as no record,
    // but at the first it is an error, since the storage could not be checked at all.
    std::vector<std::pair<DWORD, DWORD>> lookups;  // link check, then Status
    std::string_view message;
    bool present;
  };
  // GetFileAttributesW returns this value on failure, and only then does the error beside it mean
  // anything.
  constexpr DWORD kNone = INVALID_FILE_ATTRIBUTES;
  // clang-format off
  const Case cases[] = {
      {"not found",              {{kNone, ERROR_FILE_NOT_FOUND}, {kNone, ERROR_FILE_NOT_FOUND}}, "", false},
      {"path not found",         {{kNone, ERROR_PATH_NOT_FOUND}, {kNone, ERROR_PATH_NOT_FOUND}}, "", false},
      {"share gone meanwhile",   {{kNone, ERROR_FILE_NOT_FOUND}, {kNone, ERROR_BAD_NETPATH}},    "", false},
      {"access denied",          {{kNone, ERROR_FILE_NOT_FOUND}, {kNone, ERROR_ACCESS_DENIED}},  kMsgCannotInspectConnection, false},
      {"regular file",           {{FILE_ATTRIBUTE_ARCHIVE, 0}, {FILE_ATTRIBUTE_ARCHIVE, 0}},    "", true},
      {"read-only file",         {{FILE_ATTRIBUTE_READONLY, 0}, {FILE_ATTRIBUTE_READONLY, 0}},  "", true},
      {"device",                 {{FILE_ATTRIBUTE_DEVICE, 0}, {FILE_ATTRIBUTE_DEVICE, 0}},      kMsgCannotInspectConnection, false},
      {"became a link",          {{FILE_ATTRIBUTE_NORMAL, 0}, {FILE_ATTRIBUTE_REPARSE_POINT, 0}}, kMsgCannotInspectConnection, false},
      {"unreachable at check",   {{kNone, ERROR_BAD_NETPATH}},                                  kMsgCannotInspectStorage, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windowsStore store = MakeStore();
    StoreFake f;
    f.directory = dir_;
    // Only lookups of the record file are scripted. The directory is looked up for real and does
    // not exist in this test.
    f.recordLookups = c.lookups;
    HostResult<bool> r = [&] {
      StoreFakes fakes(f);
      return store.Status(kSlot);
    }();
    if (c.message.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().Message();
      EXPECT_EQ(r.value(), c.present);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), problem(kStorageUnavailable, c.message));
    }
    // A list that is not used up means that Status made fewer lookups than the case describes, for
    // instance by leaving out the link check.
    EXPECT_TRUE(f.recordLookups.empty());
  }
}

// Runs all four slot operations and returns their errors ("" for success).
std::vector<HostError> allOperations(windowsStore& store, std::string_view slot) {
  std::vector<HostError> errors;
  // A generic lambda, because the four operations return HostResults of different value types. A
  // default HostError stands for success, so the caller always gets four entries, in the order of
  // the calls.
  auto add = [&](const auto& r) { errors.push_back(r.ok() ? HostError() : r.error()); };
  add(store.Status(slot));
  add(store.Load(slot));
  add(store.Save(slot, "{}"));
  add(store.Delete(slot));
  return errors;
}

TEST_F(StoreTest, BadSlotTouchesNothing) {
  // Each spelling breaks one rule: no name at all, an upper-case letter, a file extension, a step
  // to the parent directory, upper-case hex digits, and 31 digits where a profile slot has 32.
  for (std::string_view slot : {"", "Agent", "agent.dpapi", "..\\agent", "agent-0123456789ABCDEF0123456789abcdef",
                                "agent-0123456789abcdef0123456789abcde"}) {
    SCOPED_TRACE(slot);
    windowsStore store = MakeStore();
    StoreFake f;
    f.directory = dir_;
    // With lookups traced as well, the empty trace below shows that the slot is refused before the
    // store asks the file system anything.
    f.traceLookups = true;
    std::vector<HostError> errors = [&] {
      StoreFakes fakes(f);
      return allOperations(store, slot);
    }();
    for (const HostError& e : errors) {
      EXPECT_EQ(e, problem(kInvalidMessage, "Use an agent slot or a profile-scoped agent slot."));
    }
    EXPECT_TRUE(f.trace.empty());
    EXPECT_FALSE(testing::Exists(dir_));
  }
}

// Wine shows a Unix symbolic link to a directory as a reparse point; the
// fixtures hold one as the storage directory and one as a record file.
TEST_F(StoreTest, LinksAreRefused) {
  const std::string fixtures = testing::FixturesDir();
  struct Case {
    const char* name;
    // The five spellings of dir-link must all be recognised as the link itself. A separator, space
    // or period at the end must not turn the check towards the directory behind it.
    std::string directory;
    bool recordLookedAt;
  };
  const Case cases[] = {
      {"storage directory is a link", fixtures + "\\dir-link", false},
      {"... written with a trailing separator", fixtures + "\\dir-link\\", false},
      {"... written with a trailing space", fixtures + "\\dir-link ", false},
      {"... written with a trailing period", fixtures + "\\dir-link.", false},
      {"... written with forward slashes", fixtures + "/dir-link/", false},
      {"record file is a link", fixtures + "\\record-link", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windowsStore store(c.directory, sid_);
    StoreFake f;
    f.directory = c.directory;
    // Needed for the last check of the loop, which counts lookups of the record file in the trace.
    f.traceLookups = true;
    std::vector<HostError> errors = [&] {
      StoreFakes fakes(f);
      return allOperations(store, kSlot);
    }();
    for (const HostError& e : errors) {
      EXPECT_EQ(e, problem(kStorageUnavailable, kMsgStorageLink));
    }
    // Each operation stops at the link check: nothing but lookups (by name,
    // and of the folder by handle when the record is the link), and none of
    // the record file when the directory is the link.
    for (const std::string& call : f.trace) {
      EXPECT_TRUE(call == "GetFileAttributesW(dir)" || call == "GetFileAttributesW(record)" ||
                  call == "CreateFileW(dir)" || call == "GetFileInformationByHandle")
          << call;
    }
    // Compares two truth values, so it works both ways: a linked directory must stop the operation
    // before the record is looked at, and a linked record can only be found by looking at it.
    EXPECT_EQ(CountCalls(f.trace, "GetFileAttributesW(record)") > 0, c.recordLookedAt);
  }
  // The directory still holds README alone, so none of the saves wrote a file into it.
  EXPECT_EQ(testing::ListFiles(fixtures + "\\real-dir"), std::vector<std::string>{"README"});
}

// However "storage_dir" is written, every operation names the storage
// directory one way: the link check looks at the very directory that the
// record file, the temporary file and the access list are joined under, and
// nothing outside it is touched but its parents while it is created.
TEST_F(StoreTest, EverySpellingNamesOneDirectory) {
  const std::string base = scratch_.path();
  const std::string working = base + "\\store";
  const std::string record = working + "\\agent.dpapi";
  // Each of these comes down to the same directory. In \.\x\..\store\. the single periods vanish
  // and ".." cancels x, leaving \store, and in "store. \" the separator, the space and the period
  // are all dropped.
  const std::string spellings[] = {
      base + "\\store",  base + "\\store\\", base + "\\store\\\\\\", base + "/store/", base + "\\.\\x\\..\\store\\.",
      base + "\\store ", base + "\\store.",  base + "\\store. \\",
  };
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE("[" + spelling + "]");
    windowsStore store(spelling, sid_);
    StoreFake f;
    f.directory = working;
    const std::vector<HostError> errors = [&] {
      StoreFakes fakes(f);
      std::vector<HostError> all;
      auto add = [&](const auto& r) { all.push_back(r.ok() ? HostError() : r.error()); };
      // Save comes first so that Status and Load find a record, and Delete comes last so that the
      // directory is empty when it is removed at the end of the loop.
      add(store.Save(kSlot, "{}"));
      add(store.Status(kSlot));
      add(store.Load(kSlot));
      add(store.Delete(kSlot));
      return all;
    }();
    for (const HostError& e : errors) EXPECT_EQ(e, HostError());
    // Each operation starts with the link check: the directory by name (and
    // by handle when it exists), then the file.
    std::vector<std::string> checks;
    for (std::size_t i = 0; i + 1 < f.paths.size(); ++i) {
      if (f.paths[i] != "GetFileAttributesW " + working) continue;
      // Finds where the record lookup should be. When the directory exists, its name lookup at i
      // is followed by an open at i + 1, so the record is expected at i + 2; when it does not
      // exist yet, there is no open and i + 1 is the place.
      const std::size_t next = f.paths[i + 1] == "CreateFileW " + working ? i + 2 : i + 1;
      // The bound is checked again because i + 2 can lie past the end even though i + 1 does not.
      // Directory lookups that are not followed by the record, such as those made while creating
      // it, are passed over.
      if (next < f.paths.size() && f.paths[next] == "GetFileAttributesW " + record) checks.push_back(f.paths[i]);
    }
    // One for each of Save, Status, Load and Delete. Fewer would mean that an operation skipped
    // the check or looked under another name.
    EXPECT_EQ(checks.size(), 4u);
    const auto isTemporary = [&](std::string_view path) {
      // Adding 1 to the length steps over the separator, so that only the bare file name is
      // tested.
      return path.starts_with(working + "\\") && IsTemporaryRecordFileName(path.substr(working.size() + 1));
    };
    for (const std::string& call : f.paths) {
      // Entries have the form "Function path", and the first space ends the function name. Later
      // spaces belong to the path, as with a directory spelled "store ".
      const std::string_view function = std::string_view(call).substr(0, call.find(' '));
      const std::string_view path = std::string_view(call).substr(function.size() + 1);
      if (function == "MoveFileExW") {
        // A move records two paths with a space between them. Splitting at the first space works
        // only while the temporary path has none, so the scratch directory's path must be free of
        // spaces.
        EXPECT_TRUE(isTemporary(path.substr(0, path.find(' '))) && path.substr(path.find(' ') + 1) == record) << call;
        continue;
      }
      const bool inside = path == working || path == record || isTemporary(path);
      // Creating the directory looks at its parents first.
      const bool parent = function == "GetFileAttributesW" && working.starts_with(std::string(path) + "\\");
      // The parent test adds a separator to the path before comparing, so C:\a counts as a parent
      // of C:\a\store but not of C:\ab\store.
      EXPECT_TRUE(inside || parent) << call;
    }
    // The store directory itself is still there, as the next line checks, but is not listed; the
    // empty list shows that no file was left beside it.
    EXPECT_EQ(testing::ListFiles(base), std::vector<std::string>{});
    EXPECT_TRUE(testing::Exists(working));
    // RemoveDirectoryW takes only an empty directory, so this also proves that Delete left nothing
    // inside. The next spelling then has to create the directory again.
    ASSERT_TRUE(::RemoveDirectoryW(Wide(working).c_str()));
  }
}

TEST_F(StoreTest, EmptyRecordRestrictsTheDirectoryFirst) {
  windowsStore store = MakeStore();
  StoreFake f;
  f.directory = dir_;
  HostResult<void> r = [&] {
    StoreFakes fakes(f);
    return store.Save(kSlot, "");
  }();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), problem(kStorageUnavailable, kMsgRecordInvalid));
  EXPECT_TRUE(InOrder(f.trace, {"CreateDirectoryW", "SetNamedSecurityInfoW(dir,OICI)"}));
  // After the directory is restricted nothing more may run: no sealing and no temporary file for a
  // record that is going to be refused.
  EXPECT_TRUE(OnlyAfter(f.trace, "SetNamedSecurityInfoW(dir,OICI)", {}));
  // The refused save does not undo the directory it made; it stays behind, empty.
  EXPECT_TRUE(testing::Exists(dir_));
  EXPECT_TRUE(testing::ListFiles(dir_).empty());
}

// The unsealed record is wiped on every way out of Load, after the text the
// caller gets has been copied from it.
TEST_F(StoreTest, LoadWipesTheUnsealedRecord) {
  struct Case {
    const char* name;
    std::string unsealed;
    std::string_view message;  // empty: success
  };
  // The byte FF never occurs in UTF-8, so the second text is refused only after it has been
  // unsealed. That gives the failing way out something to wipe.
  const Case cases[] = {
      {"valid text", "{\"secret\":\"unsealed marker\"}", ""},
      {"not UTF-8", "{\"secret\":\"unsealed marker \xff\"}", kMsgRecordInvalid},
  };
  // Not a real DPAPI output. The fake ignores its input and returns unsealGives, so the file only
  // has to be there and not be empty.
  PutRecordFile("sealed bytes");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windowsStore store = MakeStore();
    StoreFake f;
    f.directory = dir_;
    f.unsealGives = c.unsealed;
    // Started before the call and read after it, so that it spans the whole of Load.
    testing::WipeLog wiped;
    HostResult<std::optional<SecretString>> r = [&] {
      StoreFakes fakes(f);
      return store.Load(kSlot);
    }();
    if (c.message.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().Message();
      EXPECT_EQ(testing::TextOr(r.value(), "<none>"), c.unsealed);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), problem(kStorageUnavailable, c.message));
    }
    // At least once and not exactly once, since it does not matter how many copies are made as
    // long as the text is seen to be wiped.
    EXPECT_GE(wiped.Count(c.unsealed), 1u);
  }
}

// Save wipes its copy of the record text and the sealed bytes on every way
// out once it has made them.
TEST_F(StoreTest, SaveWipesThePlaintextAndSealedBytes) {
  const std::string record = "{\"secret\":\"plaintext marker\"}";
  // A fixed text in place of DPAPI's output, which differs from call to call and so could not be
  // looked for in the wipe log.
  const std::string sealed = "sealed marker";
  struct Case {
    const char* name;
    void (*change)(StoreFake&);
    std::string_view message;  // empty: success
  };
  // Each failure here comes after sealing, so both the copy of the text and the sealed bytes exist
  // by the time Save gives up.
  const Case cases[] = {
      {"saved", [](StoreFake&) {}, ""},
      {"temporary file cannot be made", [](StoreFake& f) { f.temporaryCreateError = ERROR_ACCESS_DENIED; },
       kMsgCannotCreateRecord},
      {"write fails", [](StoreFake& f) { f.writeFails = true; }, kMsgCannotSaveRecord},
      {"rename fails", [](StoreFake& f) { f.renameFails = true; }, kMsgCannotReplaceRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windowsStore store = MakeStore();
    StoreFake f;
    f.directory = dir_;
    f.sealGives = sealed;
    c.change(f);
    testing::WipeLog wiped;
    HostResult<void> r = [&] {
      StoreFakes fakes(f);
      return store.Save(kSlot, record);
    }();
    if (c.message.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().Message();
      // The file must hold the sealed bytes unchanged, which also shows that they were not wiped
      // before they were written.
      EXPECT_EQ(testing::ReadBytes(RecordFile()).value_or("<none>"), sealed);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), problem(kStorageUnavailable, c.message));
    }
    // Checked for the failures as well as for success: the text and the sealed bytes are looked
    // for separately, so wiping one of them is not enough.
    EXPECT_GE(wiped.Count(record), 1u);
    EXPECT_GE(wiped.Count(sealed), 1u);
  }
}

}  // namespace
}  // namespace ostrel
