// Forced deletion of single files and the recycle bin: measured, emptied,
// filled by MoveToBin and listed, and the bins' record formats.
#include "fendrel/fsops.h"
#include "fendrel/recyclebin.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#  include <sched.h>
#  include <sys/mount.h>
#  include <sys/stat.h>
#  include <sys/wait.h>
#  include <unistd.h>
#else
#  include "fendrel/utils.h"
#  include <windows.h>
#  include <sddl.h>
#endif

namespace fs = std::filesystem;

TEST(ForceDeleteFile, RemovesReadOnlyFileAndFailsOnMissingOrFolder) {
    testutil::TempDir dir;
    const fs::path file = dir.path() / "locked.dat";
    testutil::WriteBytes(file, "data");
    // Replacing the permissions with owner_read alone leaves the file without any write bit, so
    // the deletion below must work on a read-only file.
    fs::permissions(file, fs::perms::owner_read, fs::perm_options::replace);
    EXPECT_TRUE(FileSystem::ForceDeleteFile(file.wstring()));
    EXPECT_FALSE(fs::exists(file));

    // A missing file is reported as false, and LastError then holds a nonzero code; the exact code
    // is not pinned here.
    EXPECT_FALSE(FileSystem::ForceDeleteFile((dir.path() / "missing.dat").wstring()));
    EXPECT_NE(0, FileSystem::LastError());

    // Only files are deleted: a folder passed to ForceDeleteFile is refused and stays in place.
    fs::create_directory(dir.path() / "folder");
    EXPECT_FALSE(FileSystem::ForceDeleteFile((dir.path() / "folder").wstring()));
    EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
}


// Letters, digits and "-_.~/" pass through unchanged. A space becomes %20 and "%" itself becomes
// %25, so decoding is unambiguous. Bytes at or above 0x80 are escaped one by one in uppercase hex,
// and so are the reserved marks "#?&=+;[]", control bytes and 0x7F.
TEST(TrashRecords, PercentEncodingRoundTrip) {
    const struct {
        std::string path;
        std::string encoded;
    } cases[] = {
        {"/home/u/plain-name_1.2~x", "/home/u/plain-name_1.2~x"},
        {"/home/u/a b/100%.txt", "/home/u/a%20b/100%25.txt"},
        {"/tmp/\xC3\xBC#?&=+;[x].dat", "/tmp/%C3%BC%23%3F%26%3D%2B%3B%5Bx%5D.dat"},
        {"rel/\n\t\x7F", "rel/%0A%09%7F"},
    };
    // Each case is checked both ways: encoding gives the expected text, and decoding that text
    // gives back the path exactly.
    for (const auto& c : cases) {
        EXPECT_EQ(c.encoded, recyclebin::PercentEncode(c.path)) << c.path;
        std::string decoded;
        ASSERT_TRUE(recyclebin::PercentDecode(c.encoded, decoded)) << c.encoded;
        EXPECT_EQ(c.path, decoded);
    }
    std::string decoded;
    // Lowercase hex digits are accepted when decoding, although PercentEncode writes uppercase
    // ones.
    EXPECT_TRUE(recyclebin::PercentDecode("/a%c3%bc", decoded));
    EXPECT_EQ("/a\xC3\xBC", decoded);
    // Rejected inputs: a "%" at the very end, a "%" with only one digit, non-hex digits in either
    // position, and %00, which would put a NUL byte into the path.
    for (const char* bad : {"/a%", "/a%4", "/a%zz", "/a%00b", "%G1"})
        EXPECT_FALSE(recyclebin::PercentDecode(bad, decoded)) << bad;
}

TEST(TrashRecords, TrashInfoParsesOnlyWellFormedRecords) {
    // 2024-02-29 at 13:05:09 in local time, a leap day. tm_mon counts from 0, so 1 is February.
    // tm_isdst = -1 lets mktime decide whether summer time applies.
    std::tm local{};
    local.tm_year = 2024 - 1900, local.tm_mon = 1, local.tm_mday = 29, local.tm_hour = 13, local.tm_min = 5,
    local.tm_sec = 9, local.tm_isdst = -1;
    const std::int64_t when = static_cast<std::int64_t>(std::mktime(&local));
    // The formatter encodes the path and writes the date in local time with a "T" and no zone
    // suffix, in the order header, Path, DeletionDate.
    const std::string written = recyclebin::FormatTrashInfo("/home/u/my file%.txt", when);
    EXPECT_EQ("[Trash Info]\nPath=/home/u/my%20file%25.txt\nDeletionDate=2024-02-29T13:05:09\n", written);

    // Accepted records: CRLF line ends, a comment and blank lines before the header, keys in
    // either order, relative paths, and keys of a later group, which are ignored. Rejected
    // records: a different first group, no header, a missing or empty Path, a bad escape, a
    // repeated Path, month 13, a space instead of "T", a trailing "Z", and empty text.
    const struct {
        const char* text;
        bool ok;
        const char* path;
    } cases[] = {
        {"[Trash Info]\nPath=/home/u/my%20file%25.txt\nDeletionDate=2024-02-29T13:05:09\n", true, "/home/u/my file%.txt"},
        {"# note\r\n\r\n[Trash Info]\r\nDeletionDate=2024-02-29T13:05:09\r\nPath=videos/a.mkv\r\n", true, "videos/a.mkv"},
        {"[Trash Info]\nPath=/a\nDeletionDate=2024-02-29T13:05:09\n[Other]\nPath=/b\n", true, "/a"},
        {"[Other]\n[Trash Info]\nPath=/a\nDeletionDate=2024-02-29T13:05:09\n", false, ""},
        {"Path=/a\nDeletionDate=2024-02-29T13:05:09\n", false, ""},
        {"[Trash Info]\nDeletionDate=2024-02-29T13:05:09\n", false, ""},
        {"[Trash Info]\nPath=/a\n", false, ""},
        {"[Trash Info]\nPath=\nDeletionDate=2024-02-29T13:05:09\n", false, ""},
        {"[Trash Info]\nPath=/a%2\nDeletionDate=2024-02-29T13:05:09\n", false, ""},
        {"[Trash Info]\nPath=/a\nPath=/b\nDeletionDate=2024-02-29T13:05:09\n", false, ""},
        {"[Trash Info]\nPath=/a\nDeletionDate=2024-13-01T00:00:00\n", false, ""},
        {"[Trash Info]\nPath=/a\nDeletionDate=2024-02-29 13:05:09\n", false, ""},
        {"[Trash Info]\nPath=/a\nDeletionDate=2024-02-29T13:05:09Z\n", false, ""},
        {"", false, ""},
    };
    // On success the decoded path must match and the time must equal the mktime value, so the
    // parser reads DeletionDate as local time.
    for (const auto& c : cases) {
        std::string path;
        std::int64_t at = 0;
        EXPECT_EQ(c.ok, recyclebin::ParseTrashInfo(c.text, path, at)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.path, path);
            EXPECT_EQ(when, at);
        }
    }
}

