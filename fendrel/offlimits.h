// The folders no rule, variable or request may make a walk measure or clean,
// decided in one place for every engine:
//
//   always       a volume root ("/", a mount point of a disk, "C:\"), the
//                home / profile folder itself (but see below), a user folder (Documents,
//                Pictures, Desktop, Downloads, Music, Videos) and every
//                ancestor of one of these ("/home", "C:\Users"); Linux: also /home, every
//                home folder directly in it and /root, whoever runs the clean
//   system       Linux: /usr /etc /bin /sbin /boot /lib* /opt /proc /sys
//                /dev /run /srv /snap and everything below them; /var and
//                everything below it but /var/tmp, /var/cache, /var/crash.
//                Windows: %SystemRoot% itself, its System32, SysWOW64 and
//                WinSxS with everything below them, the Program Files
//                folders (%ProgramFiles%, %ProgramFiles(x86)%,
//                %ProgramW6432%) and %ProgramData% themselves.
//
// A system folder and the home folder itself may still be looked into for
// files a rule names (`namedFilesOnly`: the rule does not descend and each of
// its patterns starts with a name, such as "MEMORY.DMP" in the Windows folder
// or ".bash_history" and "hs_err_pid*.log" in the home folder; "*.pdf" does
// not name files). Volume roots, user folders and the folders above the home
// or a user folder never are.
//
// Paths are compared after "." and ".." are resolved (Linux: and links, with
// realpath), case-insensitively on Windows. An empty answer means allowed.
//
//   OffLimits::Reason("/")                    => "a volume root"
//   OffLimits::Reason("/home/ann")            => "the home folder"
//   OffLimits::Reason("/home/ann/.cache/x")   => ""
//   OffLimits::Reason("/usr/share/doc")       => "a system folder"
#pragma once

#include "platform.h"

#include <string>

class FENDREL_API OffLimits {
public:
    static std::string Reason(const std::string& folder, bool namedFilesOnly = false);
    // The path with "." and ".." resolved, separators single and no trailing
    // separator but a root's; Windows: "/" turned into "\" and lower case.
    static std::string Normalize(const std::string& path);
};
