// Helpers for the Windows storage tests: the scaffolding of recording fakes
// in the function seam, a scratch directory per test and small file helpers
// that go straight to Windows (not through the seam, so fakes never see them).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "internal/nativehost/windows/wide_text_windows.h"
#include "internal/nativehost/windows/win_api_windows.h"
#include "tests/test_support.h"

namespace ostrel::testing {

// --- recording fakes ------------------------------------------------------------------
//
// A set of fakes is a struct that says what the fakes do and records what they
// saw (the Fake), a pointer through which the fake functions reach it (they
// are captureless, so they can sit in the table), and a holder whose members
// replace table entries while it lives:
//
//   struct AttributeFake { DWORD attributes; std::vector<std::wstring> paths; };
//   AttributeFake* attributeFake = nullptr;
//   class AttributeFakes {
//    public:
//     explicit AttributeFakes(AttributeFake& f) : session_(f, attributeFake) {}
//    private:
//     FakeSession<AttributeFake> session_;  // first: before any entry is replaced
//     FakeEntry<&WindowsApi::GetFileAttributesW> attributes_{[](LPCWSTR p) -> DWORD {
//       attributeFake->paths.emplace_back(p);
//       return attributeFake->attributes;
//     }};
//   };

// Points the fake functions' pointer at the test's Fake while it lives, and
// back to null after; when given `real`, first copies the table there, so the
// fakes can call through to what was in place.
template <class Fake>
class FakeSession {
 public:
  FakeSession(Fake& fake, Fake*& current, WindowsApi* real = nullptr) : current_(current) {
    if (real != nullptr) *real = LiveWindowsApi();
    current_ = &fake;
  }
  ~FakeSession() { current_ = nullptr; }
  FakeSession(const FakeSession&) = delete;
  FakeSession& operator=(const FakeSession&) = delete;

 private:
  Fake*& current_;
};

// One entry of the live table replaced by `replacement` while it lives.
template <auto Entry>
class FakeEntry {
 public:
  using Function = std::remove_reference_t<decltype(std::declval<WindowsApi&>().*Entry)>;
  FakeEntry(Function replacement) : override_(LiveWindowsApi().*Entry, replacement) {}  // NOLINT: implicit by design

 private:
  ScopedApiOverride<Function> override_;
};

// --- files ------------------------------------------------------------------------------

// A fresh directory under the temporary folder, removed with everything in it
// when the scope ends. Its path uses backslashes.
class ScratchDir {
 public:
  ScratchDir() {
    static std::atomic<int> counter{0};
    wchar_t base[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
    std::wstring path(base, n);
    path += L"ostrel-store-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
    path_ = std::filesystem::path(path);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    utf8_ = FromWide(path);
  }
  ~ScratchDir() {
    std::error_code ec;
    // Read-only files left by a test would stop remove_all.
    for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ec)) {
      ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return utf8_; }
  std::string Child(std::string_view name) const { return utf8_ + "\\" + std::string(name); }

 private:
  std::filesystem::path path_;
  std::string utf8_;
};

inline bool WriteBytes(const std::string& path, std::string_view bytes) {
  HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(h);
  return ok && written == bytes.size();
}

inline std::optional<std::string> ReadBytes(const std::string& path) {
  HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out;
  char chunk[4096];
  DWORD got = 0;
  while (::ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0) out.append(chunk, got);
  ::CloseHandle(h);
  return out;
}

inline DWORD Attributes(const std::string& path) { return ::GetFileAttributesW(Wide(path).c_str()); }
inline bool Exists(const std::string& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }

// The fixtures folder of the Windows tests in the source tree, in Windows form.
inline std::string FixturesDir() {
  std::string dir = SourceDir() + "/tests/windows/fixtures";
  for (char& c : dir) {
    if (c == '/') c = '\\';
  }
  return dir;
}

}  // namespace ostrel::testing
