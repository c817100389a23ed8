// The page's shell functions: restarting the program, its settings and
// paths, starting programs, known folders, the start-up list, the firewall
// and binary reads answered to the window's page.
#include "host/hostfunctions_tables.h"

#include "host/basewindow.h"
#include "host/hostsettings.h"
#include "host/uitask.h"

#include "fendrel/file.h"
#include "fendrel/fsops.h"
#include "fendrel/hostservices.h"
#include "fendrel/logger.h"
#include "fendrel/uiqueue.h"
#include "fendrel/utils.h"

namespace hostfunctions {
namespace {

jsValue WKE_CALL RestartApp(jsExecState es, void* param) {
    // Restarting hands over the single-instance hold first, so the new instance can take it. The
    // hold is taken back if the start fails.
    BaseBlkWinow* self = Window(param);
    if (self->releaseInstance)
        self->releaseInstance();
    DWORD processId = 0;
    // With argument 0 true the program is started with the "runas" verb, otherwise with no verb.
    // processId is filled only by a successful start.
    const DWORD error = HostShell::StartProgram(ArgBool(es, 0) ? L"runas" : L"", File::FullPath(), L"", processId);
    if (error != 0) {
        // Closing now would end the program with no instance left (Linux
        // cannot elevate; on Windows the user may decline the prompt).
        Logger_WarnF(kLogSource, __LINE__,
                     "restartApp: the new instance did not start (error %lu); this one keeps running",
                     static_cast<unsigned long>(error));
        // The hook is optional, as releaseInstance is, so each is checked before it is called.
        if (self->retakeInstance)
            self->retakeInstance();
        // On failure the page gets the start error code. On success it gets the new process id.
        return g_wke.jsInt(static_cast<int>(error));
    }
    // Posted, not sent: the window must not go while this call is running in its page.
    fendrel::ui::Post(self->window, wmsg::kClose, 0, 0);
    return g_wke.jsInt(static_cast<int>(processId));
}

jsValue WKE_CALL IsRunAsAdmin(jsExecState es, void*) {
    // True when either check reports nonzero.
    return g_wke.jsBoolean(Utils::IsRunAsAdmin() != 0 || Utils::IsProcessElevated() != 0);
}

jsValue WKE_CALL ConfSetWindowRect(jsExecState es, void*) {
    if (HostSettings* settings = GetHostSettings()) {
        const int x = ArgInt(es, 0), y = ArgInt(es, 1);
        // The page passes x, y, width and height; the settings take corners. For example, 10, 20,
        // 300, 200 is stored as 10, 20, 310, 220. Without settings nothing is stored and the page
        // still gets undefined.
        settings->SetWindowRect(x, y, x + ArgInt(es, 2), y + ArgInt(es, 3));
    }
    return g_wke.jsUndefined();
}

jsValue WKE_CALL SetExitCode(jsExecState es, void* param) {
    // The value is only stored on the window here.
    Window(param)->exitCode = ArgInt(es, 0);
    return g_wke.jsUndefined();
}

jsValue WKE_CALL GetZ(jsExecState es, void*) {
    // False when no settings have been set.
    return g_wke.jsBoolean(GetHostSettings() != nullptr && GetHostSettings()->Developer());
}

jsValue WKE_CALL IsI18n(jsExecState es, void*) {
    return g_wke.jsBoolean(GetHostSettings() != nullptr && GetHostSettings()->I18n());
}

jsValue WKE_CALL GetCurrentModuleFileDirectory(jsExecState es, void*) {
    return Wide(es, File::Directory(L""));
}

jsValue WKE_CALL GetModuleFileName(jsExecState es, void*) {
    const std::wstring path = File::FullPath();
    // An empty module path is answered as the text "empty", never as an empty string.
    return Wide(es, path.empty() ? L"empty" : path);
}

jsValue WKE_CALL PathFileExists(jsExecState es, void*) {
    return g_wke.jsBoolean(HostShell::PathExists(ArgWide(es, 0)));
}

jsValue WKE_CALL ShellExecuteFunction(jsExecState es, void*) {
    // Argument 0 is a window handle, arguments 1 to 4 are texts and argument 5 is an integer. The
    // result is narrowed to int for the page.
    return g_wke.jsInt(static_cast<int>(HostShell::Execute(ArgWindow(es, 0), ArgWide(es, 1), ArgWide(es, 2),
                                                           ArgWide(es, 3), ArgWide(es, 4), ArgInt(es, 5))));
}

jsValue WKE_CALL GetSystemDirectoryFunction(jsExecState es, void*) {
    return Wide(es, SystemInfo::SystemDirectory());
}

jsValue WKE_CALL ShGetKnownFolderPath(jsExecState es, void*) {
    // Argument 2 travels as an integer and becomes a HANDLE through intptr_t, so 0 or a missing
    // argument gives a null handle.
    return Wide(es, KnownFolders::Path(ArgInt(es, 0), static_cast<DWORD>(ArgInt(es, 1)),
                                       reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(ArgInt(es, 2)))));
}

jsValue WKE_CALL ShGetKnownFolderPath2(jsExecState es, void*) {
    // Only arguments 0 and 1 are read: the folder id as text and the flags.
    return Wide(es, KnownFolders::PathById(ArgWide(es, 0), static_cast<DWORD>(ArgInt(es, 1))));
}

jsValue WKE_CALL GetUserDefaultUILanguage(jsExecState es, void*) {
    return g_wke.jsInt(SystemInfo::UserDefaultUILanguage());
}

jsValue WKE_CALL AddToStartupList(jsExecState es, void*) {
    // The result is cast to int so the page sees the status as a number.
    return g_wke.jsInt(static_cast<int>(StartupList::Add(ArgWide(es, 0), ArgWide(es, 1))));
}

jsValue WKE_CALL DeleteFromStartupList(jsExecState es, void*) {
    return g_wke.jsInt(static_cast<int>(StartupList::Delete(ArgWide(es, 0))));
}

jsValue WKE_CALL CheckStartupList(jsExecState es, void*) {
    return g_wke.jsBoolean(StartupList::Check(ArgWide(es, 0), ArgWide(es, 1)));
}

// Argument 2 is part of the call but carries nothing.
jsValue WKE_CALL SetFirewallRule(jsExecState es, void*) {
    // Arguments 3 and 4 are read as integers, and 5 and 6 as booleans.
    return g_wke.jsBoolean(SystemControl::SetFirewallRule(ArgWide(es, 0), ArgWide(es, 1), ArgInt(es, 3),
                                                          ArgInt(es, 4), ArgBool(es, 5), ArgBool(es, 6)));
}

jsValue WKE_CALL SelectDir(jsExecState es, void*) {
    return Wide(es, File::ChooseDirectory(ArgWindow(es, 0)));
}

jsValue WKE_CALL IsProcessRunning(jsExecState es, void*) {
    return g_wke.jsBoolean(Utils::IsProcessRunning(ArgWide(es, 0)));
}

jsValue WKE_CALL ExpandEnvironmentStrings(jsExecState es, void*) {
    // The text goes UTF-8 to ANSI for expansion, then back from ANSI to UTF-8 for the page.
    return Text(es, Utils::ansiToUtf8(Environment::Expand(Utils::utf8ToAnsi(ArgText(es, 0)))));
}

jsValue WKE_CALL ReadBinaryFileAsync(jsExecState es, void* param) {
    BaseBlkWinow* self = Window(param);
    const std::wstring path = ArgWide(es, 0);
    const std::string callback = ArgText(es, 1);
    // The path and callback name are captured by value because the lambdas run after this call has
    // returned.
    uitask::RunAsyncForBytes([path] { return File::readFile(path); },
                             [self, callback](const uitask::Bytes& bytes) {
                                 // The reply uses the web view's global exec state, since es
                                 // belongs to the call that has already returned.
                                 jsExecState global = g_wke.wkeGlobalExec(self->webView);
                                 self->CallPage(callback.c_str(), {Bytes(global, bytes)});
                             },
                             self->window);
    // Answers null at once. The bytes reach the page later, as an ArrayBuffer passed to the page
    // function named by argument 1.
    return g_wke.jsNull();
}

jsValue WKE_CALL ReadBinaryFileSync(jsExecState es, void*) {
    // The page waits until the whole file is read, then gets it as an ArrayBuffer.
    return Bytes(es, File::readFile(ArgWide(es, 0)));
}

}  // namespace