// When the first two arguments are equal, Home is chosen whatever the flag is. When they differ,
// the flag selects VolumeShared if true and VolumeUser if false.
TEST(TrashRecords, TrashChoiceFollowsDevices) {
    using recyclebin::TrashChoice;
    EXPECT_EQ(TrashChoice::Home, recyclebin::ChooseTrash(0x801, 0x801, true));
    EXPECT_EQ(TrashChoice::Home, recyclebin::ChooseTrash(0x801, 0x801, false));
    EXPECT_EQ(TrashChoice::VolumeShared, recyclebin::ChooseTrash(0x811, 0x801, true));
    EXPECT_EQ(TrashChoice::VolumeUser, recyclebin::ChooseTrash(0x811, 0x801, false));
}

namespace {

// Writes the lowest `bytes` bytes of value, least significant first; any higher bytes are dropped.
// For example, 0x0102 with bytes = 2 gives 0x02 then 0x01.
void PutLittle(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A $I record as Windows writes it; chars is the version 2 length field
// (the path's UTF-16 units with the final NUL), or the units to pad to.
std::vector<std::uint8_t> Record(std::uint64_t version, const std::u16string& path, std::uint64_t size,
                                 std::uint64_t filetime, std::size_t chars) {
    // The layout is an 8-byte version, an 8-byte size and an 8-byte FILETIME. A version 2 record
    // then has a 4-byte count. Both versions end with `chars` UTF-16 units. A version 1 record
    // with 260 units is 24 + 520 = 544 bytes.
    std::vector<std::uint8_t> out;
    PutLittle(out, version, 8);
    PutLittle(out, size, 8);
    PutLittle(out, filetime, 8);
    // Only version 2 stores the path length. Version 1 has a path area of fixed size, which the
    // callers here fill to 260 units.
    if (version == 2)
        PutLittle(out, chars, 4);
    for (std::size_t i = 0; i < chars; ++i)
        PutLittle(out, i < path.size() ? path[i] : 0, 2);
    return out;
}

}  // namespace

TEST(TrashRecords, RecycleRecordsReadDefensively) {
    // 2021-01-01T00:00:00Z as a FILETIME.
    const std::uint64_t filetime = 116444736000000000ull + 1609459200ull * 10000000ull;
    // The path holds characters beyond ASCII and one above U+FFFF, which is stored as a surrogate
    // pair, so the conversion to UTF-8 must join pairs as well as widen single units.
    const std::u16string path = u"C:\\Users\\u\\Gr\u00fc\u00dfe \U0001F600.iso";
    const std::string utf8 = "C:\\Users\\u\\Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80.iso";
    // 5 << 32 does not fit in 32 bits, so the parser must read the size field as all 8 bytes.
    const std::uint64_t big = 5ull << 32;

    // Records that must fail include a version 1 path area of 200 units instead of 260, and a
    // length field pointing one unit past the data. Other failures: one stray trailing byte, a
    // length of zero, and a length of 0x7FFFFFFF patched into bytes 24 to 27. Also rejected are
    // version 3, a path without its NUL, a lone 0xD800 unit, and a time before the Unix epoch.
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool ok;
    } cases[] = {
        {"version 1", Record(1, path, big, filetime, 260), true},
        {"version 2", Record(2, path, big, filetime, path.size() + 1), true},
        {"empty", {}, false},
        {"header only", Record(2, u"", 0, filetime, 0), false},
        {"version 1 cut short", Record(1, path, big, filetime, 200), false},
        {"version 2 length past the end", [&] { auto r = Record(2, path, big, filetime, path.size() + 1); r.resize(r.size() - 2); return r; }(), false},
        {"version 2 with trailing bytes", [&] { auto r = Record(2, path, big, filetime, path.size() + 1); r.push_back(0); return r; }(), false},
        {"version 2 length zero", Record(2, u"", big, filetime, 0), false},
        {"version 2 huge length", [&] { auto r = Record(2, path, big, filetime, 0); r[24] = 0xFF, r[25] = 0xFF, r[26] = 0xFF, r[27] = 0x7F; return r; }(), false},
        {"unknown version", Record(3, path, big, filetime, 260), false},
        {"no final NUL", Record(2, path, big, filetime, path.size()), false},
        {"unpaired surrogate", Record(2, u"C:\\a\xD800" u"b", big, filetime, 7), false},
        {"time before 1970", Record(2, path, big, 1000, path.size() + 1), false},
    };
    for (const auto& c : cases) {
        std::string parsed;
        std::uint64_t size = 0;
        std::int64_t at = 0;
        // Outputs are compared only when the record is accepted, since a rejected record may leave
        // them in any state.
        EXPECT_EQ(c.ok, recyclebin::ParseRecycleRecord(c.bytes, parsed, size, at)) << c.what;
        if (c.ok) {
            EXPECT_EQ(utf8, parsed) << c.what;
            EXPECT_EQ(big, size) << c.what;
            EXPECT_EQ(1609459200, at) << c.what;
        }
    }
}

#if !defined(_WIN32)
// The link points into a separate folder, so a deletion that followed the link would show up as a
// changed canary.
TEST(ForceDeleteFile, RemovesLinkNotTarget) {
    testutil::TempDir dir;
    testutil::TempDir outside;
    const fs::path canary = outside.path() / "canary.txt";
    testutil::WriteBytes(canary, "keep me");
    fs::create_symlink(canary, dir.path() / "link.txt");
    EXPECT_TRUE(FileSystem::ForceDeleteFile((dir.path() / "link.txt").wstring()));
    EXPECT_FALSE(fs::is_symlink(dir.path() / "link.txt"));
    EXPECT_EQ("keep me", testutil::ReadBytes(canary));
}

TEST(RecycleBin, MissingBinIsEmpty) {
    // The expectations assume that the home Trash is the only bin, so the test is skipped where
    // this user also has a Trash at the level of a mount.
    if (testutil::MountTrashPresent())
        GTEST_SKIP() << "this machine has a mount-level Trash of this user";
    testutil::TrashHome home;
    // 99 is a marker: QuerySize must overwrite it with 0 when the bin folder does not exist at
    // all.
    std::uint64_t bytes = 99;
    EXPECT_TRUE(RecycleBin::QuerySize(bytes));
    EXPECT_EQ(0u, bytes);
    // Emptying a bin that does not exist counts as success.
    EXPECT_TRUE(RecycleBin::Empty());
}

