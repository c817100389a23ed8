#include "trova/clean/dir.h"

#include "fendrel/folderhandle.h"
#include "fendrel/fsops.h"
#include "fendrel/hostservices.h"
#include "fendrel/logger.h"
#include "fendrel/offlimits.h"
#include "fendrel/utils.h"
#include "trova/clean/cachecleancbk.h"
#include "trova/keep/keeplist.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <utility>
#include <vector>

namespace Trova {

namespace {

// Attribute codes of the folder-rule properties; they only identify the
// attribute.
enum : std::uint32_t {
    kKindDescend = 45,
    kKindJd = 48,
    kKindAj = 49,
    kKindPt = 50,
    kKindYq = 51,
    kKindCu = 52,
    kKindOe = 53,
};

Dir* TemplateOf(Dir* rule) {
    return rule->isTemplate ? rule : rule->TemplateRule();
}

constexpr const char* kSource = "clean/dir";

// The system's text for an error number of a folder handle.
std::string ErrorText(int error) {
    std::string text = Utils::Utf16ToAnsi(SystemInfo::ErrorText(static_cast<DWORD>(error)));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text.empty() ? "error " + std::to_string(error) : text;
}

// A subfolder opened from its parent's handle; null, logged, when it is not
// the folder listed (a link or another mount since) or cannot be opened.
std::shared_ptr<FolderHandle> OpenSubfolder(const FolderHandle& parent, const FolderEntry& entry) {
    int error = 0;
    std::shared_ptr<FolderHandle> child(parent.OpenChild(entry, &error));
    if (!child) {
        Logger_WarnF(kSource, __LINE__, "not walked: %s: %s", parent.JoinedPath(entry.name).c_str(),
                     ErrorText(error).c_str());
    }
    return child;
}


// A name the process code page cannot spell exactly (Windows without the
// UTF-8 code page) would be matched by filters through a stand-in spelling
// ("?" for what it lost), so an exclusion could miss it: it is left alone.
bool Spellable(const FolderHandle& folder, const FolderEntry& entry) {
    if (!entry.exactName) {
        Logger_WarnF(kSource, __LINE__, "not walked: %s: the name cannot be spelled in this code page",
                     folder.JoinedPath(entry.name).c_str());
    }
    return entry.exactName;
}

// The bytes a deletion of this entry frees: a file with other hard links
// frees nothing when one of its names goes.
std::uint64_t FreedBytes(const FolderEntry& entry) {
    return entry.linkCount > 1 ? 0 : entry.size;
}

// A folder waiting to be opened from its parent's handle. The parent stays
// open only while some of its subfolders still wait.
struct Pending {
    std::shared_ptr<FolderHandle> parent;
    FolderEntry entry;
    std::int32_t level;
};

}  // namespace

bool Dir::NamedFilesOnly() const {
    if (EnterFolder(0) || !od->present || ur->present || od->patterns.empty()) {
        return false;
    }
    // "hs_err_pid*.log" names a family of files; "*.log" or "?x" names none.
    // Matching drops a pattern's leading spaces; so does this test.
    return std::none_of(od->patterns.begin(), od->patterns.end(), [](const std::string& pattern) {
        const std::size_t start = pattern.find_first_not_of(' ');
        return start == std::string::npos || pattern[start] == '*' || pattern[start] == '?';
    });
}

std::shared_ptr<FolderHandle> OpenCheckedFolder(const std::string& folder, bool namedFilesOnly, int* error) {
    int openError = 0;
    if (error != nullptr) {
        *error = 0;
    }
    KeepList::Instance().Refresh();
    // Safety rule: no rule, variable or database makes a walk measure or
    // clean a volume root, the home folder, a user folder, an ancestor of one
    // or a system folder.
    const std::string reason = OffLimits::Reason(folder, namedFilesOnly);
    if (!reason.empty()) {
        Logger_WarnF(kSource, __LINE__, "refused: %s is %s", folder.c_str(), reason.c_str());
        return nullptr;
    }
    // The folder itself is opened like every folder below it: a link is not
    // followed (the walk would leave the folder the rule names).
    std::shared_ptr<FolderHandle> handle(FolderHandle::Open(folder, &openError));
    // An ancestor swapped for a link since the check leads the open
    // elsewhere: where the opened folder really is decides as well.
    const std::string opened = handle ? handle->OpenedPath() : std::string();
    const std::string late = opened.empty() ? std::string() : OffLimits::Reason(opened, namedFilesOnly);
    if (!late.empty()) {
        Logger_WarnF(kSource, __LINE__, "refused: %s is %s", opened.c_str(), late.c_str());
        return nullptr;
    }
    if (!handle) {
        if (error != nullptr) {
            *error = openError;
        }
        // A default location that does not exist is no fault; anything else is.
        const std::string text = "not walked: " + folder + ": " + ErrorText(openError);
        if (FileSystem::IsMissingError(openError)) {
            Logger_Info(kSource, __LINE__, text.c_str());
        } else {
            Logger_Warn(kSource, __LINE__, text.c_str());
        }
    }
    return handle;
}

std::shared_ptr<FolderHandle> Dir::OpenRuleFolder(const std::string& folder) const {
    return OpenCheckedFolder(folder, NamedFilesOnly(), nullptr);
}

Dir::Dir(BaseObject* parent) : SizeBase(parent, kKindDir) {
    jd = new Uint32Property(this, kKindJd);
    aj = new Uint32Property(this, kKindAj);
    jb = new Depth(this);
    pt = new Uint32Property(this, kKindPt);
    yq = new Uint32Property(this, kKindYq);
    mz = new Filtration(this);
    ur = new NameRegular(this);
    cu = new Uint32Property(this, kKindCu);
    uk = new Path(this);
    oe = new Uint32Property(this, kKindOe);
    od = new Wildcard(this);
    ky = new BooleanValue(this, kKindDescend, true);
    ka = new Uint32Property(this);
    bselect = new BooleanValue(this, kKindNone, false);
}

Dir::Dir(Dir* templateRule, const std::string& folder, std::int32_t copyLevel)
    : SizeBase(TemplateOf(templateRule), kKindDir),
      parallel(templateRule->parallel),
      isTemplate(false),
      level(copyLevel) {
    const Dir* from = TemplateRule();
    present = from->present;
    jd = from->jd;
    aj = from->aj;
    jb = from->jb;
    pt = from->pt;
    yq = from->yq;
    mz = from->mz;
    ur = from->ur;
    cu = from->cu;
    uk = new Path(this, folder);
    oe = from->oe;
    od = from->od;
    ky = from->ky;
    ka = from->ka;
    bselect = from->bselect;
    TemplateRule()->liveCopies.fetch_add(1, std::memory_order_relaxed);
}

Dir::~Dir() {
    if (isTemplate) {
        DestroyProperties();
        return;
    }
    delete uk;
    // Only the fetch_sub result tells which copy was the last one: reading
    // the count again afterwards would let two copies (or none) end it.
    Dir* templateRule = TemplateRule();
    if (templateRule->liveCopies.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        templateRule->ChildEnd(this);
    }
}

void Dir::DestroyProperties() {
    delete jd;
    delete aj;
    delete jb;
    delete pt;
    delete yq;
    delete mz;
    delete ur;
    delete cu;
    delete uk;
    delete oe;
    delete od;
    delete ky;
    delete ka;
    delete bselect;
}

void Dir::Read(const pugi::xml_node& node) {
    if (!isTemplate) {
        return;
    }
    present = true;
    uk->Read(node, "uk");
    ky->Read(node, "ky");
    jb->Read(node, "jb");
    od->Read(node, "od");
    ur->Read(node, "ur");
    mz->Read(node, "mz");
    jd->Read(node, "jd");
    aj->Read(node, "aj");
    pt->Read(node, "pt");
    yq->Read(node, "yq");
    cu->Read(node, "cu");
    oe->Read(node, "oe");
    ka->Read(node, "ka");
    bselect->Read(node, "bselect");
}

void Dir::AddSize(std::uint64_t delta, SizeBase* from) {
    size.fetch_add(delta, std::memory_order_relaxed);
    if (!parent || parent->kind == kKindExtensionRule) {
        return;
    }
    if (auto* up = dynamic_cast<SizeBase*>(parent)) {
        up->AddSize(delta, this);
    }
}

void Dir::ChildEnd(BaseObject* child) {
    if (IChildEndCount* up = EndCounterOf(parent)) {
        up->ChildEnd(this);
    }
}

void Dir::OnFile(const std::string& path) {
    if (CacheCleanCbk* callback = g_scanCallback.load(std::memory_order_acquire)) {
        callback->OnFileFound(path);
    }
}

bool Dir::FileFilter(const std::string& name) const {
    if (od->present && !od->AnyMatches(name)) {
        return false;
    }
    if (ur->present && !ur->Matches(name)) {
        return false;
    }
    return !mz->AnyMatches(name);
}

bool Dir::EnterFolder(std::int32_t folderLevel) const {
    if (!ky->Get()) {
        return false;
    }
    const std::int32_t depth = jb->Get();
    return depth == -1 || folderLevel <= depth;
}

void Dir::WalkTree(std::shared_ptr<FolderHandle> root, bool descend, std::int32_t folderLevel,
                   const std::function<void(const FolderHandle&)>& onFolder,
                   const std::function<void(const FolderHandle&, const FolderEntry&)>& onFile,
                   const KeptVisitor& onKept) const {
    // Folders still to open, last one next. An explicit stack instead of
    // recursion: a deep tree (or one built to be deep) cannot overflow a
    // worker's stack, and a folder's handle is closed once its last waiting
    // subfolder is opened, so a deep chain costs no more handles than a flat one.
    std::vector<Pending> pending;
    auto list = [&](const std::shared_ptr<FolderHandle>& handle, std::int32_t level) {
        const std::size_t firstChild = pending.size();
        onFolder(*handle);
        ListLevel(*handle, descend && EnterFolder(level),
                  [&](const FolderEntry& entry) { pending.push_back({handle, entry, level + 1}); },
                  [&](const FolderEntry& entry) { onFile(*handle, entry); }, onKept);
        // Subfolders are walked in listing order.
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(firstChild), pending.end());
    };
    list(root, folderLevel);
    root.reset();
    while (!pending.empty()) {
        Pending current = std::move(pending.back());
        pending.pop_back();
        std::shared_ptr<FolderHandle> child = OpenSubfolder(*current.parent, current.entry);
        current.parent.reset();
        if (child) {
            list(child, current.level);
        }
    }
}

