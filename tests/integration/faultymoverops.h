// The mover's file operations with faults at chosen steps, for tests: a
// copy that stops after some files, a deletion that stops half-way, a link
// that cannot be made, a stop right after a link is removed, every pair of folders on different volumes (so that
// moves take the copy road), a full disk, and a process that dies with
// SIGKILL (Windows: TerminateProcess) where a fault would have failed the call.
#pragma once

#include "trova/mover/moverfileops.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <csignal>
#endif

struct MoverFaults {
    std::int64_t copyFailAfterFiles = -1;    // negative: off
    std::int64_t deleteFailAfterFiles = -1;  // negative: off
    bool failJunction = false;
    bool killAfterUnlink = false;        // a link is removed, then the process dies
    std::int64_t killAfterRenames = -1;  // that many renames are done, then the process dies
    bool forceCopy = false;
    bool killAtFault = false;
    std::int64_t freeBytes = -1;  // when not negative, the free space every volume reports
};

class FaultyMoverOps : public Trova::SystemMoverFileOps {
public:
    MoverFaults faults;

    bool SameVolume(const std::wstring& a, const std::wstring& b) override {
        return !faults.forceCopy && SystemMoverFileOps::SameVolume(a, b);
    }
    std::int64_t FreeBytes(const std::wstring& path) override {
        return faults.freeBytes >= 0 ? faults.freeBytes : SystemMoverFileOps::FreeBytes(path);
    }
    bool CreateJunction(const std::wstring& path, const std::wstring& target) override {
        return faults.failJunction ? Fault() : SystemMoverFileOps::CreateJunction(path, target);
    }
    bool Rename(const std::wstring& from, const std::wstring& to) override {
        const bool renamed = SystemMoverFileOps::Rename(from, to);
        if (faults.killAfterRenames >= 0 && ++m_renames >= faults.killAfterRenames)
            return Fault();
        return renamed;
    }
    bool DeleteJunction(const std::wstring& path) override {
        const bool removed = SystemMoverFileOps::DeleteJunction(path);
        return faults.killAfterUnlink ? Fault() : removed;
    }
    bool CopyTree(const std::wstring& from, const std::wstring& to) override {
        if (faults.copyFailAfterFiles < 0)
            return SystemMoverFileOps::CopyTree(from, to);
        std::int64_t count = 0;
        return CopyCounting(from, to, count);
    }
    bool DeleteTree(const std::wstring& path) override {
        std::error_code ec;
        namespace fs = std::filesystem;
        if (faults.deleteFailAfterFiles < 0 || !fs::is_directory(fs::symlink_status(path, ec)))
            return SystemMoverFileOps::DeleteTree(path);
        std::int64_t count = 0;
        return DeleteCounting(path, count) && SystemMoverFileOps::DeleteTree(path);
    }

private:
    std::int64_t m_renames = 0;

    bool Fault() const {
        if (faults.killAtFault) {
#if defined(_WIN32)
            TerminateProcess(GetCurrentProcess(), 9);
#else
            raise(SIGKILL);
#endif
        }
        return false;
    }

    // Files, links and folders one by one, links as links; the fault comes
    // before the file that would make the count exceed the limit.
    bool CopyCounting(const std::filesystem::path& from, const std::filesystem::path& to, std::int64_t& count) {
        namespace fs = std::filesystem;
        std::error_code ec;
        if (!fs::create_directory(to, ec))
            return false;
        for (const auto& entry : fs::directory_iterator(from, ec)) {
            const fs::file_status status = entry.symlink_status(ec);
            const fs::path there = to / entry.path().filename();
            if (fs::is_directory(status)) {
                if (!CopyCounting(entry.path(), there, count))
                    return false;
                continue;
            }
            if (count >= faults.copyFailAfterFiles)
                return Fault();
            if (fs::is_symlink(status))
                fs::copy_symlink(entry.path(), there, ec);
            else
                fs::copy_file(entry.path(), there, ec);
            if (ec)
                return false;
            ++count;
        }
        return !ec;
    }

    // Removes the files (links themselves) below the folder, leaving the
    // emptied folders for the real deletion; stops at the limit.
    bool DeleteCounting(const std::filesystem::path& folder, std::int64_t& count) {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            if (fs::is_directory(entry.symlink_status(ec))) {
                if (!DeleteCounting(entry.path(), count))
                    return false;
                continue;
            }
            if (count >= faults.deleteFailAfterFiles)
                return Fault();
            if (!fs::remove(entry.path(), ec))
                return false;
            ++count;
        }
        return !ec;
    }
};
