// The window's smaller page functions: drives and disk space, file
// deletion (to the bin, or for good), the language, the program inventory export, file icons,
// launching a program and waiting for it, and the image preview.
#include "uiclean/mainwindow_parts.h"

#include "host/hostfunctions.h"
#include "uiclean/fileicon.h"
#include "config/i18nconfig.h"
#include "uiclean/imagepreview.h"

#include "fendrel/file.h"
#include "fendrel/fsops.h"
#include "fendrel/logger.h"
#include "fendrel/processtree.h"
#include "fendrel/recyclebin.h"
#include "fendrel/utils.h"

#include "trova/keep/keeplist.h"

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kSource = "uiclean/mainwindow_launch";

using namespace hostfunctions;
using mainwindow::RunWorker;
using mainwindow::Self;

jsValue WKE_CALL GetDriveLetters(jsExecState es, void*) {
    std::string systemDrive;
    const std::vector<std::string> roots = Disks::FixedRoots(systemDrive);
    jsValue letters = g_wke.jsEmptyArray(es);
    for (std::size_t i = 0; i < roots.size(); ++i)
        g_wke.jsSetAt(es, letters, static_cast<int>(i), Text(es, roots[i]));
    jsValue result = g_wke.jsEmptyObject(es);
    g_wke.jsSet(es, result, "driveLetters", letters);
    g_wke.jsSet(es, result, "systemDrive", Text(es, systemDrive));
    return result;
}

jsValue WKE_CALL GetDiskInfo(jsExecState es, void*) {
    jsValue list = g_wke.jsEmptyArray(es);
    int index = 0;
    for (const Disks::Space& disk : Disks::FixedSpaces()) {
        jsValue entry = g_wke.jsEmptyObject(es);
        g_wke.jsSet(es, entry, "drive", Text(es, disk.root));
        g_wke.jsSet(es, entry, "totalMbs", g_wke.jsDouble(es, static_cast<double>(disk.totalBytes) / 1024 / 1024));
        g_wke.jsSet(es, entry, "freeMbs", g_wke.jsDouble(es, static_cast<double>(disk.freeBytes) / 1024 / 1024));
        g_wke.jsSetAt(es, list, index++, entry);
    }
    return list;
}

// A user's own file goes to the bin unless the page says permanently; the
// answer says which happened: {done, permanently, bytes, reason}. A file the
// bin refuses is never deleted instead: the user decides that.
jsValue WKE_CALL DeleteFileFunction(jsExecState es, void*) {
    const std::wstring path = ArgWide(es, 0);
    const bool permanently = ArgBool(es, 1);
    // The keep list holds paths in the process code page: a name it cannot
    // spell cannot be checked, so it is refused rather than assumed free.
    const std::string listPath = Utils::Utf16ToAnsi(path);
    RecycleBin::Result result;
    if (path.empty() || listPath.empty())
        result.reason = "the keep list cannot be checked for this name";
    else if (Trova::KeepList::Instance().Keeps(listPath))
        result.reason = "on the keep list";
    else
        result = permanently ? RecycleBin::DeletePermanently(path) : RecycleBin::MoveToBin(path);
    if (!result.done)
        Logger_WarnF(kSource, __LINE__, "deleteFile: %s could not be %s: %s", Utils::utf16ToUtf8(path).c_str(),
                     permanently ? "deleted" : "moved to the bin", result.reason.c_str());
    jsValue answer = g_wke.jsEmptyObject(es);
    g_wke.jsSet(es, answer, "done", g_wke.jsBoolean(result.done));
    g_wke.jsSet(es, answer, "permanently", g_wke.jsBoolean(permanently));
    g_wke.jsSet(es, answer, "bytes", g_wke.jsDouble(es, static_cast<double>(result.bytes)));
    g_wke.jsSet(es, answer, "reason", Text(es, result.reason));
    return answer;
}

jsValue WKE_CALL SetLanguageId(jsExecState es, void*) {
    I18nConfig::Instance().SetLanguage(static_cast<std::uint16_t>(ArgInt(es, 0) & 0xFFFF));
    return g_wke.jsNull();
}

jsValue WKE_CALL GetLanguageId(jsExecState es, void*) {
    return g_wke.jsInt(I18nConfig::Instance().GetLangId());
}

