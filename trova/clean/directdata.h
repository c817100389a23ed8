// A database-record rule ("mm"): an application's SQLite database lists files
// that are junk. The query ("zl") must yield one column of file paths.
#pragma once

#include "fendrel/folderhandle.h"

#include "trova/clean/baseobject.h"
#include "trova/clean/dir.h"
#include "trova/property/properties.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace pugi {
class xml_node;
}

namespace Trova {

// Runs sql on the database, opened read-only (a missing database is not
// created), and appends every non-null value of one-column rows to out; rows
// of another shape are logged ("sql error") and skipped. A database its
// program holds locked (SQLITE_BUSY) is read through a temporary copy, which
// is removed afterwards. Returns the final SQLite result code (or -1 when the
// copy failed).
int QueryPaths(const std::string& database, const std::string& sql, std::vector<std::string>& out);

class DirectData : public SizeBase, public IChildEndCount, public ICollectFileInfo {
public:
    explicit DirectData(BaseObject* parent);
    void Read(const pugi::xml_node& node);
    void ChildEnd(BaseObject* child) override;  // counts, forwards at once

    // Bytes a deletion would free of the listed files that exist now, each
    // distinct file once (a link or a file with other hard links frees 0);
    // with listFiles, they (and only they) are kept in files.
    std::uint64_t Measure();
    // Each file Measure counts, with its full path and the bytes it counts;
    // nothing is recorded.
    void VisitFiles(const std::function<void(const std::string& path, std::uint64_t bytes)>& visit) const;
    // Collects the listed paths of every expanded database (used by deletion).
    std::vector<std::string> ListedPaths() const;
    // Removes every listed file of every expanded database through its
    // folder's handle (never a folder, never a link's target); one warning
    // with path and reason per file that stayed, and the rest still go.
    // A file on the keep list stays, logged and counted as kept.
    DeleteResult DeleteFiles();

private:
    // Each listed file that is there now, once, with the handle of its
    // folder (opened as OpenCheckedFolder does; off-limits folders refused).
    // A file the keep list protects goes to onKept (when given) instead:
    // scans do not count it and deletions leave it.
    void ForEachListedFile(const std::function<void(const FolderHandle&, const FolderEntry&)>& visit,
                           const KeptVisitor& onKept = {}) const;

public:

    bool listFiles = false;
    std::map<std::string, std::uint64_t> files;
    // The files the last Measure counted.
    std::uint64_t fileCount = 0;
    StringProperty dj;
    StringProperty sv;
    StringProperty zl;  // SQL
    Path av;            // database path pattern
};

}  // namespace Trova
