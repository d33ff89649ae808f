// Reads and plants registry keys below HKEY_CURRENT_USER for the installer's
// process-level tests, with RegGetValueW and friends, so values with
// non-ASCII characters come back exactly (as UTF-8 in JSON).
//
//   e2e_reg_probe.exe get KEY...      {"KEY": "default value" or null, ...}
//   e2e_reg_probe.exe set KEY VALUE   sets the default value (REG_SZ)
//   e2e_reg_probe.exe delete KEY...   deletes the keys (absent ones are fine)
#include <windows.h>

#include <string>

#include "internal/nativehost/json.h"
#include "internal/nativehost/utf8.h"

namespace {

std::string narrow(const std::wstring& wide) {
  return ostrel::FromUTF16(std::u16string(wide.begin(), wide.end()));
}

ostrel::JsonValue defaultValue(const wchar_t* key) {
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS) {
    return ostrel::JsonValue::Null();
  }
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, key, nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS) {
    return ostrel::JsonValue::Null();
  }
  value.resize(wcslen(value.c_str()));
  return ostrel::JsonValue::String(narrow(value));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring verb = argv[1];
  if (verb == L"get") {
    ostrel::JsonValue result = ostrel::JsonValue::Object();
    for (int i = 2; i < argc; ++i) result.Set(narrow(argv[i]), defaultValue(argv[i]));
    const std::string text = ostrel::SerializeJSON(result) + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return 0;
  }
  if (verb == L"set" && argc == 4) {
    const std::wstring value = argv[3];
    return RegSetKeyValueW(HKEY_CURRENT_USER, argv[2], nullptr, REG_SZ, value.c_str(),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS
               ? 0
               : 1;
  }
  if (verb == L"delete") {
    int status = 0;
    for (int i = 2; i < argc; ++i) {
      const LSTATUS s = RegDeleteKeyW(HKEY_CURRENT_USER, argv[i]);
      if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND) status = 1;
    }
    return status;
  }
  return 2;
}
