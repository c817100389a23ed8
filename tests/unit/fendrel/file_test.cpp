// File: path arithmetic, enumeration, text files, copies and sizes, on real
// trees in a temporary folder made per test.
#include "fendrel/file.h"
#include "fendrel/utils.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// kOtherSep is whichever of '/' and '\\' kSep is not, so the tables can name "the separator that
// does not split folders" on both systems.
constexpr wchar_t kSep = fendrel::kPathSep;
constexpr wchar_t kOtherSep = kSep == L'/' ? L'\\' : L'/';

// Table rows are written with "\" for the platform separator and "|" for the
// other one, so one table serves both systems.
std::wstring Native(std::wstring text) {
    for (auto& c : text) {
        // Maps table notation to real separators character by character: "\\" becomes kSep and "|"
        // becomes kOtherSep. For example, with kSep == '/', "C:\\x|y" becomes "C:/x\\y".
        c = c == L'\\' ? kSep : c == L'|' ? kOtherSep : c;
    }
    return text;
}

fs::path FsPath(const std::wstring& path) {
    // With a 2-byte wchar_t the wide string goes straight into fs::path. Otherwise it passes
    // through Utils::utf16ToUtf8 and is read as UTF-8 by u8path, so non-ASCII names reach the disk
    // with the same spelling the library uses.
    if constexpr (sizeof(wchar_t) == 2) {
        return fs::path(path);
    } else {
        return fs::u8path(Utils::utf16ToUtf8(path));
    }
}

// A fresh folder under the system temporary folder, removed with everything in it.
class TempTree : public ::testing::Test {
protected:
    // Joins root_, kSep and the table-notation relative path, so a test can write "a.b\\file" once
    // for both systems.
    std::wstring At(const std::wstring& relative) const { return root_ + kSep + Native(relative); }

