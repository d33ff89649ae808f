// What the platform itself costs per operation, apart from the host: one
// DPAPI seal and one unseal of about 1 KiB, and one flushed file replacement
// (CreateFile, WriteFile, FlushFileBuffers, CloseHandle, MoveFileEx) as the
// store does it for every save. Usage: wine_costs ITERATIONS DIRECTORY.
// Prints one line per operation: its name and the mean time in microseconds.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr DWORD kPayloadBytes = 1024;
constexpr char kLabel[] = "ostrel wine cost measurement label, 47 bytes...";

double nowMicros() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const int iterations = _wtoi(argv[1]);
  const std::wstring dir = argv[2];
  if (iterations <= 0) return 2;

  std::vector<BYTE> payload(kPayloadBytes);
  for (DWORD i = 0; i < kPayloadBytes; ++i) payload[i] = static_cast<BYTE>(i * 7 + 3);
  DATA_BLOB input{kPayloadBytes, payload.data()};
  DATA_BLOB label{static_cast<DWORD>(sizeof kLabel - 1), reinterpret_cast<BYTE*>(const_cast<char*>(kLabel))};

  DATA_BLOB sealed{};
  double start = nowMicros();
  for (int i = 0; i < iterations; ++i) {
    if (sealed.pbData != nullptr) LocalFree(sealed.pbData);
    sealed = {};
    if (!CryptProtectData(&input, nullptr, &label, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &sealed)) return 3;
  }
  const double protectMicros = (nowMicros() - start) / iterations;

  start = nowMicros();
  for (int i = 0; i < iterations; ++i) {
    DATA_BLOB opened{};
    if (!CryptUnprotectData(&sealed, nullptr, &label, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &opened)) return 4;
    LocalFree(opened.pbData);
  }
  const double unprotectMicros = (nowMicros() - start) / iterations;

  const std::wstring target = dir + L"\\agent.dpapi";
  const std::wstring temporary = dir + L"\\.agent-1";
  start = nowMicros();
  for (int i = 0; i < iterations; ++i) {
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 5;
    DWORD written = 0;
    const bool ok = WriteFile(file, sealed.pbData, sealed.cbData, &written, nullptr) && FlushFileBuffers(file);
    CloseHandle(file);
    if (!ok || !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return 6;
  }
  const double writeMicros = (nowMicros() - start) / iterations;
  DeleteFileW(target.c_str());
  LocalFree(sealed.pbData);

  std::printf("dpapi_protect_1KiB_us %.1f\n", protectMicros);
  std::printf("dpapi_unprotect_1KiB_us %.1f\n", unprotectMicros);
  std::printf("flushedReplaceMicros %.1f\n", writeMicros);
  std::printf("sealedBytes %lu\n", static_cast<unsigned long>(sealed.cbData));
  return 0;
}
