/*
 * Copies a WindowOptions record into this window's fields, then creates the window through
 * CreateWebViewWindow with the program's instance. It returns the new handle, or null when
 * creation fails. Most fields are overwritten whatever their earlier values. The class name, URL
 * and the two storage paths change only when the options supply them.
 */
#include "host/basewindow.h"

#include "host/nativewindow.h"
#include "host/windowoptions.h"

#include "fendrel/file.h"

HWND BaseBlkWinow::CreateWithOptions(const WindowOptions& options, int showCommand) {
    // An empty className or url in the options keeps the value the window already had.
    if (!options.className.empty())
        className = options.className;
    title = options.title;
    host = options.host;
    if (!options.url.empty())
        url = options.url;
    developer = options.developer;
    enableHotkey = options.enableHotkey;
    minWidth = options.minWidth;
    minHeight = options.minHeight;
    outer = {options.left, options.top, options.right, options.bottom};
    caption = {options.captionLeft, options.captionTop, options.captionRight, options.captionBottom};
    borderlessResize = options.borderlessResize;
    borderlessDrag = options.borderlessDrag;
    borderless = options.borderless;
    borderlessShadow = options.borderlessShadow;
    // inset is 1 only when legacySystem is set, else 0. CreateWebViewWindow places the view that
    // many pixels in from each edge.
    inset = options.legacySystem != 0 ? 1 : 0;
    closeAsHide = options.closeAsHide;
    centerWindow = options.centerWindow;
    closeAsQuit = options.closeAsQuit;
    dwExStyle = options.dwExStyle;
    editVisible = options.editVisible;
    editHeight = options.editHeight;
    // The temp paths are set only when asked for. Otherwise earlier values stay, and empty ones
    // are never passed to the web view.
    if (options.tempLocalStorage)
        localStoragePath = File::TempPath() + L"LocalStorage";
    if (options.tempCookie)
        cookieJarPath = File::TempPath() + L"cookie.datee";
    return CreateWebViewWindow(nativewin::ProgramInstance(), showCommand) ? window : nullptr;
}
