/*
 * Saves and restores the record of moved folders as named sections of a record file. These hold
 * the app-folder map, the known-folder map, one journal entry for an operation in progress, and a
 * forward section holding a new root. Load clears the record and then needs the app section to be
 * present. Save writes all four sections with the forward section empty. SaveForward writes only
 * the forward root, and ForwardOnly recognises a file left in that state.
 */
#include "trova/mover/moverjournal.h"

#include "fendrel/folderops.h"
#include "trova/mover/moverlog.h"

namespace Trova {

namespace {

constexpr const char* kMoverLogSource = "mover/moverjournal";
constexpr const wchar_t* kAppSection = L"MovedAppFolder";
constexpr const wchar_t* kKnownSection = L"MovedKnownFolder";
constexpr const wchar_t* kJournalSection = L"Journal";
constexpr const wchar_t* kForwardSection = L"Forward";
constexpr const wchar_t* kForwardKey = L"Root";

// Looks through every pair; when a key repeats, the last value wins, and a missing key gives an
// empty string.
std::wstring Get(const RecordFile::Pairs& pairs, const wchar_t* key) {
    std::wstring value;
    for (const auto& pair : pairs) {
        if (pair.first == key)
            value = pair.second;  // of a repeated key the last counts
    }
    return value;
}

}  // namespace

bool MoverRecord::Load(const std::wstring& file) {
    *this = MoverRecord{};
    RecordFile::Pairs apps, known, journal;
    // Only the app section decides whether a record exists.
    if (!RecordFile::ReadSection(file, kAppSection, apps)) {
        MOVER_INFO(L"no record of moved folders at %ls", file.c_str());
        return false;
    }
    // The results are ignored, so a missing known or journal section is not a failure.
    RecordFile::ReadSection(file, kKnownSection, known);
    RecordFile::ReadSection(file, kJournalSection, journal);
    this->apps = PathMap(apps.begin(), apps.end());
    this->known = PathMap(known.begin(), known.end());
    // The values are listed in MoverJournal's field order: op, source, destination, step, name,
    // previous.
    this->journal = MoverJournal{Get(journal, L"Op"),   Get(journal, L"Source"), Get(journal, L"Destination"),
                                 Get(journal, L"Step"), Get(journal, L"Name"),   Get(journal, L"Previous")};
    return true;
}

bool MoverRecord::Save(const std::wstring& file) const {
    RecordFile::Pairs pairs;
    // An empty journal still gets its section, written with no pairs.
    if (!journal.Empty()) {
        pairs = {{L"Op", journal.op},     {L"Source", journal.source}, {L"Destination", journal.destination},
                 {L"Step", journal.step}, {L"Name", journal.name},     {L"Previous", journal.previous}};
    }
    // The forward section is always written empty, so saving a full record clears any forward
    // root.
    const bool ok = RecordFile::WriteSections(file, {{kAppSection, RecordFile::Pairs(apps.begin(), apps.end())},
                                                     {kKnownSection, RecordFile::Pairs(known.begin(), known.end())},
                                                     {kJournalSection, pairs},
                                                     {kForwardSection, {}}});
    if (!ok)
        MOVER_ERROR(L"cannot save the record of moved folders to %ls", file.c_str());
    return ok;
}

bool MoverRecord::SaveForward(const std::wstring& file, const std::wstring& newRoot) {
    // The three record sections are emptied, leaving the new root as the file's only content.
    const bool ok = RecordFile::WriteSections(file, {{kAppSection, {}},
                                                     {kKnownSection, {}},
                                                     {kJournalSection, {}},
                                                     {kForwardSection, {{kForwardKey, newRoot}}}});
    if (!ok)
        MOVER_ERROR(L"cannot leave the way to %ls in %ls", newRoot.c_str(), file.c_str());
    return ok;
}

std::wstring MoverRecord::ReadForward(const std::wstring& file) {
    RecordFile::Pairs pairs;
    // Gives an empty string when the section cannot be read or has no Root key.
    if (!RecordFile::ReadSection(file, kForwardSection, pairs))
        return {};
    return Get(pairs, kForwardKey);
}

bool MoverRecord::ForwardOnly(const std::wstring& file) {
    RecordFile::Pairs apps, known, journal;
    // True only when a forward root is set and all three record sections can be read and are
    // empty; any failed read gives false.
    return !ReadForward(file).empty() && RecordFile::ReadSection(file, kAppSection, apps) && apps.empty() &&
           RecordFile::ReadSection(file, kKnownSection, known) && known.empty() &&
           RecordFile::ReadSection(file, kJournalSection, journal) && journal.empty();
}

}  // namespace Trova