TEST(RecycleBin, MeasuresRealSizesAndEmptiesWithoutFollowingLinks) {
    if (testutil::MountTrashPresent())
        GTEST_SKIP() << "this machine has a mount-level Trash of this user";
    testutil::TrashHome home;
    testutil::TempDir outside;
    const fs::path canary = outside.path() / "canary.bin";
    testutil::WriteBytes(canary, std::string(5000, 'c'));

    const fs::path files = home.Trash() / "files";
    const fs::path info = home.Trash() / "info";
    fs::create_directories(files / "folder" / "deeper");
    fs::create_directories(info);
    // expunged/ is part of the bin too, and its contents are both measured and removed.
    fs::create_directories(home.Trash() / "expunged" / "old");
    testutil::WriteBytes(files / "a.txt", std::string(100, 'a'));
    testutil::WriteBytes(files / "folder" / "b.txt", std::string(200, 'b'));
    testutil::WriteBytes(files / "folder" / "deeper" / "c.txt", std::string(300, 'c'));
    // Two links lead out of the bin. One is a file link to the 5000-byte canary; the other is a
    // folder link inside folder/ to the canary's folder.
    fs::create_symlink(canary, files / "link");
    fs::create_directory_symlink(outside.path(), files / "folder" / "dirlink");
    testutil::WriteBytes(home.Trash() / "expunged" / "old" / "d.txt", std::string(40, 'd'));
    // Records exist for three entries plus an orphan record with no file. Their bytes are not part
    // of the expected total, so info/ is not measured.
    for (const char* name : {"a.txt", "folder", "link", "orphan"})
        testutil::WriteBytes(info / (std::string(name) + ".trashinfo"), "[Trash Info]\n");
    // The cached size of 600 for folder does not match its real 500 bytes plus a link, so the
    // total shows that QuerySize measures the folder instead of trusting this cache.
    testutil::WriteBytes(home.Trash() / "directorysizes", "600 0 folder\n");

    // lstat gives a link's own size (on Linux, the length of its target path), which is what the
    // total expects for each of the two links.
    struct stat linkStat{};
    ASSERT_EQ(0, lstat((files / "link").c_str(), &linkStat));
    struct stat dirLinkStat{};
    ASSERT_EQ(0, lstat((files / "folder" / "dirlink").c_str(), &dirLinkStat));
    std::uint64_t bytes = 0;
    ASSERT_TRUE(RecycleBin::QuerySize(bytes));
    // The expected total is 100 + 200 + 300 + 40 plus both link sizes. If either link were
    // followed, at least another 5000 bytes would appear.
    EXPECT_EQ(100u + 200u + 300u + 40u + static_cast<std::uint64_t>(linkStat.st_size) +
                  static_cast<std::uint64_t>(dirLinkStat.st_size),
              bytes);

    // After emptying, files/, info/ and expunged/ are left as empty folders, the size cache is
    // deleted, and the canary keeps all 5000 bytes, so the folder link was removed without being
    // descended.
    EXPECT_TRUE(RecycleBin::Empty());
    EXPECT_TRUE(fs::is_empty(files));
    EXPECT_TRUE(fs::is_empty(info));
    EXPECT_TRUE(fs::is_empty(home.Trash() / "expunged"));
    EXPECT_FALSE(fs::exists(home.Trash() / "directorysizes"));
    EXPECT_EQ(std::string(5000, 'c'), testutil::ReadBytes(canary));
    ASSERT_TRUE(RecycleBin::QuerySize(bytes));
    EXPECT_EQ(0u, bytes);
}

TEST(RecycleBin, EmptyingLeavesKeptEntriesAndEntriesOfUnknownOrigin) {
    if (testutil::MountTrashPresent())
        GTEST_SKIP() << "this machine has a mount-level Trash of this user";
    testutil::TrashHome home;
    const fs::path files = home.Trash() / "files";
    const fs::path info = home.Trash() / "info";
    fs::create_directories(files / "album");
    fs::create_directories(info);
    fs::create_directories(home.Trash() / "expunged");
    // A name already present in files/ (album is a folder) is not overwritten, and an empty record
    // string means the entry gets no .trashinfo at all.
    auto put = [&](const std::string& name, const std::string& record) {
        if (!fs::exists(files / name))
            testutil::WriteBytes(files / name, "contents");
        if (!record.empty())
            testutil::WriteBytes(info / (name + ".trashinfo"), record);
    };
    // Every record shares this DeletionDate line, so only the Path line decides whether a record
    // parses.
    const std::string date = "\nDeletionDate=2026-01-02T03:04:05\n";
    testutil::WriteBytes(files / "album" / "a.jpg", "jpeg");
    put("album", "[Trash Info]\nPath=/home/u/Pictures/album" + date);  // kept: a folder entry
    put("old.txt", "[Trash Info]\nPath=/home/u/old.txt" + date);        // goes
    put("odd.txt", "[Trash Info]\nPath=%zz" + date);                    // unreadable record: stays
    put("lost.txt", "");                                                 // no record: stays
    // A leftover in expunged/ is removed whatever the callback answers.
    testutil::WriteBytes(home.Trash() / "expunged" / "half", "x");

    std::vector<std::string> asked;
    std::size_t kept = 0;
    EXPECT_TRUE(RecycleBin::EmptyExcept(
        [&](const std::string& path) {
            // The callback receives the decoded original path and returns true to keep the entry.
            // It is only asked about entries whose record parses, as asked shows.
            asked.push_back(path);
            // rfind with position 0 can only match at the start, so this is a prefix test.
            return path.rfind("/home/u/Pictures/", 0) == 0;
        },
        &kept));
    // The 3 kept entries are album, which the callback keeps, odd.txt, which has an unreadable
    // record, and lost.txt, which has no record.
    EXPECT_EQ(3u, kept);
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ((std::vector<std::string>{"/home/u/Pictures/album", "/home/u/old.txt"}), asked);
    // A kept folder entry keeps both its contents and its record.
    EXPECT_TRUE(fs::exists(files / "album" / "a.jpg"));
    EXPECT_TRUE(fs::exists(info / "album.trashinfo"));
    EXPECT_TRUE(fs::exists(files / "odd.txt"));
    EXPECT_TRUE(fs::exists(files / "lost.txt"));
    EXPECT_FALSE(fs::exists(files / "old.txt"));
    EXPECT_FALSE(fs::exists(info / "old.txt.trashinfo"));
    EXPECT_TRUE(fs::is_empty(home.Trash() / "expunged"));

    // Without a test everything goes, as Empty does.
    EXPECT_TRUE(RecycleBin::EmptyExcept(nullptr, &kept));
    // With a null callback, the entries of unknown origin go as well.
    EXPECT_TRUE(fs::is_empty(files));
    EXPECT_TRUE(fs::is_empty(info));
}