    void Write(const std::wstring& relative, const std::string& bytes) const {
        std::ofstream out(FsPath(At(relative)), std::ios::binary);
        out << bytes;
        // An ASSERT inside a void helper ends only the helper, not the test, but the failure is
        // still recorded.
        ASSERT_TRUE(out.good());
    }
    // create_directories returns false when the folder already exists, so calling MakeDir twice on
    // the same name fails the test.
    void MakeDir(const std::wstring& relative) const { ASSERT_TRUE(fs::create_directories(FsPath(At(relative)))); }
    std::string Contents(const std::wstring& relative) const {
        std::ifstream in(FsPath(At(relative)), std::ios::binary);
        // Reads the file as raw bytes; a file that cannot be opened yields an empty string instead
        // of an error.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // dir_ is declared before root_ so that it is built first; root_ is initialised from
    // dir_.wstr() and depends on that member order.
    testutil::TempDir dir_;
    const std::wstring root_ = dir_.wstr();
};

// Takes its argument by value and returns it sorted, so listings whose order is not fixed can be
// compared.
std::vector<std::wstring> Sorted(std::vector<std::wstring> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(FilePaths, TableOfPaths) {
    struct Row {
        const wchar_t* path;
        const wchar_t* directory;
        const wchar_t* name;
        const wchar_t* basename;
        const wchar_t* extension;
    };
    // The rows show the rules: Directory is empty unless kSep occurs, even when the other
    // separator does. Extension is lowercased and is the text after the last dot of the whole
    // path, so "C:\\a.b\\file" gives "b\\file". Basename drops only that last dot's suffix, so
    // ".profile" gives "".
    const Row rows[] = {
        {L"C:\\a\\b.txt", L"C:\\a", L"b.txt", L"b", L"txt"},
        {L"b.txt", L"", L"b.txt", L"b", L"txt"},
        {L"C:|a|b.txt", L"", L"b.txt", L"b", L"txt"},                 // either separator names, only ours splits folders
        {L"C:\\x|y\\b.txt", L"C:\\x|y", L"b.txt", L"b", L"txt"},
        {L"C:\\a.b\\File.TXT", L"C:\\a.b", L"File.TXT", L"File", L"txt"},
        {L"C:\\a.b\\file", L"C:\\a.b", L"file", L"file", L"b\\file"},  // the last dot of the whole path
        {L"C:\\dir.x\\file", L"C:\\dir.x", L"file", L"file", L"x\\file"},
        {L"\\srv\\archive.tar.GZ", L"\\srv", L"archive.tar.GZ", L"archive.tar", L"gz"},
        {L"\\home\\.profile", L"\\home", L".profile", L"", L"profile"},
        {L"\\a\\folder\\", L"\\a\\folder", L"", L"", L""},
        {L"noext", L"", L"noext", L"noext", L""},
        {L"\\x\\\u00C4rger.\u00C4PFEL", L"\\x", L"\u00C4rger.\u00C4PFEL", L"\u00C4rger", L"\u00E4pfel"},
    };
    for (const auto& row : rows) {
        const std::wstring path = Native(row.path);
        SCOPED_TRACE(Utils::utf16ToUtf8(path));
        EXPECT_EQ(Native(row.directory), File::Directory(path));
        EXPECT_EQ(Native(row.name), File::Name(path));
        EXPECT_EQ(Native(row.basename), File::Basename(path));
        EXPECT_EQ(Native(row.extension), File::Extension(path));

        // The member forms on a File built from the same path must agree with the static forms for
        // every row.
        const File file(path);
        EXPECT_EQ(Native(row.name), file.Name());
        EXPECT_EQ(Native(row.basename), file.Basename());
        EXPECT_EQ(Native(row.extension), file.Extension());
    }
    // The second argument picks the separator: with ':' the name of "a:b:c" is "c", and a path
    // with no ':' comes back whole, other separators included.
    EXPECT_EQ(L"c", File::Name(L"a:b:c", L':'));
    EXPECT_EQ(L"a\\b/c", File::Name(L"a\\b/c", L':'));
}

TEST(FilePaths, ProgramAndTemporaryFolders) {
    const std::wstring program = File::FullPath();
    ASSERT_FALSE(program.empty());
    EXPECT_TRUE(File::Exist(program));
    // The running binary's file name must begin with "fendrel_tests".
    EXPECT_EQ(0u, File::Name(program).find(L"fendrel_tests"));
    // Directory of an empty path gives the same folder as the running program.
    EXPECT_EQ(File::Directory(program), File::Directory(L""));

    const std::wstring temp = File::TempPath();
    ASSERT_FALSE(temp.empty());
    // TempPath ends with kSep, so callers can append a name directly.
    EXPECT_EQ(kSep, temp.back());
    EXPECT_TRUE(File::Exist(temp));
}

TEST(FilePaths, MemberFormsAndRename) {
    File file(Native(L"\\data\\report.TXT"));
    // copy is taken before Rename; its unchanged path shows it does not share storage with file.
    File copy(file);
    file.Rename(L"summary.csv");
    EXPECT_EQ(Native(L"\\data\\summary.csv"), file.Path());
    EXPECT_EQ(Native(L"\\data\\report.TXT"), copy.Path());  // a deep copy

    File moved(std::move(copy));
    EXPECT_EQ(Native(L"\\data\\report.TXT"), moved.Path());
    moved = file;
    EXPECT_EQ(file.Path(), moved.Path());

    File bare(L"plain");
    // Rename on a path with no separator replaces the whole path.
    bare.Rename(L"other");
    EXPECT_EQ(L"other", bare.Path());
}

TEST(FilePaths, FileTypeText) {
    EXPECT_EQ(L"pdf", File::FileTypeToString(FileType::pdf));
    EXPECT_EQ(L"exif", File::FileTypeToString(FileType::exif));
    EXPECT_EQ(L"", File::FileTypeToString(FileType::none));
    EXPECT_EQ(L"webp", File::FileTypeToString(FileType::webp));
    // A value past the last known type and a negative one both throw std::out_of_range, rather
    // than returning text.
    EXPECT_THROW(File::FileTypeToString(static_cast<FileType>(21)), std::out_of_range);
    EXPECT_THROW(File::FileTypeToString(static_cast<FileType>(-1)), std::out_of_range);
}

using FileTree = TempTree;

TEST_F(FileTree, GenerateUniquePath) {
    Write(L"report.txt", "0");
    Write(L"report_1.txt", "1");
    MakeDir(L"data");
    MakeDir(L"a.b");
    Write(L"a.b\\file", "x");

    std::wstring path = At(L"report.txt");
    // report.txt and report_1.txt are taken, so the first free suffix is _2. The argument is also
    // rewritten in place to the returned path.
    EXPECT_EQ(At(L"report_2.txt"), File::GenerateUniquePath(path, true));
    EXPECT_EQ(At(L"report_2.txt"), path);  // the argument follows

    path = At(L"data");
    // With false, as used for this folder, the suffix goes at the end of the whole name.
    EXPECT_EQ(At(L"data_1"), File::GenerateUniquePath(path, false));

    // The dot in the folder name is not an extension of the file.
    path = At(L"a.b\\file");
    EXPECT_EQ(At(L"a.b\\file_1"), File::GenerateUniquePath(path, true));

    path = At(L"free.txt");
    // A path that is already free comes back unchanged.
    EXPECT_EQ(At(L"free.txt"), File::GenerateUniquePath(path, true));
}

TEST_F(FileTree, EnumerationOfASmallTree) {
    Write(L"one.txt", "1");
    Write(L"two.DAT", "22");
    MakeDir(L"sub");
    Write(L"sub\\inner.txt", "3");
    MakeDir(L"empty");

    struct Case {
        const wchar_t* pattern;
        int files;
    };
    // CountFileInDir returns -1 when nothing matches or the folder is missing, and 0 when matches
    // exist but none is a file. For example, "s*" matches only the folder sub. Matching ignores
    // case.
    const Case cases[] = {
        {L"*", 2},       {L"*.*", 2},     {L"*.txt", 1},     {L"*.dat", 1},  // case-insensitive
        {L"?NE.TXT", 1}, {L"s*", 0},      {L"*.xyz", -1},    {L"missing\\*", -1},
        {L"empty\\*", 0},  // "." and ".." match, but they are folders
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utils::utf16ToUtf8(c.pattern));
        EXPECT_EQ(c.files, File::CountFileInDir(At(c.pattern)));
    }

    // ListDir returns bare names of files and folders alike, "." and ".." included, in no fixed
    // order, hence Sorted.
    const std::vector<std::wstring> all = {L".", L"..", L"empty", L"one.txt", L"sub", L"two.DAT"};
    EXPECT_EQ(all, Sorted(File::ListDir(At(L"*"))));
    EXPECT_EQ(std::vector<std::wstring>{L"one.txt"}, File::ListDir(At(L"*.TXT")));
    EXPECT_TRUE(File::ListDir(At(L"missing\\*")).empty());

    // GetFilesInDir takes a folder rather than a pattern and returns full paths of files only.
    EXPECT_EQ((std::vector<std::wstring>{At(L"one.txt"), At(L"two.DAT")}), Sorted(File::GetFilesInDir(root_)));
    EXPECT_TRUE(File::GetFilesInDir(At(L"missing")).empty());

#if !defined(_WIN32)
    // A link to a folder counts as a folder, a dangling link as a file.
    // (Linux only: links in a tree seen by Wine would be deleted through.)
    fs::create_directory_symlink(FsPath(At(L"sub")), FsPath(At(L"to-sub")));
    fs::create_symlink(FsPath(At(L"gone")), FsPath(At(L"dangling")));
    // one.txt, two.DAT and dangling make 3, while to-sub counts as a folder and is not counted.
    EXPECT_EQ(3, File::CountFileInDir(At(L"*")));
#endif
}

TEST_F(FileTree, TextFilesAreUtf16LittleEndian) {
    const std::wstring text = L"Gr\u00FC\u00DFe \u6587\u4EF6 \U0001F600\r\nend";
    ASSERT_TRUE(File::WriteTextToFile(At(L"t.txt"), text));
    EXPECT_EQ(text, File::ReadTextFile(At(L"t.txt")));

    // The bytes on disk, identical on both systems: no byte-order mark, the
    // emoji as a surrogate pair, no terminator.
    ASSERT_TRUE(File::WriteTextToFile(At(L"bytes.txt"), L"A\u00E9\U0001F600"));
    // Each UTF-16 unit is written low byte first: 'A' is 41 00, U+00E9 is E9 00, and U+1F600 is
    // the pair D83D DE00, stored as 3D D8 00 DE.
    EXPECT_EQ(std::string("A\0\xE9\0\x3D\xD8\x00\xDE", 8), Contents(L"bytes.txt"));

    Write(L"stop.txt", std::string("a\0b\0\0\0c\0", 8));  // ("nul.txt" would be a device on Windows)
    // The units read are 'a', 'b', a zero unit, then 'c'; reading stops at the zero unit, so 'c'
    // is dropped.
    EXPECT_EQ(L"ab", File::ReadTextFile(At(L"stop.txt")));  // stops at the first NUL

    ASSERT_TRUE(File::WriteTextToFile(At(L"t.txt"), L""));
    // Writing empty text truncates the old file to zero bytes instead of keeping its contents.
    EXPECT_EQ("", Contents(L"t.txt"));  // truncated
    EXPECT_EQ(L"", File::ReadTextFile(At(L"missing.txt")));
    // WriteTextToFile does not create missing parent folders, so the write fails.
    EXPECT_FALSE(File::WriteTextToFile(At(L"missing\\t.txt"), L"x"));

    const std::wstring unicodeName = At(L"\u6587\u4EF6-\u00E9.txt");
    ASSERT_TRUE(File::WriteTextToFile(unicodeName, L"x"));
    // A non-ASCII pattern prefix finds the file, and ListDir returns it under the same name that
    // File::Name gives.
    EXPECT_EQ(std::vector<std::wstring>{File::Name(unicodeName)}, File::ListDir(At(L"\u6587*")));
}

TEST_F(FileTree, ReadFileReturnsExactBytes) {
    const std::string bytes("\0\x01\xFF binary\r\n\0", 12);
    Write(L"b.bin", bytes);
    const auto data = File::readFile(At(L"b.bin"));
    // Zero bytes, 0xFF and CR LF must all come back unchanged.
    EXPECT_EQ(bytes, std::string(data.begin(), data.end()));

    Write(L"empty.bin", "");
    EXPECT_TRUE(File::readFile(At(L"empty.bin")).empty());
    EXPECT_TRUE(File::readFile(At(L"missing.bin")).empty());
    // Reading a folder gives an empty result, the same as a missing or empty file.
    EXPECT_TRUE(File::readFile(root_).empty());
}

// Both forms answer alike: a file, a folder, nothing, and a link looked at
// itself (a dangling one exists: its name is taken).
TEST_F(FileTree, ExistInBothForms) {
    Write(L"file.txt", "x");
    MakeDir(L"folder");
    std::vector<std::pair<std::wstring, bool>> rows = {
        {At(L"file.txt"), true}, {At(L"folder"), true}, {At(L"missing"), false},
        {At(L"missing\\below"), false}, {L"", false},
    };
#if !defined(_WIN32)
    // The dangling link counts as existing because Exist looks at the link itself, not its target.
    ASSERT_EQ(0, symlink("/nonexistent/clean-test", Utils::utf16ToUtf8(At(L"dangling")).c_str()));
    ASSERT_EQ(0, symlink(Utils::utf16ToUtf8(At(L"folder")).c_str(), Utils::utf16ToUtf8(At(L"to-folder")).c_str()));
    rows.push_back({At(L"dangling"), true});
    rows.push_back({At(L"to-folder"), true});
#endif
    for (const auto& [path, exists] : rows) {
        SCOPED_TRACE(Utils::utf16ToUtf8(path));
        EXPECT_EQ(exists, File::Exist(path));
        // The narrow form, fed the Utf16ToAnsi spelling, must answer exactly like the wide and
        // member forms.
        EXPECT_EQ(exists, File::Exist(Utils::Utf16ToAnsi(path)));
        EXPECT_EQ(exists, File(path).Exist());
    }
}

#if defined(_WIN32)
// Past MAX_PATH the plain call fails; the answer must not.
TEST_F(FileTree, ExistPastTheShortPathLimit) {
    std::wstring path = root_;
    // Each pass adds 61 characters and stops once the path reaches 300, past MAX_PATH (260). The
    // "\\\\?\\" prefix lets CreateDirectoryW create folders beyond that limit.
    while (path.size() < 300) {
        path += L"\\" + std::wstring(60, L'd');
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr));
    }
    EXPECT_TRUE(File::Exist(path));
    EXPECT_FALSE(File::Exist(path + L"\\missing"));
    // remove_all does not reach this far; take the chain down here.
    while (path.size() > root_.size()) {
        RemoveDirectoryW((L"\\\\?\\" + path).c_str());
        path.resize(path.find_last_of(L'\\'));
    }
}
#endif

