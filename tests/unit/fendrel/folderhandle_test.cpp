// FolderHandle on real trees in a temporary folder: listing, opening and
// deleting relative to handles, refusals of whatever is not the listed
// entry, depth past every path limit, and (Windows) names the process code
// page cannot spell. Links on Linux only: Wine cannot make junctions, and a
// Linux link inside a Wine tree would have its target deleted (see DESIGN).
#include "fendrel/folderhandle.h"
#include "fendrel/utils.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

using testutil::Narrow;

std::map<std::string, FolderEntry> ListAll(const FolderHandle& folder) {
    std::map<std::string, FolderEntry> entries;
    int error = 0;
    EXPECT_TRUE(folder.List(
        [&](const FolderEntry& entry) {
            EXPECT_TRUE(entries.emplace(entry.name, entry).second) << "listed twice: " << entry.name;
            return true;
        },
        &error))
        << folder.Path() << " error " << error;
    return entries;
}

// An entry as a caller might make it by hand (no listing behind it).
FolderEntry Named(const std::string& name) {
    FolderEntry entry;
    entry.name = name;
    return entry;
}

#if defined(_WIN32)
constexpr int kNotAFolder = ERROR_DIRECTORY;
bool IsMissing(int error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}
#else
constexpr int kNotAFolder = ENOTDIR;
bool IsMissing(int error) {
    return error == ENOENT;
}
#endif

// A chain of `levels` folders named `name` below `root`, and a file "leaf.txt"
// of `bytes` bytes at the bottom, made without ever naming the whole path
// (Linux: relative to descriptors) or with "\\?\" (Windows), so the chain may
// be longer than either system's path limit. Removed by RemoveChain.
bool MakeChain(const fs::path& root, const std::string& name, int levels, const std::string& bytes) {
#if defined(_WIN32)
    std::wstring path = L"\\\\?\\" + root.wstring();
    const std::wstring wide = Utils::AnsiToUtf16(name);
    for (int i = 0; i < levels; ++i) {
        path += L"\\" + wide;
        if (!CreateDirectoryW(path.c_str(), nullptr))
            return false;
    }
    HANDLE file = CreateFileW((path + L"\\leaf.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    CloseHandle(file);
    return ok;
#else
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < levels && fd >= 0; ++i) {
        const int next = mkdirat(fd, name.c_str(), 0700) == 0 ? openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY) : -1;
        close(fd);
        fd = next;
    }
    if (fd < 0)
        return false;
    const int file = openat(fd, "leaf.txt", O_WRONLY | O_CREAT | O_EXCL, 0600);
    close(fd);
    if (file < 0)
        return false;
    const bool ok = write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(file);
    return ok;
#endif
}