namespace {

// The record of a bin entry, parsed; fails the test when it does not parse.
void ExpectRecord(const fs::path& info, const std::string& path) {
    std::string recorded;
    std::int64_t at = 0;
    // ASSERT_TRUE inside a void helper returns only from the helper; the calling test goes on and
    // records the failure.
    ASSERT_TRUE(recyclebin::ParseTrashInfo(testutil::ReadBytes(info), recorded, at)) << info;
    EXPECT_EQ(path, recorded);
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // The stamp must lie between 120 seconds ago and one second ahead, so DeletionDate is the time
    // of the move and not a fixed or stale value.
    EXPECT_LE(now - 120, at);
    EXPECT_GE(now + 1, at);
}

// Counts the entries of a folder without recursion. A folder that is missing or cannot be read
// counts as 0 instead of throwing, which the failure tests rely on when info/ was never made.
std::size_t CountIn(const fs::path& folder) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

}  // namespace

TEST(MoveToBin, MovesIntoHomeTrashWithUniqueNamesAndValidRecords) {
    testutil::TrashHome home;
    testutil::TempDir dir;
    // The recorded path is in canonical form, so the expectations are built from the canonical
    // temp folder and not from dir.path().
    const fs::path real = fs::canonical(dir.path());
    const fs::path files = home.Trash() / "files";
    const fs::path info = home.Trash() / "info";

    // Three files of one name from three folders; an entry already in files/
    // without a record must not be overwritten either.
    std::vector<fs::path> sources;
    for (const char* folder : {"one", "two", "three", "four"}) {
        fs::create_directories(dir.path() / folder);
        sources.push_back(dir.path() / folder / "movie 100%.mkv");
        // sources.size() is read after push_back, so the four files are 1001, 1002, 1003 and 1004
        // bytes long and each one can be told apart.
        testutil::WriteBytes(sources.back(), std::string(1000 + sources.size(), 'm'));
    }
    // Clashing names get ".2" first. The orphan ".3" planted before the third move pushes that
    // move to ".4" and the last to ".5", so names already taken in files/ are skipped even when
    // they have no record.
    const char* expected[] = {"movie 100%.mkv", "movie 100%.mkv.2", "movie 100%.mkv.4", "movie 100%.mkv.5"};
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // The check runs only once the first move has created the bin: Trash, files and info must
        // each have mode 0700.
        if (i == 1) {
            // The bin was created for this user alone.
            for (const char* folder : {"Trash", "Trash/files", "Trash/info"})
                EXPECT_EQ(fs::perms::owner_all,
                          fs::status(home.Trash().parent_path() / folder).permissions() & fs::perms::all)
                    << folder;
            testutil::WriteBytes(files / "movie 100%.mkv.3", "orphan");
        }
        const RecycleBin::Result result = RecycleBin::MoveToBin(sources[i].wstring());
        ASSERT_TRUE(result.done) << result.reason;
        // bytes reports the size of what was moved, 1001 + i here.
        EXPECT_EQ(1001u + i, result.bytes);
        EXPECT_EQ((home.Trash() / "files" / expected[i]).string(), result.where);
        EXPECT_FALSE(fs::exists(sources[i]));
        EXPECT_EQ(std::string(1001 + i, 'm'), testutil::ReadBytes(files / expected[i]));
        // The record holds the canonical absolute source path with "%" and the space decoded back.
        ExpectRecord(info / (std::string(expected[i]) + ".trashinfo"),
                     (real / fs::path(sources[i]).parent_path().filename() / "movie 100%.mkv").string());
    }
    // The orphan is neither overwritten nor given a record.
    EXPECT_EQ("orphan", testutil::ReadBytes(files / "movie 100%.mkv.3"));
    EXPECT_FALSE(fs::exists(info / "movie 100%.mkv.3.trashinfo"));
    // The text itself carries the encoded path.
    EXPECT_NE(std::string::npos, testutil::ReadBytes(info / "movie 100%.mkv.trashinfo")
                                     .find("\nPath=" + recyclebin::PercentEncode((real / "one").string()) +
                                           "/movie%20100%25.mkv\n"));
}

TEST(MoveToBin, MovesLinksAsLinksAndNeverWritesThroughALinkedTrash) {
    testutil::TrashHome home;
    testutil::TempDir dir;
    testutil::TempDir outside;
    const fs::path canary = outside.path() / "canary.bin";
    testutil::WriteBytes(canary, std::string(5000, 'c'));
    fs::create_symlink(canary, dir.path() / "link.bin");

    // A link is moved as a link: it keeps its target, and its measured size is the length of the
    // target path, not the canary's 5000 bytes.
    const RecycleBin::Result moved = RecycleBin::MoveToBin((dir.path() / "link.bin").wstring());
    ASSERT_TRUE(moved.done) << moved.reason;
    EXPECT_TRUE(fs::is_symlink(home.Trash() / "files" / "link.bin"));
    EXPECT_EQ(canary, fs::read_symlink(home.Trash() / "files" / "link.bin"));
    EXPECT_EQ(canary.string().size(), moved.bytes);
    EXPECT_EQ(std::string(5000, 'c'), testutil::ReadBytes(canary));

    // files/ replaced by a link to somewhere else: nothing goes there.
    testutil::TempDir elsewhere;
    // files/ becomes a link to another folder. MoveToBin must refuse to use it and report a
    // nonzero error with a reason.
    fs::remove_all(home.Trash() / "files");
    fs::create_directory_symlink(elsewhere.path(), home.Trash() / "files");
    testutil::WriteBytes(dir.path() / "photo.jpg", "jpeg");
    const RecycleBin::Result refused = RecycleBin::MoveToBin((dir.path() / "photo.jpg").wstring());
    EXPECT_FALSE(refused.done);
    EXPECT_NE(0, refused.error);
    EXPECT_FALSE(refused.reason.empty());
    // After the refusal the source is unchanged, nothing appears in the linked folder, and no
    // record is left in info/.
    EXPECT_EQ("jpeg", testutil::ReadBytes(dir.path() / "photo.jpg"));
    EXPECT_EQ(0u, CountIn(elsewhere.path()));
    EXPECT_FALSE(fs::exists(home.Trash() / "info" / "photo.jpg.trashinfo"));

    // A files/ folder of another user (planted there) is not used either.
    fs::remove(home.Trash() / "files");
    fs::create_directory(home.Trash() / "files");
    // chown to another uid only succeeds with privilege. Without privilege this part is skipped;
    // with it, a files/ owned by someone else is refused with EACCES.
    if (chown((home.Trash() / "files").c_str(), getuid() + 1, getgid()) == 0) {
        const RecycleBin::Result foreign = RecycleBin::MoveToBin((dir.path() / "photo.jpg").wstring());
        EXPECT_FALSE(foreign.done);
        EXPECT_EQ(EACCES, foreign.error) << foreign.reason;
        EXPECT_EQ("jpeg", testutil::ReadBytes(dir.path() / "photo.jpg"));
        EXPECT_EQ(0u, CountIn(home.Trash() / "files"));
    }
}

