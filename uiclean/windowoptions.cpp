/*
 * Copies the configuration's window settings field by field into a WindowOptions for the main
 * window. The URL is narrowed from UTF-16 to UTF-8, the flag block is copied member by member, and
 * the two temporary-storage counters become booleans.
 */
#include "uiclean/windowoptions.h"

#include "fendrel/utils.h"

WindowOptions MainWindowOptions(const ConfigBase& config) {
    WindowOptions options;
    options.className = config.WindowClass();
    options.title = config.Title();
    options.host = config.Host();
    options.url = Utils::utf16ToUtf8(config.Url());
    // Z is copied as it stands; ConfigSettings in startup.cpp treats any non-zero Z as developer
    // mode.
    options.developer = config.Z();
    options.enableHotkey = config.EnableHotkey();
    options.minWidth = config.MinWidth();
    options.minHeight = config.MinHeight();
    options.left = config.Left();
    options.top = config.Top();
    options.right = config.Right();
    options.bottom = config.Bottom();
    options.captionLeft = config.CaptionLeft();
    options.captionTop = config.CaptionTop();
    options.captionRight = config.CaptionRight();
    options.captionBottom = config.CaptionBottom();
    const WindowFlags& flags = config.Flags();
    options.borderlessResize = flags.borderlessResize;
    options.borderlessDrag = flags.borderlessDrag;
    options.borderless = flags.borderless;
    options.borderlessShadow = flags.borderlessShadow;
    options.legacySystem = flags.legacySystem;
    options.closeAsHide = flags.closeAsHide;
    options.centerWindow = flags.centerWindow;
    options.closeAsQuit = flags.closeAsQuit;
    options.dwExStyle = flags.dwExStyle;
    options.editVisible = flags.editVisible;
    options.editHeight = flags.editHeight;
    // Any non-zero value turns temporary local storage or temporary cookies on.
    options.tempLocalStorage = config.TempLocalStorage() != 0;
    options.tempCookie = config.TempCookie() != 0;
    return options;
}
