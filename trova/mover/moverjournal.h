// "mover.ini", the root's record: what was moved where, and while an
// operation runs the step it is at (the journal), written before the step
// begins so that the next start can finish or undo it. A root the record
// moved away from keeps a forwarding record naming the new root, so that a
// start given the old root still finds everything.
//
//   [MovedAppFolder]   <folder>=<root>/Apps/<leaf>_<ms>
//   [MovedKnownFolder] <name>=<root>/Windows/<name>
//   [Journal]          Op, Source, Destination, Step, Name, Previous
//   [Forward]          Root=<new root>   (alone in a root that was left)
#pragma once

#include <map>
#include <string>

namespace Trova {

// Journal operations and steps, as written into the record.
namespace MoverOp {
constexpr const wchar_t* kMoveApp = L"MoveApp";
constexpr const wchar_t* kRestoreApp = L"RestoreApp";
constexpr const wchar_t* kUndoApp = L"UndoApp";  // content going back after a failed link
constexpr const wchar_t* kMoveKnown = L"MoveKnown";
constexpr const wchar_t* kRestoreKnown = L"RestoreKnown";
constexpr const wchar_t* kChangeRoot = L"ChangeRoot";
}  // namespace MoverOp

namespace MoverStep {
constexpr const wchar_t* kUnlink = L"unlink";  // the link at the destination is being removed
constexpr const wchar_t* kCopy = L"copy";      // copied or renamed whole to the destination
constexpr const wchar_t* kRename = L"rename";  // a root's folders renamed one by one into the new root
constexpr const wchar_t* kDelete = L"delete";  // the complete copy's source is being deleted
constexpr const wchar_t* kLink = L"link";      // the links and the record are being pointed at the destination
}  // namespace MoverStep

struct MoverJournal {
    std::wstring op, source, destination, step, name, previous;
    bool Empty() const { return op.empty(); }
};

struct MoverRecord {
    using PathMap = std::map<std::wstring, std::wstring>;
    PathMap apps;
    PathMap known;
    MoverJournal journal;

    // false when the file holds no record (the record is then empty).
    bool Load(const std::wstring& file);
    // The whole record; a forwarding entry the file held goes.
    bool Save(const std::wstring& file) const;

    // Leaves only the forwarding entry to the new root in the file.
    static bool SaveForward(const std::wstring& file, const std::wstring& newRoot);
    // The root the file forwards to; empty when it does not.
    static std::wstring ReadForward(const std::wstring& file);
    // The file holds a forwarding entry and no record.
    static bool ForwardOnly(const std::wstring& file);
};

}  // namespace Trova
