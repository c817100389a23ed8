// The large-file and duplicate scan: one work queue with four walkers per
// volume, a coordinator that waits for every queue, confirms duplicates and
// reports. Two of these live in the main window: index 0 finds big files,
// index 1 duplicates.
//
//   scanner.Load(L"extrules.xml", false);
//   scanner.SetCallback(&callback);
//   scanner.Start(L"C:|D:", ExtensionMode::BigFiles);   // returns at once
//   scanner.Stop(kStopByUser, window);  // → OnFinished(2) with what was found so far
#pragma once

#include "trova/blockingqueue.h"
#include "trova/extension/citem.h"
#include "trova/extension/extensioncleanfile.h"
#include "trova/keep/keeplist.h"

#include "fendrel/fastdir.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Trova {

class ExtensionScanner {
public:
    ExtensionScanner();
    ~ExtensionScanner();
    ExtensionScanner(const ExtensionScanner&) = delete;
    ExtensionScanner& operator=(const ExtensionScanner&) = delete;

    // A fresh rule file replaces the previous one (and its results); the
    // first that loads in the process fixes the white folders and the
    // minimum size.
    bool Load(const std::wstring& path, bool scrambled);
    void SetCallback(ExtensionCleanCbk* callback, std::uint32_t period);
    // Starts walking the "|"-separated roots; a running scan is stopped
    // first (kStopReplaced). False when the list names no root. Files and
    // folders on the keep list are left out.
    bool Start(const std::wstring& roots, ExtensionMode mode);
    // Stops the running scan; its report follows with `code` (kStopByUser,
    // trova/resultcodes.h) and has been made when Stop returns. Any number of
    // threads may call it at once. With a window, that window's thread keeps
    // answering the report's calls meanwhile. With a run number (from Run,
    // read where the stop was asked for) only that run is stopped: a stop
    // carried out late leaves a scan started after it alone.
    void Stop(std::uint8_t code, HWND window, std::uint64_t run = 0);
    // The number of the last scan Start began (0: none yet).
    std::uint64_t Run() const { return m_run.load(); }
    // Blocks until the running scan has reported (tools and tests).
    void WaitFinished();

    // The thread of this window answers the scan's reports: the stops that
    // Load and Start make keep it answering while they wait.
    void SetWindow(HWND window) { m_window = window; }

    // How files are read for the duplicate check; tests count reads.
    void SetDigest(DigestFunction digest) { m_digest = std::move(digest); }
    void SetConfirm(ConfirmFunction confirm) { m_confirm = std::move(confirm); }
    // The whole-content check of a group as the scan makes it: files read
    // side by side; `stopping` ends it.
    static std::vector<std::vector<std::size_t>> CompareContents(const std::vector<CItem*>& group,
                                                                 const std::atomic<bool>* stopping);

    ExtensionCleanFile* Rules() const { return m_rules.get(); }
    CItem* Root() const { return m_root.get(); }

    // "C:|D:" → the pieces as this scan sees them: several roots end with
    // a separator; one root loses a trailing separator unless it is a
    // drive root ("C:\", "/").
    static std::vector<std::wstring> ParseRoots(const std::wstring& roots);

private:
    using ItemQueue = BlockingQueue<CItem*>;

    void Coordinate(ExtensionMode mode);
    void Walk(ItemQueue& queue, ExtensionMode mode);
    void ListFolder(ItemQueue& queue, CItem& folder, ExtensionMode mode);
    void AddEntry(ItemQueue& queue, CItem& folder, const std::wstring& path, const FastDir::Entry& entry,
                  ExtensionMode mode);
    // folder + separator + name is on the keep list of this scan.
    bool Kept(const std::wstring& folder, const std::wstring& name) const;
    void FinishPending(CItem& item);
    void MarkAllDone(CItem& item);

    std::unique_ptr<ExtensionCleanFile> m_rules;
    std::unique_ptr<CItem> m_root;
    ExtensionMode m_mode = ExtensionMode::BigFiles;
    bool m_severalRoots = false;
    ExtensionSettings m_settings;
    // The keep list as the scan started: what it protects is neither listed
    // nor entered, so no deletion from the results can reach it.
    std::shared_ptr<const KeepPatterns> m_keep;
    DigestFunction m_digest;
    ConfirmFunction m_confirm;
    HWND m_window = nullptr;

    std::mutex m_control;                    // the queues, the flags below
    std::map<std::wstring, std::unique_ptr<ItemQueue>> m_queues;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::uint64_t> m_run{0};     // written under m_control
    std::uint8_t m_stopCode = 0;
    std::thread m_coordinator;
    bool m_joining = false;                  // a Stop has taken m_coordinator to join it
    std::condition_variable m_joined;        // m_joining went false

    std::mutex m_doneMutex;
    std::condition_variable m_doneChanged;
    bool m_done = true;
};

}  // namespace Trova
