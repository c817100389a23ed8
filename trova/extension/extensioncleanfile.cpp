/*
 * Loads the extension rule file into suffix entries, categories and white folders, then sorts each
 * file the walker adds into a category. In big-file mode the file's path and size are recorded; in
 * duplicate mode files are grouped by exact size, the heads of files sharing a size are hashed,
 * and the files are grouped by head digest. After the walk, ConfirmDuplicates checks each
 * head-equal group by whole content on several threads and turns the classes into DuplicateGroups.
 * Report then sorts categories and lists by size and sends them through the callback. Per-category
 * lists are guarded by that category's mutex because OnFile runs on several walker threads at
 * once, and the first rule file that loads also fixes the process-wide scan settings.
 */
#include "trova/extension/extensioncleanfile.h"

#include "trova/clean/cachecleancbk.h"
#include "trova/clean/dir.h"
#include "trova/clean/nametables.h"
#include "trova/clean/ruledocument.h"
#include "trova/clean/softs.h"
#include "trova/extension/citem.h"

#include "fendrel/logger.h"
#include "fendrel/platform.h"
#include "fendrel/utils.h"

#include <pugixml.hpp>

#include <algorithm>
#include <iostream>
#include <thread>

namespace Trova {

namespace {

constexpr const char* kSource = "extension/extensioncleanfile";

// Guards g_settings and g_settingsApplied; the settings are written once by
// ApplyExtensionSettingsOnce and copied out by ExtensionScanSettings.
std::mutex g_settingsMutex;
bool g_settingsApplied = false;
ExtensionSettings g_settings;

// Splits a "|"-separated list and converts each piece to UTF-16, dropping empty pieces:
// "mp4||mkv|" gives {mp4, mkv}, and an empty text gives an empty list. Pieces are kept as written,
// with no trimming or case change.
std::vector<std::wstring> SplitExtensions(const std::string& text) {
    std::vector<std::wstring> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = text.find('|', start);
        const std::string piece = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (!piece.empty())
            out.push_back(Utils::utf8ToUtf16(piece));
        if (bar == std::string::npos)
            return out;
        start = bar + 1;
    }
}

// The category's name in the current language, or the file's own.
std::string CategoryName(const CategoryShort& category, bool maskedId) {
    NameTables& tables = NameTables::Instance();
    // The language table is consulted only when the language feature is on; an empty text from it
    // falls back to the "sv" name of the rule file.
    if (tables.LanguageFeature()) {
        std::uint32_t id = category.ka.Get();
        // The mask is applied only when the caller passes maskedId (Report does so in duplicate
        // mode) and only while the data is flagged as scrambled.
        if (maskedId && g_dataScrambled.load())
            id ^= g_idMask;
        const std::string text = tables.BigfileText(static_cast<int>(id));
        if (!text.empty())
            return text;
    }
    return category.sv.Get();
}

}  // namespace

