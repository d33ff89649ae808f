// The current user's SID, the link check and the access lists, against the
// real Windows functions where Wine behaves like Windows and against
// recording fakes where it does not (token sizes, SID lengths, access lists).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal/nativehost/windows/security_windows.h"
#include "internal/nativehost/windows/win_api_windows.h"
#include "tests/windows/windows_test_support.h"

namespace ostrel {
namespace {

using testing::InOrder;
using testing::OnlyAfter;
using testing::ScratchDir;

// --- currentSID -------------------------------------------------------------------

const HANDLE kFakeProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
// Only compared, never used as a real handle: the fakes that receive it do not pass it on to
// Windows.
const HANDLE kFakeToken = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x7770));
// Stands for the SID by its address alone. The query fake hands the address out and the convert
// fake records it; neither reads the bytes.
alignas(8) unsigned char fakeSidBytes[16];

// The defaults describe a lookup that succeeds, so each case changes only what it is about.
struct SidFake {
  // What the fakes do.
  bool openFails = false;
  // Reported by both the probe and the real query, and so also the buffer length that the second
  // call should pass.
  DWORD reportedSize = 44;
  bool queryFails = false;
  bool convertFails = false;
  // The call reports success but leaves no string, which the lookup must treat as a failure.
  bool convertGivesNull = false;
  std::size_t sidUnits = 12;  // non-zero units before the zero
  bool terminated = true;     // false: exactly sidUnits units, no zero after them
  // What they saw.
  testing::CallLog calls;
  HANDLE openedProcess = nullptr;
  DWORD openAccess = 0;
  // The addresses at which each query was told to store the size, kept so the test can see that
  // both calls share one variable.
  std::vector<DWORD*> sizePlaces;
  std::vector<TOKEN_INFORMATION_CLASS> classes;
  std::vector<DWORD> lengths;
  std::vector<void*> buffers;
  PSID convertedSid = nullptr;
  // Stays null unless the convert fake made a string, and so tells the test whether a LocalFree is
  // due.
  void* sidString = nullptr;
  std::vector<HLOCAL> freed;
  std::vector<HANDLE> closed;
};
// Set while a CurrentSIDFakes object lives; the replacement functions capture nothing and find
// their fake here.
SidFake* sidFake = nullptr;

// Replaces each Windows call of the lookup from the process handle to the releases. The session is
// the first member, so it outlives the entries that depend on sidFake.
class CurrentSIDFakes {
 public:
  explicit CurrentSIDFakes(SidFake& fake) : session_(fake, sidFake) {}

