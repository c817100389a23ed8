// Starting a program and waiting until it and every process that it, or one
// of its descendants, started have ended: installers and uninstallers often
// hand their work to a child process and exit at once.
//
//   Windows: polled every 100 ms, the tree runs while a tracked process is
//   alive; only when none is, the processes whose parent is a tracked one
//   are adopted, and the wait ends when there are none. At most 4096 ids
//   are tracked (one log line when the cap is reached). Process ids from
//   K32EnumProcesses, parents from NtQueryInformationProcess. A grandchild
//   whose parent ended before it was adopted is not found (the parent's id
//   is gone from the list).
//   Linux: a helper process, forked for the wait, is a child subreaper
//   (orphans of the tree come back to it, never to init) and starts the
//   program in a session of its own; the tree runs while the helper has a
//   child in that session (looked at when a child ends, else every
//   100 ms). A descendant whose parent ended first is always waited for.
//   A process that starts its own session (a daemon) leaves the tree. This
//   process itself does not become a subreaper and shares no descriptor
//   with the tree.
//
//   ProcessTreeWaiter(L"", L"setup.exe /S")   => 0 once setup and its helpers ended
//   ProcessTreeWaiter(L"", L"no-such.exe")    => 2 at once (file not found)
//
// Nothing here throws; calls block and belong on a worker thread.
#pragma once

#include "platform.h"

#include <cstdint>
#include <string>

class FENDREL_API ProcessTree {
public:
    // Starts the command line (no inherited handles, its own process group;
    // Linux: the helper's session) and waits for the tree. applicationName may be
    // empty: then the command line's first word is the program. startupInfo
    // (Windows) shapes the window; null gives the defaults.
    // 0 when the tree has ended, or when the process list could not be read;
    // otherwise the system error number of the failed start.
    // Windows: a program that needs elevation (error 740) is started through
    // the shell's "runas" prompt and that process is waited for; a declined
    // prompt gives its error (1223), and 740 stays when this program is
    // already an administrator.
    static std::uint32_t ProcessTreeWaiter(const std::wstring& applicationName, const std::wstring& commandLine,
                                           LPSTARTUPINFOW startupInfo = nullptr);

    // Starts this program again with administrator rights and the given
    // parameters; the new process's id, or 0. 0 without asking when this
    // process is already an administrator or elevated. Writes
    // "Re-launched with privileges, child pid <id>" to the standard output.
    // Linux has no elevation prompt: 0, logged.
    static DWORD RelaunchElevated(const std::wstring& parameters);
};
