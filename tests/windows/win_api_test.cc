// The Windows function seam: lookups by name from the system directory, the
// fault for a missing function, and test overrides that restore themselves.
#include <windows.h>

#include <gtest/gtest.h>

#include "internal/nativehost/windows/win_api_windows.h"

namespace ostrel {
namespace {

// The libraries the table resolves from, and libraries made the same way.
TEST(WindowsApiTest, MissingFunctionOrLibraryIsAFault) {
  // This library does exist, so the throw comes from the function name alone; the cases below keep
  // a real name and vary the library instead.
  EXPECT_THROW((void)Kernel32Library().Find("OstrelNoSuchFunction"), WindowsFunctionMissing);
  EXPECT_NE(Crypt32Library().Find("CryptProtectData"), nullptr);
  EXPECT_NE(Advapi32Library().Find("SetNamedSecurityInfoW"), nullptr);

  struct Case {
    const char* name;
    const wchar_t* dll;
  };
  const Case cases[] = {
      {"unknown library", L"ostrel-no-such-library.dll"},
      {"library outside the system directory", L"C:\\ostrel-nowhere\\kernel32.dll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Construction sits outside EXPECT_THROW, so a library that cannot be loaded must not throw
    // here; the fault has to wait for Find.
    SystemLibrary library(c.dll);
    EXPECT_THROW((void)library.Find("GetLastError"), WindowsFunctionMissing);
  }
}

// Every looked-up entry reaches its real function.
TEST(WindowsApiTest, LookedUpEntriesWork) {
  WindowsApi& api = LiveWindowsApi();
  // GetCurrentProcess returns a constant pseudo handle, so the two results compare equal and
  // neither needs closing.
  EXPECT_EQ(api.GetCurrentProcess(), ::GetCurrentProcess());
  HANDLE token = nullptr;
  ASSERT_TRUE(api.OpenProcessToken(api.GetCurrentProcess(), TOKEN_QUERY, &token));
  // The next call passes no buffer, so it is expected to fail and only report the size it needs;
  // its result is therefore ignored.
  DWORD size = 0;
  (void)api.GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  EXPECT_GE(size, sizeof(TOKEN_USER));
  EXPECT_TRUE(api.CloseHandle(token));

  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(api.ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)", SDDL_REVISION_1, &descriptor,
                                                                       nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  // The dacl pointer refers to memory inside descriptor, so it is not freed separately and must
  // not be used after LocalFree.
  EXPECT_TRUE(api.GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  EXPECT_TRUE(present);
  // LocalFree returns null on success and the handle itself on failure.
  EXPECT_EQ(api.LocalFree(descriptor), nullptr);

  wchar_t windows[MAX_PATH];
  ASSERT_GT(::GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  EXPECT_NE(api.GetFileAttributesW(windows) & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST(WindowsApiTest, OverrideIsRestored) {
  WindowsApi& api = LiveWindowsApi();
  const auto before = api.GetFileAttributesW;
  {
    // The lambda captures nothing, so it can convert to the plain function pointer the table entry
    // holds.
    ScopedApiOverride<decltype(WindowsApi::GetFileAttributesW)> fake(api.GetFileAttributesW,
                                                                     [](LPCWSTR) -> DWORD { return 0x1234; });
    EXPECT_EQ(api.GetFileAttributesW(L"C:\\"), 0x1234u);
  }
  EXPECT_EQ(api.GetFileAttributesW, before);
  EXPECT_NE(api.GetFileAttributesW(L"C:\\"), 0x1234u);
}

}  // namespace
}  // namespace ostrel