TEST_F(FileTree, CopyMoveAndDelete) {
    Write(L"src.txt", "source");
    Write(L"dst.txt", "older and longer contents");

    // The third argument false copies; true moves, removing the source (shown further down). An
    // existing destination is overwritten.
    EXPECT_TRUE(File::Copy(File(At(L"src.txt")), At(L"new.txt"), false));
    EXPECT_EQ("source", Contents(L"new.txt"));
    EXPECT_TRUE(File::Copy(File(At(L"src.txt")), At(L"dst.txt"), false));  // overwrites
    EXPECT_EQ("source", Contents(L"dst.txt"));
    EXPECT_TRUE(File::Exist(At(L"src.txt")));

    // Copying a file onto itself must fail without emptying it.
    EXPECT_FALSE(File::Copy(File(At(L"src.txt")), At(L"src.txt"), false));
    EXPECT_EQ("source", Contents(L"src.txt"));

    EXPECT_TRUE(File::Copy(File(At(L"src.txt")), At(L"moved.txt"), true));
    EXPECT_FALSE(File::Exist(At(L"src.txt")));
    EXPECT_EQ("source", Contents(L"moved.txt"));

    EXPECT_FALSE(File::Copy(File(At(L"missing.txt")), At(L"x.txt"), false));
    EXPECT_FALSE(File::Exist(At(L"x.txt")));
    // A move into a missing folder fails and leaves the source in place.
    EXPECT_FALSE(File::Copy(File(At(L"moved.txt")), At(L"missing\\x.txt"), true));
    EXPECT_TRUE(File::Exist(At(L"moved.txt")));  // a failed move keeps the source

    EXPECT_TRUE(File::Delete(File(At(L"moved.txt"))));
    EXPECT_FALSE(File::Exist(At(L"moved.txt")));
    // Deleting a file that is already gone returns false.
    EXPECT_FALSE(File::Delete(File(At(L"moved.txt"))));
    MakeDir(L"folder");
    EXPECT_FALSE(File::Delete(File(At(L"folder"))));  // files only
    EXPECT_TRUE(File::Exist(At(L"folder")));
}

