// Whether the installed host is running, asked before uninstall removes
// anything, so that a run either finishes or changes nothing.
//
// Two questions, because neither answers everywhere:
//  - the Restart Manager (rstrtmgr.dll) lists the processes that use the
//    programs, with the names to show (a browser); Wine 8 answers with an
//    empty list;
//  - each program is opened for writing, without changing it: Windows and
//    Wine refuse that with a sharing violation while the program runs, as
//    they refuse its deletion. A rename is no such probe: a running program
//    can be renamed (that is how an upgrade replaces it), and marking the file
//    for deletion and clearing the mark again would delete it if the run were
//    killed in between.
// The programs asked about are each folder's native-host.exe and the copies
// an upgrade moved aside while they ran ("native-host.exe.old-<pid>-<n>").
#pragma once

#include <string>
#include <vector>

#include "internal/installer/layout.h"

namespace ostrel {

// A message names this many of the processes the Restart Manager lists, and
// counts the rest: enough for every browser at once.
inline constexpr unsigned kMaxProcessesNamed = 8;

struct HostUse {
  std::vector<std::string> programs;   // the programs in use, by full path
  std::vector<std::string> processes;  // "Google Chrome (process 4242)", from the Restart Manager
  bool InUse() const { return !programs.empty() || !processes.empty(); }
};

// What uses the host programs in the folders of `layouts`.
HostUse FindHostInUse(const std::vector<InstallLayout>& layouts);

// "C:\...\native-host.exe is in use by Google Chrome (process 4242)": the
// programs and what uses them, to begin a message.
std::string HostUseText(const HostUse& use);

}  // namespace ostrel