 private:
  testing::FakeSession<SidFake> session_;
  testing::FakeEntry<&WindowsApi::GetCurrentProcess> process_{[]() -> HANDLE {
    sidFake->calls.push_back("GetCurrentProcess");
    return kFakeProcess;
  }};
  testing::FakeEntry<&WindowsApi::OpenProcessToken> open_{[](HANDLE process, DWORD access, HANDLE* token) -> BOOL {
    sidFake->calls.push_back("OpenProcessToken");
    sidFake->openedProcess = process;
    sidFake->openAccess = access;
    // The access and process are recorded first, so they can be checked in this case too. The
    // token place stays unwritten.
    if (sidFake->openFails) return FALSE;
    *token = kFakeToken;
    return TRUE;
  }};
  testing::FakeEntry<&WindowsApi::GetTokenInformation> query_{
      [](HANDLE token, TOKEN_INFORMATION_CLASS cls, LPVOID buffer, DWORD length, DWORD* size) -> BOOL {
        EXPECT_EQ(token, kFakeToken);
        // A null buffer marks the first call, which only asks for the size. The two calls get
        // different names in the log so that a case can say at which one the lookup must stop.
        sidFake->calls.push_back(buffer == nullptr ? "GetTokenInformation(probe)" : "GetTokenInformation");
        sidFake->classes.push_back(cls);
        sidFake->lengths.push_back(length);
        sidFake->buffers.push_back(buffer);
        sidFake->sizePlaces.push_back(size);
        *size = sidFake->reportedSize;
        if (buffer == nullptr) {
          ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
          return FALSE;
        }
        // Reached only with a buffer, so the probe still gives a usable size and the failure
        // belongs to the second call.
        if (sidFake->queryFails) return FALSE;
        PSID sid = fakeSidBytes;
        // Only the pointer is written, 8 bytes in a 64-bit build, so the buffer of the "size 8"
        // case is large enough.
        std::memcpy(buffer, &sid, sizeof sid);  // TOKEN_USER.User.Sid
        return TRUE;
      }};
  testing::FakeEntry<&WindowsApi::ConvertSidToStringSidW> convert_{[](PSID sid, LPWSTR* text) -> BOOL {
    sidFake->calls.push_back("ConvertSidToStringSidW");
    sidFake->convertedSid = sid;
    if (sidFake->convertFails) return FALSE;
    if (sidFake->convertGivesNull) {
      *text = nullptr;
      return TRUE;
    }
    // With 12 units and an ending zero this is 13. The unended case allocates exactly 256, so a
    // reader that looks for a zero at unit 256 leaves the allocation.
    const std::size_t units = sidFake->sidUnits + (sidFake->terminated ? 1 : 0);
    auto* s = static_cast<wchar_t*>(::LocalAlloc(LMEM_FIXED, units * sizeof(wchar_t)));
    const wchar_t prefix[] = L"S-1-5-21-";
    // The first nine units are the prefix, then digits follow from '1' + (i % 9): units 9, 10 and
    // 11 are 1, 2 and 3, so the default string is S-1-5-21-123.
    for (std::size_t i = 0; i < sidFake->sidUnits; ++i) s[i] = i < 9 ? prefix[i] : L'1' + (i % 9);
    if (sidFake->terminated) s[sidFake->sidUnits] = L'\0';
    sidFake->sidString = s;
    *text = s;
    return TRUE;
  }};
  testing::FakeEntry<&WindowsApi::LocalFree> free_{[](HLOCAL memory) -> HLOCAL {
    sidFake->calls.push_back("LocalFree");
    sidFake->freed.push_back(memory);
    // The string came from the real LocalAlloc, so it is really released.
    return ::LocalFree(memory);
  }};
  testing::FakeEntry<&WindowsApi::CloseHandle> close_{[](HANDLE handle) -> BOOL {
    sidFake->calls.push_back("CloseHandle");
    sidFake->closed.push_back(handle);
    // Nothing is closed for real, as the token is a made-up number.
    return TRUE;
  }};
};

// Builds the text that the convert fake produces, by the same digit rule. The final cut matters
// only for fewer than nine units, where the prefix alone is too long.
std::string expectedSid(std::size_t units) {
  std::string s = "S-1-5-21-";
  for (std::size_t i = 9; i < units; ++i) s.push_back(static_cast<char>('1' + (i % 9)));
  return s.substr(0, units);
}

TEST(CurrentSIDTest, RealAccountHasAUserSid) {
  HostResult<std::string> sid = currentSID();
  ASSERT_TRUE(sid.ok()) << sid.error().Message();
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(sid.value().rfind("S-1-5-", 0), 0u) << sid.value();
}