void Dir::ListLevel(const FolderHandle& folder, bool enter,
                    const std::function<void(const FolderEntry&)>& onSubfolder,
                    const std::function<void(const FolderEntry&)>& onFile, const KeptVisitor& onKept) const {
    // One snapshot for the folder; the path is only spelled out when the
    // list has entries.
    const std::shared_ptr<const KeepPatterns> keep = KeepList::Instance().Current();
    const bool anyKept = !keep->Empty();
    auto kept = [&](const FolderEntry& entry) {
        if (!anyKept || !keep->Matches(folder.JoinedPath(entry.name))) {
            return false;
        }
        if (onKept) {
            onKept(folder, entry);
        }
        return true;
    };
    // A folder that cannot be listed (gone, denied) gives what was listed.
    int error = 0;
    const bool listed = folder.List([&](const FolderEntry& entry) {
        if (!Spellable(folder, entry)) {
            return true;
        }
        if (entry.isDirectory) {
            // Safety rule: a directory link or mount point is never entered,
            // even though the rule format says every folder is; it could lead
            // out of the rule's folder or into a loop.
            if (!entry.isLink && enter && !kept(entry)) {
                onSubfolder(entry);
            }
            return true;
        }
        if (FileFilter(entry.name) && !kept(entry)) {
            onFile(entry);
        }
        return true;
    }, &error);
    if (!listed) {
        Logger_WarnF(kSource, __LINE__, "not fully listed: %s: %s", folder.Path().c_str(), ErrorText(error).c_str());
    }
}

