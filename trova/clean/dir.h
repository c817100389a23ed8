// A folder rule ("vg"): a path pattern and the filters that say which files
// under it are junk. A rule read from the database is a template; a copy is
// made for one concrete folder when a walk is split into per-folder tasks.
//
// Properties: a template creates all of them when it is constructed, with
// their defaults, so no pointer is ever null; Read fills them in and each
// one's `present` says whether its attribute was in the file. Absent "od"
// and "ur" admit every file; a present "od" with no pattern admits none.
//
// Safety: walks never enter a directory link (junction, symbolic link, mount
// point), whatever the rule says; a link inside a cache folder must not lead
// a scan or a deletion into the user's documents or into a loop. A link that
// is not a folder is filtered like a file and counts the size the listing
// gives for the link itself, never its target's.
#pragma once

#include "trova/clean/baseobject.h"
#include "trova/clean/deleteresult.h"
#include "trova/property/properties.h"

#include "fendrel/folderhandle.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace pugi {
class xml_node;
}

namespace Trova {

// A file or folder a walk leaves alone because the keep list protects it
// (trova/keep/keeplist.h).
using KeptVisitor = std::function<void(const FolderHandle&, const FolderEntry&)>;

// A folder a rule or an application's database names, opened without
// following a link: null, with one log line, when it is off limits (by its
// path, and again by where the opened folder really is, so an ancestor
// swapped for a link cannot lead into one) or cannot be opened (*error then
// holds the system error number; 0 for a refusal). The keep list is read
// again first when its file changed, so each rule's walk uses the list as
// the user last saved it.
std::shared_ptr<FolderHandle> OpenCheckedFolder(const std::string& folder, bool namedFilesOnly, int* error);

class Dir : public SizeBase, public IChildEndCount, public ICollectFileInfo {
public:
    // A template read from the database; owns every property.
    explicit Dir(BaseObject* parent);
    // A copy of a template (given a copy, its template is used) for one
    // concrete folder `level` folders below the folder the pattern expanded
    // to: shares every property but "uk" and counts itself in the
    // template's liveCopies.
    Dir(Dir* templateRule, const std::string& folder, std::int32_t level = 0);
    // A copy gives back its count; the last one to go ends the template
    // (exactly once, from whichever thread). A template must outlive its
    // copies.
    ~Dir() override;

    // Reads the "vg" attributes (templates only; a copy ignores it).
    void Read(const pugi::xml_node& node);
    // Adds, then forwards to the parent unless it is an extension rule (31).
    void AddSize(std::uint64_t delta, SizeBase* from) override;
    void ChildEnd(BaseObject* child) override;  // forwards at once
    // A file that passed the filters (reports OnFileFound to the running scan).
    virtual void OnFile(const std::string& path);

    // The three filters in order, on the name only:
    // "od" must match, "ur" must match, "mz" must not.
    bool FileFilter(const std::string& name) const;
    // "ky" and the depth limit at this level: jb -1 => every level,
    // jb >= 0 => levels 0..jb list their subfolders, any other jb => none.
    bool EnterFolder(std::int32_t level) const;

    // Every walk opens the folder the pattern expanded to with
    // OpenRuleFolder and each folder below it from its parent's handle, and
    // deletes through the handle that listed the name; names stay as the
    // file system spells them. A file with other hard links counts 0 bytes
    // (deleting one of its names frees nothing), in `files` too.

    // The whole walk below folder (at `level`); returns the bytes of the
    // files that passed, reports each through OnFile and, with listFiles,
    // stores it in `files`. Subfolders are entered only when `descend` and
    // EnterFolder agree. A folder that cannot be opened gives 0. Each
    // folder's files are reported before its subfolders are walked; the
    // stack lives on the heap and a folder's handle closes once its last
    // waiting subfolder is open.
    // Does not call AddSize: the scan driver adds the result.
    std::uint64_t WalkAll(const std::string& folder, bool descend, std::int32_t level);
    // The files WalkAll counts below folder, each with its full path and the
    // bytes it counts, in the same order; nothing is recorded or reported.
    // False when the folder is there but cannot be walked: *error then holds
    // the system error number (0: refused, off limits). A folder that does
    // not exist holds nothing: true.
    using FileVisitor = std::function<void(const std::string& path, const FolderEntry& entry, std::uint64_t bytes)>;
    bool VisitFiles(const std::string& folder, bool descend, std::int32_t level, const FileVisitor& visit,
                    int* error = nullptr) const;
    // One level of this copy's folder (copies only; a template returns 0):
    // every subfolder but the first becomes a new copy handed to push at
    // once, holding this folder's handle to open its subfolder from; the
    // first travels with this copy, which is pushed last (it may then run on
    // another thread at once). Returns the bytes of this level's files;
    // `files` is not filled. pushedAny turns true only once this copy itself
    // is back in the queue (the caller must not free it).
    std::uint64_t WalkLevel(const std::function<void(Dir*)>& push, bool& pushedAny);

