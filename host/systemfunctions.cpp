// The page's system functions: facts about the system and the program,
// child processes, error texts, message boxes.
#include "host/hostfunctions_tables.h"

#include "host/basewindow.h"
#include "host/hostsettings.h"
#include "host/nativewindow.h"

#include "fendrel/hostservices.h"
#include "fendrel/logger.h"
#include "fendrel/uiqueue.h"
#include "fendrel/utils.h"

#include <thread>

namespace hostfunctions {
namespace {

// Passes the kernel version text from Utils to the page unchanged, as a narrow string.
jsValue WKE_CALL KernelVersion(jsExecState es, void*) {
    return Text(es, Utils::GetKernelVersion());
}

// Gives the page the same hash that baseSystemInfo(3) returns, converted to UTF-16 first so it
// arrives as a wide string.
jsValue WKE_CALL GetDeviceId(jsExecState es, void*) {
    return Wide(es, Utils::utf8ToUtf16(Utils::generateHash()));
}

jsValue WKE_CALL BaseSystemInfo(jsExecState es, void*) {
    // Settings may be absent, and every settings-backed case then answers an empty string instead
    // of failing.
    HostSettings* settings = GetHostSettings();
    // Reads one wide setting through a member pointer and turns it into UTF-8, so cases 1, 2, 9
    // and 10 share the null check.
    auto setting = [&](std::wstring (HostSettings::*read)() const) {
        return settings != nullptr ? Utils::utf16ToUtf8((settings->*read)()) : std::string();
    };
    // Argument 0 picks the fact, and any number outside 0 to 10 gets an empty string. Each answer
    // is text: on a 64-bit system baseSystemInfo(4) gives the string "true", not a boolean.
    switch (ArgInt(es, 0)) {
    case 0:
        // FileVersion is already narrow, so it skips the UTF-8 conversion the lambda does.
        return Text(es, settings != nullptr ? settings->FileVersion() : std::string());
    case 1:
        return Text(es, setting(&HostSettings::ProductName));
    case 2:
        return Text(es, setting(&HostSettings::PackageName));
    case 3:
        return Text(es, Utils::generateHash());
    case 4:
        return Text(es, Utils::Is64BitSystem() ? "true" : "false");
    case 5:
        return Text(es, SystemInfo::OsVersion());
    case 6:
        return Text(es, "5");
    case 7:
        return Text(es, Utils::GetKernelVersion());
    case 8:
        return Text(es, "unimplement");
    case 9:
        return Text(es, setting(&HostSettings::Channel));
    case 10:
        return Text(es, setting(&HostSettings::WindowTitle));
    default:
        return Text(es, "");
    }
}

jsValue WKE_CALL CreateProcessWithReturnedData(jsExecState es, void*) {
    // Runs on the page's calling thread, so the page waits until Utils returns the process's text;
    // the async form below avoids that wait.
    return Wide(es, Utils::CreateProcessWithReturnedData(ArgWide(es, 0)));
}

// The text goes to the target window as an address it frees: see MayTakeAddress.
jsValue WKE_CALL CreateProcessWithReturnedDataAsync(jsExecState es, void*) {
    // Copied by value, because the worker thread outlives this call and the page's argument.
    const std::wstring commandLine = ArgWide(es, 0);
    HWND target = ArgWindow(es, 1);
    const int tag = ArgInt(es, 2);
    // The target is checked before any thread starts, so a refused window starts no process and
    // the page sees false.
    if (!MayTakeAddress(target, "createProcessWithReturnedDataAsync"))
        return g_wke.jsFalse();
    // Detached, so the page gets undefined at once and learns the result only from the
    // kProcessData message, whose last parameter carries its tag.
    std::thread([commandLine, target, tag] {
        auto* output = new std::wstring(Utils::CreateProcessWithReturnedData(commandLine));
        // The receiver frees the text and answers 1; a window that is gone cannot.
        if (fendrel::ui::Send(target, hostmsg::kProcessData, reinterpret_cast<std::uintptr_t>(output), tag) == 0)
            delete output;
    }).detach();
    return g_wke.jsUndefined();
}

jsValue WKE_CALL FormatMessageFunction(jsExecState es, void*) {
    // A negative page number wraps through the cast, so -1 asks for the text of 0xFFFFFFFF.
    return Wide(es, SystemInfo::ErrorText(static_cast<DWORD>(ArgInt(es, 0))));
}

jsValue WKE_CALL GetComputerNameFunction(jsExecState es, void*) {
    return Wide(es, SystemInfo::ComputerName());
}

jsValue WKE_CALL GetUserNameFunction(jsExecState es, void*) {
    return Wide(es, SystemInfo::UserName());
}

jsValue WKE_CALL RestartComputer(jsExecState es, void*) {
    // The page's number reaches SystemControl as unsigned, and only its boolean outcome comes
    // back.
    return g_wke.jsBoolean(SystemControl::RestartComputer(static_cast<unsigned>(ArgInt(es, 0))));
}

jsValue WKE_CALL MessageBoxFunction(jsExecState es, void*) {
    return g_wke.jsInt(nativewin::ShowMessage(ArgWindow(es, 0), ArgWide(es, 1), ArgWide(es, 2),
                                              static_cast<std::uint32_t>(ArgInt(es, 3))));
}

jsValue WKE_CALL IsWindowFunction(jsExecState es, void*) {
    // True both for a host window and for a message window of the UI queue; any other handle, even
    // a live native one, gives false.
    return g_wke.jsBoolean(BaseBlkWinow::FromHandle(ArgWindow(es, 0)) != nullptr ||
                           fendrel::ui::IsMessageWindow(ArgWindow(es, 0)));
}

}  // namespace

FunctionTable SystemFunctions() {
    // Static, so the table outlives each call; each row binds a name the page calls to its
    // handler.
    static const HostFunction kRows[] = {
        {"kernelVersion", KernelVersion, 0},
        {"getDeviceid", GetDeviceId, 0},
        {"baseSystemInfo", BaseSystemInfo, 1},
        {"createProcessWithReturnedData", CreateProcessWithReturnedData, 1},
        {"createProcessWithReturnedDataAsync", CreateProcessWithReturnedDataAsync, 3},
        {"formatMessage", FormatMessageFunction, 1},
        {"messageBox", MessageBoxFunction, 4},
        {"getComputerName", GetComputerNameFunction, 2},
        {"getUserName", GetUserNameFunction, 4},
        {"restartComputer", RestartComputer, 1},
        {"isWindow", IsWindowFunction, 1},
    };
    return TableOf(kRows);
}

}  // namespace hostfunctions
