// Waiting for a process tree: the wait must outlast every descendant, also
// one whose parent ended first. The processes are this test program doing
// the child jobs of testutil.h; each tree's last member writes a marker file
// just before it exits, so a wait that returned too early finds no marker.
#include "fendrel/file.h"
#include "fendrel/processtree.h"
#include "fendrel/utils.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <poll.h>
#  include <sys/prctl.h>
#  include <unistd.h>

#  include <thread>
#endif

namespace {

using testutil::ChildJob;
using testutil::SelfCommandLine;

struct Waiter {
    const char* name;
    std::function<std::uint32_t(const std::wstring& commandLine)> wait;
};

std::uint32_t HiddenCreateAndWait(const std::wstring& commandLine) {
#if defined(_WIN32)
    // The start-up information callers pass to start a program hidden.
    STARTUPINFOW hidden{};
    hidden.cb = sizeof(hidden);
    hidden.dwFlags = STARTF_USESHOWWINDOW;
    hidden.wShowWindow = SW_HIDE;
    return Utils::CreateAndWaitProcessB(commandLine, &hidden);
#else
    return Utils::CreateAndWaitProcessB(commandLine, nullptr);
#endif
}

const Waiter kWaiters[] = {
    {"ProcessTreeWaiter", [](const std::wstring& line) { return ProcessTree::ProcessTreeWaiter(L"", line); }},
    {"ProcessTreeWaiter with the program named",
     [](const std::wstring& line) { return ProcessTree::ProcessTreeWaiter(File::FullPath(), line); }},
    {"CreateAndWaitProcessB", HiddenCreateAndWait},
};

std::string Utf8(const std::filesystem::path& path) {
    return Utils::utf16ToUtf8(path.wstring());
}

#if !defined(_WIN32)
// Waits for a file that a process of the test writes; false after a minute,
// which only a broken test or machine reaches.
bool AwaitFile(const std::filesystem::path& path) {
    for (int i = 0; i < 6000 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::filesystem::exists(path);
}

// A shell line that waits until the release file exists (giving up after a
// minute, so a failed test leaves nothing running), then writes the marker.
std::string HoldUntil(const std::filesystem::path& release, const std::filesystem::path& marker) {
    return "n=0; until [ -e '" + Utf8(release) + "' ] || [ $n -ge 1200 ]; do sleep 0.05; n=$((n+1)); done; echo done > '" +
           Utf8(marker) + "'";
}
#endif

}  // namespace

TEST(ProcessTree, WaitsForDescendantsOfEndedProcesses) {
#if defined(_WIN32)
    // The started process ends at once; its child writes the marker later.
    constexpr char kChild[] = "spawn 0 marker 2000 ";
    // The grandchild's parent lives until the grandchild has ended: Windows
    // follows a grandchild only through a parent it has seen.
    constexpr char kGrandchild[] = "spawn 0 run marker 500 ";
#else
    // Every process in the middle ends at once, and the last one writes the
    // marker only after its parent has gone, so the tree's last member is an
    // orphan however the machine schedules them.
    constexpr char kChild[] = "spawn 0 orphaned marker 0 ";
    constexpr char kGrandchild[] = "spawn 0 spawn 0 orphaned marker 0 ";
    // Twenty hand-offs in a row, each process ending as soon as it has
    // started the next one.
    std::string chain;
    for (int i = 0; i < 20; ++i)
        chain += "spawn 0 ";
    chain += "orphaned marker 0 ";
#endif
    struct Case {
        const Waiter& waiter;
        const char* what;
        const char* job;  // followed by the marker's path
    };
    const Case cases[] = {
        {kWaiters[0], "child", kChild},      {kWaiters[0], "grandchild", kGrandchild},
        {kWaiters[1], "child", kChild},      {kWaiters[2], "child", kChild},
        {kWaiters[2], "grandchild", kGrandchild},
#if !defined(_WIN32)
        {kWaiters[0], "chain", chain.c_str()},
#endif
    };
    testutil::TempDir dir;
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.waiter.name) + ", " + c.what);
        // One marker per row: a late writer of an earlier row cannot pass a later one.
        const std::filesystem::path marker = dir.path() / (std::to_string(++row) + " " + c.what);
        ChildJob job(c.job + Utf8(marker));
        EXPECT_EQ(0u, c.waiter.wait(SelfCommandLine()));
        EXPECT_TRUE(std::filesystem::exists(marker));
    }
}