// Removes what MakeChain made (and whatever the test left of it).
void RemoveChain(const fs::path& root, const std::string& name, int levels) {
#if defined(_WIN32)
    std::wstring path = L"\\\\?\\" + root.wstring();
    std::vector<std::wstring> folders;
    for (int i = 0; i < levels; ++i)
        folders.push_back(path += L"\\" + Utils::AnsiToUtf16(name));
    if (!folders.empty())
        DeleteFileW((folders.back() + L"\\leaf.txt").c_str());
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        RemoveDirectoryW(it->c_str());
#else
    std::vector<int> fds{open(root.c_str(), O_RDONLY | O_DIRECTORY)};
    while (static_cast<int>(fds.size()) <= levels && fds.back() >= 0)
        fds.push_back(openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
    if (fds.back() >= 0)
        unlinkat(fds.back(), "leaf.txt", 0);
    for (std::size_t i = fds.size() - 1; i > 0; --i) {
        if (fds[i] >= 0)
            close(fds[i]);
        if (fds[i - 1] >= 0)
            unlinkat(fds[i - 1], name.c_str(), AT_REMOVEDIR);
    }
    if (fds[0] >= 0)
        close(fds[0]);
#endif
}

class FolderHandleTest : public ::testing::Test {
protected:
    testutil::TempDir dir_;
    fs::path At(const char* name) const { return dir_.path() / name; }
};

TEST_F(FolderHandleTest, ListsOpensAndDeletesThroughHandles) {
    testutil::WriteBytes(At("a.txt"), "abc");
    fs::create_directories(At("sub") / "deeper");
    testutil::WriteBytes(At("sub") / "b.bin", "12345");

    int error = 0;
    const auto root = FolderHandle::Open(Narrow(dir_.path()), &error);
    ASSERT_TRUE(root) << "error " << error;
    EXPECT_EQ(root->Path(), Narrow(dir_.path()));
    auto entries = ListAll(*root);
    ASSERT_EQ(entries.size(), 2u);
    const FolderEntry file = entries.at("a.txt");
    const FolderEntry sub = entries.at("sub");
    EXPECT_FALSE(file.isDirectory);
    EXPECT_EQ(file.size, 3u);
    EXPECT_EQ(file.linkCount, 1u);
    EXPECT_TRUE(sub.isDirectory);
    EXPECT_EQ(sub.size, 0u);
    for (const FolderEntry* entry : {&file, &sub}) {
        EXPECT_FALSE(entry->isLink) << entry->name;
        EXPECT_TRUE(entry->exactName) << entry->name;
#if defined(_WIN32)
        EXPECT_EQ(entry->wide, Utils::AnsiToUtf16(entry->name));
#else
        EXPECT_TRUE(entry->wide.empty());
#endif
    }

    const auto child = root->OpenChild(sub, &error);
    ASSERT_TRUE(child) << "error " << error;
    EXPECT_EQ(child->Path(), Narrow(At("sub")));
    entries = ListAll(*child);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.at("b.bin").size, 5u);
    EXPECT_TRUE(child->DeleteFile(entries.at("b.bin"), &error)) << "error " << error;
    EXPECT_FALSE(fs::exists(At("sub") / "b.bin"));
    EXPECT_EQ(ListAll(*child).size(), 1u);  // a second listing starts over

    // A folder is never deleted, a file is never opened as a folder.
    error = 0;
    EXPECT_FALSE(child->DeleteFile(entries.at("deeper"), &error));
    EXPECT_NE(error, 0);
    EXPECT_TRUE(fs::is_directory(At("sub") / "deeper"));
    error = 0;
    EXPECT_FALSE(root->OpenChild(file, &error));
    EXPECT_EQ(error, kNotAFolder);
    EXPECT_TRUE(root->DeleteFile(file, &error)) << "error " << error;
    EXPECT_FALSE(fs::exists(At("a.txt")));

    // Deleting what is gone fails and says so.
    error = 0;
    EXPECT_FALSE(root->DeleteFile(file, &error));
    EXPECT_TRUE(IsMissing(error)) << error;

    // Open by path: only folders.
    error = 0;
    testutil::WriteBytes(At("plain.txt"), "x");
    EXPECT_FALSE(FolderHandle::Open(Narrow(At("plain.txt")), &error));
    EXPECT_EQ(error, kNotAFolder);
    error = 0;
    EXPECT_FALSE(FolderHandle::Open(Narrow(At("missing")), &error));
    EXPECT_TRUE(IsMissing(error)) << error;
}

