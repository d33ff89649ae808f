#include "internal/installer/windows/host_in_use_windows.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>

#include "internal/installer/ownership.h"
#include "internal/installer/windows/install_files_windows.h"
#include "internal/installer/windows/installer_api_windows.h"
#include "internal/nativehost/windows/scoped_windows.h"
#include "internal/nativehost/windows/wide_text_windows.h"
#include "internal/nativehost/windows/windows_path.h"

namespace ostrel {
namespace {

// A list that grows between the calls of RmGetList is read again, this many times in all.
constexpr int kListAttempts = 3;
// Far more processes than a machine runs of one program: such a list is counted, not read.
constexpr UINT kMaxProcessesListed = 1024;

// Each folder's host and its moved-aside copies that exist.
std::vector<std::string> hostPrograms(const std::vector<InstallLayout>& layouts) {
  std::vector<std::string> programs;
  for (const InstallLayout& layout : layouts) {
    if (InspectPath(layout.hostExe) == EntryKind::kFile) programs.push_back(layout.hostExe);
    const std::string asidePrefix = std::string(kHostExeName) + std::string(kMovedAsideMark);
    for (const std::string& name : LeftoversIn(layout.installDir)) {
      if (name.starts_with(asidePrefix)) programs.push_back(JoinWindowsPath(layout.installDir, name));
    }
  }
  return programs;
}

// Opened for writing, which changes nothing: refused with a sharing violation while it runs.
bool programRuns(const std::string& path) {
  WindowsApi& api = LiveWindowsApi();
  HANDLE raw = api.CreateFileW(Wide(path).c_str(), FILE_WRITE_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = api.GetLastError();
  ScopedHandle file = TakeHandle(raw);
  return !file && error == ERROR_SHARING_VIOLATION;
}

std::string processText(const RM_PROCESS_INFO& info) {
  const std::string id = "process " + std::to_string(info.Process.dwProcessId);
  const std::string name =
      FromWide(std::wstring_view(info.strAppName, ::wcsnlen(info.strAppName, CCH_RM_MAX_APP_NAME)));
  return name.empty() ? id : name + " (" + id + ")";
}

// The processes the Restart Manager says use `programs`; none when it cannot tell.
std::vector<std::string> restartManagerList(const std::vector<std::string>& programs) {
  InstallerApi& api = LiveInstallerApi();
  DWORD session = 0;
  WCHAR sessionKey[CCH_RM_SESSION_KEY + 1] = {};
  if (api.RmStartSession(&session, 0, sessionKey) != ERROR_SUCCESS) return {};
  std::vector<std::wstring> wide;
  for (const std::string& program : programs) wide.push_back(Wide(program));
  std::vector<LPCWSTR> names;
  for (const std::wstring& name : wide) names.push_back(name.c_str());

  std::vector<std::string> processes;
  if (api.RmRegisterResources(session, static_cast<UINT>(names.size()), names.data(), 0, nullptr, 0, nullptr) ==
      ERROR_SUCCESS) {
    // Asked with no room first; a list that grew in between is asked for again.
    std::vector<RM_PROCESS_INFO> infos;
    UINT count = 0, needed = 0;
    DWORD listed = ERROR_MORE_DATA;
    for (int attempt = 0; attempt < kListAttempts && listed == ERROR_MORE_DATA; ++attempt) {
      needed = 0;
      count = static_cast<UINT>(infos.size());
      DWORD reasons = RmRebootReasonNone;
      listed = api.RmGetList(session, &needed, &count, infos.empty() ? nullptr : infos.data(), &reasons);
      if (listed == ERROR_MORE_DATA && needed > kMaxProcessesListed) break;
      if (listed == ERROR_MORE_DATA) infos.resize(needed);
    }
    // Still growing, or too long to read: counted.
    if (listed == ERROR_MORE_DATA) processes.push_back(std::to_string(needed) + " processes");
    count = listed == ERROR_SUCCESS ? std::min(count, static_cast<UINT>(infos.size())) : 0;
    for (UINT i = 0; i < count && i < kMaxProcessesNamed; ++i) processes.push_back(processText(infos[i]));
    if (count > kMaxProcessesNamed) processes.push_back(std::to_string(count - kMaxProcessesNamed) + " more");
  }
  api.RmEndSession(session);
  return processes;
}

}  // namespace

HostUse FindHostInUse(const std::vector<InstallLayout>& layouts) {
  HostUse use;
  const std::vector<std::string> programs = hostPrograms(layouts);
  if (programs.empty()) return use;
  use.processes = restartManagerList(programs);
  for (const std::string& program : programs) {
    if (programRuns(program)) use.programs.push_back(program);
  }
  // The Restart Manager saw a user but the probe did not: name every program asked about.
  if (use.programs.empty() && !use.processes.empty()) use.programs = programs;
  return use;
}

std::string HostUseText(const HostUse& use) {
  std::string text;
  for (const std::string& program : use.programs) text += (text.empty() ? "" : ", ") + program;
  text += use.programs.size() == 1 ? " is in use" : " are in use";
  for (std::size_t i = 0; i < use.processes.size(); ++i) {
    text += (i == 0 ? " by " : ", ") + use.processes[i];
  }
  return text;
}

}  // namespace ostrel