// Walks the lookup through each place where it can stop. Token sizes from 8 to 65536 are accepted,
// with 7 and 65537 refused before any second query. A string of 255 units passes; 256 units
// without an end, or 300 with one, give kMsgAccountIdInvalid.
TEST(CurrentSIDTest, FakedTokensAndStrings) {
  struct Case {
    const char* name;
    SidFake fake;
    std::string_view message;  // empty: success
    const char* lastStep;      // the last call before the releases
  };
  // Makes a default fake with one change applied, so each row can state its difference in place.
  auto with = [](auto change) {
    SidFake f;
    change(f);
    return f;
  };
  // These names must equal the strings the fakes log, since the order check looks for them there.
  constexpr const char* kOpen = "OpenProcessToken";
  constexpr const char* kProbe = "GetTokenInformation(probe)";
  constexpr const char* kQuery = "GetTokenInformation";
  constexpr const char* kConvert = "ConvertSidToStringSidW";
  // clang-format off
  const Case cases[] = {
      // name                   fake                                                           message                    last step
      {"ordinary",              SidFake{},                                                     "",                        kConvert},
      {"token cannot open",     with([](SidFake& f) { f.openFails = true; }),                 kMsgCannotIdentifyAccount, kOpen},
      {"size 7",                with([](SidFake& f) { f.reportedSize = 7; }),                 kMsgCannotIdentifyAccount, kProbe},
      {"size 0",                with([](SidFake& f) { f.reportedSize = 0; }),                 kMsgCannotIdentifyAccount, kProbe},
      {"size 8",                with([](SidFake& f) { f.reportedSize = 8; }),                 "",                        kConvert},
      {"size 65536",            with([](SidFake& f) { f.reportedSize = 65536; }),             "",                        kConvert},
      {"size 65537",            with([](SidFake& f) { f.reportedSize = 65537; }),             kMsgCannotIdentifyAccount, kProbe},
      {"query fails",           with([](SidFake& f) { f.queryFails = true; }),                kMsgCannotIdentifyAccount, kQuery},
      {"convert fails",         with([](SidFake& f) { f.convertFails = true; }),              kMsgCannotIdentifyAccount, kConvert},
      {"convert gives null",    with([](SidFake& f) { f.convertGivesNull = true; }),          kMsgCannotIdentifyAccount, kConvert},
      {"255 units",             with([](SidFake& f) { f.sidUnits = 255; }),                   "",                        kConvert},
      {"256 units, unended",    with([](SidFake& f) { f.sidUnits = 256; f.terminated = false; }), kMsgAccountIdInvalid, kConvert},
      {"300 units",             with([](SidFake& f) { f.sidUnits = 300; }),                   kMsgAccountIdInvalid,      kConvert},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows are const and the fakes write into their record, so each run works on a copy.
    SidFake fake = c.fake;
    HostResult<std::string> sid = [&] {
      CurrentSIDFakes fakes(fake);
      return currentSID();
    }();
    if (c.message.empty()) {
      ASSERT_TRUE(sid.ok()) << sid.error().Message();
      EXPECT_EQ(sid.value(), expectedSid(fake.sidUnits));
    } else {
      ASSERT_FALSE(sid.ok());
      EXPECT_EQ(sid.error(), problem(kStorageUnavailable, c.message));
    }
    // Nothing runs after the step that ends the lookup but the releases.
    EXPECT_TRUE(OnlyAfter(fake.calls, c.lastStep, {"LocalFree", "CloseHandle"}));
    EXPECT_EQ(fake.openedProcess, kFakeProcess);
    EXPECT_EQ(fake.openAccess, static_cast<DWORD>(TOKEN_QUERY));
    // Covers the probe as well as the query; the loop is empty when the token could not be opened.
    for (TOKEN_INFORMATION_CLASS cls : fake.classes) {
      EXPECT_EQ(cls, TokenUser);
    }
    if (!fake.lengths.empty()) {
      // The probe must pass length 0 with the null buffer.
      EXPECT_EQ(fake.lengths[0], 0u);
      EXPECT_EQ(fake.buffers[0], nullptr);
    }
    // A second query exists only when the probed size was accepted.
    if (fake.lengths.size() > 1) {
      EXPECT_EQ(fake.lengths[1], fake.reportedSize);
      // The buffer is read as a structure that starts with a pointer, so it needs a pointer's
      // alignment; a plain byte array would not promise that.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(fake.buffers[1]) % alignof(void*), 0u);
      EXPECT_EQ(fake.sizePlaces[0], fake.sizePlaces[1]);
    }
    if (fake.convertedSid != nullptr) {
      EXPECT_EQ(fake.convertedSid, static_cast<PSID>(fakeSidBytes));
    }
    // The SID string is released once when it was made, the token closed
    // once when it was opened, the string first.
    if (fake.sidString != nullptr) {
      EXPECT_EQ(fake.freed, std::vector<HLOCAL>{fake.sidString});
      EXPECT_TRUE(InOrder(fake.calls, {"LocalFree", "CloseHandle"}));
    } else {
      EXPECT_TRUE(fake.freed.empty());
    }
    // The token must be closed after every failure that follows the open, and nothing may be
    // closed when the open itself failed.
    EXPECT_EQ(fake.closed, fake.openFails ? std::vector<HANDLE>{} : std::vector<HANDLE>{kFakeToken});
  }
}

// --- windowsNoReparse ------------------------------------------------------------------

