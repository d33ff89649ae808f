/*
 * Gets a program's product name and original file name from its version resource.
 * ReadProgramVersion copies the resource into one block, takes the first language and code page
 * from it, and looks up both strings under that pair. The pointers Windows returns point into the
 * block, so it has to outlive the lookups.
 */
#include "internal/installer/windows/program_version_windows.h"

#include <cstdint>
#include <vector>

#include "internal/installer/windows/installer_api_windows.h"
#include "internal/nativehost/windows/wide_text_windows.h"

namespace ostrel {
namespace {

// "\StringFileInfo\<language><code page>\<name>", each number as four hex digits.
std::wstring stringPath(WORD language, WORD codePage, const wchar_t* name) {
  // Language 0x0409 with code page 0x04b0 gives \StringFileInfo\040904b0\ProductName; shifting by
  // 12, 8, 4 and 0 puts the highest digit first and keeps leading zeros.
  std::wstring path = L"\\StringFileInfo\\";
  for (const WORD number : {language, codePage}) {
    for (int shift = 12; shift >= 0; shift -= 4) path.push_back(L"0123456789abcdef"[(number >> shift) & 0xF]);
  }
  return path + L"\\" + name;
}

// A string of the resource; empty when it has none.
std::string queryString(InstallerApi& api, std::vector<uint8_t>& block, const std::wstring& path) {
  void* text = nullptr;
  UINT units = 0;
  if (!api.VerQueryValueW(block.data(), path.c_str(), &text, &units) || text == nullptr) return "";
  // For a string, units counts characters with the terminating zero, which the loop below trims.
  std::wstring value(static_cast<const wchar_t*>(text), units);
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return FromWide(value);
}

}  // namespace

std::optional<ProgramVersion> ReadProgramVersion(const std::string& path) {
  InstallerApi& api = LiveInstallerApi();
  const std::wstring wide = Wide(path);
  DWORD ignored = 0;
  const DWORD size = api.GetFileVersionInfoSizeW(wide.c_str(), &ignored);
  if (size == 0 || size > kMaxVersionInfoBytes) return std::nullopt;
  std::vector<uint8_t> block(size);
  if (!api.GetFileVersionInfoW(wide.c_str(), 0, size, block.data())) return std::nullopt;
  void* translations = nullptr;
  UINT bytes = 0;
  // This length is in bytes: one pair is two WORDs, and a shorter list would put first[1] out of
  // bounds.
  if (!api.VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &translations, &bytes) ||
      translations == nullptr || bytes < 2 * sizeof(WORD)) {
    return std::nullopt;
  }
  const WORD* first = static_cast<const WORD*>(translations);
  return ProgramVersion{queryString(api, block, stringPath(first[0], first[1], L"ProductName")),
                        queryString(api, block, stringPath(first[0], first[1], L"OriginalFilename"))};
}

}  // namespace ostrel
