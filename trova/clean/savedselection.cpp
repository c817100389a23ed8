/*
 * Keeps the user's saved ticks as a map from group, program and item ids to a tick state. Load
 * checks that the file exists and its size, reads it whole and hands the text to Parse, which
 * swaps in new entries only when every line is valid. Save writes what Text renders into a ".new"
 * file beside the target, then renames it over the target. Ticked falls back to the caller's
 * default for keys without an entry. Every failing Load or Parse leaves no entries.
 */
#include "trova/clean/savedselection.h"

#include "fendrel/logger.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <vector>

namespace Trova {

namespace {

constexpr const char* kSource = "clean/savedselection";

bool ParseId(const std::string& word, std::uint32_t& id) {
    // Ten digits is the most a 32-bit id needs, so the 64-bit sum cannot overflow; the range check
    // below still rejects "4294967296". Signs and spaces are refused here, while leading zeros
    // pass.
    if (word.empty() || word.size() > 10) {
        return false;
    }
    std::uint64_t value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFFull) {
        return false;
    }
    id = static_cast<std::uint32_t>(value);
    return true;
}

std::filesystem::path FsPath(const std::string& utf8) {
    return std::filesystem::u8path(utf8);
}

}  // namespace

bool SavedSelection::Parse(const std::string& text) {
    m_entries.clear();
    if (text.size() > kMaxBytes) {
        return false;
    }
    std::map<SelectionKey, bool> entries;
    // A UTF-8 byte-order mark is dropped before the lines are split.
    std::istringstream in(text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        // Splitting on whitespace lets tabs, repeated spaces and a trailing "\r" pass. Each word
        // is non-empty, so parts[0][0] is always readable.
        std::vector<std::string> parts{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
        if (parts.empty() || parts[0][0] == '#') {
            continue;
        }
        SelectionKey key;
        // One bad line fails the whole text. The entries stay empty because they were cleared
        // above and the local map is never moved in.
        if (parts.size() != 4 || !ParseId(parts[0], key.group) || !ParseId(parts[1], key.program) ||
            !ParseId(parts[2], key.item) || (parts[3] != "0" && parts[3] != "1")) {
            return false;
        }
        // A repeated key overwrites the earlier one, so its last line wins.
        entries[key] = parts[3] == "1";
    }
    m_entries = std::move(entries);
    return true;
}

std::string SavedSelection::Text() const {
    // Parse skips this "#" line, so Parse(Text()) gives back the same entries, ordered by group,
    // program and item.
    std::string text = "# group program item ticked: the ticks that differ from the rules' defaults\n";
    for (const auto& [key, ticked] : m_entries) {
        text += std::to_string(key.group) + ' ' + std::to_string(key.program) + ' ' + std::to_string(key.item) +
                (ticked ? " 1\n" : " 0\n");
    }
    return text;
}

bool SavedSelection::Load(const std::string& path) {
    m_entries.clear();
    std::error_code ec;
    const std::filesystem::path file = FsPath(path);
    // A missing file is not an error: the selection is simply empty.
    if (!std::filesystem::exists(file, ec)) {
        return true;
    }
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxBytes) {
        Logger_WarnF(kSource, __LINE__, "saved selection %s ignored: %s", path.c_str(),
                     ec ? ec.message().c_str() : "too large");
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A stream that failed to open has failbit set without eofbit, so it is reported as
    // unreadable.
    if (!in.good() && !in.eof()) {
        Logger_WarnF(kSource, __LINE__, "saved selection %s ignored: it cannot be read", path.c_str());
        return false;
    }
    if (!Parse(text)) {
        Logger_WarnF(kSource, __LINE__, "saved selection %s is damaged; the rules' defaults hold", path.c_str());
        return false;
    }
    return true;
}

bool SavedSelection::Save(const std::string& path) const {
    if (path.empty()) {
        Logger_Warn(kSource, __LINE__, "selection not saved: there is no configuration folder");
        return false;
    }
    const std::filesystem::path file = FsPath(path);
    std::filesystem::path temporary = file;
    temporary += ".new";
    const std::string text = Text();
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing first makes a failed flush show in the stream state checked below.
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            Logger_WarnF(kSource, __LINE__, "selection %s not saved: it cannot be written", path.c_str());
            return false;
        }
    }
    std::error_code ec;
    // If the rename fails, the old file stays and the temporary file is removed.
    std::filesystem::rename(temporary, file, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        Logger_WarnF(kSource, __LINE__, "selection %s not saved: %s", path.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

bool SavedSelection::Ticked(const SelectionKey& key, bool byDefault) const {
    const auto found = m_entries.find(key);
    return found == m_entries.end() ? byDefault : found->second;
}

void SavedSelection::Mask(std::uint32_t mask) {
    // XOR with 0 changes nothing, so the map is not rebuilt.
    if (mask == 0) {
        return;
    }
    std::map<SelectionKey, bool> masked;
    for (const auto& [key, ticked] : m_entries) {
        // XOR undoes itself, so a second Mask with the same value restores the ids. For example,
        // group 3 with mask 5 becomes 6 and then 3 again. Item 0 is kept so whole-program entries
        // stay 0.
        masked[SelectionKey{key.group ^ mask, key.program ^ mask, key.item == 0 ? 0 : key.item ^ mask}] = ticked;
    }
    m_entries = std::move(masked);
}

}  // namespace Trova
