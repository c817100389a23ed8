/*
 * Turns the cache scan's and the extension scans' engine events into calls of page functions on
 * the UI thread. Each slot runs on the scanning thread, copies its values into a closure and posts
 * it. Most slots use uitask::PostUiTask; the group, program, running-size and file-name slots use
 * PostUiData with a TaskKind, which the main window's procedure hands to RunTypedTask. Running
 * sizes and file names are thinned by process-wide counters, so only every N-th one is posted. The
 * extension slots take their function names from an array the page supplies, and a slot whose name
 * is empty posts nothing.
 */
#include "uiclean/enginecallbacks.h"

#include "host/basewindow.h"
#include "host/hostfunctions.h"
#include "host/nativewindow.h"
#include "host/uitask.h"

#include "fendrel/logger.h"
#include "fendrel/utils.h"

#include <functional>
#include <vector>

namespace Trova {

namespace {

// Shared by every scan of the process; they go on across scans. Relaxed
// atomics: a lost increment between threads only shifts which call is sent.
std::atomic<std::uint64_t> g_sizeCounter{0};
std::atomic<std::uint64_t> g_fileCounter{0};

// True on every N-th call: the 1st delivery is the N-th call.
bool Due(std::atomic<std::uint64_t>& counter, std::int32_t every) {
    // The counter counts up and wraps at every, so with every 3 the calls give 1, 2, 0 and only
    // the third returns true. With every 1 each call is true. A counter left above a smaller new
    // throttle is brought back into range by the modulo: at 5 with every 3, (5+1)%3 is 0.
    const std::uint64_t next = (counter.load(std::memory_order_relaxed) + 1) % static_cast<std::uint64_t>(every);
    counter.store(next, std::memory_order_relaxed);
    return next == 0;
}

// On the UI thread: the page function `name` with the arguments built there.
void CallOnUi(BaseBlkWinow* owner, const std::string& name, const BaseBlkWinow::PageArguments& arguments) {
    // A null owner or an empty name drops the call without reaching the page.
    if (owner != nullptr && !name.empty())
        owner->CallPage(name, arguments);
}

jsValue Text(jsExecState es, const std::string& text) {
    return hostfunctions::Text(es, text);
}

}  // namespace

// std::to_string keeps every digit, so a size such as 9007199254740993 (2 to the 53rd plus one)
// reaches the page exact, where a double would round it.
std::string Decimal(std::uint64_t value) {
    return std::to_string(value);
}

// The record is cast back to the TaskData type that matches its kind, so each PostUiData caller
// must pair payload and kind: Cbk1Data with kGroupTask or kProgramTask, std::uint64_t with
// kNumberTask, and std::string with kTextTask.
void RunTypedTask(std::uintptr_t kind, std::intptr_t record) {
    switch (kind) {
    case kGroupTask:
    case kProgramTask:
        reinterpret_cast<uitask::TaskData<Cbk1Data>*>(record)->Run();
        break;
    case kNumberTask:
        reinterpret_cast<uitask::TaskData<std::uint64_t>*>(record)->Run();
        break;
    case kTextTask:
        reinterpret_cast<uitask::TaskData<std::string>*>(record)->Run();
        break;
    // A record of an unknown kind is only logged and never run.
    default:
        Logger_ErrorF("uiclean/enginecallbacks", __LINE__, "typed task of unknown kind %u",
                      static_cast<unsigned>(kind));
        break;
    }
}

// The fields start at 1 and SetThrottles then clamps the given values, so no throttle is below 1
// and the modulo in Due never divides by zero.
CacheCleanCbkImple::CacheCleanCbkImple(std::int32_t sizeEvery, std::int32_t fileEvery, HWND window,
                                       BaseBlkWinow* owner)
    : m_sizeEvery(1), m_fileEvery(1), m_window(window), m_owner(owner) {
    SetThrottles(sizeEvery, fileEvery);
}

void CacheCleanCbkImple::SetThrottles(std::int32_t sizeEvery, std::int32_t fileEvery) {
    // The throttles divide: a page that sends 0 or less gets every event.
    m_sizeEvery = sizeEvery < 1 ? 1 : sizeEvery;
    m_fileEvery = fileEvery < 1 ? 1 : fileEvery;
}

// The counters are shared by every CacheCleanCbkImple, so this restarts the count for all of them,
// not just this one.
void CacheCleanCbkImple::ResetCounters() {
    g_sizeCounter = 0;
    g_fileCounter = 0;
}

void CacheCleanCbkImple::OnTotal(std::uint64_t size, std::uint64_t selectedSize) {
    BaseBlkWinow* owner = m_owner;
    // Only the owner pointer and the two values are captured by copy, so the posted closure needs
    // nothing of this object.
    uitask::PostUiTask(
        [owner, size, selectedSize] {
            CallOnUi(owner, "cacheScanCbkTotal", [&](jsExecState es) {
                return std::vector<jsValue>{Text(es, Decimal(size)), Text(es, Decimal(selectedSize))};
            });
        },
        m_window);
}

namespace {
// OnGroup and OnProgram both come here and differ only in task kind and page function. The payload
// is moved into the typed task, and the page gets name, size, selected size and id in that order.
void PostEntry(HWND window, BaseBlkWinow* owner, TaskKind kind, const char* function, Cbk1Data data) {
    uitask::PostUiData<Cbk1Data>(
        std::move(data),
        [owner, function](const Cbk1Data& entry) {
            CallOnUi(owner, function, [&](jsExecState es) {
                return std::vector<jsValue>{Text(es, entry.name), Text(es, Decimal(entry.size)),
                                            Text(es, Decimal(entry.selectedSize)), Text(es, Decimal(entry.id))};
            });
        },
        window, kind);
}
}  // namespace

void CacheCleanCbkImple::OnGroup(std::string name, std::uint64_t size, std::uint64_t selectedSize, std::uint32_t id) {
    PostEntry(m_window, m_owner, kGroupTask, "cacheScanCbk0", Cbk1Data{std::move(name), size, selectedSize, id});
}

void CacheCleanCbkImple::OnProgram(std::string name, std::uint64_t size, std::uint64_t selectedSize,
                                   std::uint32_t id) {
    PostEntry(m_window, m_owner, kProgramTask, "cacheScanCbk1", Cbk1Data{std::move(name), size, selectedSize, id});
}

void CacheCleanCbkImple::OnItem(std::string name, std::uint64_t size, std::uint32_t id, bool selected,
                                std::uint64_t fileCount, std::string warning) {
    BaseBlkWinow* owner = m_owner;
    uitask::PostUiTask(
        [owner, name = std::move(name), size, id, selected, fileCount, warning = std::move(warning)] {
            CallOnUi(owner, "cacheScanCbk2", [&](jsExecState es) {
                // The count as a decimal, like the size: 64 bits do not fit a script number.
                return std::vector<jsValue>{Text(es, name),          Text(es, Decimal(size)),
                                            Text(es, Decimal(id)),   g_wke.jsBoolean(selected),
                                            Text(es, Decimal(fileCount)), Text(es, warning)};
            });
        },
        m_window);
}

void CacheCleanCbkImple::OnItemFiles(const std::map<std::string, std::uint64_t>& files) {
    BaseBlkWinow* owner = m_owner;
    // The map is copied into the closure because the caller's reference need not live until the UI
    // thread runs it.
    uitask::PostUiTask(
        [owner, files] {
            CallOnUi(owner, "cacheScanCbk3", [&](jsExecState es) {
                jsValue list = g_wke.jsEmptyArray(es);
                int index = 0;
                // A std::map walks its keys in order, so the page's array is sorted by the path
                // bytes. Each path goes through ansiToUtf8 before it is sent.
                for (const auto& [path, size] : files) {
                    jsValue entry = g_wke.jsEmptyObject(es);
                    g_wke.jsSet(es, entry, "fileName", Text(es, Utils::ansiToUtf8(path)));
                    g_wke.jsSet(es, entry, "size", Text(es, Decimal(size)));
                    g_wke.jsSetAt(es, list, index++, entry);
                }
                return std::vector<jsValue>{list};
            });
        },
        m_window);
}

void CacheCleanCbkImple::OnRunningSize(std::uint64_t size, std::uint64_t selectedSize) {
    // The throttle is checked before anything is copied or posted. With sizeEvery 10, only every
    // tenth call counted on the shared counter reaches the page.
    if (!Due(g_sizeCounter, m_sizeEvery))
        return;
    BaseBlkWinow* owner = m_owner;
    // The total travels as the typed kNumberTask payload, while the selected size rides in the
    // closure.
    uitask::PostUiData<std::uint64_t>(
        size,
        [owner, selectedSize](const std::uint64_t& total) {
            CallOnUi(owner, "sizeCbk", [&](jsExecState es) {
                return std::vector<jsValue>{Text(es, Decimal(total)), Text(es, Decimal(selectedSize))};
            });
        },
        m_window, kNumberTask);
}

void CacheCleanCbkImple::OnFileFound(const std::string& path) {
    // The throttle is checked first, so skipped paths cost no conversion. A path that passes is
    // converted to UTF-8 here, on the scanning thread, and travels as a kTextTask payload.
    if (!Due(g_fileCounter, m_fileEvery))
        return;
    BaseBlkWinow* owner = m_owner;
    uitask::PostUiData<std::string>(
        Utils::ansiToUtf8(path),
        [owner](const std::string& name) {
            CallOnUi(owner, "cacheFileNameCbk", [&](jsExecState es) { return std::vector<jsValue>{Text(es, name)}; });
        },
        m_window, kTextTask);
}

// result is the junk scan's code from trova/resultcodes.h (ran out, a stop code, or not started).
// It reaches cacheScanEndCbk unchanged as an integer.
void CacheCleanCbkImple::OnScanEnd(std::uint8_t result) {
    BaseBlkWinow* owner = m_owner;
    HWND window = m_window;
    uitask::PostUiTask(
        [owner, window, result] {
            // The taskbar state is set with 0 before the page hears of the end, and only when
            // there is an owner holding the taskbar.
            if (owner != nullptr)
                nativewin::SetTaskbarState(owner->taskbar, window, 0);
            CallOnUi(owner, "cacheScanEndCbk", [&](jsExecState) { return std::vector<jsValue>{g_wke.jsInt(result)}; });
        },
        m_window);
}

// The taskbar shows finished out of total, and the page receives the same two counts as script
// integers.
void CacheCleanCbkImple::OnProgress(std::uint32_t finished, std::uint32_t total) {
    BaseBlkWinow* owner = m_owner;
    HWND window = m_window;
    uitask::PostUiTask(
        [owner, window, finished, total] {
            if (owner != nullptr)
                nativewin::SetTaskbarValue(owner->taskbar, window, finished, total);
            CallOnUi(owner, "cacheProgressCbk", [&](jsExecState) {
                return std::vector<jsValue>{g_wke.jsInt(static_cast<int>(finished)),
                                            g_wke.jsInt(static_cast<int>(total))};
            });
        },
        m_window);
}

// m_names starts empty, so every slot posts nothing until SetNames supplies the page's names.
ExtensionCleanCbkImple::ExtensionCleanCbkImple(HWND window, BaseBlkWinow* owner) : m_window(window), m_owner(owner) {}

namespace {
// Every extension slot comes through here. The name is copied into the closure with the arguments,
// so a later SetNames cannot alter a call already posted.
void PostNamed(HWND window, BaseBlkWinow* owner, const std::string& name, BaseBlkWinow::PageArguments arguments) {
    if (name.empty())
        return;  // the page wants nothing from this slot
    uitask::PostUiTask([owner, name, arguments = std::move(arguments)] { CallOnUi(owner, name, arguments); },
                       window);
}
}  // namespace

// Slot order in m_names: 0 total, 1 category, 2 big files, 3 duplicates, 4 finished, 5 number, 6
// current path.
void ExtensionCleanCbkImple::OnTotal(std::uint64_t total) {
    PostNamed(m_window, m_owner, m_names[0],
              [total](jsExecState es) { return std::vector<jsValue>{Text(es, Decimal(total))}; });
}

void ExtensionCleanCbkImple::OnCategory(std::int32_t index, const std::string& name, std::uint64_t size) {
    PostNamed(m_window, m_owner, m_names[1], [index, name, size](jsExecState es) {
        return std::vector<jsValue>{g_wke.jsInt(index), Text(es, name), Text(es, Decimal(size))};
    });
}

void ExtensionCleanCbkImple::OnBigFiles(std::int32_t index, const std::vector<BigFileRecord>& files) {
    // Unlike OnItemFiles, file names are sent as they arrive, without ansiToUtf8. Each entry is
    // {fileName, size}, and the list keeps the vector's order.
    PostNamed(m_window, m_owner, m_names[2], [index, files](jsExecState es) {
        jsValue list = g_wke.jsEmptyArray(es);
        for (std::size_t i = 0; i < files.size(); ++i) {
            jsValue entry = g_wke.jsEmptyObject(es);
            g_wke.jsSet(es, entry, "fileName", Text(es, files[i].fileName));
            g_wke.jsSet(es, entry, "size", Text(es, Decimal(files[i].size)));
            g_wke.jsSetAt(es, list, static_cast<int>(i), entry);
        }
        return std::vector<jsValue>{g_wke.jsInt(index), list};
    });
}

void ExtensionCleanCbkImple::OnDuplicates(std::int32_t index, const std::vector<DuplicateGroup>& groups) {
    // Each group becomes {size, files}, where files is an array of the group's paths. Two groups
    // of three files give a list of two objects holding three strings each.
    PostNamed(m_window, m_owner, m_names[3], [index, groups](jsExecState es) {
        jsValue list = g_wke.jsEmptyArray(es);
        for (std::size_t i = 0; i < groups.size(); ++i) {
            jsValue entry = g_wke.jsEmptyObject(es);
            g_wke.jsSet(es, entry, "size", Text(es, Decimal(groups[i].size)));
            jsValue members = g_wke.jsEmptyArray(es);
            for (std::size_t j = 0; j < groups[i].files.size(); ++j)
                g_wke.jsSetAt(es, members, static_cast<int>(j), Text(es, groups[i].files[j]));
            g_wke.jsSet(es, entry, "files", members);
            g_wke.jsSetAt(es, list, static_cast<int>(i), entry);
        }
        return std::vector<jsValue>{g_wke.jsInt(index), list};
    });
}

// result is kExtensionFinished (0) when nothing stopped the scan; otherwise it is the stop code
// the scan was stopped with.
void ExtensionCleanCbkImple::OnFinished(std::int32_t result) {
    PostNamed(m_window, m_owner, m_names[4], [result](jsExecState) { return std::vector<jsValue>{g_wke.jsInt(result)}; });
}

void ExtensionCleanCbkImple::OnNumber(std::uint64_t number) {
    PostNamed(m_window, m_owner, m_names[5],
              [number](jsExecState es) { return std::vector<jsValue>{Text(es, Decimal(number))}; });
}

// The UTF-16 path is converted before PostNamed checks the name, so the conversion runs even when
// the slot has no name.
void ExtensionCleanCbkImple::OnCurrentPath(const std::wstring& path) {
    const std::string utf8 = Utils::utf16ToUtf8(path);
    PostNamed(m_window, m_owner, m_names[6], [utf8](jsExecState es) { return std::vector<jsValue>{Text(es, utf8)}; });
}

}  // namespace Trova