// Requires both a size above the entry's limit and an exact match of the extension, found with
// std::find, so any case folding has to happen in the extension passed in. With vk="1" the limit
// is 1 << 20 = 1048576 bytes: a file of exactly 1 MiB is refused and one of 2 MiB passes. An entry
// without "vk" keeps 0xFFFFFFFF, whose shifted limit no file exceeds.
bool Suffix::Matches(const std::wstring& extension, std::uint64_t size) const {
    // 64-bit: a limit of 4096 MiB or more must not wrap to a small one.
    if (size <= (static_cast<std::uint64_t>(minimumMiB) << 20))
        return false;
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

CategoryShort::CategoryShort(BaseObject* parent)
    : SizeBase(parent, kKindCategory), ka(this), uw(this), rc(this), sv(this), di(this) {}

// Marks the category present and reads its attributes; "rc" is a "|"-separated list of suffix ids
// that Lists later searches.
void CategoryShort::Read(const pugi::xml_node& node) {
    present = true;
    ka.Read(node, "ka");
    uw.Read(node, "uw");
    const std::string ids = node.attribute("rc").as_string();
    std::size_t start = 0;
    // Parses "rc": "1|x|3" yields ids 1 and 3 and logs a warning for x, and empty pieces, such as
    // the one after a trailing "|", are skipped.
    while (start <= ids.size()) {
        const std::size_t bar = ids.find('|', start);
        const std::string piece = ids.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (!piece.empty()) {
            try {
                rc.values.push_back(static_cast<std::uint32_t>(std::stoul(piece)));
            } catch (const std::exception&) {
                Logger_WarnF(kSource, __LINE__, "category %u: \"%s\" is not an extension id", ka.Get(), piece.c_str());
            }
        }
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    // rc counts as present only when at least one id parsed, so a category whose ids are all
    // invalid lists no suffix and never receives files.
    rc.present = !rc.values.empty();
    sv.Read(node, "sv");
    di.Read(node, "di");
}

bool CategoryShort::Lists(std::uint32_t suffixId) const {
    return std::find(rc.values.begin(), rc.values.end(), suffixId) != rc.values.end();
}

// Zeroes the duplicate total and resets each category before the base reset, so the totals of both
// modes start from zero.
std::uint64_t Big_Category::Reset() {
    duplicateSize = 0;
    for (const auto& category : categories)
        category->Reset();
    return SizeBase::Reset();
}

ExtensionCleanFile::ExtensionCleanFile()
    : SizeBase(nullptr, 70), mapping(std::make_unique<Mapping>(this)), categories(this) {}

ExtensionCleanFile::~ExtensionCleanFile() = default;

// Element children of the root "wu" are dispatched by name after LoadRuleDocument parses the file;
// any exception while reading is logged and reported as false.
bool ExtensionCleanFile::Load(const std::wstring& path, bool scrambled) {
    pugi::xml_document document;
    try {
        if (!LoadRuleDocument(path, scrambled, "extension rule file", document))
            return false;
        present = true;
        for (const pugi::xml_node& child : document.child("wu").children()) {
            if (child.type() != pugi::node_element)
                continue;
            const std::string name = child.name();
            if (name == "fb") {
                mapping->Read(child);
            } else if (name == "ok") {
                for (const pugi::xml_node& list : child.children("vj")) {
                    for (const pugi::xml_node& folder : list.children("om")) {
                        auto pattern = std::make_unique<Path>(this);
                        pattern->Read(folder, "om");
                        whiteFolders.push_back(std::move(pattern));
                    }
                }
                // When several "ql" elements exist, the last one's "ob" is kept.
                for (const pugi::xml_node& suffix : child.children("ql"))
                    whiteSuffix = suffix.attribute("ob").as_string();
            } else if (name == "fn") {
                for (const pugi::xml_node& entry : child.children()) {
                    if (std::string(entry.name()) == "cd") {
                        Suffix suffix;
                        // Missing "ka" or "vk" attributes default to 0xFFFFFFFF: such an entry
                        // never matches (see Suffix::Matches), and its id equals the value
                        // Classify returns for no match.
                        suffix.id = entry.attribute("ka").as_uint(0xFFFFFFFFu);
                        suffix.minimumMiB = entry.attribute("vk").as_uint(0xFFFFFFFFu);
                        suffix.extensions = SplitExtensions(entry.attribute("ob").as_string());
                        suffixes.push_back(std::move(suffix));
                    } else if (std::string(entry.name()) == "dir") {
                        auto dir = std::make_unique<Dir>(this);
                        dir->Read(entry);
                        dirs.push_back(std::move(dir));
                    }
                }
            } else if (name == "dq") {
                for (const pugi::xml_node& entry : child.children("aa")) {
                    auto category = std::make_unique<CategoryShort>(&categories);
                    category->Read(entry);
                    categories.categories.push_back(std::move(category));
                }
                // Set even when "dq" holds no "aa" entry.
                categories.present = true;
            } else if (name != "image") {
                std::cout << "name:" << name << std::endl;
            }
        }
    } catch (const std::exception& error) {
        Logger_ErrorF(kSource, __LINE__, "extension rule file not loaded: %s", error.what());
        return false;
    }
    return true;
}

// Files below kBigFileMinimum (1 MiB) or without an extension get no id in either mode, and
// entries are tried in file order, so the first matching one decides.
std::uint32_t ExtensionCleanFile::Classify(const std::wstring& extension, std::uint64_t size) const {
    if (size < kBigFileMinimum || extension.empty())
        return 0xFFFFFFFFu;
    for (const Suffix& suffix : suffixes) {
        if (suffix.Matches(extension, size))
            return suffix.id;
    }
    return 0xFFFFFFFFu;
}

// Maps a suffix id to the first category listing it in "rc"; an id listed by no category, or the
// no-match id, yields nullptr, and OnFile then ignores the file.
CategoryShort* ExtensionCleanFile::CategoryFor(std::uint32_t suffixId) const {
    if (suffixId == 0xFFFFFFFFu)
        return nullptr;
    for (const auto& category : categories.categories) {
        if (category->Lists(suffixId))
            return category.get();
    }
    return nullptr;
}

void ExtensionCleanFile::OnFile(CItem& item, ExtensionMode mode, const DigestFunction& digest) {
    const std::uint64_t size = item.logicalSize.load();
    if (ExtensionCleanCbk* callback = categories.callback) {
        // fetch_add returns the count before this file, so with period 3 the 1st, 4th, 7th and
        // later such files are reported; period 0 is treated as 1.
        const std::uint32_t every = period == 0 ? 1 : period;
        if (filesAdded.fetch_add(1) % every == 0)
            callback->OnCurrentPath(item.Path());
    }
    const std::wstring extension = item.Extension();
    // Classification happens before the mode split, so in both modes a file needs a suffix listed
    // by some category to be considered at all.
    CategoryShort* category = CategoryFor(Classify(extension, size));
    if (category == nullptr)
        return;
    if (mode == ExtensionMode::BigFiles) {
        if (size < kBigFileMinimum)
            return;
        {
            // The category's lists are shared by all walker threads, so the record is appended
            // under the category mutex.
            std::lock_guard<std::mutex> guard(category->mutex);
            category->bigFiles.push_back({Utils::utf16ToUtf8(item.Path()), size});
        }
        category->AddSize(size, nullptr);
        return;
    }
    if (size >= kDuplicateMinimum && !extension.empty())
        AddCandidate(*category, item, digest);
}

// Files of kHeadBytes (128 KiB) or less never become candidates.
void ExtensionCleanFile::AddCandidate(CategoryShort& category, CItem& item, const DigestFunction& digest) {
    if (item.logicalSize.load() <= kHeadBytes)
        return;
    std::vector<CItem*> toHash;
    {
        std::lock_guard<std::mutex> guard(category.mutex);
        // Files are grouped by exact logical size, and a file is hashed only once a second file of
        // the same size has appeared. Example: the first 5 MB file waits; when a second arrives
        // both are claimed and hashed; a third is then hashed alone, since the first two already
        // carry kPartialDigest.
        std::vector<CItem*>& group = category.sizeGroups[item.logicalSize.load()];
        group.push_back(&item);
        if (group.size() < 2)
            return;  // alone in its size: never opened
        // Claimed here, so that no member is hashed twice.
        for (CItem* member : group) {
            if (!member->Has(CItem::kPartialDigest) && !member->Has(CItem::kDigestFailed)) {
                member->Set(CItem::kPartialDigest);
                toHash.push_back(member);
            }
        }
    }
    // Read without the lock: workers hash files of one category at once.
    for (CItem* member : toHash) {
        // The digest covers at most the first kHeadBytes bytes; the lock is taken again for each
        // result because hashGroups is shared.
        const std::vector<std::uint8_t> head = digest(*member, kHeadBytes);
        std::lock_guard<std::mutex> guard(category.mutex);
        // A digest shorter than 16 bytes (empty on failure) marks the file as failed, and that
        // flag keeps later arrivals in its size group from claiming it again.
        if (head.size() < 16) {
            member->Set(CItem::kDigestFailed);
            continue;
        }
        // The key is the first 16 digest bytes followed by a NUL, 17 characters in all;
        // ConfirmDuplicates only takes keys of exactly that length.
        std::string key(head.begin(), head.begin() + 16);
        key.push_back('\0');
        category.hashGroups[key].push_back(member);
    }
}

// Runs after the walk, when OnFile no longer adds to hashGroups, because the groups are read here
// without the category mutex.
void ExtensionCleanFile::ConfirmDuplicates(const ConfirmFunction& confirm, unsigned threads,
                                           const std::atomic<bool>& stopping) {
    struct Candidate {
        CategoryShort* category;
        const std::vector<CItem*>* members;
        std::vector<std::vector<std::size_t>> classes;
    };
    std::vector<Candidate> candidates;
    for (const auto& category : categories.categories) {
        for (const auto& [key, members] : category->hashGroups) {
            // Only head-equal groups of two or more files become candidates; the pointer refers
            // into hashGroups, which stays unchanged until ClearResults.
            if (key.size() == 17 && members.size() > 1)
                candidates.push_back({category.get(), &members, {}});
        }
    }

    // Groups are independent: several are read at once.
    std::atomic<std::size_t> next{0};
    auto reader = [&] {
        // Each thread takes the next unclaimed group index from the shared counter until the list
        // is exhausted or a stop is seen, so each group is confirmed by one thread only.
        for (std::size_t job; !stopping.load() && (job = next.fetch_add(1)) < candidates.size();) {
            try {
                candidates[job].classes = confirm(*candidates[job].members);
            } catch (const std::exception&) {
                return;  // the scan is stopping
            }
        }
    };
    std::vector<std::thread> pool;
    // threads counts the calling thread: with 4, three pool threads are started and this thread
    // runs the fourth reader; 0 is treated as 1, meaning no pool.
    for (unsigned i = 1; i < std::max(1u, threads); ++i)
        pool.emplace_back(reader);
    reader();
    for (std::thread& thread : pool)
        thread.join();
    if (stopping.load())
        return;  // unconfirmed groups are not reported

    // Each class of indices becomes one DuplicateGroup whose size is that of its first member;
    // that size is added once per group to the category's and the overall duplicate totals.
    for (Candidate& candidate : candidates) {
        CategoryShort& category = *candidate.category;
        for (const std::vector<std::size_t>& same : candidate.classes) {
            DuplicateGroup group;
            group.size = (*candidate.members)[same.front()]->logicalSize.load();
            for (std::size_t index : same)
                group.files.push_back(Utils::utf16ToUtf8((*candidate.members)[index]->Path()));
            category.duplicateSize += group.size;
            categories.duplicateSize += group.size;
            category.duplicates.push_back(std::move(group));
        }
    }
}

// Each category is cleared under its mutex; the Reset calls then zero the sizes, and filesAdded
// restarts the progress count.
void ExtensionCleanFile::ClearResults() {
    for (const auto& category : categories.categories) {
        std::lock_guard<std::mutex> guard(category->mutex);
        category->bigFiles.clear();
        category->sizeGroups.clear();
        category->hashGroups.clear();
        category->duplicates.clear();
        category->duplicateSize = 0;
    }
    categories.Reset();
    SizeBase::Reset();
    filesAdded = 0;
}

// Without a callback nothing is reported, not even OnFinished.
void ExtensionCleanFile::Report(ExtensionMode mode, std::int32_t code) {
    ExtensionCleanCbk* callback = categories.callback;
    if (callback == nullptr)
        return;
    const bool duplicates = mode == ExtensionMode::Duplicates;
    std::vector<CategoryShort*> order;
    for (const auto& category : categories.categories)
        order.push_back(category.get());
    auto total = [duplicates](const CategoryShort* category) {
        return duplicates ? category->duplicateSize.load() : category->size.load();
    };
    // stable_sort orders categories by descending total in the current mode and keeps file order
    // among equal totals; the index passed to each callback is the position in this order, not the
    // category's id.
    std::stable_sort(order.begin(), order.end(),
                     [&](const CategoryShort* a, const CategoryShort* b) { return total(a) > total(b); });

    callback->OnTotal(duplicates ? categories.duplicateSize.load() : categories.size.load());
    std::int32_t index = 0;
    for (CategoryShort* category : order) {
        callback->OnCategory(index, CategoryName(*category, duplicates), total(category));
        std::lock_guard<std::mutex> guard(category->mutex);
        if (duplicates) {
            // The lists are sorted in place, largest first, under the category mutex before they
            // are handed to the callback.
            std::stable_sort(category->duplicates.begin(), category->duplicates.end(),
                             [](const DuplicateGroup& a, const DuplicateGroup& b) { return a.size > b.size; });
            callback->OnDuplicates(index, category->duplicates);
        } else {
            std::stable_sort(category->bigFiles.begin(), category->bigFiles.end(),
                             [](const BigFileRecord& a, const BigFileRecord& b) { return a.size > b.size; });
            callback->OnBigFiles(index, category->bigFiles);
        }
        ++index;
    }
    callback->OnFinished(code);
}

// Returns a copy taken under the lock; before any rule file loads it holds no white folders and a
// minimum size of 0.
ExtensionSettings ExtensionScanSettings() {
    std::lock_guard<std::mutex> guard(g_settingsMutex);
    return g_settings;
}

// Only the first call in the process has an effect, even if its rule file holds no white folders;
// rule files loaded later do not change the settings.
void ApplyExtensionSettingsOnce(const ExtensionCleanFile& rules) {
    std::lock_guard<std::mutex> guard(g_settingsMutex);
    if (g_settingsApplied)
        return;
    g_settingsApplied = true;
    for (const auto& pattern : rules.whiteFolders) {
        for (const std::string& folder : pattern->ExpandToKeepOut()) {
            std::wstring wide = Utils::utf8ToUtf16(folder);
            while (wide.size() > 1 && wide.back() == fendrel::kPathSep)
                wide.pop_back();
            g_settings.whiteFolders.push_back(wide);
        }
    }
    // Walkers then skip every file below kBigFileMinimum in both modes, before it is added to the
    // tree.
    g_settings.minimumSize = kBigFileMinimum;
}

}  // namespace Trova