TEST(WindowsNoReparseTest, RealPaths) {
  ScratchDir scratch;
  ASSERT_TRUE(testing::WriteBytes(scratch.Child("file"), "x"));
  ASSERT_TRUE(::CreateDirectoryW(Wide(scratch.Child("dir")).c_str(), nullptr));
  // The links lie ready in the fixtures; the test makes none. Only the last entry of a path is
  // judged: dir-link itself is refused, but dir-link\README is accepted although it is reached
  // through the link.
  const std::string fixtures = testing::FixturesDir();
  struct Case {
    const char* name;
    std::string path;
    std::string_view message;
  };
  // clang-format off
  const Case cases[] = {
      {"missing entry",               scratch.Child("missing"),                   ""},
      {"missing parent",              scratch.Child("missing\\deeper\\x"),        ""},
      {"ordinary directory",          scratch.Child("dir"),                       ""},
      {"ordinary file",               scratch.Child("file"),                      ""},
      {"link to a directory",         fixtures + "\\dir-link",                    kMsgStorageLink},
      {"link named as a record file", fixtures + "\\record-link\\agent.dpapi",    kMsgStorageLink},
      {"file below a link",           fixtures + "\\dir-link\\README",            ""},
      {"zero character",              std::string("C:\\a\0b", 6),                 kMsgInvalidStoragePath},
      {"not UTF-8",                   "C:\\\xff",                                 kMsgInvalidStoragePath},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A missing entry is not a link, so it passes. A path with an embedded zero or bytes that are
    // not UTF-8 is refused as invalid.
    HostResult<void> r = windowsNoReparse(c.path);
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().Message();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), problem(kStorageUnavailable, c.message));
    }
  }
}

struct AttributeFake {
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  // Becomes the last error on every lookup, but has a meaning only when attributes is
  // INVALID_FILE_ATTRIBUTES.
  DWORD error = 0;
  std::vector<std::wstring> paths;
};
AttributeFake* attributeFake = nullptr;

// Separates "nothing there" from "cannot tell": the two not-found errors pass, while any other
// failed lookup in the table is refused, since the entry might be a link.
TEST(WindowsNoReparseTest, FakedLookups) {
  struct Case {
    const char* name;
    // The last row differs from INVALID_FILE_ATTRIBUTES, which has all bits set, in bit 0 and the
    // reparse bit. It would fail if the code tested for some set bits instead of the exact failure
    // value.
    DWORD attributes;
    DWORD error;
    std::string_view message;
  };
  // clang-format off
  const Case cases[] = {
      {"file not found",        INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND,   ""},
      {"path not found",        INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND,   ""},
      {"unreachable share",     INVALID_FILE_ATTRIBUTES, ERROR_BAD_NETPATH,      kMsgCannotInspectStorage},
      {"access denied",         INVALID_FILE_ATTRIBUTES, ERROR_ACCESS_DENIED,    kMsgCannotInspectStorage},
      {"bad name",              INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME,     kMsgCannotInspectStorage},
      {"reparse directory",     FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0, kMsgStorageLink},
      {"reparse file",          FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT,   0, kMsgStorageLink},
      {"plain directory",       FILE_ATTRIBUTE_DIRECTORY, 0,                     ""},
      {"everything but reparse", 0xFFFFFFFEu & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT), 0, ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AttributeFake fake{c.attributes, c.error, {}};
    HostResult<void> r = [&] {
      testing::FakeSession<AttributeFake> session(fake, attributeFake);
      testing::FakeEntry<&WindowsApi::GetFileAttributesW> attrs([](LPCWSTR path) -> DWORD {
        // Copied, because the pointer need not outlive the call.
        attributeFake->paths.emplace_back(path);
        ::SetLastError(attributeFake->error);
        return attributeFake->attributes;
      });
      // The path is UTF-8, with each accented letter in two bytes. The check after the call wants
      // one UTF-16 unit for each, and exactly one lookup.
      return windowsNoReparse("C:\\Users\\\xc3\xa9t\xc3\xa9\\store");
    }();
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().Message();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), problem(kStorageUnavailable, c.message));
    }
    EXPECT_EQ(fake.paths, std::vector<std::wstring>{L"C:\\Users\\\u00e9t\u00e9\\store"});
  }
}

// An entry the name lookup shows as plain is judged again by a handle to the
// entry itself (opened with FILE_FLAG_OPEN_REPARSE_POINT): a reparse point
// seen there is refused, and a handle that cannot be examined fails.
struct HandleFake {
  bool showsReparse = false;
  bool infoFails = false;
  // Starts at 0, so the flag check below also fails if no handle was opened.
  DWORD openFlags = 0;
};
HandleFake* handleFake = nullptr;

