// The folder mover killed from outside at a random moment: a driver process
// (mover_killdriver) moves, restores or changes the root over a small tree
// while the test sends SIGKILL after a random delay, then starts the mover
// again with the root the page remembers (the new one only when the change
// of root was answered). Every file must be whole in exactly one place, the
// record found from that root, and no temporary file left. The folders live
// on the disk and the roots on /dev/shm (a memory file system), so moves
// take the copy road; one change of root stays on the disk (the rename road).
// The seed is printed with any failure; CLEAN_MOVER_KILL_SEED repeats a run.
#if !defined(_WIN32)

#include "trova/mover/movermanager.h"

#include "fendrel/userdirs.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Trova::KnownFolderInfo;
using Trova::MoverManager;

namespace {

// Passed as the second constructor argument to every MoverManager this test makes; the first
// argument is always null.
const std::wstring kFolderName = L"/CleanMover";

// Forty files in nested folders, 0 to ~40 KB each, contents told by name.
std::vector<std::pair<std::string, std::string>> TreeFiles() {
    // Each index gives a distinct name and body. For example, i = 5 gives "d2/deep/f5" with 4985
    // 'f' characters followed by the name, and i = 0 gives "d0/f0" whose body is only its name. So
    // no file is empty and no two files match.
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "d" + std::to_string(i % 3) + (i % 2 ? "/deep/" : "/") + "f" + std::to_string(i);
        // The length is i * 997 % 40000, and 997 * 39 = 38883 caps it. So the largest file is just
        // under 40 KB.
        const std::string body(static_cast<std::size_t>(i * 997 % 40000), static_cast<char>('a' + i % 26));
        files.emplace_back(name, body + name);
    }
    return files;
}

void MakeTree(const fs::path& dir) {
    for (const auto& file : TreeFiles()) {
        // The parent folder is created for each file because names carry subfolders such as
        // "d1/deep/".
        fs::create_directories((dir / file.first).parent_path());
        testutil::WriteBytes(dir / file.first, file.second);
    }
}

bool IsRealDir(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a folder that was moved away and left as a link
    // counts as false. An error or a missing path also gives false.
    return fs::is_directory(fs::symlink_status(path, ec));
}

fs::path SelfDir() {
    // Resolves the running test binary, so the driver is found beside it whatever the working
    // directory is.
    return fs::read_symlink("/proc/self/exe").parent_path();
}

enum class Op { MoveApp, RestoreApp, MoveKnown, RestoreKnown, RootToDisk, RootToShm, RootOnDisk };

const char* OpName(Op op) {
    switch (op) {
    case Op::MoveApp: return "app move";
    case Op::RestoreApp: return "app restore";
    case Op::MoveKnown: return "known folder move";
    case Op::RestoreKnown: return "known folder restore";
    case Op::RootToDisk: return "change of root to the disk";
    case Op::RootToShm: return "change of root to memory";
    case Op::RootOnDisk: return "change of root within the disk";
    }
    // Every enumerator returns above; this only satisfies the non-void return.
    return "";
}

// Members are built in declaration order, so m_base exists before m_home and m_config take paths
// under it. HOME and XDG_CONFIG_HOME therefore point into the throwaway folder for the whole test.
class MoverKillTest : public ::testing::Test {
protected:
    testutil::TempDir m_base;
    fs::path m_shm;
    testutil::EnvOverride m_home{"HOME", (m_base.path() / "home").string()};
    testutil::EnvOverride m_config{"XDG_CONFIG_HOME", (m_base.path() / "config").string()};