jsValue WKE_CALL ExportBcu(jsExecState es, void* param) {
    MainBlkWindow* self = Self(param);
    const std::string callback = ArgText(es, 0);
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    RunWorker(
        self,
        [bytes] {
            const std::string temp = FileSystem::CreateTempFile("TMP");
            if (temp.empty()) {
                Logger_WarnF(kSource, __LINE__, "exportBCU: no temporary file for the inventory (error %d)",
                             FileSystem::LastError());
                return;
            }
            const std::wstring file = Utils::AnsiToUtf16(temp);
            std::wstring tool = File::Directory(L"") + fendrel::kPathSep + L"bcu" + fendrel::kPathSep + L"BCU-console";
#if defined(_WIN32)
            tool += L".exe";
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_FORCEOFFFEEDBACK;  // 0x101
            startup.wShowWindow = SW_HIDE;
            const LPSTARTUPINFOW hidden = &startup;
#else
            const LPSTARTUPINFOW hidden = nullptr;  // a console tool opens no window here
#endif
            // Both paths quoted: a user name with a space puts one in the temporary folder.
            const DWORD started =
                Utils::CreateAndWaitProcessB(L"\"" + tool + L"\" export \"" + file + L"\" /Q /U /V", hidden);
            if (started != 0)
                Logger_WarnF(kSource, __LINE__, "exportBCU: %s could not be started (error %lu)",
                             Utils::utf16ToUtf8(tool).c_str(), static_cast<unsigned long>(started));
            *bytes = File::readFile(file);
            if (started == 0 && bytes->empty())
                Logger_WarnF(kSource, __LINE__, "exportBCU: the export tool left no inventory in %s", temp.c_str());
            // The page gets the bytes; the file would only pile up, one per visit.
            int error = 0;
            if (!FileSystem::RemoveFile(temp, &error))
                Logger_WarnF(kSource, __LINE__, "exportBCU: the temporary file %s could not be removed (error %d)",
                             temp.c_str(), error);
        },
        [self, callback, bytes] {
            self->CallPage(callback, [&](jsExecState global) { return std::vector<jsValue>{Bytes(global, *bytes)}; });
        });
    return g_wke.jsNull();
}

jsValue WKE_CALL GetIconBuffer(jsExecState es, void* param) {
    const std::vector<std::uint8_t> icon = fileicon::IconForFile(ArgWide(es, 0), Self(param)->DefaultIcon());
    return icon.empty() ? g_wke.jsNull() : Bytes(es, icon);
}

jsValue WKE_CALL LaunchAndWait(jsExecState es, void* param) {
    MainBlkWindow* self = Self(param);
    const std::wstring commandLine = ArgWide(es, 0);
    const int tag = ArgInt(es, 1);
    // 0 once the program and all it started have ended, else the start's error.
    auto result = std::make_shared<std::uint32_t>(0);
    RunWorker(
        self, [commandLine, result] { *result = ProcessTree::ProcessTreeWaiter(std::wstring(), commandLine); },
        [self, tag, result] {
            self->CallPage("launchAndWaitCbk", [&](jsExecState) {
                return std::vector<jsValue>{g_wke.jsInt(static_cast<int>(*result)), g_wke.jsInt(tag)};
            });
        });
    return g_wke.jsNull();
}

jsValue WKE_CALL PreviewImage(jsExecState es, void* param) {
    // The preview opens the file by its name in the process code page.
    const std::string path = Utils::Utf16ToAnsi(ArgWide(es, 0));
    return g_wke.jsBoolean(imagepreview::PreviewFile(Self(param)->window, path));
}

}  // namespace

void mainwindow::BindLaunchFunctions(MainBlkWindow& window) {
    BindFunction(window, "exportBCU", ExportBcu, 1);
    BindFunction(window, "getDriveLetters", GetDriveLetters, 0);
    BindFunction(window, "getIconBuffer", GetIconBuffer, 1);
    BindFunction(window, "deleteFile", DeleteFileFunction, 2, false);
    BindFunction(window, "setLanguageId", SetLanguageId, 1, false);
    BindFunction(window, "getLanguageId", GetLanguageId, 0, false);
    BindFunction(window, "getDiskInfo", GetDiskInfo, 0);
    BindFunction(window, "launchAndWait", LaunchAndWait, 2);
    BindFunction(window, "previewImage", PreviewImage, 1);
}