// The directory is real and plain, so the name lookup finds nothing wrong and the outcome depends
// on the handle. The fakes pass calls on to Windows and change only what the handle reports.
TEST(WindowsNoReparseTest, JudgedAgainByHandle) {
  ScratchDir scratch;
  ASSERT_TRUE(::CreateDirectoryW(Wide(scratch.Child("dir")).c_str(), nullptr));
  struct Case {
    const char* name;
    bool showsReparse;
    bool infoFails;
    std::string_view message;
  };
  const Case cases[] = {
      {"plain by both", false, false, ""},
      {"a link seen by handle", true, false, kMsgStorageLink},
      {"handle not examined", false, true, kMsgCannotInspectStorage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandleFake fake{c.showsReparse, c.infoFails, 0};
    HostResult<void> r = [&] {
      testing::FakeSession<HandleFake> session(fake, handleFake);
      testing::FakeEntry<&WindowsApi::CreateFileW> open([](LPCWSTR p, DWORD access, DWORD share,
                                                           LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                                           DWORD flags, HANDLE templ) -> HANDLE {
        handleFake->openFlags = flags;
        return ::CreateFileW(p, access, share, security, disposition, flags, templ);
      });
      testing::FakeEntry<&WindowsApi::GetFileInformationByHandle> info([](HANDLE h,
                                                                          LPBY_HANDLE_FILE_INFORMATION out) -> BOOL {
        if (handleFake->infoFails) return FALSE;
        const BOOL got = ::GetFileInformationByHandle(h, out);
        // The reparse bit is added to real results, so the case differs from a plain directory in
        // that bit alone.
        if (got && handleFake->showsReparse) out->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        return got;
      });
      return windowsNoReparse(scratch.Child("dir"));
    }();
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().Message();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), problem(kStorageUnavailable, c.message));
    }
    // Backup semantics is what lets CreateFileW open a directory. Without the reparse flag a link
    // would be followed, and the handle would describe its target.
    EXPECT_EQ(fake.openFlags, static_cast<DWORD>(FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
  }
}

// --- restrictDACL ----------------------------------------------------------------------

const PACL kFakeDacl = reinterpret_cast<PACL>(static_cast<intptr_t>(0x5150));

// The defaults let the whole call succeed. The recorded fields hold what each step received, so
// the test can follow the descriptor and its DACL from one call to the next.
struct AclFake {
  // What the fakes do.
  bool convertFails = false;
  BOOL daclResult = TRUE;
  BOOL present = TRUE;
  PACL dacl = kFakeDacl;
  DWORD setResult = ERROR_SUCCESS;
  // What they saw.
  testing::CallLog calls;
  std::wstring sddl;
  DWORD revision = 0;
  // Starts true, so the check passes only after a call that really gave no place for the size.
  bool sizePlaceGiven = true;
  void* descriptor = nullptr;
  void* daclDescriptor = nullptr;
  // Stays empty until SetNamedSecurityInfoW runs, and the test uses that to decide whether the
  // arguments of that call can be checked.
  std::wstring setPath;
  SE_OBJECT_TYPE objectType = SE_UNKNOWN_OBJECT_TYPE;
  SECURITY_INFORMATION information = 0;
  bool ownerGroupSaclNull = false;
  PACL setDacl = nullptr;
  std::vector<HLOCAL> freed;
};
// Same role as sidFake: the only link between the replacement functions and the fake of the
// running case.
AclFake* aclFake = nullptr;

// Replaces the four calls of restrictDACL, so no access list is changed on disk. The session comes
// first here too, before the entries that need aclFake.
class RestrictFakes {
 public:
  explicit RestrictFakes(AclFake& fake) : session_(fake, aclFake) {}