TEST(MoveToBin, FailuresLeaveFileAndNoRecord) {
    testutil::TempDir dir;
    // The Trash inside the folder being trashed: the rename must fail, and
    // the record written before it must go again.
    testutil::EnvOverride data("XDG_DATA_HOME", (dir.path() / "data").string());
    fs::create_directories(dir.path() / "inner");
    testutil::WriteBytes(dir.path() / "inner" / "keep.txt", "keep");
    const fs::path info = dir.path() / "data" / "Trash" / "info";

    // Moving dir would rename a folder into its own subtree, which rename(2) refuses with EINVAL.
    // The record written before the rename must then be removed again, so info/ ends empty.
    const RecycleBin::Result nested = RecycleBin::MoveToBin(dir.path().wstring());
    EXPECT_FALSE(nested.done);
    EXPECT_EQ(EINVAL, nested.error) << nested.reason;
    EXPECT_EQ("keep", testutil::ReadBytes(dir.path() / "inner" / "keep.txt"));
    EXPECT_EQ(0u, CountIn(info));

    // A missing file, a relative path, the root and an empty path are each refused with a nonzero
    // error and a reason, and none of them writes a record.
    for (const std::wstring& bad : {(dir.path() / "missing.txt").wstring(), std::wstring(L"relative.txt"),
                                    std::wstring(L"/"), std::wstring()}) {
        const RecycleBin::Result result = RecycleBin::MoveToBin(bad);
        EXPECT_FALSE(result.done);
        EXPECT_NE(0, result.error);
        EXPECT_FALSE(result.reason.empty());
    }
    EXPECT_EQ(0u, CountIn(info));
}

