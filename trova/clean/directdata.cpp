// Database-record rules: an application's SQLite database lists the files
// that are junk. The database itself is only read, never changed.
#include "trova/clean/directdata.h"

#include "trova/clean/dir.h"
#include "trova/keep/keeplist.h"

#include "fendrel/fsops.h"
#include "fendrel/hostservices.h"
#include "fendrel/logger.h"
#include "fendrel/offlimits.h"
#include "fendrel/platform.h"
#include "fendrel/utils.h"

#include <pugixml.hpp>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <set>

namespace Trova {

namespace {

constexpr const char* kSource = "clean/softs";

// A listed path split into its folder and its name; false for a path that
// names no file in a folder.
// The system's text for an error number.
std::string ErrorText(int error) {
    return Utils::Utf16ToAnsi(SystemInfo::ErrorText(static_cast<DWORD>(error)));
}

// The bytes deleting this entry frees: nothing of a link's target, nothing
// of a file that has other hard links.
std::uint64_t FreedBytes(const FolderEntry& entry) {
    return entry.isLink || entry.linkCount > 1 ? 0 : entry.size;
}

bool SplitPath(const std::string& path, std::string& folder, std::string& name) {
    const std::size_t slash = path.find_last_of(fendrel::kPathSepA == '/' ? "/" : "\\/");
    if (slash == std::string::npos || slash + 1 == path.size())
        return false;
    // The root keeps its separator: "/" and "C:\", never "" or "C:".
    const bool root = slash == 0 || (slash == 2 && path[1] == ':');
    folder = path.substr(0, root ? slash + 1 : slash);
    name = path.substr(slash + 1);
    return true;
}

// One-column rows give a path each; any other shape is a broken rule, logged
// per row. The query always goes on.
int CollectRow(void* context, int columns, char** values, char** /*names*/) {
    auto* rows = static_cast<std::vector<std::string>*>(context);
    if (columns != 1) {
        Logger_Info(kSource, __LINE__, "sql error");
        return 0;
    }
    if (values[0] != nullptr) {
        // SQLite speaks UTF-8; the engines speak the process code page.
        std::string path = Utils::utf8ToAnsi(values[0]);
        if (!path.empty())
            rows->push_back(std::move(path));
    }
    return 0;
}

// Runs sql once on database, collecting into rows; the SQLite result code.
int RunQuery(const std::string& database, const std::string& sql, std::vector<std::string>& rows) {
    sqlite3* db = nullptr;
    // Read-only: a cleaner must never create a missing database or change an
    // application's own one.
    int rc = sqlite3_open_v2(Utils::ansiToUtf8(database).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK) {
        char* error = nullptr;
        rc = sqlite3_exec(db, sql.c_str(), CollectRow, &rows, &error);
        sqlite3_free(error);
    }
    sqlite3_close(db);  // also releases the handle of a failed open
    return rc;
}

}  // namespace

int QueryPaths(const std::string& database, const std::string& sql, std::vector<std::string>& out) {
    std::vector<std::string> rows;
    int rc = RunQuery(database, sql, rows);
    if (rc == SQLITE_BUSY) {
        // The application holds the database: read a copy of it instead.
        // Rows of the interrupted run are dropped so none is counted twice.
        rows.clear();
        const std::string copy = FileSystem::CreateTempFile("tmp");
        if (copy.empty())
            return -1;
        if (!FileSystem::CopyFile(database, copy, true)) {
            FileSystem::RemoveFile(copy);
            return -1;
        }
        rc = RunQuery(copy, sql, rows);
        FileSystem::RemoveFile(copy);
    }
    out.insert(out.end(), rows.begin(), rows.end());
    return rc;
}

DirectData::DirectData(BaseObject* parent)
    : SizeBase(parent, kKindDirectData), dj(this), sv(this, 46), zl(this), av(this) {}

void DirectData::Read(const pugi::xml_node& node) {
    present = true;
    dj.Read(node, "dj");
    av.Read(node, "av");
    sv.Read(node, "sv");
    zl.Read(node, "zl");
}

void DirectData::ChildEnd(BaseObject* /*child*/) {
    ++ended;
    if (IChildEndCount* up = EndCounterOf(parent))
        up->ChildEnd(this);
}

std::uint64_t DirectData::Measure() {
    // The list describes this scan only; files gone since the last one must not linger.
    if (listFiles)
        files.clear();
    std::uint64_t total = 0;
    fileCount = 0;
    ForEachListedFile([&](const FolderHandle& folder, const FolderEntry& entry) {
        const std::uint64_t bytes = FreedBytes(entry);
        total += bytes;
        ++fileCount;
        if (listFiles)
            files[folder.JoinedPath(entry.name)] = bytes;
    });
    return total;
}

void DirectData::VisitFiles(const std::function<void(const std::string& path, std::uint64_t bytes)>& visit) const {
    ForEachListedFile([&](const FolderHandle& folder, const FolderEntry& entry) {
        visit(folder.JoinedPath(entry.name), FreedBytes(entry));
    });
}

void DirectData::ForEachListedFile(const std::function<void(const FolderHandle&, const FolderEntry&)>& visit,
                                   const KeptVisitor& onKept) const {
    // Grouped by folder: a file listed twice (by two rows or two databases)
    // is one file on disk, and each folder is opened once, as a rule's folder
    // is (a link in its place is not followed, and where it really is must
    // not be off limits). Scans and deletions both go through here, so they
    // agree, and a deletion goes through the handle that listed the name: a
    // folder swapped for a link after the database was read cannot redirect it.
    std::map<std::string, std::set<std::string>> byFolder;
    for (const auto& path : ListedPaths()) {
        std::string folder, name;
        if (SplitPath(path, folder, name))
            byFolder[folder].insert(name);
    }
    for (const auto& item : byFolder) {
        // Named, not a structured binding: the lambda below captures them.
        const std::string& folder = item.first;
        const std::set<std::string>& names = item.second;
        std::shared_ptr<FolderHandle> handle = OpenCheckedFolder(folder, false, nullptr);
        if (!handle)
            continue;
        std::vector<FolderEntry> listed;
        int error = 0;
        if (!handle->List([&](const FolderEntry& entry) {
                if (entry.exactName && !entry.isDirectory && names.count(entry.name) != 0)
                    listed.push_back(entry);
                return true;
            }, &error)) {
            Logger_WarnF(kSource, __LINE__, "not fully listed: %s: %s", handle->Path().c_str(), ErrorText(error).c_str());
        }
        // A listed name that is not there is a file already gone. The list
        // is taken once the folder is open: opening it read the file again.
        const std::shared_ptr<const KeepPatterns> keep = KeepList::Instance().Current();
        for (const FolderEntry& entry : listed) {
            if (!keep->Empty() && keep->Matches(handle->JoinedPath(entry.name))) {
                if (onKept)
                    onKept(*handle, entry);
                continue;
            }
            visit(*handle, entry);
        }
    }
}

std::vector<std::string> DirectData::ListedPaths() const {
    std::vector<std::string> rows;
    for (const auto& database : av.Expand())
        QueryPaths(database, zl.Get(), rows);
    // Safety rule: an application's database cannot make the cleaner delete
    // a file in a volume root, the home folder, a user folder, one above them
    // or a system folder. Scans and deletions both go through here, so they
    // agree.
    std::vector<std::string> paths;
    for (auto& path : rows) {
        const std::size_t slash = path.find_last_of(fendrel::kPathSepA == '/' ? "/" : "\\/");
        const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        const std::string reason = folder.empty() ? "not a full path" : OffLimits::Reason(folder);
        if (!reason.empty()) {
            Logger_WarnF(kSource, __LINE__, "refused: %s: its folder is %s", path.c_str(), reason.c_str());
            continue;
        }
        paths.push_back(std::move(path));
    }
    return paths;
}

DeleteResult DirectData::DeleteFiles() {
    DeleteResult result;
    ForEachListedFile([&](const FolderHandle& folder, const FolderEntry& entry) {
        const std::uint64_t bytes = FreedBytes(entry);
        int error = 0;
        result.Touched(folder.Path());
        if (folder.DeleteFile(entry, &error)) {
            result.Deleted(bytes);
        } else {
            result.Failed(folder.JoinedPath(entry.name), error, bytes);
        }
    }, [&](const FolderHandle& folder, const FolderEntry& entry) { result.Kept(folder.JoinedPath(entry.name)); });
    return result;
}

}  // namespace Trova
