// The conversions every host function uses, the host's settings and the one
// place where the groups' tables are bound.
#include "host/hostfunctions_tables.h"

#include "host/hostsettings.h"
#include "host/nativewindow.h"

#include "fendrel/logger.h"
#include "fendrel/utils.h"

namespace {

// Null until SetHostSettings is called. Callers such as the shell functions check for null before
// use.
HostSettings* g_settings = nullptr;

// Every row of one table is bound with the same param: the window, or null for the file group.
void BindTable(const hostfunctions::FunctionTable& table, void* param) {
    for (const hostfunctions::HostFunction& row : table)
        g_wke.wkeJsBindFunction(row.name, row.function, param, row.count);
}

}  // namespace

void SetHostSettings(HostSettings* settings) {
    g_settings = settings;
}

HostSettings* GetHostSettings() {
    return g_settings;
}

namespace hostfunctions {

int ArgInt(jsExecState es, int index) {
    return g_wke.jsToInt(es, g_wke.jsArg(es, index));
}

bool ArgBool(jsExecState es, int index) {
    return g_wke.jsToBoolean(es, g_wke.jsArg(es, index));
}

std::string ArgText(jsExecState es, int index) {
    // A null temporary string becomes an empty text. It is copied into a std::string at once, so
    // callers and ArgWide never see null.
    const char* text = g_wke.jsToTempString(es, g_wke.jsArg(es, index));
    return text != nullptr ? text : "";
}

std::wstring ArgWide(jsExecState es, int index) {
    return Utils::utf8ToUtf16(ArgText(es, index));
}

HWND ArgWindow(jsExecState es, int index) {
    // The integer is widened through intptr_t before it becomes a handle. A missing argument reads
    // 0 and so gives a null handle.
    return reinterpret_cast<HWND>(static_cast<std::intptr_t>(ArgInt(es, index)));
}

jsValue Text(jsExecState es, const std::string& utf8) {
    return g_wke.jsString(es, utf8.c_str());
}

jsValue Wide(jsExecState es, const std::wstring& text) {
    return g_wke.jsString(es, Utils::utf16ToUtf8(text).c_str());
}

jsValue Bytes(jsExecState es, const std::vector<std::uint8_t>& bytes) {
    return g_wke.jsArrayBuffer(es, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Answers true only for a window this process owns. Otherwise it logs the calling function's name
// with the handle and answers false.
bool MayTakeAddress(HWND target, const char* function) {
    if (nativewin::OwnedByThisProcess(target))
        return true;
    Logger_WarnF(kLogSource, __LINE__, "%s: refused window %p, which is not a window of this process", function,
                 static_cast<void*>(target));
    return false;
}

void BindAll(BaseBlkWinow* window) {
    // The file group gets a null param, so its functions must not use Window(param). The other
    // three groups get the calling window.
    BindTable(FileFunctions(), nullptr);
    BindTable(SystemFunctions(), window);
    BindTable(WindowFunctions(), window);
    BindTable(ShellFunctions(), window);
}

}  // namespace hostfunctions