TEST(ProcessTree, AProgramThatDoesNotExistFailsAtOnce) {
    const std::wstring missing = File::TempPath() + L"fendrel-no-such-program.exe";
    EXPECT_EQ(2u, ProcessTree::ProcessTreeWaiter(L"", L"\"" + missing + L"\" /S"));
    EXPECT_EQ(2u, ProcessTree::ProcessTreeWaiter(missing, L"setup /S"));
    EXPECT_EQ(2u, HiddenCreateAndWait(L"\"" + missing + L"\""));
}

#if defined(_WIN32)
TEST(ProcessTree, AnAdministratorIsNotAskedAgain) {
    if (!Utils::IsRunAsAdmin() && !Utils::IsProcessElevated())
        GTEST_SKIP() << "not an administrator: the call would show the elevation prompt";
    EXPECT_EQ(0u, ProcessTree::RelaunchElevated(L"--no-such-option"));
}
#else
TEST(ProcessTree, LinuxSessionKeepsOrphansAndOddNames) {
    testutil::TempDir dir;
    {
        // Both middle shells end at once: the grandchild is handed to init
        // before any poll, and only the session still ties it to the tree.
        const std::filesystem::path marker = dir.path() / "orphan";
        const std::string line = "( (sleep 1; echo done > '" + Utf8(marker) + "') & )";
        EXPECT_EQ(0u, ProcessTree::ProcessTreeWaiter(L"", Utils::utf8ToUtf16(line)));
        EXPECT_TRUE(std::filesystem::exists(marker));
    }
    {
        // A command name with blanks and parentheses, shown in /proc/<pid>/stat
        // as "(a) Z 1 1 (b)": read from the first ")" the process would look
        // like an ended one.
        const std::filesystem::path marker = dir.path() / "odd";
        ChildJob job("oddname marker 1000 " + Utf8(marker));
        EXPECT_EQ(0u, ProcessTree::ProcessTreeWaiter(L"", SelfCommandLine()));
        EXPECT_TRUE(std::filesystem::exists(marker));
    }
}

TEST(ProcessTree, LinuxDaemonLeavesTheTree) {
    // The tree's only process starts one that takes a session of its own and
    // outlives it: the wait ends without it, and it keeps running.
    testutil::TempDir dir;
    const std::filesystem::path release = dir.path() / "release", marker = dir.path() / "daemon";
    const std::filesystem::path script = dir.path() / "daemon.sh";
    testutil::WriteBytes(script, HoldUntil(release, marker));
    const std::string line = "setsid sh '" + Utf8(script) + "' &";
    EXPECT_EQ(0u, ProcessTree::ProcessTreeWaiter(L"", Utils::utf8ToUtf16(line)));
    EXPECT_FALSE(std::filesystem::exists(marker));
    testutil::WriteBytes(release, "");
    EXPECT_TRUE(AwaitFile(marker));
}

TEST(ProcessTree, LinuxCallingProcessKeepsItsDescriptorsAndItsOrphans) {
    // While a tree is waited for, a pipe of this process must see its end as
    // soon as this process closes its writing end: nothing started for the
    // wait may hold a copy (another thread's reading of a child's output
    // would hang until the tree ended).
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    testutil::TempDir dir;
    const std::filesystem::path started = dir.path() / "started", release = dir.path() / "release";
    const std::string line = "echo > '" + Utf8(started) + "'; " + HoldUntil(release, dir.path() / "done");
    std::uint32_t result = 99;
    std::thread waiter([&] { result = ProcessTree::ProcessTreeWaiter(L"", Utils::utf8ToUtf16(line)); });
    EXPECT_TRUE(AwaitFile(started));
    close(fds[1]);
    pollfd end{fds[0], POLLIN, 0};
    EXPECT_EQ(1, poll(&end, 1, 0));
    EXPECT_NE(0, end.revents & POLLHUP);
    close(fds[0]);
    testutil::WriteBytes(release, "");
    waiter.join();
    EXPECT_EQ(0u, result);
    // Orphans of this process's other children (a browser it opened) stay
    // with whoever adopts orphans here, not with this process.
    int subreaper = -1;
    ASSERT_EQ(0, prctl(PR_GET_CHILD_SUBREAPER, &subreaper, 0, 0, 0));
    EXPECT_EQ(0, subreaper);
}
#endif