FunctionTable ShellFunctions() {
    // Static for the same reason as the file table, so the returned pointers outlive this call.
    static const HostFunction kRows[] = {
        {"restartApp", RestartApp, 1},
        {"isRunAsAdmin", IsRunAsAdmin, 0},
        {"confSetWindowRect", ConfSetWindowRect, 4},
        {"setExitCode", SetExitCode, 1},
        {"getZ", GetZ, 0},
        {"isI18n", IsI18n, 0},
        {"shellExecute", ShellExecuteFunction, 6},
        {"getCurrentModuleFileDirectory", GetCurrentModuleFileDirectory, 0},
        {"getModuleFileName", GetModuleFileName, 1},
        {"getSystemDirectory", GetSystemDirectoryFunction, 0},
        {"pathFileExists", PathFileExists, 1},
        {"selectDir", SelectDir, 0},
        {"isProcessRunning", IsProcessRunning, 1},
        {"shGetKnownFolderPath", ShGetKnownFolderPath, 3},
        {"shGetKnownFolderPath2", ShGetKnownFolderPath2, 3},
        {"expandEnvironmentStrings", ExpandEnvironmentStrings, 1},
        {"getUserDefaultUILanguage", GetUserDefaultUILanguage, 0},
        {"addToStartupList", AddToStartupList, 2},
        {"deleteFromStartupList", DeleteFromStartupList, 1},
        {"checkStartupList", CheckStartupList, 2},
        {"setFirewallRule", SetFirewallRule, 5},
        {"readBinaryFileAsync", ReadBinaryFileAsync, 1},
        {"readBinaryFileSync", ReadBinaryFileSync, 1},
    };
    return TableOf(kRows);
}

}  // namespace hostfunctions
