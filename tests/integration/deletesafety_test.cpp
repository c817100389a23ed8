// Deletions that must stay inside the rule's folder, through clean-cli over
// fixture trees: a folder swapped for a link while the clean runs, names that
// are not UTF-8 beside look-alike links, a rule folder that is a link, a bind
// mount of the same file system, an empty variable, off-limits folders, a
// file that cannot be deleted, a path deeper than PATH_MAX and hard links.
// Linux only: under Wine a Linux link is no link at all.
//
// CLEAN_TEST_CLI runs the same table against another build of clean-cli.
#if !defined(_WIN32)

#include "toolrun.h"
#include "unit/trova/rule_test_helpers.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::wstring W(const std::string& text) {
    return fs::path(text).wstring();
}

fs::path Cli() {
    const char* other = std::getenv("CLEAN_TEST_CLI");
    return other != nullptr && *other != '\0' ? fs::path(other) : fs::path(File::Directory(L"")) / "clean-cli";
}

void Write(const fs::path& path, std::size_t bytes) {
    fs::create_directories(path.parent_path());
    testutil::WriteBytes(path, std::string(bytes, 'j'));
}

std::size_t CountFiles(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::end(it); it.increment(error))
        count += it->is_regular_file(error) ? 1 : 0;
    return count;
}

// One program, one item (group 11, so the report lists the files), one rule.
std::string Rules(const std::string& folder, const std::string& attributes = "") {
    return R"(<wu><hz><g cb="11" aw="Junk"><gd><p ka="100" sv="App"/></gd></g></hz><op>
  <d gp="100" lq="1"><dx><fa ar="11" hd="1" sv="Cache"><vg uk=")" + folder + "\" " + attributes +
           R"(/></fa></dx></d></op></wu>)";
}

// The same, with a record rule: the files the database's paths column lists.
std::string RecordRules(const std::string& database) {
    return R"(<wu><hz><g cb="11" aw="Junk"><gd><p ka="100" sv="App"/></gd></g></hz><op><d gp="100" lq="1"><dx>)"
           R"(<fa ar="11" hd="1" sv="Cache"><mm av=")" + database + R"(" zl="select path from files"/></fa>)"
           R"(</dx></d></op></wu>)";
}

class DeleteSafety : public ::testing::Test {
protected:
    void SetUp() override {
        base = fs::canonical(dir.path());
        junk = base / "junk";
        outside = base / "outside";
        fs::create_directories(junk);
        fs::create_directories(outside);
        fs::create_directories(work.path());
    }

    // Runs clean-cli with the rules; the engine's log is kept in `log`.
    toolrun::Result Run(const std::string& rules, const std::vector<std::wstring>& command) {
        const fs::path rulesPath = work.path() / "rules.xml";
        const fs::path logPath = work.path() / "engine.log";
        testutil::WriteBytes(rulesPath, rules);
        fs::remove(logPath);
        std::vector<std::wstring> args = command;
        args.insert(args.end(), {L"--rules", rulesPath.wstring(), L"--log", logPath.wstring()});
        toolrun::Result run = toolrun::RunAt(Cli(), args);
        log = testutil::ReadBytes(logPath);
        return run;
    }

    // The scan's total, -1 when the report cannot be read.
    long long Scan(const std::string& rules) {
        const toolrun::Result run = Run(rules, {L"scan", L"--json"});
        std::istringstream in(run.out);
        Json::CharReaderBuilder builder;
        std::string errors;
        report = Json::Value();
        if (!Json::parseFromStream(builder, in, &report, &errors))
            return -1;
        return report["total"].asInt64();
    }

    toolrun::Result Clean(const std::string& rules) {
        return Run(rules, {L"clean", L"--group", L"11", L"--program", L"100", L"--items", L"1"});
    }

    testutil::TempDir dir;
    testutil::TempDir work;
    fs::path base, junk, outside;
    std::string log;
    Json::Value report;  // of the last scan
};

