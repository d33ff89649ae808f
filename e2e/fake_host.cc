// A stand-in for native-host.exe in the installer's process-level tests: it
// carries the host's version line, so the installer takes it for the host,
// but leaves a mark when started ("<exe>.ran", holding its arguments) and
// ends with status 3 for "--version" after printing that line, and with
// status 1 otherwise. `status` must see both as broken, and must never start
// one that a manifest names outside the install folder.
#include <windows.h>

#include <string>

#include "internal/nativehost/version.h"

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH];
  const DWORD units = GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring mark = std::wstring(self, units) + L".ran";
  HANDLE file = CreateFileW(mark.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, "started\n", 8, &written, nullptr);
    CloseHandle(file);
  }
  if (argc == 2 && std::wstring(argv[1]) == L"--version") {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), ostrel::kVersionLine.data(),
              static_cast<DWORD>(ostrel::kVersionLine.size()), &written, nullptr);
    return 3;
  }
  return 1;
}
