// The junk scan's page functions: the scan's throttles, its start and stop,
// and the deletion of one program's ticked items.
#include "uiclean/mainwindow_parts.h"

#include "host/hostfunctions.h"
#include "host/nativewindow.h"
#include "config/i18nconfig.h"

#include "fendrel/file.h"
#include "fendrel/fsops.h"
#include "fendrel/logger.h"
#include "fendrel/utils.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

using namespace mainwindow;
using namespace hostfunctions;

namespace {

constexpr const char* kSource = "uiclean/mainwindow_scan";
constexpr std::int32_t kDefaultThrottle = 10000;

// An unsigned 32-bit decimal number, as std::stoul reads it, nothing else.
std::uint32_t ParseNumber(const std::string& text) {
    std::size_t used = 0;
    const unsigned long long value = std::stoull(text, &used, 10);
    if (used != text.size() || text.empty() || text[0] == '-' || text[0] == '+')
        throw std::invalid_argument("invalid stoul argument");
    if (value > 0xFFFFFFFFull)
        throw std::out_of_range("stoul argument out of range");
    return static_cast<std::uint32_t>(value);
}

// What became of the rule database the window loads: {loaded, path}. The
// page asks once a scan ended, when the load has finished: a scan waits for
// it. path is empty when the configuration names no database.
jsValue WKE_CALL CacheRulesState(jsExecState es, void* param) {
    MainBlkWindow* self = Self(param);
    const std::wstring configured = I18nConfig::Instance().TrashdatPath();
    std::wstring path = configured.empty() ? std::wstring() : I18nConfig::ResolvePath(configured);
    const bool loaded = !path.empty() && self->Cache().WaitLoaded(std::chrono::milliseconds(0));
    // A file that is not there resolves to nothing: named where it was looked for.
    if (path.empty() && !configured.empty())
        path = std::filesystem::path(configured).has_root_directory()
                   ? configured
                   : File::Directory(L"") + fendrel::kPathSep + configured;
    jsValue state = g_wke.jsEmptyObject(es);
    g_wke.jsSet(es, state, "loaded", g_wke.jsBoolean(loaded));
    g_wke.jsSet(es, state, "path", Wide(es, path));
    return state;
}

// What one cleaning request did, for the page: the counts, the first files
// that stayed with their reason, and the volumes it deleted on (as
// getDiskInfo names them) so that their free space can be compared.
jsValue DeleteOutcome(jsExecState es, const Trova::DeleteResult& result, const std::vector<std::string>& volumes) {
    const auto number = [es](std::uint64_t value) { return g_wke.jsDouble(es, static_cast<double>(value)); };
    jsValue outcome = g_wke.jsEmptyObject(es);
    g_wke.jsSet(es, outcome, "deleted", number(result.deleted));
    g_wke.jsSet(es, outcome, "freed", number(result.freed));
    g_wke.jsSet(es, outcome, "failed", number(result.failed));
    g_wke.jsSet(es, outcome, "notFreed", number(result.notFreed));
    g_wke.jsSet(es, outcome, "kept", number(result.kept));
    g_wke.jsSet(es, outcome, "gone", number(result.gone));
    jsValue reasons = g_wke.jsEmptyObject(es);
    g_wke.jsSet(es, reasons, "inUse", number(result.inUse));
    g_wke.jsSet(es, reasons, "permission", number(result.permission));
    g_wke.jsSet(es, reasons, "other", number(result.other));
    g_wke.jsSet(es, outcome, "reasons", reasons);
    jsValue files = g_wke.jsEmptyArray(es);
    int index = 0;
    for (const Trova::DeleteFailure& failure : result.failures) {
        jsValue file = g_wke.jsEmptyObject(es);
        g_wke.jsSet(es, file, "path", Text(es, Utils::ansiToUtf8(failure.path)));
        g_wke.jsSet(es, file, "reason", Text(es, Trova::DeleteReasonName(failure.reason)));
        g_wke.jsSet(es, file, "message", Text(es, Utils::ansiToUtf8(failure.message)));
        g_wke.jsSet(es, file, "bytes", number(failure.bytes));
        g_wke.jsSetAt(es, files, index++, file);
    }
    g_wke.jsSet(es, outcome, "files", files);
    jsValue roots = g_wke.jsEmptyArray(es);
    index = 0;
    for (const std::string& volume : volumes)
        g_wke.jsSetAt(es, roots, index++, Text(es, Utils::ansiToUtf8(volume)));
    g_wke.jsSet(es, outcome, "volumes", roots);
    return outcome;
}

}  // namespace

std::uint32_t MainBlkWindow::BridgeId(std::uint32_t id) {
    return I18nConfig::Instance().Encryption() ? id ^ Trova::g_idMask : id;
}

