/*
 * Forwards each mover file operation unchanged to the matching FolderOps call. System() hands out
 * one shared SystemMoverFileOps, so every caller that asks for the system's operations gets the
 * same object.
 */
#include "trova/mover/moverfileops.h"

namespace Trova {

std::shared_ptr<MoverFileOps> MoverFileOps::System() {
    // A function-local static, created on the first call. Each later call returns a copy of the
    // same shared pointer.
    static const std::shared_ptr<MoverFileOps> ops = std::make_shared<SystemMoverFileOps>();
    return ops;
}

bool SystemMoverFileOps::CreateFolder(const std::wstring& path) {
    return FolderOps::CreateFolder(path);
}

// Its result decides whether the mover can rename in place or must copy and delete.
bool SystemMoverFileOps::SameVolume(const std::wstring& a, const std::wstring& b) {
    return FolderOps::SameVolume(a, b);
}

std::int64_t SystemMoverFileOps::FreeBytes(const std::wstring& path) {
    return FolderOps::FreeBytes(path);
}

FolderOps::Tally SystemMoverFileOps::Measure(const std::wstring& folder) {
    return FolderOps::Measure(folder);
}

bool SystemMoverFileOps::Rename(const std::wstring& from, const std::wstring& to) {
    return FolderOps::Rename(from, to);
}

bool SystemMoverFileOps::CopyTree(const std::wstring& from, const std::wstring& to) {
    return FolderOps::CopyTree(from, to);
}

bool SystemMoverFileOps::DeleteTree(const std::wstring& path) {
    return FolderOps::DeleteTree(path);
}

bool SystemMoverFileOps::RemovePartialCopy(const std::wstring& copy, const std::wstring& original) {
    return FolderOps::RemovePartialCopy(copy, original);
}

bool SystemMoverFileOps::CreateJunction(const std::wstring& path, const std::wstring& target) {
    return FolderOps::CreateJunction(path, target);
}

bool SystemMoverFileOps::DeleteJunction(const std::wstring& path) {
    return FolderOps::DeleteJunction(path);
}

}  // namespace Trova
