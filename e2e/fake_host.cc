// A stand-in for native-host.exe in the installer's process-level tests: it
// carries the host's version resource (e2e.cmake), so the installer takes it
// for the host,
// but leaves a mark when started ("<exe>.ran", holding its arguments). By
// default it ends with status 3 for "--version" after printing that line, and
// with status 1 otherwise. With a file "<exe>.answer" beside it holding
// "silent" or "error" it passes "--version" (that line, status 0), and when
// started as a browser starts it reads the request, then either ends without
// a word or answers with a framed error, then ends with status 0 once its
// input is closed. `status` must see all of these as broken, and must never
// start one that a manifest names outside the install folder.
#include <windows.h>

#include <string>
#include <string_view>

#include "internal/nativehost/version.h"

namespace {

std::string readSmallFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  char buffer[64];
  DWORD got = 0;
  const BOOL read = ReadFile(file, buffer, sizeof(buffer), &got, nullptr);
  CloseHandle(file);
  return read ? std::string(buffer, got) : "";
}

bool readExactly(HANDLE in, char* buffer, DWORD size) {
  for (DWORD taken = 0; taken < size;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer + taken, size - taken, &got, nullptr) || got == 0) return false;
    taken += got;
  }
  return true;
}

void writeAll(std::string_view bytes) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Reads one frame's length and body, answers as `answer` says, then waits for the end of input.
int answerLikeAHost(std::string_view answer) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char length[4];
  if (!readExactly(in, length, sizeof(length))) return 1;
  const DWORD size = static_cast<unsigned char>(length[0]) | static_cast<unsigned char>(length[1]) << 8 |
                     static_cast<unsigned char>(length[2]) << 16 | static_cast<DWORD>(length[3]) << 24;
  std::string body(size, '\0');
  if (size > 4096 || !readExactly(in, body.data(), size)) return 1;
  if (answer == "silent") return 0;
  constexpr std::string_view kError =
      R"({"ok":false,"error":{"code":"STORAGE_FAILED","message":"The stand-in refuses."}})";
  const char header[4] = {static_cast<char>(kError.size()), 0, 0, 0};
  writeAll(std::string_view(header, sizeof(header)));
  writeAll(kError);
  char rest[64];
  DWORD got = 0;
  while (ReadFile(in, rest, sizeof(rest), &got, nullptr) && got != 0) {
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH];
  const DWORD units = GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring exe(self, units);
  HANDLE file = CreateFileW((exe + L".ran").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0,
                            nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, "started\n", 8, &written, nullptr);
    CloseHandle(file);
  }
  const std::string answer = readSmallFile(exe + L".answer");
  if (argc == 2 && std::wstring(argv[1]) == L"--version") {
    writeAll(ostrel::kVersionLine);
    return answer.empty() ? 3 : 0;
  }
  if (answer == "silent" || answer == "error") return answerLikeAHost(answer);
  return 1;
}
