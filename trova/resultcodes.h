// The result codes of the scans and of their work queues. The page sees
// them unchanged ("cacheScanEndCbk", an extension scan's end callback), so
// their values are part of its interface: never renumber them.
#pragma once

#include <cstdint>

namespace Trova {

// Why a run was stopped. A stopped queue's result, and the stopped scan's
// reported code, is the code it was stopped with.
constexpr std::uint8_t kStopReplaced = 1;  // a new start, a reload, the scanner's end, a tool's wrap-up
constexpr std::uint8_t kStopByUser = 2;    // the page's stop, or the window closing

// A work queue's result (BlockingQueue::WaitDone), and the junk scan's
// (CacheClean::Scan, handed to OnScanEnd): the work ran out, or the stop code.
constexpr std::uint8_t kQueueRanOut = 1;
constexpr std::uint8_t kScanFinished = kQueueRanOut;
constexpr std::uint8_t kScanNotStarted = 4;  // Scan asked only to start the walkers

// An extension scan's end (ExtensionCleanCbk::OnFinished): nothing stopped
// it, else the stop code.
constexpr std::int32_t kExtensionFinished = 0;

}  // namespace Trova