bool Dir::VisitFiles(const std::string& folder, bool descend, std::int32_t folderLevel, const FileVisitor& visit,
                     int* error) const {
    int openError = 0;
    std::shared_ptr<FolderHandle> root = OpenCheckedFolder(folder, NamedFilesOnly(), &openError);
    if (error != nullptr) {
        *error = openError;
    }
    if (!root) {
        return openError != 0 && FileSystem::IsMissingError(openError);
    }
    // One buffer for every file's path: no allocation per file.
    std::string path;
    std::size_t base = 0;
    WalkTree(std::move(root), descend, folderLevel,
             [&](const FolderHandle& handle) {
                 path = handle.JoinedPath("");
                 base = path.size();
             },
             [&](const FolderHandle&, const FolderEntry& entry) {
                 path.resize(base);
                 path += entry.name;
                 visit(path, entry, FreedBytes(entry));
             });
    return true;
}

std::uint64_t Dir::WalkAll(const std::string& folder, bool descend, std::int32_t folderLevel) {
    std::uint64_t total = 0;
    std::uint64_t count = 0;
    VisitFiles(folder, descend, folderLevel, [&](const std::string& path, const FolderEntry& entry, std::uint64_t bytes) {
        OnFile(path);
        total += bytes;
        ++count;
        if (listFiles) {
            files.insert_or_assign(path, bytes);
            if (entry.linkCount > 1) {
                sharedFiles.insert(path);
            }
        }
    });
    TemplateOf(this)->fileCount.fetch_add(count, std::memory_order_relaxed);
    return total;
}