 private:
  testing::FakeSession<AclFake> session_;
  testing::FakeEntry<&WindowsApi::ConvertStringSecurityDescriptorToSecurityDescriptorW> convert_{
      [](LPCWSTR text, DWORD revision, PSECURITY_DESCRIPTOR* descriptor, PULONG size) -> BOOL {
        aclFake->calls.push_back("ConvertStringSecurityDescriptorToSecurityDescriptorW");
        aclFake->sddl = text;
        aclFake->revision = revision;
        aclFake->sizePlaceGiven = size != nullptr;
        if (aclFake->convertFails) return FALSE;
        *descriptor = ::LocalAlloc(LMEM_FIXED, 64);
        // A real allocation, because the free fake passes it to the real LocalFree. Its contents
        // are left unset; the fakes use only its address.
        aclFake->descriptor = *descriptor;
        return TRUE;
      }};
  testing::FakeEntry<&WindowsApi::GetSecurityDescriptorDacl> dacl_{
      [](PSECURITY_DESCRIPTOR descriptor, LPBOOL present, PACL* dacl, LPBOOL defaulted) -> BOOL {
        aclFake->calls.push_back("GetSecurityDescriptorDacl");
        aclFake->daclDescriptor = descriptor;
        *present = aclFake->present;
        *dacl = aclFake->dacl;
        *defaulted = FALSE;
        // The places are filled even when the result is FALSE, so "dacl query fails" offers a
        // usable DACL that the code must not use.
        return aclFake->daclResult;
      }};
  testing::FakeEntry<&WindowsApi::SetNamedSecurityInfoW> set_{[](LPWSTR path, SE_OBJECT_TYPE type,
                                                                 SECURITY_INFORMATION information, PSID owner,
                                                                 PSID group, PACL dacl, PACL sacl) -> DWORD {
    aclFake->calls.push_back("SetNamedSecurityInfoW");
    aclFake->setPath = path;
    aclFake->objectType = type;
    aclFake->information = information;
    // Owner, group and SACL must stay null, as only the DACL is to change.
    aclFake->ownerGroupSaclNull = owner == nullptr && group == nullptr && sacl == nullptr;
    aclFake->setDacl = dacl;
    // This call returns an error code, not a BOOL: ERROR_SUCCESS is 0, so a test for non-zero
    // would read success as failure.
    return aclFake->setResult;
  }};
  testing::FakeEntry<&WindowsApi::LocalFree> free_{[](HLOCAL memory) -> HLOCAL {
    aclFake->calls.push_back("LocalFree");
    aclFake->freed.push_back(memory);
    return ::LocalFree(memory);
  }};
};

constexpr std::string_view kSid = "S-1-5-21-1004336348-1177238915-682003330-512";

// The P makes the list protected, so entries from the parent folder do not apply. Both entries
// give full access, one to the user and one to the system account. OICI passes them on to files
// and folders and is left out for Inheritance::kNone.
TEST(RestrictDACLTest, AccessListText) {
  EXPECT_EQ(AccessListText(kSid, Inheritance::kFilesAndFolders),
            "D:P(A;OICI;FA;;;S-1-5-21-1004336348-1177238915-682003330-512)(A;OICI;FA;;;SY)");
  EXPECT_EQ(AccessListText(kSid, Inheritance::kNone),
            "D:P(A;;FA;;;S-1-5-21-1004336348-1177238915-682003330-512)(A;;FA;;;SY)");
}

