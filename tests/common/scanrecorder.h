// Records what the junk engine reports, from whichever thread reports it.
// Read the fields once the scan has ended, or under `mutex` while it runs.
#pragma once

#include "trova/clean/cachecleancbk.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace testutil {

// One line of the result report.
struct Reported {
    std::string kind;  // "group", "program", "item"
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t selected = 0;  // items: 1 when ticked
    std::uint32_t id = 0;
    std::uint64_t fileCount = 0;  // items only
};

class ScanRecorder : public Trova::CacheCleanCbk {
public:
    void OnTotal(std::uint64_t size, std::uint64_t selected) override {
        std::lock_guard<std::mutex> lock(mutex);
        totals.emplace_back(size, selected);
        events.push_back("total " + std::to_string(size) + "/" + std::to_string(selected));
    }
    void OnGroup(std::string name, std::uint64_t size, std::uint64_t selected, std::uint32_t id) override {
        Add({"group", std::move(name), size, selected, id});
    }
    void OnProgram(std::string name, std::uint64_t size, std::uint64_t selected, std::uint32_t id) override {
        Add({"program", std::move(name), size, selected, id});
    }
    void OnItem(std::string name, std::uint64_t size, std::uint32_t id, bool selected, std::uint64_t fileCount,
                std::string warning) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            warnings[id] = warning;
        }
        Add({"item", std::move(name), size, selected ? 1u : 0u, id, fileCount});
    }
    void OnItemFiles(const std::map<std::string, std::uint64_t>& files) override {
        std::lock_guard<std::mutex> lock(mutex);
        itemFiles.push_back(files);
    }
    void OnSharedFiles(const std::set<std::string>& paths) override {
        std::lock_guard<std::mutex> lock(mutex);
        sharedFiles.push_back(paths);
    }
    void OnRunningSize(std::uint64_t size, std::uint64_t selected) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++runningCalls;
        maxRunning = std::max(maxRunning, size);
        lastRunning = std::to_string(size) + "/" + std::to_string(selected);
    }
    void OnFileFound(const std::string& path) override {
        std::lock_guard<std::mutex> lock(mutex);
        found.push_back(path);
    }
    void OnScanEnd(std::uint8_t result) override {
        std::lock_guard<std::mutex> lock(mutex);
        ends.push_back(result);
    }
    void OnProgress(std::uint32_t finished, std::uint32_t total) override {
        std::lock_guard<std::mutex> lock(mutex);
        progress.emplace_back(finished, total);
        events.push_back("progress " + std::to_string(finished) + "/" + std::to_string(total));
    }

    // The report's lines of one kind, in the order they came.
    std::vector<Reported> Of(const std::string& kind) const {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Reported> out;
        for (const Reported& entry : report)
            if (entry.kind == kind)
                out.push_back(entry);
        return out;
    }

    mutable std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> totals;
    std::vector<Reported> report;
    std::vector<std::map<std::string, std::uint64_t>> itemFiles;
    std::vector<std::set<std::string>> sharedFiles;
    std::map<std::uint32_t, std::string> warnings;  // item id => reported warning
    std::vector<std::pair<std::uint32_t, std::uint32_t>> progress;
    // Totals and progress together, as "total 4/0" and "progress 1/3", in order.
    std::vector<std::string> events;
    std::uint64_t runningCalls = 0;
    std::uint64_t maxRunning = 0;
    std::string lastRunning;  // "size/selected" of the last running size
    std::vector<std::string> found;
    std::vector<std::uint8_t> ends;

private:
    void Add(Reported entry) {
        std::lock_guard<std::mutex> lock(mutex);
        report.push_back(std::move(entry));
    }
};

// Makes a recorder the running scan's callback while it lives.
class ScanCallbackScope {
public:
    explicit ScanCallbackScope(Trova::CacheCleanCbk* callback) { Trova::g_scanCallback = callback; }
    ~ScanCallbackScope() { Trova::g_scanCallback = nullptr; }
    ScanCallbackScope(const ScanCallbackScope&) = delete;
    ScanCallbackScope& operator=(const ScanCallbackScope&) = delete;
};

}  // namespace testutil