TEST_F(FileTree, SizesAcrossTheThirtyTwoBitLimit) {
    Write(L"small", "12345");
    EXPECT_EQ(5, File::BytesSize(At(L"small")));
    EXPECT_EQ(5, File(At(L"small")).BytesSize64());
    // Both size functions return -1 for a missing path, and BytesSize64 also returns -1 for a
    // folder.
    EXPECT_EQ(-1, File::BytesSize(At(L"missing")));
    EXPECT_EQ(-1, File::BytesSize64(At(L"missing")));
    EXPECT_EQ(-1, File::BytesSize64(root_));

    struct Case {
        std::int64_t size;
        std::int32_t size32;
    };
    // INT32_MAX still fits in 32 bits; any larger size makes BytesSize return -1 while BytesSize64
    // stays exact. For example, 4 GiB + 7 is 4294967303, beyond INT32_MAX.
    const Case cases[] = {
        {INT32_MAX, INT32_MAX},
        {std::int64_t{1} << 31, -1},        // 2 GiB: used to come back negative
        {std::int64_t{3} << 30, -1},        // 3 GiB: used to come back as a plausible 1 GiB
        {(std::int64_t{4} << 30) + 7, -1},  // 4 GiB + 7: used to come back as 7
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::wstring path = At(L"sparse");
        ASSERT_TRUE(testutil::MakeSparseFile(FsPath(path), static_cast<std::uint64_t>(c.size)));
        EXPECT_EQ(c.size, File::BytesSize64(path));
        EXPECT_EQ(c.size32, File::BytesSize(path));
        EXPECT_EQ(c.size32, File(path).BytesSize());
        // Each pass recreates the same name and deletes it at the end, so the next MakeSparseFile
        // starts with no file there.
        ASSERT_TRUE(File::Delete(File(path)));
    }
}

TEST_F(FileTree, CreateDeepDirectory) {
    EXPECT_TRUE(File::CreateDeepDirectory(At(L"a\\b\\c")));
    EXPECT_TRUE(fs::is_directory(FsPath(At(L"a\\b\\c"))));
    EXPECT_TRUE(File::CreateDeepDirectory(At(L"a\\b\\c")));  // already there
    // The Utils form returns the int 1 on success and accepts a trailing separator.
    EXPECT_EQ(1, Utils::CreateDeepDirectory(At(L"a\\b\\d\\")));
    EXPECT_TRUE(fs::is_directory(FsPath(At(L"a\\b\\d"))));

    Write(L"file", "x");
    // Creation fails when a component of the path is an existing file.
    EXPECT_FALSE(File::CreateDeepDirectory(At(L"file\\below")));
    EXPECT_FALSE(File::CreateDeepDirectory(L""));
#if defined(_WIN32)
    EXPECT_FALSE(File::CreateDeepDirectory(L"C:"));
#else
    // "/" already exists, so creating it succeeds on Linux, while "C:" alone is refused on
    // Windows.
    EXPECT_TRUE(File::CreateDeepDirectory(L"/"));
#endif
}