// While clean runs over thousands of junk files, another thread swaps a junk
// subfolder for a link to an outside folder holding files of the same names
// and back, again and again: no outside file may go.
TEST_F(DeleteSafety, FolderSwappedForALinkDuringCleanDeletesNothingOutside) {
    constexpr int kFiles = 3000;
    constexpr int kRounds = 10;
    const fs::path sub = junk / "sub";
    const fs::path parked = junk / "sub.parked";
    for (int i = 0; i < kFiles; ++i)
        Write(outside / ("f" + std::to_string(i) + ".tmp"), 10);
    const std::string rules = Rules(junk.string(), R"(od="*.tmp")");
    for (int round = 0; round < kRounds; ++round) {
        fs::remove_all(sub);
        fs::remove_all(parked);
        for (int i = 0; i < kFiles; ++i)
            Write(sub / ("f" + std::to_string(i) + ".tmp"), 10);
        std::atomic<bool> done{false};
        // Each state holds a moment, so that listings and deletions see both.
        std::thread swapper([&] {
            while (!done.load()) {
                if (::rename(sub.c_str(), parked.c_str()) != 0)
                    continue;
                ::symlink(outside.c_str(), sub.c_str());
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                ::unlink(sub.c_str());
                ::rename(parked.c_str(), sub.c_str());
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
        const toolrun::Result run = Clean(rules);
        done = true;
        swapper.join();
        ASSERT_EQ(CountFiles(outside), static_cast<std::size_t>(kFiles)) << "round " << round << "\n" << run.err;
        ASSERT_TRUE(fs::is_symlink(sub) || fs::is_directory(sub));
    }
}

// An ancestor of the rule's folder swapped for a link between the off-limits
// check and the open would lead the clean into the home folder (reached as
// "<link>/junk"): the folder opened is checked too, so the home keeps its files.
TEST_F(DeleteSafety, AncestorSwappedForALinkCannotLeadIntoTheHomeFolder) {
    constexpr int kRuns = 300;
    constexpr int kFiles = 20;
    const fs::path home = outside / "junk";  // same last name as the rule's folder
    for (int i = 0; i < kFiles; ++i)
        Write(home / ("f" + std::to_string(i) + ".tmp"), 10);
    const fs::path ancestor = base / "ancestor";
    const fs::path parked = base / "ancestor.parked";
    fs::create_directories(ancestor / "junk");
    testutil::EnvOverride homeVar("HOME", home.string());
    testutil::EnvOverride configVar("XDG_CONFIG_HOME", (base / "config").string());
    const std::string rules = Rules((ancestor / "junk").string());
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        while (!done.load()) {
            if (::rename(ancestor.c_str(), parked.c_str()) != 0)
                continue;
            ::symlink(outside.c_str(), ancestor.c_str());
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            ::unlink(ancestor.c_str());
            ::rename(parked.c_str(), ancestor.c_str());
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    int run = 0;
    for (; run < kRuns && CountFiles(home) == static_cast<std::size_t>(kFiles); ++run)
        Clean(rules);
    done = true;
    swapper.join();
    EXPECT_EQ(CountFiles(home), static_cast<std::size_t>(kFiles)) << "after run " << run << "\n" << log;
}

// A junk folder "d\xff" beside a link "d\xef\xbf\xbd" (what "\xff" becomes
// through UTF-16) to an outside folder; a junk file "x\xff.tmp" beside a kept
// "x\xef\xbf\xbd.dat".
TEST_F(DeleteSafety, NamesThatAreNotUtf8AreDeletedAsListed) {
    const std::string bad = "d\xff", lookAlike = "d\xef\xbf\xbd";
    for (const char* name : {"a.tmp", "b.tmp"}) {
        Write(junk / bad / name, 100);
        Write(outside / name, 1000);
    }
    fs::create_directory_symlink(outside, junk / lookAlike);
    Write(junk / "x\xff.tmp", 7);
    Write(junk / "x\xef\xbf\xbd.dat", 5000);
    const std::string rules = Rules(junk.string(), R"(od="*.tmp")");

    EXPECT_EQ(Scan(rules), 207);
    const toolrun::Result run = Clean(rules);
    EXPECT_EQ(run.code, 0) << run.err << log;
    EXPECT_EQ(CountFiles(outside), 2u);
    EXPECT_FALSE(fs::exists(junk / bad / "a.tmp"));
    EXPECT_FALSE(fs::exists(junk / "x\xff.tmp"));
    EXPECT_TRUE(fs::exists(junk / "x\xef\xbf\xbd.dat"));
}

// Folders a rule names that must not be walked: the rule's own folder is a
// link, or it is off limits. Every row's files must stay and count nothing.
TEST_F(DeleteSafety, RuleFoldersThatAreLinksOrOffLimitsAreRefused) {
    const fs::path home = base / "home";
    const fs::path documents = home / "Docs";
    Write(home / "id_key", 11);
    Write(documents / "letter.txt", 13);
    Write(outside / "o.txt", 17);
    fs::create_directories(home / ".config");
    testutil::WriteBytes(home / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    fs::create_directory_symlink(outside, junk / "link");
    testutil::EnvOverride homeVar("HOME", home.string());
    testutil::EnvOverride configVar("XDG_CONFIG_HOME", (home / ".config").string());
    testutil::EnvOverride emptyVar("CLEAN_TEST_EMPTY", "");

    // A record rule whose database lists a file in the home folder.
    const std::string database = (work.path() / "records.db").string();
    ruletest::MakeDatabase(database, "create table files(path text); insert into files values(" +
                                         ruletest::SqlText((home / "id_key").string()) + ");");
    const std::string recordRules = RecordRules(database);
    // And one whose listed file's folder is a link to an outside folder.
    const std::string linkedDatabase = (work.path() / "linked.db").string();
    ruletest::MakeDatabase(linkedDatabase, "create table files(path text); insert into files values(" +
                                               ruletest::SqlText((junk / "link" / "o.txt").string()) + ");");

    const struct {
        const char* what;
        std::string rules;
        const char* logged;  // what the log must say
    } rows[] = {
        {"rule folder is a link", Rules((junk / "link").string()), "Too many levels of symbolic links"},
        {"home folder", Rules(home.string()), "is the home folder"},
        {"user folder", Rules(documents.string()), "is a user folder"},
        {"ancestor of the home folder", Rules(base.string()), "is an ancestor of the home folder"},
        {"volume root", Rules("/", R"(ky="0" od="clean-canary-7f3a9c.tmp")"), "refused: / is a volume root"},
        {"system folder", Rules("/usr", R"(od="clean-canary-7f3a9c.tmp")"), "refused: /usr is a system folder"},
        // HOME is elsewhere (as root's is), yet /home holds every user's files.
        {"folder of the home folders", Rules("/home", R"(ky="0" od="clean-canary-7f3a9c.tmp")"),
         "refused: /home is the folder of the home folders"},
        // An empty variable counts as unset: it never becomes "" before a path.
        {"empty variable", Rules("%CLEAN_TEST_EMPTY%" + outside.string()), nullptr},
        {"record in the home folder", recordRules, "its folder is the home folder"},
        {"record in a folder that is a link", RecordRules(linkedDatabase), "Too many levels of symbolic links"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Scan(row.rules), 0) << log;
        if (row.logged != nullptr) {
            EXPECT_NE(log.find(row.logged), std::string::npos) << log;
        }
        const toolrun::Result run = Clean(row.rules);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_TRUE(fs::exists(home / "id_key"));
        EXPECT_TRUE(fs::exists(documents / "letter.txt"));
        EXPECT_TRUE(fs::exists(outside / "o.txt"));
    }

    // What the shipped rules do in the home folder still works: files named
    // in the folder itself, no descent.
    Write(home / ".bash_history", 19);
    const std::string history = Rules(home.string(), R"(ky="0" od=".bash_history;hs_err_pid*.log")");
    EXPECT_EQ(Scan(history), 19) << log;
    EXPECT_EQ(Clean(history).code, 0);
    EXPECT_FALSE(fs::exists(home / ".bash_history"));
    EXPECT_TRUE(fs::exists(home / "id_key"));
}

// A bind mount of the same file system is a mount point like any other: never
// entered, whether it sits in the rule's folder, among the folders a wildcard
// of the rule lists or in a folder in the recycle bin. Needs a private mount
// namespace.
TEST_F(DeleteSafety, BindMountOfTheSameFileSystemIsNotEntered) {
    if (toolrun::RunAt("/usr/bin/unshare", {L"-m", L"--propagation", L"private", L"true"}).code != 0)
        GTEST_SKIP() << "no private mount namespace here (needs root or user namespaces)";
    testutil::TrashHome trash;
    const fs::path binFolder = trash.Trash() / "files" / "project";
    fs::create_directories(binFolder / "mnt");
    fs::create_directories(trash.Trash() / "info");
    testutil::WriteBytes(trash.Trash() / "info" / "project.trashinfo", "[Trash Info]\n");
    const fs::path wild = base / "wild";
    fs::create_directories(wild / "mnt");
    Write(wild / "app" / "w.tmp", 3);
    Write(outside / "o.tmp", 17);
    Write(junk / "j.tmp", 5);
    fs::create_directories(junk / "mnt");
    std::string rules = Rules(junk.string());
    rules.insert(rules.find("</hz>"), R"(<g cb="6" aw="Bin"><gd><p ka="61000088" sv="Bin"/></gd></g>)");
    const struct {
        const char* what;
        fs::path mountPoint;
        std::string rules;
        const char* clean;  // the clean's arguments after --rules
        int code;
    } rows[] = {
        {"in the rule's folder", junk / "mnt", rules, "--group 11 --program 100 --items 1", 0},
        // A folder the pattern lists is no rule folder when it is a mount point.
        {"at a wildcard of the rule", wild / "mnt", Rules((wild / "%enum%").string()),
         "--group 11 --program 100 --items 1", 0},
        // The bin cannot be emptied of the mount point: the clean says so.
        {"in the recycle bin", binFolder / "mnt", rules, "--group 6 --program 61000088 --items ''", 3},
    };
    const fs::path rulesPath = work.path() / "rules.xml";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.code == 3 && testutil::MountTrashPresent())
            continue;  // the machine's own mount-level bin would be emptied
        testutil::WriteBytes(rulesPath, row.rules);
        const std::string script = "mount --bind \"$1\" \"$2\" && exec \"$3\" clean --rules \"$4\" " +
                                   std::string(row.clean);
        const toolrun::Result run = toolrun::RunAt(
            "/usr/bin/unshare", {L"-m", L"--propagation", L"private", L"/bin/sh", L"-c", W(script), L"sh",
                                 outside.wstring(), row.mountPoint.wstring(), Cli().wstring(), rulesPath.wstring()});
        EXPECT_EQ(run.code, row.code) << run.err;
        EXPECT_TRUE(fs::exists(outside / "o.tmp"));
    }
    EXPECT_FALSE(fs::exists(junk / "j.tmp"));
    EXPECT_FALSE(fs::exists(wild / "app" / "w.tmp"));
}

// A file that cannot be deleted: a warning with its path and reason, and an
// exit code that says something stayed.
TEST_F(DeleteSafety, FileThatCannotBeDeletedIsReportedAndFailsTheClean) {
    Write(junk / "ro" / "stuck.tmp", 9);
    Write(junk / "gone.tmp", 4);
    const fs::path stuck = junk / "ro" / "stuck.tmp";
    if (::geteuid() == 0) {
        // Root ignores permissions: an immutable file stays for root too.
        if (std::system(("chattr +i '" + stuck.string() + "' 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "chattr +i is not available on this file system";
    } else {
        fs::permissions(junk / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    }
    const toolrun::Result run = Clean(Rules(junk.string()));
    if (::geteuid() == 0) {
        std::system(("chattr -i '" + stuck.string() + "'").c_str());
    } else {
        fs::permissions(junk / "ro", fs::perms::owner_all);
    }
    EXPECT_EQ(run.code, 5) << run.err;
    EXPECT_TRUE(fs::exists(stuck));
    EXPECT_FALSE(fs::exists(junk / "gone.tmp"));
    EXPECT_NE(log.find("not deleted: " + stuck.string() + ": Operation not permitted"), std::string::npos) << log;
}

// A chain of folders deeper than PATH_MAX, made and removed relative to
// handles (no path reaches the bottom). A hard-linked junk file counts 0 bytes,
// found by a folder rule or listed by a record rule.
TEST_F(DeleteSafety, DeepPathsAreCleanedAndHardLinksFreeNothing) {
    const std::string segment(200, 's');
    constexpr int kDepth = 25;  // 25 * 201 bytes > 4096
    int fd = ::open(junk.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < kDepth; ++i) {
        ASSERT_EQ(::mkdirat(fd, segment.c_str(), 0700), 0);
        const int next = ::openat(fd, segment.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    const int file = ::openat(fd, "deep.tmp", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, std::string(93, 'd').data(), 93), 93);
    ::close(file);
    Write(junk / "shared.tmp", 1000);
    fs::create_hard_link(junk / "shared.tmp", outside / "shared.tmp");
    const std::string rules = Rules(junk.string());

    EXPECT_EQ(Scan(rules), 93);
    const Json::Value& files = report["groups"][0]["programs"][0]["items"][0]["files"];
    ASSERT_EQ(files.size(), 2u) << report.toStyledString();
    for (const Json::Value& file : files) {
        const bool shared = file["path"].asString() == (junk / "shared.tmp").string();
        EXPECT_EQ(file["size"].asUInt64(), shared ? 0u : 93u);
        EXPECT_EQ(file.isMember("note"), shared) << file.toStyledString();
    }
    const toolrun::Result run = Clean(rules);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(::faccessat(fd, "deep.tmp", F_OK, AT_SYMLINK_NOFOLLOW), -1);
    EXPECT_TRUE(fs::exists(outside / "shared.tmp"));

    // A record rule frees the same: nothing for a hard-linked file, nothing
    // for a link (never its target's size).
    Write(junk / "listed.tmp", 1000);
    fs::create_hard_link(junk / "listed.tmp", outside / "listed.tmp");
    Write(outside / "big.bin", 5000);
    fs::create_symlink(outside / "big.bin", junk / "big.lnk");
    const std::string database = (work.path() / "records.db").string();
    ruletest::MakeDatabase(database, "create table files(path text); insert into files values(" +
                                         ruletest::SqlText((junk / "listed.tmp").string()) + "), (" +
                                         ruletest::SqlText((junk / "big.lnk").string()) + ");");
    EXPECT_EQ(Scan(RecordRules(database)), 0) << log;
    EXPECT_EQ(Clean(RecordRules(database)).code, 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(junk / "big.lnk")));
    EXPECT_TRUE(fs::exists(outside / "big.bin"));
    EXPECT_TRUE(fs::exists(outside / "listed.tmp"));

    // Removed bottom up through handles: TempDir's removal goes by path.
    ::unlinkat(fd, "deep.tmp", 0);
    ::close(fd);
    for (int depth = kDepth; depth > 0; --depth) {
        std::string path = junk.string();
        int parent = ::open(junk.c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i + 1 < depth && parent >= 0; ++i) {
            const int next = ::openat(parent, segment.c_str(), O_RDONLY | O_DIRECTORY);
            ::close(parent);
            parent = next;
        }
        ASSERT_GE(parent, 0);
        EXPECT_EQ(::unlinkat(parent, segment.c_str(), AT_REMOVEDIR), 0) << std::strerror(errno);
        ::close(parent);
    }
}

}  // namespace

#endif
