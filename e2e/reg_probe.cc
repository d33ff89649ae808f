// Reads and plants registry keys below HKEY_CURRENT_USER for the installer's
// process-level tests, with the wide registry calls, so values with
// non-ASCII characters come back exactly (as UTF-8 in JSON).
//
//   e2e_reg_probe.exe get KEY...             {"KEY": "default value" or null, ...}
//   e2e_reg_probe.exe exists KEY...          {"KEY": true or false, ...}
//   e2e_reg_probe.exe values KEY...          {"KEY": {"Name": value, ...} or null, ...};
//                                            REG_SZ and REG_EXPAND_SZ as text, REG_DWORD as a
//                                            number, REG_MULTI_SZ as a list; the default value
//                                            named ""
//   e2e_reg_probe.exe set KEY VALUE          sets the default value (REG_SZ)
//   e2e_reg_probe.exe set-expand KEY VALUE   sets the default value (REG_EXPAND_SZ)
//   e2e_reg_probe.exe set-lines KEY NAME LINE...  sets the value NAME to the lines (REG_MULTI_SZ)
//   e2e_reg_probe.exe delete KEY...          deletes the keys (absent ones are fine)
#include <windows.h>

#include <string>
#include <vector>

#include "internal/nativehost/json.h"
#include "internal/nativehost/windows/wide_text_windows.h"

namespace {

std::string narrow(const std::wstring& wide) { return ostrel::FromWide(wide); }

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

bool keyExists(const wchar_t* key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

ostrel::JsonValue allValues(const wchar_t* key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return ostrel::JsonValue::Null();
  ostrel::JsonValue result = ostrel::JsonValue::Object();
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD nameUnits = 256, type = 0, bytes = 0;
    if (RegEnumValueW(opened, index, name, &nameUnits, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) break;
    std::vector<BYTE> data(bytes + 4);
    nameUnits = 256;
    if (RegEnumValueW(opened, index, name, &nameUnits, nullptr, &type, data.data(), &bytes) != ERROR_SUCCESS) break;
    const std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), bytes / sizeof(wchar_t));
    if (type == REG_DWORD) {
      result.Set(narrow(name), ostrel::JsonValue::Number(std::to_string(*reinterpret_cast<DWORD*>(data.data()))));
    } else if (type == REG_MULTI_SZ) {
      ostrel::JsonValue lines = ostrel::JsonValue::Array();
      for (std::size_t at = 0; at < text.size() && text[at] != L'\0';) {
        const std::size_t end = text.find(L'\0', at);
        lines.Append(ostrel::JsonValue::String(narrow(text.substr(at, end - at))));
        at = end == std::wstring::npos ? text.size() : end + 1;
      }
      result.Set(narrow(name), std::move(lines));
    } else {
      result.Set(narrow(name), ostrel::JsonValue::String(narrow(text.substr(0, text.find(L'\0')))));
    }
  }
  RegCloseKey(opened);
  return result;
}

int setDefault(const wchar_t* key, const std::wstring& value, DWORD type) {
  return RegSetKeyValueW(HKEY_CURRENT_USER, key, nullptr, type, value.c_str(),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS
             ? 0
             : 1;
}

int setLines(const wchar_t* key, const wchar_t* name, int count, wchar_t** lines) {
  std::wstring units;
  for (int i = 0; i < count; ++i) units += std::wstring(lines[i]) + L'\0';
  units += L'\0';
  return RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_MULTI_SZ, units.data(),
                         static_cast<DWORD>(units.size() * sizeof(wchar_t))) == ERROR_SUCCESS
             ? 0
             : 1;
}

void print(const ostrel::JsonValue& value) {
  const std::string text = ostrel::SerializeJSON(value) + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring verb = argv[1];
  if (verb == L"get" || verb == L"exists") {
    ostrel::JsonValue result = ostrel::JsonValue::Object();
    for (int i = 2; i < argc; ++i) {
      result.Set(narrow(argv[i]), verb == L"get" ? defaultValue(argv[i]) : ostrel::JsonValue::Bool(keyExists(argv[i])));
    }
    print(result);
    return 0;
  }
  if (verb == L"values") {
    ostrel::JsonValue result = ostrel::JsonValue::Object();
    for (int i = 2; i < argc; ++i) result.Set(narrow(argv[i]), allValues(argv[i]));
    print(result);
    return 0;
  }
  if (verb == L"set" && argc == 4) return setDefault(argv[2], argv[3], REG_SZ);
  if (verb == L"set-expand" && argc == 4) return setDefault(argv[2], argv[3], REG_EXPAND_SZ);
  if (verb == L"set-lines" && argc >= 5) return setLines(argv[2], argv[3], argc - 4, argv + 4);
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
