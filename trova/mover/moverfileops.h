// What the folder mover changes on disk, and the volume questions that
// choose between renaming and copying, behind one interface: the mover is
// given its file operations, so a test can stand in operations that fail
// or stop at a chosen step while the shipped program only ever uses the
// system's (FolderOps, fendrel/folderops.h).
#pragma once

#include "fendrel/folderops.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Trova {

class MoverFileOps {
public:
    virtual ~MoverFileOps() = default;

    virtual bool CreateFolder(const std::wstring& path) = 0;
    virtual bool SameVolume(const std::wstring& a, const std::wstring& b) = 0;
    virtual std::int64_t FreeBytes(const std::wstring& path) = 0;
    virtual FolderOps::Tally Measure(const std::wstring& folder) = 0;
    virtual bool Rename(const std::wstring& from, const std::wstring& to) = 0;
    virtual bool CopyTree(const std::wstring& from, const std::wstring& to) = 0;
    virtual bool DeleteTree(const std::wstring& path) = 0;
    virtual bool RemovePartialCopy(const std::wstring& copy, const std::wstring& original) = 0;
    virtual bool CreateJunction(const std::wstring& path, const std::wstring& target) = 0;
    virtual bool DeleteJunction(const std::wstring& path) = 0;

    // The system's operations, one shared instance.
    static std::shared_ptr<MoverFileOps> System();
};

// Each call handed to FolderOps as it is.
class SystemMoverFileOps : public MoverFileOps {
public:
    bool CreateFolder(const std::wstring& path) override;
    bool SameVolume(const std::wstring& a, const std::wstring& b) override;
    std::int64_t FreeBytes(const std::wstring& path) override;
    FolderOps::Tally Measure(const std::wstring& folder) override;
    bool Rename(const std::wstring& from, const std::wstring& to) override;
    bool CopyTree(const std::wstring& from, const std::wstring& to) override;
    bool DeleteTree(const std::wstring& path) override;
    bool RemovePartialCopy(const std::wstring& copy, const std::wstring& original) override;
    bool CreateJunction(const std::wstring& path, const std::wstring& target) override;
    bool DeleteJunction(const std::wstring& path) override;
};

}  // namespace Trova