TEST(MoveToBin, ListShowsMovedEntriesAndSkipsBadRecords) {
    testutil::TrashHome home;
    testutil::TempDir dir;
    testutil::WriteBytes(dir.path() / "a b.iso", std::string(3000, 'i'));
    fs::create_directories(dir.path() / "folder" / "deeper");
    testutil::WriteBytes(dir.path() / "folder" / "x.bin", std::string(100, 'x'));
    testutil::WriteBytes(dir.path() / "folder" / "deeper" / "y.bin", std::string(20, 'y'));
    const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
    ASSERT_TRUE(RecycleBin::MoveToBin((dir.path() / "a b.iso").wstring()).done);
    const RecycleBin::Result folder = RecycleBin::MoveToBin((dir.path() / "folder").wstring());
    ASSERT_TRUE(folder.done) << folder.reason;
    // A folder's bytes are summed recursively: 100 + 20 = 120.
    EXPECT_EQ(120u, folder.bytes);

    const fs::path info = home.Trash() / "info";
    const fs::path files = home.Trash() / "files";
    // Planted entries: a record that is not text of this kind, a record with no DeletionDate, a
    // record without a file, and a record holding a relative path. Only the last one may be
    // listed.
    testutil::WriteBytes(files / "garbage", "g");
    testutil::WriteBytes(info / "garbage.trashinfo", "\x7F" "ELF not a record");
    testutil::WriteBytes(files / "nodate", "n");
    testutil::WriteBytes(info / "nodate.trashinfo", "[Trash Info]\nPath=/tmp/nodate\n");
    testutil::WriteBytes(info / "ghost.trashinfo", "[Trash Info]\nPath=/tmp/ghost\nDeletionDate=2024-01-01T00:00:00\n");
    testutil::WriteBytes(files / "rel", "r");
    testutil::WriteBytes(info / "rel.trashinfo", "[Trash Info]\nPath=videos/rel\nDeletionDate=2024-01-01T00:00:00\n");

    std::vector<RecycleBin::Entry> entries;
    // List can return entries of other bins as well, so only ids under this test's Trash are kept.
    // An id is the path of the entry's .trashinfo file.
    ASSERT_TRUE(RecycleBin::List(entries));
    std::vector<RecycleBin::Entry> ours;
    for (const auto& entry : entries) {
        if (entry.id.rfind(home.Trash().string() + "/", 0) == 0)
            ours.push_back(entry);
    }
    // Sorted by id, the order is "a b.iso", then "folder", then "rel", which gives the indices
    // used below.
    std::sort(ours.begin(), ours.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    ASSERT_EQ(3u, ours.size());
    const fs::path real = fs::canonical(dir.path());
    EXPECT_EQ((info / "a b.iso.trashinfo").string(), ours[0].id);
    EXPECT_EQ((real / "a b.iso").string(), ours[0].originalPath);
    EXPECT_EQ(3000u, ours[0].size);
    EXPECT_LE(before, ours[0].deletedAt);
    EXPECT_EQ((real / "folder").string(), ours[1].originalPath);
    EXPECT_EQ(120u, ours[1].size);
    // A relative path starts at the top of the bin's volume.
    EXPECT_EQ(1u, ours[2].size);
    // 11 is the length of "/videos/rel". The prefix before it is the top of the bin's volume,
    // which depends on the machine and is not compared.
    EXPECT_EQ("/videos/rel", ours[2].originalPath.substr(ours[2].originalPath.size() - 11));

    std::uint64_t bytes = 0;
    ASSERT_TRUE(RecycleBin::QuerySize(bytes));
    // The three one-byte files whose records are unusable or odd are still measured, so the bin's
    // size covers more than List shows. It is an upper-bound check because other bin contents may
    // add to it.
    EXPECT_LE(3000u + 120u + 3u, bytes);
}

namespace {

// Runs job in a child process with a mount namespace of its own, where a
// fresh file system (a device other than the home Trash's) is mounted at
// mountPoint. The job's failures come back as text; nullopt when this
// machine does not allow the mount (no privilege), so the caller skips.
std::optional<std::string> WithVolume(const fs::path& mountPoint, const fs::path& work,
                                      const std::function<std::string()>& job) {
    // The pipe carries the child's result text to the parent, since the child's memory and test
    // state are not shared.
    int pipes[2];
    if (pipe(pipes) != 0)
        return std::string("no pipe");
    const pid_t child = fork();
    if (child == 0) {
        // The child closes the read end so that the only open write end is its own.
        close(pipes[0]);
        // This one-byte marker survives only when every mount step fails before the job runs.
        std::string result = "\x01";  // cannot mount
        // An overlay is a disk-like file system that Disks::List keeps; a
        // tmpfs does for MoveToBin where overlays are not allowed.
        const std::string options = "lowerdir=" + (work / "lower").string() + ",upperdir=" + (work / "upper").string() +
                                    ",workdir=" + (work / "work").string();
        // Marking "/" recursively private keeps the new mount from spreading into the parent's
        // namespace. The overlay is tried first and tmpfs is the fallback.
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            (mount("overlay", mountPoint.c_str(), "overlay", 0, options.c_str()) == 0 ||
             mount("none", mountPoint.c_str(), "tmpfs", 0, "mode=0755") == 0)) {
            // The child never returns into the test runner, whatever happens.
            try {
                // Any exception is caught so the child always reaches the write and _exit below.
                // The "ran\n" prefix marks that the job did run.
                result = "ran\n" + job();
            } catch (const std::exception& error) {
                result = "ran\nthrew: " + std::string(error.what());
            } catch (...) {
                result = "ran\nthrew";
            }
        }
        const char* data = result.data();
        // A write may be partial, so the loop advances until all bytes are sent; it stops on an
        // error or a zero write.
        for (std::size_t left = result.size(); left > 0;) {
            const ssize_t n = write(pipes[1], data, left);
            if (n <= 0)
                break;
            data += n, left -= static_cast<std::size_t>(n);
        }
        // _exit skips static destructors and atexit handlers, so the forked copy of the test
        // runner never runs its own teardown or reporting.
        _exit(0);
    }
    // The parent closes its write end first; otherwise read would never see end-of-file once the
    // child exits.
    close(pipes[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(pipes[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(pipes[0]);
    int status = 0;
    // The child is reaped after its output has been drained, so a large result cannot block it on
    // a full pipe.
    waitpid(child, &status, 0);
    if (text == "\x01")
        return std::nullopt;
    // A child that crashed before writing leaves empty text, which fails the prefix test and is
    // reported as abnormal.
    if (!WIFEXITED(status) || text.rfind("ran\n", 0) != 0)
        return "the child ended abnormally: " + text;
    // substr(4) drops the "ran\n" prefix, so an empty string means the job found no problems.
    return text.substr(4);
}

}  // namespace

// A file on another device never goes to the home Trash (that would be a
// copy): it goes to its volume's Trash, and the volume's shared .Trash is
// used only as a sticky real folder. Where no Trash can be made the answer
// says so and the file stays.
TEST(MoveToBin, AFileOnAnotherDeviceGoesToItsVolumesTrashOrFailsHonestly) {
    testutil::TrashHome home;
    testutil::TempDir dir;
    testutil::TempDir outside;
    // volume is the mount point, and lower, upper and work are the overlay's folders.
    for (const char* folder : {"volume", "lower", "upper", "work"})
        fs::create_directories(dir.path() / folder);
    // The canonical path is taken before mounting, and the expected paths are built from it so
    // they compare equal to what MoveToBin reports.
    const fs::path top = fs::canonical(dir.path() / "volume");
    const std::string uid = std::to_string(getuid());

    // The job runs in the child, so each problem is collected as a line of text: a gtest failure
    // raised there would never reach the parent's report.
    const auto failures = WithVolume(top, dir.path(), [&]() -> std::string {
        std::string problems;
        const auto check = [&](bool ok, const std::string& what) {
            if (!ok)
                problems += what + "\n";
        };
        // Each call creates sub/ and a 500-byte file in it on the test volume, then moves that
        // file.
        const auto moved = [&](const std::string& name) {
            fs::create_directories(top / "sub");
            testutil::WriteBytes(top / "sub" / name, std::string(500, 'v'));
            return RecycleBin::MoveToBin((top / "sub" / name).wstring());
        };
        // No .Trash: the user's own .Trash-$UID, made for them alone.
        RecycleBin::Result result = moved("a.bin");
        // With no .Trash on the volume, the bin is .Trash-<uid> at its top, with mode 0700.
        const fs::path own = top / (".Trash-" + uid);
        check(result.done, "a.bin not moved: " + result.reason);
        check(result.where == (own / "files" / "a.bin").string(), "a.bin went to " + result.where);
        check(testutil::ReadBytes(own / "files" / "a.bin") == std::string(500, 'v'), "a.bin not whole");
        check((fs::status(own).permissions() & fs::perms::all) == fs::perms::owner_all, ".Trash-$UID not 0700");
        std::string recorded;
        std::int64_t at = 0;
        // A volume's record holds the path relative to the volume's top, not the absolute path.
        check(recyclebin::ParseTrashInfo(testutil::ReadBytes(own / "info" / "a.bin.trashinfo"), recorded, at) &&
                  recorded == "sub/a.bin",
              "a.bin record names '" + recorded + "', not the path from the volume's top");
        check(!fs::exists(home.Trash() / "files"), "the home Trash was used");

        // Listed with its full path again, when the volume is one of the disks.
        std::vector<std::string> roots;
        // The listing check runs only when Disks::List reports the volume, since listing rebuilds
        // the full path from that root.
        Disks::List(roots);
        if (std::find(roots.begin(), roots.end(), top.string()) != roots.end()) {
            std::vector<RecycleBin::Entry> entries;
            RecycleBin::List(entries);
            check(std::any_of(entries.begin(), entries.end(),
                              [&](const auto& e) { return e.originalPath == (top / "sub" / "a.bin").string() && e.size == 500; }),
                  "a.bin not listed with its original path");
        }

        // A .Trash that is a link, or not sticky, is passed over.
        fs::create_directory_symlink(outside.path(), top / ".Trash");
        result = moved("b.bin");
        check(result.done && result.where == (own / "files" / "b.bin").string(), "b.bin went to " + result.where);
        check(CountIn(outside.path()) == 0, "something was written through the .Trash link");
        fs::remove(top / ".Trash");
        fs::create_directory(top / ".Trash");
        // A real .Trash with mode 0777 but no sticky bit is also skipped.
        fs::permissions(top / ".Trash", fs::perms::all);
        result = moved("c.bin");
        check(result.done && result.where == (own / "files" / "c.bin").string(), "c.bin went to " + result.where);
        // A sticky, real .Trash: the user's folder in it.
        fs::permissions(top / ".Trash", fs::perms::all | fs::perms::sticky_bit);
        result = moved("d.bin");
        check(result.done && result.where == (top / ".Trash" / uid / "files" / "d.bin").string(),
              "d.bin went to " + result.where);

        // No Trash can be made here: said, and the file stays.
        fs::remove_all(top / ".Trash" / uid / "files");
        // Both candidate files folders are replaced by plain files, so no bin can be made. The
        // move must fail with an error and a reason, and the file must stay where it is.
        testutil::WriteBytes(top / ".Trash" / uid / "files", "not a folder");
        fs::remove_all(own);
        testutil::WriteBytes(own, "not a folder");
        result = moved("e.bin");
        check(!result.done && result.error != 0 && !result.reason.empty(), "e.bin: no failure reported");
        check(fs::exists(top / "sub" / "e.bin"), "e.bin is gone");
        return problems;
    });
    // nullopt means the child could not mount, so the test is skipped instead of failed.
    if (!failures)
        GTEST_SKIP() << "this machine does not allow a mount of a test volume";
    EXPECT_EQ("", *failures);
    // The parent checks on its own view too: the home Trash lies outside the private mount and
    // must still be absent.
    EXPECT_FALSE(fs::exists(home.Trash() / "files"));
}

TEST(DeletePermanently, DeletesAndMeasuresOrFailsWithReason) {
    testutil::TempDir dir;
    testutil::WriteBytes(dir.path() / "gone.bin", std::string(777, 'g'));
    // The reported bytes are the size of the deleted file, 777.
    const RecycleBin::Result gone = RecycleBin::DeletePermanently((dir.path() / "gone.bin").wstring());
    EXPECT_TRUE(gone.done);
    EXPECT_EQ(777u, gone.bytes);
    EXPECT_FALSE(fs::exists(dir.path() / "gone.bin"));

    // Deleting the same path again fails with ENOENT and a reason.
    const RecycleBin::Result missing = RecycleBin::DeletePermanently((dir.path() / "gone.bin").wstring());
    EXPECT_FALSE(missing.done);
    EXPECT_EQ(ENOENT, missing.error);
    EXPECT_FALSE(missing.reason.empty());
}
#else
// Wine 8's shell measures only the files at the top of its bins and leaves
// trashed folders in place while answering S_OK, so filling the bin and
// checking what is left would test Wine, not this code. Only the calls'
// answers on the run's throwaway prefix are checked (Wine: S_OK, 0 bytes).
TEST(RecycleBin, ShellCallsAnswer) {
    std::uint64_t bytes = 0;
    const bool measured = RecycleBin::QuerySize(bytes);
    const bool emptied = RecycleBin::Empty();
    // The values are printed for the run's log; only the two answers are asserted.
    std::cout << "QuerySize " << measured << " bytes " << bytes << ", Empty " << emptied << std::endl;
    EXPECT_TRUE(measured);
    EXPECT_TRUE(emptied);
}

// The shell's recycle operation. Wine 8 has no IFileOperation (E_NOTIMPL), so
// this runs the logged SHFileOperationW fallback there; Wine's bin is the
// Linux Trash of $XDG_DATA_HOME, reached here through the "\\?\unix" prefix
// when Wine offers it (it keeps no $Recycle.Bin records of its own).
TEST(MoveToBin, RecyclesThroughTheShellOrFailsWithReason) {
    testutil::TempDir dir;
    const fs::path file = dir.path() / "old video.mkv";
    testutil::WriteBytes(file, std::string(3000, 'v'));
    const RecycleBin::Result result = RecycleBin::MoveToBin(file.wstring());
    std::cout << "MoveToBin done " << result.done << " bytes " << result.bytes << " error " << result.error
              << " reason '" << result.reason << "'" << std::endl;
    // The move reports the 3000 bytes moved, and the source must be gone.
    ASSERT_TRUE(result.done) << result.reason;
    EXPECT_EQ(3000u, result.bytes);
    EXPECT_FALSE(fs::exists(file));
    // Under Wine: in the Linux Trash, with its record. Taken out of the bin
    // again either way: a later scan in this session measures the bin.
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    // Wine follows the freedesktop rule: $XDG_DATA_HOME, else ~/.local/share.
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // With neither variable set, share is empty and the Wine check of the Linux Trash is skipped.
    const std::string share = data != nullptr ? data : home != nullptr ? std::string(home) + "/.local/share" : "";
    if (wine && !share.empty()) {
        std::cout << "looking in the Linux Trash of " << share << std::endl;
        const std::wstring trash = L"\\\\?\\unix" + Utils::utf8ToUtf16(share + "/Trash");
        EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((trash + L"/files/old video.mkv").c_str()));
        EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((trash + L"/info/old video.mkv.trashinfo").c_str()));
        // Both entries are deleted again, so the bin's later size is not changed by this test.
        DeleteFileW((trash + L"/files/old video.mkv").c_str());
        DeleteFileW((trash + L"/info/old video.mkv.trashinfo").c_str());
    } else {
        // Outside that case, the entry is looked up by original path, and its record and its $R
        // item are removed.
        std::vector<RecycleBin::Entry> entries;
        RecycleBin::List(entries);
        for (const RecycleBin::Entry& entry : entries) {
            if (Utils::utf8ToUtf16(entry.originalPath) != file.wstring())
                continue;
            const fs::path record = fs::path(Utils::utf8ToUtf16(entry.id));
            std::wstring content = record.filename().wstring();
            content[1] = L'R';  // $I… holds the record, $R… the file
            std::error_code ignored;
            // remove_all is used because a recycled item may be a folder. Errors are ignored,
            // since this is only tidying up.
            fs::remove_all(record.parent_path() / content, ignored);
            fs::remove(record, ignored);
        }
    }

    // A missing file, a relative path and an empty path are each refused with a nonzero error and
    // a reason.
    for (const std::wstring& bad : {(dir.path() / "missing.txt").wstring(), std::wstring(L"relative.txt"),
                                    std::wstring()}) {
        const RecycleBin::Result refused = RecycleBin::MoveToBin(bad);
        EXPECT_FALSE(refused.done);
        EXPECT_NE(0, refused.error);
        EXPECT_FALSE(refused.reason.empty());
    }

    testutil::WriteBytes(dir.path() / "gone.bin", std::string(777, 'g'));
    const RecycleBin::Result gone = RecycleBin::DeletePermanently((dir.path() / "gone.bin").wstring());
    EXPECT_TRUE(gone.done);
    EXPECT_EQ(777u, gone.bytes);
    EXPECT_FALSE(fs::exists(dir.path() / "gone.bin"));
}

namespace {

// Returns the user's SID in string form, or an empty string when any step fails.
std::wstring UserSidText() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD length = 0;
    // The first call passes no buffer and only reports the size needed, which the second call then
    // fills.
    GetTokenInformation(token, TokenUser, nullptr, 0, &length);
    std::vector<std::uint8_t> buffer(length);
    std::wstring sid;
    LPWSTR text = nullptr;
    if (length && GetTokenInformation(token, TokenUser, buffer.data(), length, &length) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        // ConvertSidToStringSidW allocates the text, so it is copied and then released with
        // LocalFree.
        sid = text;
        LocalFree(text);
    }
    // The token is closed on every path once it has been opened.
    CloseHandle(token);
    return sid;
}

}  // namespace

// The $I records of the system drive's bin, written here as Windows writes
// them. Only on a drive that has no bin yet (a throwaway Wine prefix): the
// folder is removed again afterwards.
TEST(RecycleBin, ListsRecordsOfTheDriveBinsAndSkipsBadOnes) {
    const char* drive = std::getenv("SystemDrive");
    // Without SystemDrive set, C: is assumed.
    const fs::path root = fs::path(std::string(drive ? drive : "C:") + "\\$Recycle.Bin");
    // An existing bin might hold real entries, so the test runs only where it can make and delete
    // the whole folder itself.
    if (fs::exists(root))
        GTEST_SKIP() << root << " exists: this test fills only a bin of its own";
    const std::wstring sid = UserSidText();
    ASSERT_FALSE(sid.empty());
    const fs::path bin = root / sid;
    fs::create_directories(bin);
    // The destructor removes the whole $Recycle.Bin even when an ASSERT ends the test early.
    struct Cleanup {
        fs::path root;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(root, ec);
        }
    } cleanup{root};

    const std::uint64_t filetime = 116444736000000000ull + 1609459200ull * 10000000ull;
    const std::u16string original = u"D:\\Films\\old.mkv";
    // Converts the byte vector to a string for WriteBytes.
    const auto bytes = [](const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); };
    // Four records are planted: a complete version 2 record and a version 1 record, each with its
    // $R file; a 4-byte record too short to parse; and a valid record whose $R file does not
    // exist.
    testutil::WriteBytes(bin / "$IABC123.mkv", bytes(Record(2, original, 4096, filetime, original.size() + 1)));
    testutil::WriteBytes(bin / "$RABC123.mkv", std::string(4096, 'r'));
    testutil::WriteBytes(bin / "$IDEF456.mkv", bytes(Record(1, original, 10, filetime, 260)));
    testutil::WriteBytes(bin / "$RDEF456.mkv", std::string(10, 'r'));
    testutil::WriteBytes(bin / "$ISHORT.txt", "\x02\0\0\0");
    testutil::WriteBytes(bin / "$RSHORT.txt", "x");
    testutil::WriteBytes(bin / "$IGHOST.txt", bytes(Record(2, original, 1, filetime, original.size() + 1)));

    // Every listed entry must carry the recorded path and time. This holds because this bin is the
    // only one present.
    std::vector<RecycleBin::Entry> entries;
    ASSERT_TRUE(RecycleBin::List(entries));
    std::vector<std::string> ids;
    for (const auto& entry : entries) {
        // Only the file name after the last backslash is kept for the comparison.
        ids.push_back(entry.id.substr(entry.id.find_last_of('\\') + 1));
        EXPECT_EQ("D:\\Films\\old.mkv", entry.originalPath);
        EXPECT_EQ(1609459200, entry.deletedAt);
    }
    std::sort(ids.begin(), ids.end());
    // The short record and the record without its $R file are both left out of the list.
    EXPECT_EQ((std::vector<std::string>{"$IABC123.mkv", "$IDEF456.mkv"}), ids);
}