// Each failure names the step after which only the release may follow. A missing or null DACL must
// stop the work, because setting a null DACL would give everyone full access.
TEST(RestrictDACLTest, FakedCalls) {
  constexpr Inheritance kInherit = Inheritance::kFilesAndFolders;
  constexpr Inheritance kNone = Inheritance::kNone;
  constexpr const char* kConvert = "ConvertStringSecurityDescriptorToSecurityDescriptorW";
  constexpr const char* kDacl = "GetSecurityDescriptorDacl";
  constexpr const char* kSet = "SetNamedSecurityInfoW";
  const std::string kPath = "C:\\Users\\\xc3\xa9t\xc3\xa9\\store";
  struct Case {
    const char* name;
    Inheritance inheritance;
    std::string path;
    // A plain function pointer is enough, since the changes in the table capture nothing.
    void (*change)(AclFake&);
    std::string_view message;
    // For the path with a zero this is the DACL query: the path is refused only after the
    // descriptor exists, so that case also shows the descriptor being freed on an early exit.
    const char* lastStep;  // the last call before the release
  };
  // clang-format off
  const Case cases[] = {
      // name                 inheritance path                         change                                          message                         last step
      {"inheritable",         kInherit, kPath,                            [](AclFake&) {},                                "",                             kSet},
      {"not inheritable",     kNone,    kPath,                            [](AclFake&) {},                                "",                             kSet},
      {"no descriptor",       kInherit, kPath,                            [](AclFake& f) { f.convertFails = true; },      kMsgCannotBuildPermissions,     kConvert},
      {"dacl query fails",    kInherit, kPath,                            [](AclFake& f) { f.daclResult = FALSE; },       kMsgCannotBuildPermissions,     kDacl},
      {"dacl not present",    kInherit, kPath,                            [](AclFake& f) { f.present = FALSE; },          kMsgCannotBuildPermissions,     kDacl},
      {"null dacl",           kInherit, kPath,                            [](AclFake& f) { f.dacl = nullptr; },           kMsgCannotBuildPermissions,     kDacl},
      {"path with zero",      kNone,    std::string("C:\\a\0b", 6),       [](AclFake&) {},                                kMsgInvalidStoragePath,         kDacl},
      {"set fails",           kInherit, kPath,                            [](AclFake& f) { f.setResult = ERROR_ACCESS_DENIED; }, kMsgCannotRestrictPermissions, kSet},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AclFake fake;
    c.change(fake);
    HostResult<void> r = [&] {
      RestrictFakes fakes(fake);
      return restrictDACL(c.path, kSid, c.inheritance);
    }();
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().Message();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), problem(kStorageUnavailable, c.message));
    }
    // Nothing runs after the step that ends the call but the release.
    EXPECT_TRUE(OnlyAfter(fake.calls, c.lastStep, {"LocalFree"}));
    // Holds for every row, as the text is built and passed on before anything can fail.
    EXPECT_EQ(fake.sddl, Wide(AccessListText(kSid, c.inheritance)));
    EXPECT_EQ(fake.revision, static_cast<DWORD>(SDDL_REVISION_1));
    EXPECT_FALSE(fake.sizePlaceGiven);
    // The descriptor, which holds the DACL, is released once and only after
    // its last use.
    if (fake.descriptor != nullptr) {
      // The DACL must be asked of the same descriptor that the conversion returned.
      EXPECT_EQ(fake.daclDescriptor, fake.descriptor);
      EXPECT_EQ(fake.freed, std::vector<HLOCAL>{fake.descriptor});
      EXPECT_TRUE(OnlyAfter(fake.calls, "LocalFree", {}));
    } else {
      EXPECT_TRUE(fake.freed.empty());
    }
    if (!fake.setPath.empty()) {
      // The UTF-8 path arrives as UTF-16. The refused path with the zero never gets here, so one
      // expected value serves all rows.
      EXPECT_EQ(fake.setPath, L"C:\\Users\\\u00e9t\u00e9\\store");
      EXPECT_EQ(fake.objectType, SE_FILE_OBJECT);
      EXPECT_EQ(fake.information, 0x80000004u);
      EXPECT_TRUE(fake.ownerGroupSaclNull);
      // The pointer from the DACL query is handed on as it is. It points into the descriptor,
      // which is why the release has to wait for this call.
      EXPECT_EQ(fake.setDacl, kFakeDacl);
    }
  }
}

// Wine accepts the call but keeps no access list: only that the real
// functions take the text, twice over, is shown here.
TEST(RestrictDACLTest, RealCallsAcceptBothForms) {
  // A real SID is needed, as the text now goes through the real conversion.
  HostResult<std::string> sid = currentSID();
  ASSERT_TRUE(sid.ok());
  ScratchDir scratch;
  ASSERT_TRUE(testing::WriteBytes(scratch.Child("file"), "x"));
  // The second round works on entries that were already restricted, so applying the list again
  // must succeed as well.
  for (int round = 0; round < 2; ++round) {
    // The folder gets the inheritable form and the file below it the plain one.
    HostResult<void> dir = restrictDACL(scratch.path(), sid.value(), Inheritance::kFilesAndFolders);
    EXPECT_TRUE(dir.ok()) << dir.error().Message();
    HostResult<void> file = restrictDACL(scratch.Child("file"), sid.value(), Inheritance::kNone);
    EXPECT_TRUE(file.ok()) << file.error().Message();
  }
  // A text that is not a SID cannot become a descriptor.
  HostResult<void> bad = restrictDACL(scratch.path(), "not-a-sid", Inheritance::kFilesAndFolders);
  ASSERT_FALSE(bad.ok());
  // The message is the one for building the list, not for setting it, so the refusal comes before
  // the folder is touched.
  EXPECT_EQ(bad.error(), problem(kStorageUnavailable, kMsgCannotBuildPermissions));
}

}  // namespace
}  // namespace ostrel
