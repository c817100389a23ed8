// The main window's application functions, one file per feature: each file
// binds its own to the page, and MainBlkWindow::Bind calls them all. For the
// window's own files only.
#pragma once

#include "uiclean/mainblkwindow.h"

#include <functional>

namespace mainwindow {

MainBlkWindow* Self(void* param);

// A worker of the window, then `ui` (may be null) on the window's thread.
// It counts itself in before its thread starts, so the window's destructor
// waits for it. Every thread the window's functions start is one of these.
void RunWorker(MainBlkWindow* self, std::function<void()> work, std::function<void()> ui);

// Binds one page function; `withWindow` hands it the window as its parameter.
void BindFunction(MainBlkWindow& window, const char* name, wkeJsNativeFunction function, unsigned count,
                  bool withWindow = true);

void BindScanFunctions(MainBlkWindow& window);       // mainwindow_scan.cpp: junk scan and deletion
void BindExtensionFunctions(MainBlkWindow& window);  // mainwindow_extension.cpp: large files, duplicates
void BindMoverFunctions(MainBlkWindow& window);      // mainwindow_mover.cpp: the folder mover
void BindLaunchFunctions(MainBlkWindow& window);     // mainwindow_launch.cpp: programs, icons, preview, drives
void BindKeepFunctions(MainBlkWindow& window);       // mainwindow_keep.cpp: the keep list
void BindSelectionFunctions(MainBlkWindow& window);  // mainwindow_selection.cpp: the saved ticks
void BindItemFilesFunctions(MainBlkWindow& window);  // mainwindow_itemfiles.cpp: the files behind an item

}  // namespace mainwindow