// Emptying with kept entries: the shell empties only whole bins, so the
// other entries go one by one and the kept ones stay with their records;
// an item without a record stays too. A bin of its own, as above.
TEST(RecycleBin, EmptyingEntryByEntryLeavesKeptEntries) {
    const char* drive = std::getenv("SystemDrive");
    const fs::path root = fs::path(std::string(drive ? drive : "C:") + "\\$Recycle.Bin");
    if (fs::exists(root))
        GTEST_SKIP() << root << " exists: this test fills only a bin of its own";
    const std::wstring sid = UserSidText();
    ASSERT_FALSE(sid.empty());
    const fs::path bin = root / sid;
    // $RDEF456 is made as a folder, which is how a recycled folder is stored.
    fs::create_directories(bin / "$RDEF456");
    struct Cleanup {
        fs::path root;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(root, ec);
        }
    } cleanup{root};

    const std::uint64_t filetime = 116444736000000000ull + 1609459200ull * 10000000ull;
    const auto bytes = [](const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); };
    const std::u16string kept = u"D:\\Keep\\a.txt";
    const std::u16string old = u"D:\\Old\\pictures";
    testutil::WriteBytes(bin / "$IABC123.txt", bytes(Record(2, kept, 4, filetime, kept.size() + 1)));
    testutil::WriteBytes(bin / "$RABC123.txt", "keep");
    testutil::WriteBytes(bin / "$IDEF456", bytes(Record(2, old, 8, filetime, old.size() + 1)));
    testutil::WriteBytes(bin / "$RDEF456" / "b.jpg", "jpegjpeg");
    // The read-only file inside the folder must not stop that folder's removal.
    fs::permissions(bin / "$RDEF456" / "b.jpg", fs::perms::owner_read, fs::perm_options::replace);
    testutil::WriteBytes(bin / "$RLOST.txt", "lost");

    std::size_t staying = 0;
    EXPECT_TRUE(RecycleBin::EmptyExcept(
        [](const std::string& path) { return path.rfind("D:\\Keep\\", 0) == 0; }, &staying));
    // The two that stay are the kept a.txt and the $R item without a record.
    EXPECT_EQ(2u, staying);
    EXPECT_TRUE(fs::exists(bin / "$IABC123.txt"));
    EXPECT_TRUE(fs::exists(bin / "$RABC123.txt"));
    EXPECT_TRUE(fs::exists(bin / "$RLOST.txt"));
    // The old folder and its record are both removed.
    EXPECT_FALSE(fs::exists(bin / "$RDEF456"));
    EXPECT_FALSE(fs::exists(bin / "$IDEF456"));
}
#endif
