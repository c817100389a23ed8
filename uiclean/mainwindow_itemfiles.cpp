// The files behind one item of the scan's result, a page at a time, for the
// page's "Show files": what the item's cleaning would delete, or the recycle
// bin's entries with where they came from and when. A worker of the window
// walks the item the first time (trova/clean/itemfiles.h keeps the list
// until the next scan or cleaning), so the page never waits on the UI thread.
#include "uiclean/mainwindow_parts.h"

#include "host/hostfunctions.h"

#include "fendrel/logger.h"
#include "fendrel/utils.h"

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace mainwindow;
using namespace hostfunctions;

namespace {

constexpr const char* kSource = "uiclean/mainwindow_itemfiles";

// A rule id as the page sends it: an unsigned 32-bit decimal, nothing else.
std::uint32_t ParseId(const std::string& text) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument("not a rule id: \"" + text + "\"");
    const unsigned long long value = std::stoull(text);
    if (value > std::numeric_limits<std::uint32_t>::max())
        throw std::out_of_range("rule id out of range: " + text);
    return static_cast<std::uint32_t>(value);
}

const char* StatusText(Trova::ItemFileList::Status status) {
    switch (status) {
    case Trova::ItemFileList::kNoSuchItem:
        return "noSuchItem";
    case Trova::ItemFileList::kBinUnreadable:
        return "binUnreadable";
    default:
        return "";
    }
}

jsValue PageValue(jsExecState es, const Trova::ItemFilesPage& page) {
    jsValue value = g_wke.jsEmptyObject(es);
    g_wke.jsSet(es, value, "error", Text(es, StatusText(page.status)));
    g_wke.jsSet(es, value, "total", Text(es, std::to_string(page.total)));
    g_wke.jsSet(es, value, "totalBytes", Text(es, std::to_string(page.totalBytes)));
    g_wke.jsSet(es, value, "listed", Text(es, std::to_string(page.listed)));
    g_wke.jsSet(es, value, "offset", g_wke.jsInt(static_cast<int>(page.offset)));  // below kMaxListed
    g_wke.jsSet(es, value, "more", g_wke.jsBoolean(page.more));
    g_wke.jsSet(es, value, "isBin", g_wke.jsBoolean(page.isBin));
    jsValue problems = g_wke.jsEmptyArray(es);
    for (std::size_t i = 0; i < page.problems.size(); ++i)
        g_wke.jsSetAt(es, problems, static_cast<int>(i), Text(es, Utils::ansiToUtf8(page.problems[i])));
    g_wke.jsSet(es, value, "problems", problems);
    jsValue files = g_wke.jsEmptyArray(es);
    for (std::size_t i = 0; i < page.files.size(); ++i) {
        const Trova::ItemFile& file = page.files[i];
        jsValue entry = g_wke.jsEmptyObject(es);
        // Walked paths are in the process code page, bin entries in UTF-8.
        g_wke.jsSet(es, entry, "path", Text(es, page.isBin ? file.path : Utils::ansiToUtf8(file.path)));
        g_wke.jsSet(es, entry, "size", Text(es, std::to_string(file.size)));
        g_wke.jsSet(es, entry, "deletedAt",
                    file.deletedAt >= 0 ? g_wke.jsDouble(es, static_cast<double>(file.deletedAt)) : g_wke.jsNull());
        g_wke.jsSetAt(es, files, static_cast<int>(i), entry);
    }
    g_wke.jsSet(es, value, "files", files);
    return value;
}

// cacheItemFiles(groupId, programId, itemId, offset, count, tag): the ids
// as the report gave them (decimal strings; a program without items, the
// recycle bin, sends "0"). True when a worker started; the page then comes
// to cacheItemFilesCbk(tag, page) as
// {error, total, totalBytes, listed, offset, more, isBin, problems, files:
// [{path, size, deletedAt}]}, counts and sizes as decimal strings, error ""
// or "noSuchItem" / "binUnreadable", deletedAt seconds since 1970 or null.
jsValue WKE_CALL CacheItemFiles(jsExecState es, void* param) {
    MainBlkWindow* self = Self(param);
    std::uint32_t group = 0, program = 0, item = 0;
    try {
        group = MainBlkWindow::BridgeId(ParseId(ArgText(es, 0)));
        program = MainBlkWindow::BridgeId(ParseId(ArgText(es, 1)));
        item = MainBlkWindow::BridgeId(ParseId(ArgText(es, 2)));
    } catch (const std::exception& error) {
        Logger_ErrorF(kSource, __LINE__, "cacheItemFiles: %s", error.what());
        return g_wke.jsFalse();
    }
    const int offset = ArgInt(es, 3);
    const int count = ArgInt(es, 4);
    const int tag = ArgInt(es, 5);
    auto page = std::make_shared<Trova::ItemFilesPage>();
    RunWorker(
        self,
        [self, page, group, program, item, offset, count] {
            *page = self->Cache().FilesPage(group, program, item, static_cast<std::uint64_t>(offset < 0 ? 0 : offset),
                                            static_cast<std::uint32_t>(count < 0 ? 0 : count));
        },
        [self, page, tag] {
            self->CallPage("cacheItemFilesCbk", [&](jsExecState global) {
                return std::vector<jsValue>{g_wke.jsInt(tag), PageValue(global, *page)};
            });
        });
    return g_wke.jsTrue();
}

}  // namespace

void mainwindow::BindItemFilesFunctions(MainBlkWindow& window) {
    BindFunction(window, "cacheItemFiles", CacheItemFiles, 6);
}