TEST_F(FolderHandleTest, ReadOnlyFilesAreDeleted) {
    testutil::WriteBytes(At("ro.txt"), "keep?");
    fs::permissions(At("ro.txt"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
#if defined(_WIN32)
    testutil::WriteBytes(At("hidden-system.txt"), "x");
    ASSERT_TRUE(SetFileAttributesW(At("hidden-system.txt").c_str(),
                                   FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
#endif
    const auto root = FolderHandle::Open(Narrow(dir_.path()));
    ASSERT_TRUE(root);
    for (const auto& [name, entry] : ListAll(*root)) {
        int error = 0;
        EXPECT_TRUE(root->DeleteFile(entry, &error)) << name << " error " << error;
        EXPECT_FALSE(fs::exists(dir_.path() / entry.name)) << name;
    }
}

// The entry's name is looked up again at the moment of use, relative to the
// handle: whatever holds it then decides, and a folder that took a listed
// file's place (or the reverse) is neither deleted nor entered.
TEST_F(FolderHandleTest, WhatHoldsTheNameNowDecides) {
    fs::create_directories(At("was-folder"));
    testutil::WriteBytes(At("was-file"), "x");
    fs::create_directories(At("replaced"));
    fs::create_directories(At("elsewhere"));
    testutil::WriteBytes(At("elsewhere") / "inside.txt", "not the listed folder");
    const auto root = FolderHandle::Open(Narrow(dir_.path()));
    ASSERT_TRUE(root);
    const auto entries = ListAll(*root);

    // Another folder renamed into a listed folder's name is not the one listed.
    fs::rename(At("replaced"), At("moved-away"));
    fs::rename(At("elsewhere"), At("replaced"));
    EXPECT_FALSE(root->OpenChild(entries.at("replaced")));

    fs::remove(At("was-folder"));
    testutil::WriteBytes(At("was-folder"), "now a file");
    fs::remove(At("was-file"));
    fs::create_directories(At("was-file"));
    testutil::WriteBytes(At("was-file") / "inside.txt", "keep");

    int error = 0;
    EXPECT_FALSE(root->OpenChild(entries.at("was-folder"), &error));
    EXPECT_EQ(error, kNotAFolder);
    error = 0;
    EXPECT_FALSE(root->DeleteFile(entries.at("was-file"), &error));
    EXPECT_NE(error, 0);
    EXPECT_EQ(testutil::ReadBytes(At("was-file") / "inside.txt"), "keep");
}

// Names that are not one component of this folder would reach elsewhere
// through a relative open; a canary beside the folder must survive them all.
TEST_F(FolderHandleTest, NamesThatLeaveTheFolderAreRefused) {
    fs::create_directories(At("inner") / "sub");
    testutil::WriteBytes(At("victim.txt"), "keep");
    const auto inner = FolderHandle::Open(Narrow(At("inner")));
    ASSERT_TRUE(inner);
    std::vector<FolderEntry> entries;
    for (const char* name : {"", ".", "..", "../victim.txt", "sub/../../victim.txt", "..\\victim.txt"})
        entries.push_back(Named(name));
#if defined(_WIN32)
    // The UTF-16 name is what a Windows handle uses; the narrow one is display.
    for (const wchar_t* wide : {L"..", L"..\\victim.txt", L"../victim.txt", L"sub\\..\\..\\victim.txt",
                                L"victim.txt:stream"}) {
        FolderEntry entry = Named("harmless");
        entry.wide = wide;
        entries.push_back(entry);
    }
#endif
    for (const FolderEntry& entry : entries) {
        int error = 0;
        EXPECT_FALSE(inner->DeleteFile(entry, &error)) << entry.name;
        EXPECT_NE(error, 0) << entry.name;
        EXPECT_FALSE(inner->OpenChild(entry, &error)) << entry.name;
    }
    EXPECT_EQ(testutil::ReadBytes(At("victim.txt")), "keep");
    EXPECT_TRUE(fs::is_directory(At("inner") / "sub"));
}

// Folders of 200 characters: past PATH_MAX (4096) on Linux, past MAX_PATH
// (260) on Windows. Not past 4096 there: Wine keeps every file as a Linux
// path, and Linux refuses paths longer than that.
TEST_F(FolderHandleTest, DepthIsNotLimitedByPathLength) {
    const std::string name(200, 'd');
#if defined(_WIN32)
    constexpr int kLevels = 12;
    constexpr std::size_t kPathLimit = MAX_PATH;
#else
    constexpr int kLevels = 24;
    constexpr std::size_t kPathLimit = 4096;
#endif
    ASSERT_TRUE(MakeChain(dir_.path(), name, kLevels, "deep bytes"));
    struct Cleanup {
        const fs::path& root;
        const std::string& name;
        ~Cleanup() { RemoveChain(root, name, kLevels); }
    } cleanup{dir_.path(), name};

    std::unique_ptr<FolderHandle> folder = FolderHandle::Open(Narrow(dir_.path()));
    ASSERT_TRUE(folder);
    for (int level = 0; level < kLevels; ++level) {
        const auto entries = ListAll(*folder);
        ASSERT_EQ(entries.count(name), 1u) << "level " << level;
        int error = 0;
        auto child = folder->OpenChild(entries.at(name), &error);
        ASSERT_TRUE(child) << "level " << level << " error " << error;
        folder = std::move(child);
    }
    EXPECT_GT(folder->Path().size(), kPathLimit);
    const auto entries = ListAll(*folder);
    ASSERT_EQ(entries.count("leaf.txt"), 1u);
    EXPECT_EQ(entries.at("leaf.txt").size, 10u);
#if defined(_WIN32)
    // Windows opens a path of any length by its plain spelling too.
    int error = 0;
    const auto byPath = FolderHandle::Open(folder->Path(), &error);
    ASSERT_TRUE(byPath) << "error " << error;
    EXPECT_EQ(ListAll(*byPath).count("leaf.txt"), 1u);
#endif
    EXPECT_TRUE(folder->DeleteFile(entries.at("leaf.txt")));
    EXPECT_TRUE(ListAll(*folder).empty());
}

// Deleting one name of a file with other links frees nothing: the count says so.
TEST_F(FolderHandleTest, HardLinksAreCounted) {
#if defined(_WIN32)
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationByName") == nullptr)
        GTEST_SKIP() << "link counts come from NtQueryInformationByName (Windows 10 1709 and later), missing here";
#endif
    testutil::WriteBytes(At("one.bin"), "shared");
    fs::create_hard_link(At("one.bin"), At("two.bin"));
    testutil::WriteBytes(At("alone.bin"), "own");
    const auto root = FolderHandle::Open(Narrow(dir_.path()));
    ASSERT_TRUE(root);
    const auto entries = ListAll(*root);
    EXPECT_EQ(entries.at("one.bin").linkCount, 2u);
    EXPECT_EQ(entries.at("two.bin").linkCount, 2u);
    EXPECT_EQ(entries.at("alone.bin").linkCount, 1u);
}

#if !defined(_WIN32)
// A link is listed as a link, never entered, and deleting it leaves its
// target; a folder swapped for a link after the listing is not entered.
TEST_F(FolderHandleTest, LinuxLinksAreNeverFollowed) {
    testutil::TempDir outside;
    testutil::WriteBytes(outside.path() / "canary.txt", "keep");
    ASSERT_EQ(symlink(outside.path().c_str(), At("to-folder").c_str()), 0);
    ASSERT_EQ(symlink((outside.path() / "canary.txt").c_str(), At("to-file").c_str()), 0);
    fs::create_directories(At("swapped"));
    const auto root = FolderHandle::Open(Narrow(dir_.path()));
    ASSERT_TRUE(root);
    const auto entries = ListAll(*root);
    EXPECT_TRUE(entries.at("to-folder").isLink);
    EXPECT_TRUE(entries.at("to-file").isLink);

    int error = 0;
    EXPECT_FALSE(root->OpenChild(entries.at("to-folder"), &error));
    fs::remove(At("swapped"));
    ASSERT_EQ(symlink(outside.path().c_str(), At("swapped").c_str()), 0);
    error = 0;
    EXPECT_FALSE(root->OpenChild(entries.at("swapped"), &error));
    EXPECT_EQ(error, ELOOP);
    EXPECT_TRUE(root->DeleteFile(entries.at("to-file"), &error)) << error;
    EXPECT_TRUE(root->DeleteFile(entries.at("to-folder"), &error)) << error;
    EXPECT_EQ(testutil::ReadBytes(outside.path() / "canary.txt"), "keep");
    std::error_code ec;
    EXPECT_EQ(fs::symlink_status(At("to-file"), ec).type(), fs::file_type::not_found);

    error = 0;
    EXPECT_FALSE(FolderHandle::Open(Narrow(At("swapped")), &error));
    EXPECT_TRUE(error == ELOOP || error == ENOTDIR) << error;
}
#endif

#if defined(_WIN32)
// A folder "..＼Documents" (full-width backslash) beside a "Documents" with a
// canary: no listing may hand out a narrow name that is a path, and what the
// code page cannot spell is marked, and still reached exactly through its
// UTF-16 name. In the ANSI code
// page 1252 (Wine's default, Windows before the UTF-8 manifest) best-fit
// turned the name into "..\Documents"; under UTF-8 every name is exact.
TEST_F(FolderHandleTest, WindowsNamesTheCodePageCannotSpell) {
    const UINT codePage = GetACP();
    if (codePage != 1252 && codePage != CP_UTF8)
        GTEST_SKIP() << "the expectations are written for code pages 1252 and UTF-8, not " << codePage;
    const bool utf8 = codePage == CP_UTF8;
    fs::create_directories(At("Documents"));
    testutil::WriteBytes(At("Documents") / "canary.txt", "keep");
    const fs::path temp = At("Temp");
    struct Row {
        const wchar_t* name;
        bool folder;
        bool exactIn1252;
    };
    const Row rows[] = {
        {L"..\uFF3CDocuments", true, false},
        {L"caf\u00E9.tmp", false, true},
        {L"\u65E5\u672C\u8A9E.tmp", false, false},
        {L"\uFF43\uFF41\uFF46\uFF45.tmp", false, false},  // full-width "cafe", best-fit to "cafe"
    };
    for (const Row& row : rows) {
        if (row.folder) {
            fs::create_directories(temp / row.name);
            testutil::WriteBytes(temp / row.name / "junk.tmp", "junk");
        } else {
            testutil::WriteBytes(temp / row.name, "junk");
        }
    }
    testutil::WriteBytes(temp / "cafe.tmp", "the look-alike's neighbour");

    // Every name, marked, reached by its UTF-16 spelling; the exact ones
    // each name, by their narrow spelling, the file listed.
    const auto folder = FolderHandle::Open(Narrow(temp));
    ASSERT_TRUE(folder);
    std::map<std::wstring, FolderEntry> byWide;
    std::size_t exact = 0;
    ASSERT_TRUE(folder->List([&](const FolderEntry& e) {
        byWide.emplace(e.wide, e);
        if (e.exactName) {
            ++exact;
            EXPECT_EQ(e.name.find_first_of("\\/"), std::string::npos) << e.name;
            EXPECT_EQ(Utils::AnsiToUtf16(e.name), e.wide);
        }
        return true;
    }));
    std::size_t expected = 1;  // cafe.tmp
    for (const Row& row : rows)
        expected += utf8 || row.exactIn1252 ? 1 : 0;
    EXPECT_EQ(exact, expected);
    ASSERT_EQ(byWide.size(), std::size(rows) + 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(Utils::utf16ToUtf8(row.name));
        const FolderEntry& e = byWide.at(row.name);
        EXPECT_EQ(e.exactName, utf8 || row.exactIn1252);
        EXPECT_EQ(e.name.find_first_of("\\/"), std::string::npos) << e.name;
        int error = 0;
        if (row.folder) {
            const auto child = folder->OpenChild(e, &error);
            ASSERT_TRUE(child) << "error " << error;
            const auto inside = ListAll(*child);
            ASSERT_EQ(inside.size(), 1u);
            ASSERT_EQ(inside.count("junk.tmp"), 1u);
            EXPECT_TRUE(child->DeleteFile(inside.at("junk.tmp"), &error)) << error;
            EXPECT_FALSE(fs::exists(temp / row.name / "junk.tmp"));
        } else {
            EXPECT_TRUE(folder->DeleteFile(e, &error)) << error;
            EXPECT_FALSE(fs::exists(temp / row.name));
        }
    }
    EXPECT_EQ(testutil::ReadBytes(At("Documents") / "canary.txt"), "keep");
    EXPECT_EQ(testutil::ReadBytes(temp / "cafe.tmp"), "the look-alike's neighbour");

    // An entry made from a best-fit spelling is refused, not resolved.
    int error = 0;
    EXPECT_FALSE(folder->OpenChild(Named("..\\Documents"), &error));
    EXPECT_FALSE(folder->DeleteFile(Named("..\\Documents\\canary.txt"), &error));
    EXPECT_EQ(testutil::ReadBytes(At("Documents") / "canary.txt"), "keep");
}
#endif

}  // namespace
