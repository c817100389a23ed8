// The keep list's page functions: the page reads and saves the list file,
// appends one path, and asks whether a path is kept before it offers to
// delete or move it. The engines read the saved list at once.
#include "uiclean/mainwindow_parts.h"

#include "host/hostfunctions.h"
#include "trova/keep/keeplist.h"

#include "fendrel/logger.h"
#include "fendrel/utils.h"

#include <string>

namespace {

using namespace hostfunctions;

// Larger than any list a person writes; a request that big is no list.
constexpr std::size_t kMaxListBytes = 1 << 20;

jsValue WKE_CALL KeepListGet(jsExecState es, void*) {
    Trova::KeepList& list = Trova::KeepList::Instance();
    list.Refresh();
    return Text(es, list.Text());
}

jsValue WKE_CALL KeepListSet(jsExecState es, void*) {
    const std::string text = ArgText(es, 0);
    if (text.size() > kMaxListBytes) {
        Logger_WarnF("uiclean/mainwindow_keep", __LINE__, "keep list not saved: %u bytes is too long",
                     static_cast<unsigned>(text.size()));
        return g_wke.jsFalse();
    }
    return g_wke.jsBoolean(Trova::KeepList::Instance().Save(text));
}

jsValue WKE_CALL KeepPath(jsExecState es, void*) {
    return g_wke.jsBoolean(Trova::KeepList::Instance().Append(ArgText(es, 0)));
}

jsValue WKE_CALL KeepListKeeps(jsExecState es, void*) {
    return g_wke.jsBoolean(Trova::KeepList::Instance().Keeps(Utils::Utf16ToAnsi(ArgWide(es, 0))));
}

}  // namespace

void mainwindow::BindKeepFunctions(MainBlkWindow& window) {
    BindFunction(window, "keepListGet", KeepListGet, 0, false);
    BindFunction(window, "keepListSet", KeepListSet, 1, false);
    BindFunction(window, "keepPath", KeepPath, 1, false);
    BindFunction(window, "keepListKeeps", KeepListKeeps, 1, false);
}