    void SetUp() override {
        // A skip happens when either stat fails, /dev/shm is not writable, or both paths share
        // st_dev. In the last case every move would take the rename road instead of the copy road.
        struct stat shm {}, here {};
        if (stat("/dev/shm", &shm) != 0 || stat(m_base.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
            access("/dev/shm", W_OK) != 0)
            GTEST_SKIP() << "no writable /dev/shm on another file system";
        // Adding the pid and the temp folder's name keeps two test processes from sharing one
        // memory root.
        m_shm = fs::path("/dev/shm") / ("clean-mover-kill-" + std::to_string(getpid()) + "-" +
                                        m_base.path().filename().string());
        // s_movedRoot is static and is read in CheckSettled after a start. It is cleared so that
        // no value carries over from another test.
        KnownFolderInfo::s_movedRoot.clear();
    }
    void TearDown() override {
        std::error_code ec;
        // m_shm stays empty when SetUp skipped before setting it; the check keeps remove_all away
        // from an empty path.
        if (!m_shm.empty())
            fs::remove_all(m_shm, ec);
        KnownFolderInfo::s_movedRoot.clear();
    }

    fs::path Home() const { return m_base.path() / "home"; }
    fs::path Config() const { return m_base.path() / "config"; }
    fs::path App() const { return Home() / "apps" / "Data"; }
    fs::path Disk() const { return m_base.path() / "disk"; }
    fs::path Disk2() const { return m_base.path() / "disk2"; }
    fs::path Shm() const { return m_shm; }
    static fs::path RootOf(const fs::path& prefix) { return prefix / "CleanMover"; }

    // RootToShm and RootOnDisk start from the disk; every other operation starts from /dev/shm.
    // RootOnDisk goes from Disk to Disk2, both on one file system.
    fs::path OldPrefix(Op op) const { return op == Op::RootToShm || op == Op::RootOnDisk ? Disk() : Shm(); }
    fs::path NewPrefix(Op op) const {
        return op == Op::RootToDisk ? Disk() : op == Op::RootToShm ? Shm() : Disk2();
    }
    // After a kill the tree may sit under the old root or the new one, so all three candidates are
    // searched.
    std::vector<fs::path> Roots() const { return {RootOf(Disk()), RootOf(Disk2()), RootOf(Shm())}; }

    // The returned manager is destroyed at the end of the statement when the caller drops it, as
    // in the recovery start of the test body.
    std::unique_ptr<MoverManager> Start(const fs::path& prefix) {
        auto mover = std::make_unique<MoverManager>(nullptr, kFolderName);
        mover->Init(prefix.wstring());
        return mover;
    }

    // Both trees in place, then what the operation starts from.
    void Prepare(Op op) {
        // Everything is wiped, so each round starts from the same state whatever a killed driver
        // left.
        std::error_code ec;
        for (const fs::path& dir : {Home(), Config(), Disk(), Disk2(), Shm()})
            fs::remove_all(dir, ec);
        for (const char* name : {"Downloads", "Videos", "Music", "Pictures", "Documents", "Desktop"})
            fs::create_directories(Home() / name);
        fs::create_directories(Config());
        for (const fs::path& dir : {Disk(), Disk2(), Shm()})
            fs::create_directories(dir);
        MakeTree(App());
        MakeTree(Home() / "Downloads");
        // A restore needs something already moved. MoveApp leaves the app folder in place and
        // MoveKnown leaves known folder 0 in place; every other operation moves both first. An
        // ASSERT failure here returns only from Prepare.
        auto mover = Start(OldPrefix(op));
        if (op != Op::MoveApp) {
            ASSERT_EQ(mover->MoveAppFolder(App().wstring()), 1);
        }
        if (op != Op::MoveKnown) {
            ASSERT_EQ(mover->MoveKnownFolder(0), Trova::kMoverDone);
        }
    }

    std::vector<std::string> DriverArgs(Op op) const {
        // argv[0] is the driver's full path, since execv does not search PATH.
        const std::string driver = (SelfDir() / "mover_killdriver").string();
        const std::string prefix = OldPrefix(op).string();
        switch (op) {
        case Op::MoveApp: return {driver, "move-app", prefix, App().string()};
        case Op::RestoreApp: return {driver, "restore-app", prefix, App().string()};
        case Op::MoveKnown: return {driver, "move-known", prefix};
        case Op::RestoreKnown: return {driver, "restore-known", prefix};
        // All three changes of root get the old and the new prefix.
        default: return {driver, "change-root", prefix, NewPrefix(op).string()};
        }
    }

    struct Ended {
        // True only when SIGKILL ended the driver; code stays -1 unless it exited normally.
        bool killed = false;
        int code = -1;
        std::chrono::microseconds ran{0};  // from ready to the end
    };

    // Runs the driver; kills it delay after it reported ready, unless it ended before.
    Ended RunDriver(Op op, std::chrono::microseconds delay, bool kill) {
        std::vector<std::string> args = DriverArgs(op);
        std::vector<char*> argv;
        // argv points into the strings of args, which must live until execv; both are locals here.
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        int ready[2];
        // O_CLOEXEC closes the child's copies of the pipe at exec, except fd 3. If the driver
        // exits or exec fails without writing, the parent's read sees end of file, because the
        // parent closes its own write end at 181.
        EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
        const pid_t child = fork();
        if (child == 0) {
            dup2(ready[1], 3);  // dup2 clears close-on-exec on the copy
            execv(argv[0], argv.data());
            // A failed exec ends the child here, and the closed pipe reports "not ready".
            _exit(127);
        }
        close(ready[1]);
        char byte = 0;
        const bool started = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        // Timing starts after the ready byte, so both the delay and ran leave out exec and
        // start-up.
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_TRUE(started) << "the driver ended before it was ready";
        if (kill && started) {
            // If the driver ended during the sleep, the kill finds an unreaped child and has no
            // effect. The status then shows a normal exit.
            std::this_thread::sleep_for(delay);
            ::kill(child, SIGKILL);
        }
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        Ended ended;
        ended.ran = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
        ended.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        ended.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Only three outcomes are accepted: killed, exit code 0 or exit code 2.
        EXPECT_TRUE(ended.killed || ended.code == 0 || ended.code == 2) << "status " << status;
        return ended;
    }

    // The next start comes later than a minute: temporary files a stopped
    // rewrite left are stale by then.
    void AgeTemporaries() {
        // Only dot-named entries directly inside each root and the config folder are aged. Their
        // modification time goes 600 s back, access time is left alone (UTIME_OMIT), and links are
        // changed themselves rather than their targets.
        std::vector<fs::path> dirs = Roots();
        dirs.push_back(Config());
        std::error_code ec;
        for (const fs::path& dir : dirs) {
            for (const auto& entry : fs::directory_iterator(dir, ec)) {
                // An empty filename would make [0] read the terminating null, which is not a dot,
                // so such an entry is skipped.
                if (entry.path().filename().string()[0] != '.')
                    continue;
                struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 600, 0}};
                utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
            }
        }
    }

    // Each file whole in exactly one real folder among where the tree may be.
    void ExpectOneWholeCopy(const fs::path& path, const std::vector<fs::path>& places) {
        // Each file must exist in exactly one place with the right bytes, and must also be
        // readable through path. When App is a link into root/Apps/x, places holds only x, and the
        // read through App must land on it.
        std::error_code ec;
        EXPECT_TRUE(fs::exists(path, ec)) << path;
        for (const auto& file : TreeFiles()) {
            int found = 0;
            for (const fs::path& place : places) {
                const fs::path at = place / file.first;
                // symlink_status makes a dangling link count as a place too, so it fails the count
                // of one.
                if (!fs::exists(fs::symlink_status(at, ec)))
                    continue;
                ++found;
                EXPECT_EQ(testutil::ReadBytes(at), file.second) << at;
            }
            EXPECT_EQ(found, 1) << file.first;
            EXPECT_EQ(testutil::ReadBytes(path / file.first), file.second) << path / file.first;
        }
    }

    void CheckSettled(const fs::path& remembered) {
        // Real folders are gathered from the home side and from every root's Apps entries and
        // Windows/Downloads; links are left out.
        std::vector<fs::path> appPlaces, downloadPlaces;
        if (IsRealDir(App()))
            appPlaces.push_back(App());
        if (IsRealDir(Home() / "Downloads"))
            downloadPlaces.push_back(Home() / "Downloads");
        std::error_code ec;
        for (const fs::path& root : Roots()) {
            for (const auto& entry : fs::directory_iterator(root / "Apps", ec)) {
                if (IsRealDir(entry.path()))
                    appPlaces.push_back(entry.path());
            }
            if (IsRealDir(root / "Windows" / "Downloads"))
                downloadPlaces.push_back(root / "Windows" / "Downloads");
        }
        ExpectOneWholeCopy(App(), appPlaces);
        ExpectOneWholeCopy(Home() / "Downloads", downloadPlaces);

        // The record, found from the remembered root, says what the links say.
        auto mover = Start(remembered);
        EXPECT_FALSE(mover->HasJournal());
        // Read after this start, so it reflects the root this manager found.
        const fs::path root = KnownFolderInfo::s_movedRoot;
        const bool appMoved = fs::is_symlink(App());
        EXPECT_EQ(mover->IsAppFolderMoved(App().wstring()), appMoved);
        if (appMoved) {
            EXPECT_EQ(fs::read_symlink(App()).parent_path(), root / "Apps");
        }
        const bool downloadsMoved = fs::is_symlink(Home() / "Downloads");
        EXPECT_EQ(mover->KnownFolders().count(L"Downloads"), downloadsMoved ? 1u : 0u);
        const fs::path downloads = downloadsMoved ? root / "Windows" / "Downloads" : Home() / "Downloads";
        // The user-dirs record under the redirected config folder must match the link's state.
        EXPECT_EQ(UserDirs::Folder("DOWNLOAD"), downloads.string());
        if (downloadsMoved) {
            EXPECT_EQ(fs::read_symlink(Home() / "Downloads"), downloads);
        }

        std::vector<fs::path> dirs = Roots();
        dirs.push_back(Config());
        for (const fs::path& dir : dirs) {
            for (const auto& entry : fs::directory_iterator(dir, ec)) {
                const std::string name = entry.path().filename().string();
                // rfind(prefix, 0) == 0 is a starts-with test: an entry named with either prefix
                // is a leftover temporary.
                EXPECT_NE(name.rfind(".mover.ini.", 0), 0u) << entry.path();
                EXPECT_NE(name.rfind(".user-dirs.dirs.", 0), 0u) << entry.path();
            }
        }
    }
};