std::uint64_t Dir::WalkLevel(const std::function<void(Dir*)>& push, bool& pushedAny) {
    pushedAny = false;
    Dir* templateRule = TemplateRule();
    if (!templateRule) {
        return 0;
    }
    // A copy made for a subfolder opens it from its parent's handle; the
    // first copy opens the folder the pattern expanded to.
    std::shared_ptr<FolderHandle> folder;
    if (parentFolder) {
        folder = OpenSubfolder(*parentFolder, folderEntry);
        parentFolder.reset();
    } else {
        folder = OpenRuleFolder(uk->Get());
    }
    if (!folder) {
        return 0;
    }
    FolderEntry first;
    bool goesOn = false;
    std::uint64_t total = 0;
    std::uint64_t count = 0;
    std::string path = folder->JoinedPath("");
    const std::size_t base = path.size();
    ListLevel(*folder, EnterFolder(level),
              [&](const FolderEntry& entry) {
                  if (!goesOn) {
                      first = entry;
                      goesOn = true;
                  } else {
                      auto* copy = new Dir(templateRule, folder->JoinedPath(entry.name), level + 1);
                      copy->parentFolder = folder;
                      copy->folderEntry = entry;
                      push(copy);
                  }
              },
              [&](const FolderEntry& entry) {
                  path.resize(base);
                  path += entry.name;
                  OnFile(path);
                  total += FreedBytes(entry);
                  ++count;
              });
    templateRule->fileCount.fetch_add(count, std::memory_order_relaxed);
    if (goesOn) {
        uk->value = folder->JoinedPath(first.name);
        parentFolder = std::move(folder);
        folderEntry = std::move(first);
        ++level;
        // Another worker may take this copy the moment it is pushed: nothing
        // of it is touched afterwards.
        pushedAny = true;
        push(this);
    }
    return total;
}

DeleteResult Dir::WalkDelete(const std::string& folder, bool descend, std::int32_t folderLevel) {
    DeleteResult result;
    std::shared_ptr<FolderHandle> root = OpenRuleFolder(folder);
    if (!root) {
        return result;
    }
    result.Touched(folder);
    WalkTree(std::move(root), descend, folderLevel, [](const FolderHandle&) {},
             [&](const FolderHandle& handle, const FolderEntry& entry) {
                 // Through the handle that listed the name: a folder swapped
                 // for a link since cannot redirect the deletion.
                 int deleteError = 0;
                 if (handle.DeleteFile(entry, &deleteError)) {
                     result.Deleted(FreedBytes(entry));
                 } else {
                     result.Failed(handle.JoinedPath(entry.name), deleteError, FreedBytes(entry));
                 }
             },
             [&](const FolderHandle& handle, const FolderEntry& entry) { result.Kept(handle.JoinedPath(entry.name)); });
    return result;
}

}  // namespace Trova
