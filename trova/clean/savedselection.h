// The user's own ticks in the junk report, kept between scans and runs in
// "selection.txt" beside config.inf. Read by the page and by clean-cli.
//
// Only the ticks that differ from the rule's default are stored: a rule
// database that later changes an item's default then still reaches every
// user who never touched that item, and a file never grows past what the
// user changed.
//
// Format, UTF-8 text, one entry a line:
//   # comment (blank lines and lines starting with "#" are ignored)
//   GROUP PROGRAM ITEM STATE
// Decimal rule ids (the real ids, never masked); ITEM 0 stands for a
// program reported without items (the recycle bin, cleaned as a whole);
// STATE 1 ticked, 0 not ticked. A key given twice keeps its last line.
// Any other line makes the whole file damaged: it is logged and read as
// empty, so a half-written or foreign file never ticks anything.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

namespace Trova {

struct SelectionKey {
    std::uint32_t group = 0;
    std::uint32_t program = 0;
    std::uint32_t item = 0;  // 0: the program as a whole
    bool operator<(const SelectionKey& other) const {
        return std::tie(group, program, item) < std::tie(other.group, other.program, other.item);
    }
    bool operator==(const SelectionKey& other) const {
        return group == other.group && program == other.program && item == other.item;
    }
};

class SavedSelection {
public:
    static constexpr const char* kFileName = "selection.txt";
    // Larger than any selection a person makes; a bigger file is not ours.
    static constexpr std::size_t kMaxBytes = 1 << 20;

    // Replaces the entries with those of text; false (and no entries) when
    // a line is damaged or the text is too long.
    bool Parse(const std::string& text);
    // The entries in the file format, a comment line first.
    std::string Text() const;

    // Reads the file at the UTF-8 path: a missing file is an empty selection
    // (true); a damaged or unreadable one is logged and read as empty (false).
    bool Load(const std::string& path);
    // Writes a temporary file and renames it over the old one, so a reader
    // sees the old selection or the new one; false, logged, on failure.
    bool Save(const std::string& path) const;

    // The saved tick of the leaf, else the rule's default.
    bool Ticked(const SelectionKey& key, bool byDefault) const;
    void Set(const SelectionKey& key, bool ticked) { m_entries[key] = ticked; }
    void Clear() { m_entries.clear(); }
    const std::map<SelectionKey, bool>& Entries() const { return m_entries; }

    // Every id of the entries XOR mask (item 0 stays 0): the page sees ids
    // masked when the data files are scrambled.
    void Mask(std::uint32_t mask);

private:
    std::map<SelectionKey, bool> m_entries;
};

}  // namespace Trova