TEST_F(MoverKillTest, KilledAtRandomMomentsEveryFileStaysWholeInOnePlace) {
    const char* given = std::getenv("CLEAN_MOVER_KILL_SEED");
    // The variable is parsed in base 10; text that is not a number gives seed 0.
    const unsigned seed = given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                                           : std::random_device{}();
    SCOPED_TRACE("CLEAN_MOVER_KILL_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    const Op ops[] = {Op::MoveApp,    Op::RestoreApp, Op::MoveKnown, Op::RestoreKnown,
                      Op::RootToDisk, Op::RootToShm,  Op::RootOnDisk};
    constexpr int kRoundsPerOp = 8;  // 56 rounds in all
    for (Op op : ops) {
        // How long the operation runs unhindered here and now: the kills
        // fall anywhere in it, and a little after.
        Prepare(op);
        // One unkilled run times the operation. For example, ran = 2000 us gives a window of 2500
        // us, so about one kill in five lands after the driver has already ended.
        const Ended whole = RunDriver(op, {}, false);
        ASSERT_EQ(whole.code, 0) << OpName(op) << " fails without a kill";
        const auto window = whole.ran + whole.ran / 4;
        for (int round = 0; round < kRoundsPerOp; ++round) {
            const auto delay = std::chrono::microseconds(
                std::uniform_int_distribution<long long>(0, window.count())(random));
            SCOPED_TRACE(std::string(OpName(op)) + ", round " + std::to_string(round) + ", killed after " +
                         std::to_string(delay.count()) + " us");
            Prepare(op);
            const Ended ended = RunDriver(op, delay, true);
            // Exit code 2 or a kill counts as unanswered, so the old root stays remembered.
            const bool answered = !ended.killed && ended.code == 0;
            const bool changesRoot = op == Op::RootToDisk || op == Op::RootToShm || op == Op::RootOnDisk;
            const fs::path remembered = changesRoot && answered ? NewPrefix(op) : OldPrefix(op);
            AgeTemporaries();
            // A temporary manager runs recovery and is destroyed at once; CheckSettled starts a
            // fresh one.
            Start(remembered);  // recovers
            CheckSettled(remembered);
            // Stopping at the first failing round keeps the printed trace of seed, operation,
            // round and delay pointing at it.
            if (HasFailure())
                return;
        }
    }
}

}  // namespace

#endif
