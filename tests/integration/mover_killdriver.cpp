// One folder-mover operation in a process of its own, for a test to kill
// from outside at any moment. After Init it writes one byte to descriptor 3
// (when open), then runs the operation; the exit code is 0 when it
// succeeded, 2 when it answered failure, 1 on bad arguments.
//
//   mover_killdriver move-app      <prefix> <folder>
//   mover_killdriver restore-app   <prefix> <folder>
//   mover_killdriver move-known    <prefix>
//   mover_killdriver restore-known <prefix>
//   mover_killdriver change-root   <prefix> <new prefix>
#include "fendrel/utils.h"
#include "trova/mover/movermanager.h"

#include <cstdio>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s operation prefix [path]\n", argv[0]);
        return 1;
    }
    const std::string op = argv[1];
    const std::wstring prefix = Utils::utf8ToUtf16(argv[2]);
    const std::wstring path = argc > 3 ? Utils::utf8ToUtf16(argv[3]) : std::wstring();
    Trova::MoverManager mover(nullptr, L"/CleanMover");
    mover.Init(prefix);
    const char ready = 'r';
    if (write(3, &ready, 1) == 1)
        close(3);
    bool done = false;
    if (op == "move-app")
        done = mover.MoveAppFolder(path) == 1;
    else if (op == "restore-app")
        done = mover.RestoreAppFolder(path) == 1;
    else if (op == "move-known")
        done = mover.MoveKnownFolder(0) == Trova::kMoverDone;
    else if (op == "restore-known")
        done = mover.RestoreKnownFolder(0) == Trova::kMoverDone;
    else if (op == "change-root")
        done = mover.ChangeRoot(path) == 1;
    else
        return 1;
    return done ? 0 : 2;
}