Trova::CacheCleanCbkImple* MainBlkWindow::EnsureCacheCallback() {
    if (m_cacheCallback == nullptr)
        m_cacheCallback = new Trova::CacheCleanCbkImple(kDefaultThrottle, kDefaultThrottle, window, this);
    return m_cacheCallback;
}

jsValue WKE_CALL MainBlkWindow::CacheScanInit(jsExecState es, void* param) {
    MainBlkWindow* self = Self(param);
    self->EnsureCacheCallback()->SetThrottles(ArgInt(es, 0), ArgInt(es, 1));
    nativewin::SetTaskbarState(self->taskbar, self->window, 2);
    return g_wke.jsNull();
}

jsValue WKE_CALL MainBlkWindow::CacheScanStart(jsExecState, void* param) {
    MainBlkWindow* self = Self(param);
    // Without cacheScanInit the scan reports with the default throttles.
    Trova::CacheCleanCbkImple* callback = self->EnsureCacheCallback();
    // Numbered here, in the page's order: a stop the page sends next reaches
    // this scan even when the scan's worker has not begun it yet.
    const std::uint64_t number = self->m_cache.NewScan();
    RunWorker(
        self,
        [self, callback, number] {
            std::lock_guard<std::mutex> one(self->m_scanMutex);
            self->m_cache.groups.Reset();
            self->m_cache.ResetCount();
            const std::uint8_t result = self->m_cache.Scan(true, callback, number);
            callback->OnScanEnd(result);
        },
        nullptr);
    return g_wke.jsNull();
}

jsValue WKE_CALL MainBlkWindow::CacheScanStop(jsExecState, void* param) {
    MainBlkWindow* self = Self(param);
    // The scan this stop follows, and no later one, however late this runs.
    const std::uint64_t number = self->m_cache.LastScan();
    RunWorker(self, [self, number] { self->m_cache.StopScan(number, Trova::kStopByUser); },
              [self] {
                  self->CallPage("cacheScanStopCbk",
                                 [](jsExecState) { return std::vector<jsValue>{g_wke.jsInt(Trova::kStopByUser)}; });
              });
    return g_wke.jsUndefined();
}

jsValue WKE_CALL MainBlkWindow::CacheDeleteOne(jsExecState es, void* param) {
    MainBlkWindow* self = Self(param);
    std::uint32_t groupId = 0;
    std::uint32_t programId = 0;
    std::vector<std::uint32_t> items;
    try {
        groupId = ParseNumber(ArgText(es, 0));
        programId = ParseNumber(ArgText(es, 1));
        const jsValue list = g_wke.jsArg(es, 2);
        for (int i = 0, count = g_wke.jsGetLength(es, list); i < count; ++i) {
            const char* text = g_wke.jsToTempString(es, g_wke.jsGetAt(es, list, i));
            items.push_back(BridgeId(ParseNumber(text != nullptr ? text : "")));
        }
    } catch (const std::exception& error) {
        // Nothing starts: the page sent something that is no rule id.
        Logger_ErrorF(kSource, __LINE__, "cacheDeleteOne: %s", error.what());
        return g_wke.jsUndefined();
    }
    struct Outcome {
        Trova::DeleteResult result;
        std::vector<std::string> volumes;
    };
    auto outcome = std::make_shared<Outcome>();
    RunWorker(
        self,
        [self, groupId, programId, items, outcome] {
            const int result =
                self->m_cache.Delete(BridgeId(groupId), BridgeId(programId), items, &outcome->result);
            if (result != 0)
                Logger_WarnF(kSource, __LINE__, "deletion of group %u program %u ended with %d", groupId, programId,
                             result);
            for (const std::string& folder : outcome->result.folders) {
                const std::string volume = Disks::VolumeOf(folder);
                if (!volume.empty() &&
                    std::find(outcome->volumes.begin(), outcome->volumes.end(), volume) == outcome->volumes.end())
                    outcome->volumes.push_back(volume);
            }
        },
        [self, groupId, programId, outcome] {
            self->CallPage("cacheDeleteOneCbk", [&](jsExecState global) {
                return std::vector<jsValue>{Text(global, Trova::Decimal(groupId)), Text(global, Trova::Decimal(programId)),
                                            DeleteOutcome(global, outcome->result, outcome->volumes)};
            });
        });
    return g_wke.jsUndefined();
}

void mainwindow::BindScanFunctions(MainBlkWindow& window) {
    BindFunction(window, "cacheScanInit", MainBlkWindow::CacheScanInit, 2);
    BindFunction(window, "cacheScanStart", MainBlkWindow::CacheScanStart, 3);
    BindFunction(window, "cacheScanStop", MainBlkWindow::CacheScanStop, 0);
    BindFunction(window, "cacheDeleteOne", MainBlkWindow::CacheDeleteOne, 3);
    BindFunction(window, "cacheRulesState", CacheRulesState, 0);
}
