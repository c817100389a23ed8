// How a program wants its window: the options the host copies into a window
// before creating it. The program fills them from wherever it keeps its
// settings; the host knows nothing of the file they came from.
#pragma once

#include <cstdint>
#include <string>

struct WindowOptions {
    std::wstring className;      // empty keeps the window's own class
    std::wstring title;
    std::string host;            // UTF-8 page origin
    std::string url;             // UTF-8; empty keeps the page the window was made with
    std::int32_t developer = 0;  // developer tools and keys
    std::int32_t enableHotkey = 0;
    std::int32_t minWidth = 0, minHeight = 0;
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    std::int32_t captionLeft = -1, captionTop = 0, captionRight = -1, captionBottom = 60;
    std::int32_t borderlessResize = 1;
    std::int32_t borderlessDrag = 1;
    std::int32_t borderless = 1;
    std::int32_t borderlessShadow = 1;
    std::int32_t legacySystem = 0;  // 1 on systems older than Windows 8: the border is inset
    std::int32_t closeAsHide = 0;
    std::int32_t centerWindow = 0;
    std::int32_t closeAsQuit = 0;
    std::int32_t dwExStyle = 0;
    std::int32_t editVisible = 0;
    std::int32_t editHeight = 0;
    bool tempLocalStorage = false;  // local storage in the temporary folder
    bool tempCookie = false;        // the cookie jar in the temporary folder
};
