#include "offlimits.h"

#include "fsops.h"
#include "hostservices.h"
#include "utils.h"

#if !defined(_WIN32)
#include "userdirs.h"

#include <climits>
#include <cstdlib>
#endif

#include <cstdlib>
#include <vector>

namespace {

#if defined(_WIN32)
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

bool IsRoot(const std::string& normal) {
#if defined(_WIN32)
    // "c:\", or a share "\\server\share" (two components after the "\\").
    if (normal.size() == 3 && normal[1] == ':')
        return true;
    if (normal.rfind("\\\\", 0) == 0) {
        const std::size_t server = normal.find('\\', 2);
        return server == std::string::npos || normal.find('\\', server + 1) == std::string::npos;
    }
    return false;
#else
    return normal == "/";
#endif
}

// True when `inner` is `outer` or below it (both normalised).
bool IsAtOrBelow(const std::string& inner, const std::string& outer) {
    if (outer.empty() || inner.size() < outer.size() || inner.compare(0, outer.size(), outer) != 0)
        return false;
    return inner.size() == outer.size() || outer.back() == kSep || inner[outer.size()] == kSep;
}

#if defined(_WIN32)
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}
#endif

// The folder and its normal form, or nothing when the folder is unknown.
void AddNormal(std::vector<std::string>& list, const std::string& folder) {
    if (!folder.empty())
        list.push_back(OffLimits::Normalize(folder));
}

std::vector<std::string> HomeAndUserFolders() {
    std::vector<std::string> folders;
#if defined(_WIN32)
    const char* profile = std::getenv("USERPROFILE");
    AddNormal(folders, profile != nullptr ? profile : "");
#else
    AddNormal(folders, UserDirs::Home());
#endif
    for (int number = 0; number < KnownFolders::kCount; ++number)
        AddNormal(folders, Utils::Utf16ToAnsi(KnownFolders::Path(number)));
    return folders;
}

}  // namespace

std::string OffLimits::Normalize(const std::string& path) {
    std::string text = path;
#if defined(_WIN32)
    for (char& c : text) {
        if (c == '/')
            c = '\\';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    std::string prefix;
    if (text.rfind("\\\\?\\unc\\", 0) == 0) {
        text = "\\\\" + text.substr(8);
    } else if (text.rfind("\\\\?\\", 0) == 0) {
        text = text.substr(4);
    }
    if (text.rfind("\\\\", 0) == 0) {
        prefix = "\\\\";
        text = text.substr(2);
    } else if (text.size() >= 2 && text[1] == ':') {
        prefix = text.substr(0, 2) + "\\";
        text = text.substr(2);
    } else {
        prefix = "\\";
    }
#else
    // Links in the path are resolved where it exists, so that no other
    // spelling of a protected folder slips through.
    if (char* real = realpath(path.empty() ? "/" : path.c_str(), nullptr)) {
        text = real;
        std::free(real);
    }
    const std::string prefix = "/";
#endif
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find(kSep, pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string part = text.substr(pos, end - pos);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = end + 1;
    }
    std::string normal = prefix;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0)
            normal += kSep;
        normal += parts[i];
    }
    return normal;
}

std::string OffLimits::Reason(const std::string& folder, bool namedFilesOnly) {
    const std::string normal = Normalize(folder);
    if (IsRoot(normal))
        return "a volume root";

    std::vector<std::string> roots;
#if !defined(_WIN32)
    // Temporary folders are cleaned whatever they are mounted from.
    const bool temporary = normal == "/tmp" || normal == "/var/tmp";
#else
    const bool temporary = false;
#endif
    if (!temporary && Disks::List(roots)) {
        for (const std::string& root : roots) {
            if (normal == Normalize(root.empty() ? std::string(1, kSep) : root))
                return "a volume root";
        }
    }

    const std::vector<std::string> personal = HomeAndUserFolders();
    // Files a rule names in the home folder itself (shell histories) reach
    // no user folder: the home folder is their folder, not their ancestor.
    const bool namedInHome = namedFilesOnly && !personal.empty() && normal == personal[0];
    for (std::size_t i = namedInHome ? personal.size() : 0; i < personal.size(); ++i) {
        if (IsAtOrBelow(personal[i], normal)) {
            if (normal != personal[i])
                return "an ancestor of the home folder or of a user folder";
            return i == 0 ? "the home folder" : "a user folder";
        }
    }

#if !defined(_WIN32)
    // Other users' home folders and the folder holding them are as personal
    // as this user's, whatever HOME says: root's home is /root, so /home is
    // no ancestor of it. Below them (another user's cache) stays allowed.
    // (/home may itself be a link, as to /var/home.)
    if (!namedInHome) {
        const std::string homes = Normalize("/home");
        if (normal == homes)
            return "the folder of the home folders";
        const std::size_t slash = normal.rfind('/');
        if (normal == Normalize("/root") || (slash != 0 && normal.compare(0, slash, homes) == 0 && slash == homes.size()))
            return "a home folder";
    }
#endif

    if (namedFilesOnly)
        return {};
#if defined(_WIN32)
    std::vector<std::string> exact, trees;
    const std::string system = Variable("SystemRoot");
    if (!system.empty()) {
        AddNormal(exact, system);
        for (const char* sub : {"System32", "SysWOW64", "WinSxS"})
            AddNormal(trees, system + "\\" + sub);
    }
    for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "ProgramData"})
        AddNormal(exact, Variable(name));
    for (const std::string& one : exact) {
        if (normal == one)
            return "a system folder";
    }
    for (const std::string& tree : trees) {
        if (IsAtOrBelow(normal, tree))
            return "a system folder";
    }
#else
    static const char* const kTrees[] = {"/usr",  "/etc",   "/bin",   "/sbin", "/boot", "/lib", "/lib32",
                                         "/lib64", "/libx32", "/opt", "/proc", "/sys",  "/dev", "/run",
                                         "/srv",  "/snap"};
    for (const char* tree : kTrees) {
        if (IsAtOrBelow(normal, tree))
            return "a system folder";
    }
    if (IsAtOrBelow(normal, "/var") && !IsAtOrBelow(normal, "/var/tmp") && !IsAtOrBelow(normal, "/var/cache") &&
        !IsAtOrBelow(normal, "/var/crash"))
        return "a system folder";
#endif
    return {};
}
