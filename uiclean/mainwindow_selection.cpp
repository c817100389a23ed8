// The user's saved ticks of the junk report (trova/clean/savedselection.h):
// the page reads them when a report is built and writes them when a tick
// changes. Ids cross the bridge the way the report sends them: masked when
// the data files are scrambled; the file holds the rule ids.
#include "uiclean/mainwindow_parts.h"

#include "config/i18nconfig.h"
#include "host/hostfunctions.h"
#include "trova/clean/cachecleancbk.h"
#include "trova/clean/savedselection.h"

#include "fendrel/logger.h"
#include "fendrel/utils.h"

#include <string>

namespace {

using namespace hostfunctions;

std::uint32_t PageMask() {
    return I18nConfig::Instance().Encryption() ? Trova::g_idMask : 0;
}

std::string SelectionFile() {
    return Utils::utf16ToUtf8(I18nConfig::Instance().SelectionPath());
}

// The saved ticks in the file format; a damaged file (logged) reads as none.
jsValue WKE_CALL SelectionGet(jsExecState es, void*) {
    Trova::SavedSelection saved;
    saved.Load(SelectionFile());
    saved.Mask(PageMask());
    return Text(es, saved.Text());
}

// Replaces the saved ticks; "" clears them (the rules' defaults hold again).
// False, logged, for text that is not a selection or a failed write.
jsValue WKE_CALL SelectionSet(jsExecState es, void*) {
    const std::string text = ArgText(es, 0);
    Trova::SavedSelection saved;
    if (!saved.Parse(text)) {
        Logger_Warn("uiclean/mainwindow_selection", __LINE__, "selection not saved: the page sent no selection");
        return g_wke.jsFalse();
    }
    saved.Mask(PageMask());
    return g_wke.jsBoolean(saved.Save(SelectionFile()));
}

}  // namespace

void mainwindow::BindSelectionFunctions(MainBlkWindow& window) {
    BindFunction(window, "selectionGet", SelectionGet, 0, false);
    BindFunction(window, "selectionSet", SelectionSet, 1, false);
}
