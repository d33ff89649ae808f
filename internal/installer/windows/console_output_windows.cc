/*
 * Writes text to the process's standard handles, choosing the encoding by whether the handle is a
 * console. Say and Complain both go through writeHandle, which drops write errors; Say ends its
 * text with a line feed, while Complain writes its text as given.
 */
#include "internal/installer/windows/console_output_windows.h"

#include <windows.h>

#include <string>

#include "internal/nativehost/windows/scoped_windows.h"
#include "internal/nativehost/windows/wide_text_windows.h"

namespace ostrel {
namespace {

void writeHandle(DWORD which, std::string_view text) {
  HANDLE handle = ::GetStdHandle(which);
  if (!IsValidHandle(handle) || text.empty()) return;
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {  // a console shows UTF-16, whatever its code page
    const std::wstring wide = Wide(text);
    DWORD written = 0;
    ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  for (std::size_t done = 0; done < text.size();) {
    DWORD written = 0;
    // WriteFile may take only part: if 4 of 10 bytes go out, the next pass starts at byte 4. Zero
    // progress ends the loop, which would otherwise never finish.
    if (!::WriteFile(handle, text.data() + done, static_cast<DWORD>(text.size() - done), &written, nullptr) ||
        written == 0) {
      return;
    }
    done += written;
  }
}

}  // namespace

void ConsoleOutput::Say(std::string_view line) { writeHandle(STD_OUTPUT_HANDLE, std::string(line) + "\n"); }

void ConsoleOutput::Complain(std::string_view text) { writeHandle(STD_ERROR_HANDLE, text); }

}  // namespace ostrel