    // Deletes every file below folder that passes FileFilter (read-only ones
    // too; a file link goes as a link), entering subfolders as WalkAll does,
    // so a scan counts exactly what a deletion deletes. Folders are never
    // removed. A file that cannot be deleted is logged as a warning with its
    // path and reason ("clean/dir") and counted in the result's `failed`.
    // Kept files and folders (the keep list) are logged and counted in
    // `kept`; a kept folder is not entered.
    DeleteResult WalkDelete(const std::string& folder, bool descend, std::int32_t level);

    // The walk WalkAll and WalkDelete share: from root (at `level`) down
    // through subfolders opened from their parent's handle, entered when
    // `descend` and EnterFolder agree (links and mount points never);
    // onFolder before each folder is listed, onFile for each of its files
    // that passes FileFilter. A folder's files come before its subfolders.
    // What the keep list protects goes to onKept (when given), never to
    // onFile, and a kept folder is not entered.
    void WalkTree(std::shared_ptr<FolderHandle> root, bool descend, std::int32_t level,
                  const std::function<void(const FolderHandle&)>& onFolder,
                  const std::function<void(const FolderHandle&, const FolderEntry&)>& onFile,
                  const KeptVisitor& onKept = {}) const;
    // One folder of any walk, listed once: onSubfolder for each subfolder to
    // walk into (only with `enter`; never a directory link or mount point),
    // onFile for each file that passes FileFilter, onKept (when given) for
    // each of those the keep list protects instead. Names the code page
    // cannot spell are left alone; a listing that stops part-way is logged.
    void ListLevel(const FolderHandle& folder, bool enter,
                   const std::function<void(const FolderEntry&)>& onSubfolder,
                   const std::function<void(const FolderEntry&)>& onFile,
                   const KeptVisitor& onKept = {}) const;
    // The folder a pattern expanded to, opened without following a link;
    // null (and one log line) when it cannot be opened or is off limits
    // (fendrel/offlimits.h).
    std::shared_ptr<FolderHandle> OpenRuleFolder(const std::string& folder) const;
    // The rule reads only files it names in the folder itself (no descent,
    // no regular expression, every pattern starts with a name: ".bash_history",
    // "hs_err_pid*.log", not "*.log"): such a rule may look into a system
    // folder or the home folder itself (fendrel/offlimits.h).
    bool NamedFilesOnly() const;

    Dir* TemplateRule() const { return isTemplate ? nullptr : static_cast<Dir*>(parent); }

    // Starts the count of files with the size.
    std::uint64_t Reset() override {
        fileCount.store(0, std::memory_order_relaxed);
        return SizeBase::Reset();
    }

    bool listFiles = false;
    std::map<std::string, std::uint64_t> files;
    // Files that passed the filters, the ones the size counts (one with other
    // hard links too, at 0 bytes): what a deletion removes. Copies add to
    // their template.
    std::atomic<std::uint64_t> fileCount{0};
    // Files of `files` with other hard links (listed at 0 bytes).
    std::set<std::string> sharedFiles;
    bool parallel = false;
    std::atomic<std::uint32_t> liveCopies{0};
    bool isTemplate = true;
    // A copy's folder depth below the folder the pattern expanded to, so a
    // split walk honours "jb" as the whole walk does.
    std::int32_t level = 0;
    // A copy's folder as its parent listed it, opened from the parent's
    // handle when the copy is walked (null for the first copy of a pattern).
    std::shared_ptr<FolderHandle> parentFolder;
    FolderEntry folderEntry;

    // Owned by a template, shared by its copies (uk excepted).
    Uint32Property* jd = nullptr;
    Uint32Property* aj = nullptr;
    Depth* jb = nullptr;
    Uint32Property* pt = nullptr;
    Uint32Property* yq = nullptr;
    Filtration* mz = nullptr;
    NameRegular* ur = nullptr;
    Uint32Property* cu = nullptr;
    Path* uk = nullptr;  // owned by templates and copies alike
    Uint32Property* oe = nullptr;
    Wildcard* od = nullptr;
    BooleanValue* ky = nullptr;
    Uint32Property* ka = nullptr;
    BooleanValue* bselect = nullptr;

private:
    void DestroyProperties();
};

}  // namespace Trova
