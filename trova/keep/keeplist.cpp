/*
 * Parses the keep list into normalised entries and matches paths against them, and keeps the
 * program's one list file loaded, reloaded when it changes, and saved. KeepPatterns::Parse turns
 * each line into an entry that is either literal, matched by a prefix comparison, or a glob,
 * matched by Glob and GlobFrom; a glob with more than one star gets a table of positions already
 * tried. KeepList holds the file name, last text, size and time stamp under one mutex. ReadLocked
 * builds a fresh KeepPatterns and swaps it into m_current, so a snapshot handed out by Current
 * never changes under its reader. Save writes a temporary file, renames it over the list and reads
 * it back.
 */
#include "trova/keep/keeplist.h"

#include "fendrel/logger.h"
#include "fendrel/platform.h"
#include "fendrel/utils.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace Trova {

namespace {

// The source name passed with every log line of this file.
constexpr const char* kSource = "keep/keeplist";

// Trims entries in Parse and Append; '\r' is here so that lines of a CRLF file lose their carriage
// return.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Folds only A-Z: bytes of UTF-8 sequences pass unchanged, so non-ASCII letters must match exactly
// even when case is folded.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The list file named by a UTF-8 path, whatever the process code page is.
std::filesystem::path FsPath(const std::string& utf8) {
    return std::filesystem::u8path(utf8);
}

}  // namespace

// The platform counts as Windows when its path separator is a backslash; case folding and both
// separators follow that one test.
KeepRules KeepRules::Native() {
    const bool windows = fendrel::kPathSepA == '\\';
    return KeepRules{windows, windows};
}

KeepPatterns::KeepPatterns(KeepRules rules) : m_rules(rules) {}

// Any two separators match each other, so under anySeparator the entry "C:/x" matches the path
// "C:\x".
bool KeepPatterns::SameChar(char a, char b) const {
    if (IsSeparator(a) && IsSeparator(b)) {
        return true;
    }
    return m_rules.foldCase ? LowerAscii(a) == LowerAscii(b) : a == b;
}

// Replaces whatever an earlier Parse left, including a keep-everything state.
void KeepPatterns::Parse(const std::string& text) {
    m_entries.clear();
    m_keepsAll = false;
    std::size_t start = 0;
    // A byte-order mark some editors write is no part of the first entry.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        start = 3;
    }
    // "<=" lets the piece after the last newline be read; for "a\n" the second round sees an empty
    // piece, skips it and sets start to 3, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::size_t first = start;
        std::size_t last = end;
        while (first < last && IsBlank(text[first])) {
            ++first;
        }
        while (last > first && IsBlank(text[last - 1])) {
            --last;
        }
        start = end + 1;
        // A "#" counts only as the first non-blank character; one later in the line is part of the
        // entry.
        if (first == last || text[first] == '#') {
            continue;
        }
        std::string pattern = text.substr(first, last - first);
        // "/a/b/" is the folder "/a/b"; the root keeps its separator.
        while (pattern.size() > 1 && IsSeparator(pattern.back())) {
            pattern.pop_back();
        }
        // A lone separator is the root ("////" is trimmed to "/"), which keeps every path; it
        // becomes the flag, not an entry.
        if (pattern.size() == 1 && IsSeparator(pattern[0])) {
            m_keepsAll = true;
            continue;
        }
        const bool full = IsSeparator(pattern[0]) ||
                          (m_rules.anySeparator && pattern.size() >= 2 && pattern[1] == ':' &&
                           (IsLetter(pattern[0]) || pattern[0] == '?' || pattern[0] == '*'));
        if (!full) {
            pattern = "**/" + pattern;
        }
        Entry entry;
        // Literal entries skip the glob engine; the star count decides in Matches whether the memo
        // table is worth building.
        entry.literal = pattern.find_first_of("*?") == std::string::npos;
        entry.stars = static_cast<std::size_t>(std::count(pattern.begin(), pattern.end(), '*'));
        entry.pattern = std::move(pattern);
        m_entries.push_back(std::move(entry));
    }
}

std::vector<std::string> KeepPatterns::Entries() const {
    std::vector<std::string> out;
    if (m_keepsAll) {
        out.emplace_back("/");
    }
    for (const Entry& entry : m_entries) {
        out.push_back(entry.pattern);
    }
    return out;
}

bool KeepPatterns::EndsHere(const std::string& path, std::size_t t) const {
    // The entry matched the whole path or one of the folders above it.
    return t == path.size() || IsSeparator(path[t]);
}

// The index is unique for every p up to pattern.size() and every t up to path.size(), which is the
// size Matches gives the table. Only failures are stored; a success returns straight up the
// recursion.
bool KeepPatterns::Glob(const std::string& pattern, std::size_t p, const std::string& path, std::size_t t,
                        std::vector<bool>* failed) const {
    // Where a star starts, a place already tried is not tried again: many
    // stars on a long name stay quick.
    const std::size_t start = p * (path.size() + 1) + t;
    if (failed != nullptr && (*failed)[start]) {
        return false;
    }
    const bool matched = GlobFrom(pattern, p, path, t, failed);
    if (!matched && failed != nullptr) {
        (*failed)[start] = true;
    }
    return matched;
}

bool KeepPatterns::GlobFrom(const std::string& pattern, std::size_t p, const std::string& path, std::size_t t,
                            std::vector<bool>* failed) const {
    while (p < pattern.size()) {
        const char c = pattern[p];
        // A single star tries each end from t up to the next separator or the end of the path, so
        // it never crosses a folder: "*.txt" against "a.txt" tries k = 0 to 5.
        if (c == '*') {
            std::size_t next = p + 1;
            // A run of two or more stars counts as one "**".
            if (next < pattern.size() && pattern[next] == '*') {
                while (next < pattern.size() && pattern[next] == '*') {
                    ++next;
                }
                // "a/**/b" is "a/b" as well: "**/" may stand for no folder.
                if (next < pattern.size() && IsSeparator(pattern[next]) && (p == 0 || IsSeparator(pattern[p - 1])) &&
                    Glob(pattern, next + 1, path, t, failed)) {
                    return true;
                }
                // Unlike a single star, "**" tries every position to the end of the path,
                // separators included.
                for (std::size_t k = t; k <= path.size(); ++k) {
                    if (Glob(pattern, next, path, k, failed)) {
                        return true;
                    }
                }
                return false;
            }
            for (std::size_t k = t;; ++k) {
                if (Glob(pattern, next, path, k, failed)) {
                    return true;
                }
                if (k == path.size() || IsSeparator(path[k])) {
                    return false;
                }
            }
        }
        // A literal character or "?" needs one more path character.
        if (t == path.size()) {
            return false;
        }
        if (c == '?') {
            // One character of a name: a UTF-8 sequence as a whole.
            if (IsSeparator(path[t])) {
                return false;
            }
            ++t;
            while (t < path.size() && (static_cast<unsigned char>(path[t]) & 0xC0) == 0x80) {
                ++t;
            }
        } else if (SameChar(c, path[t])) {
            ++t;
        } else {
            return false;
        }
        ++p;
    }
    // With the pattern used up, the match must stop at the end of the path or at a separator:
    // "/a/b" matches "/a/b/c" but not "/a/bc".
    return EndsHere(path, t);
}

// An empty path is never kept, not even when the list keeps everything.
bool KeepPatterns::Matches(const std::string& path) const {
    if (path.empty()) {
        return false;
    }
    if (m_keepsAll) {
        return true;
    }
    for (const Entry& entry : m_entries) {
        if (entry.literal) {
            const std::string& pattern = entry.pattern;
            // A literal longer than the path cannot be a prefix of it.
            if (path.size() < pattern.size()) {
                continue;
            }
            std::size_t i = 0;
            while (i < pattern.size() && SameChar(pattern[i], path[i])) {
                ++i;
            }
            // For "/a/b" against "/a/bc", i reaches 4 but path[4] is 'c', so there is no match;
            // against "/a/b/c" path[4] is '/', so there is.
            if (i == pattern.size() && EndsHere(path, i)) {
                return true;
            }
        } else {
            // The table is built anew for each path, with one flag per pattern and path position;
            // a pattern with at most one star is matched without it.
            std::vector<bool> failed;
            if (entry.stars > 1) {
                failed.assign((entry.pattern.size() + 1) * (path.size() + 1), false);
            }
            if (Glob(entry.pattern, 0, path, 0, entry.stars > 1 ? &failed : nullptr)) {
                return true;
            }
        }
    }
    return false;
}

// A function-local static, built once on first use.
KeepList& KeepList::Instance() {
    static KeepList list;
    return list;
}

// Resets all state and installs an empty list before reading, so nothing from the previous file
// survives. An empty name means no list and succeeds.
bool KeepList::Use(const std::string& file) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_file = file;
    m_text.clear();
    m_size = 0;
    m_stamp = 0;
    m_present = false;
    m_broken = false;
    m_current = std::make_shared<KeepPatterns>();
    if (m_file.empty()) {
        return true;
    }
    ReadLocked();
    return !m_broken;
}

// The caller holds m_lock. A missing file leaves m_present false and zero stamp and size, so
// Refresh reads again once the file appears.
void KeepList::ReadLocked() {
    std::error_code ec;
    const std::filesystem::path path = FsPath(m_file);
    auto patterns = std::make_shared<KeepPatterns>();
    m_broken = false;
    // A file whose time stamp cannot be taken is treated as absent, pending the exists check
    // below.
    const auto stamp = std::filesystem::last_write_time(path, ec);
    if (ec) {
        m_text.clear();
        m_size = 0;
        m_stamp = 0;
        m_present = false;
        // No file is an empty list; one that is there but cannot be read
        // keeps everything until the user fixes it.
        if (std::filesystem::exists(path, ec)) {
            Logger_ErrorF(kSource, __LINE__, "keep list %s cannot be read: nothing is deleted until it can",
                          m_file.c_str());
            patterns->KeepEverything();
            m_broken = true;
        }
        m_current = std::move(patterns);
        return;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Entries speak UTF-8; the engines' paths speak the process code page.
    // A list that does not come back whole from that spelling (a NUL byte,
    // broken UTF-8, a name outside the code page) would lose entries.
    const std::string native = Utils::utf8ToAnsi(text);
    // A stream that stopped at end of file has read everything; any other failure state means part
    // of the file is missing.
    const bool readWhole = in.good() || in.eof();
    // The text must survive UTF-8 to code page and back byte for byte; otherwise the list keeps
    // everything.
    if (!readWhole || Utils::ansiToUtf8(native) != text) {
        Logger_ErrorF(kSource, __LINE__, "keep list %s is not readable text: nothing is deleted until it is fixed",
                      m_file.c_str());
        patterns->KeepEverything();
        m_broken = true;
    } else {
        patterns->Parse(native);
    }
    // The original UTF-8 is stored even for a broken list, so Text and Append work from what the
    // file holds.
    m_text = std::move(text);
    // The size and stamp are what Refresh compares against later.
    m_size = std::filesystem::file_size(path, ec);
    m_stamp = static_cast<std::int64_t>(stamp.time_since_epoch().count());
    m_present = true;
    m_current = std::move(patterns);
    // The count is of Entries(), so a list keeping everything logs the "/" it reports.
    Logger_InfoF(kSource, __LINE__, "keep list %s: %u entries", m_file.c_str(),
                 static_cast<unsigned>(m_current->Entries().size()));
}

// Reads again only when presence, stamp or size differ from the last read. An absent file gives 0
// and 0, equal to what ReadLocked stored for it, so it is not read again until it appears.
void KeepList::Refresh() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_file.empty()) {
        return;
    }
    std::error_code ec;
    const std::filesystem::path path = FsPath(m_file);
    const auto stamp = std::filesystem::last_write_time(path, ec);
    const bool present = !ec;
    const std::int64_t now = present ? static_cast<std::int64_t>(stamp.time_since_epoch().count()) : 0;
    const std::uintmax_t size = present ? std::filesystem::file_size(path, ec) : 0;
    if (present != m_present || now != m_stamp || size != m_size) {
        ReadLocked();
    }
}

// Hands out a shared copy: a walk keeps its patterns alive after a later read replaces m_current.
std::shared_ptr<const KeepPatterns> KeepList::Current() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_current;
}

// Refresh and Current each take the lock, so the answer comes from the list as read just after the
// refresh.
bool KeepList::Keeps(const std::string& path) {
    Refresh();
    return Current()->Matches(path);
}

std::string KeepList::Text() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_text;
}

std::string KeepList::File() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_file;
}

// Holds the lock through writing, renaming and the read that follows, so other callers of this
// object never see the file and m_current out of step.
bool KeepList::Save(const std::string& utf8Text) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_file.empty()) {
        Logger_Warn(kSource, __LINE__, "keep list not saved: the program has no keep list file");
        return false;
    }
    const std::filesystem::path path = FsPath(m_file);
    std::filesystem::path temporary = path;
    temporary += ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(utf8Text.data(), static_cast<std::streamsize>(utf8Text.size()));
        out.close();
        // Checked after close, so a failed open, write or flush all end here and leave the old
        // list untouched.
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            Logger_WarnF(kSource, __LINE__, "keep list %s not saved: it cannot be written", m_file.c_str());
            return false;
        }
    }
    // Renamed over the old one: a reader sees the old list or the new one,
    // never half of it.
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        Logger_WarnF(kSource, __LINE__, "keep list %s not saved: %s", m_file.c_str(), ec.message().c_str());
        return false;
    }
    // Reads the file back rather than parsing utf8Text, so stamp and size match the new file and
    // the next Refresh does not read it again.
    ReadLocked();
    return true;
}

// Only trailing blanks are removed here; leading ones stay in the file and Parse trims them when
// it reads the list.
bool KeepList::Append(const std::string& utf8Entry) {
    std::string entry = utf8Entry;
    while (!entry.empty() && IsBlank(entry.back())) {
        entry.pop_back();
    }
    if (entry.empty() || entry.find('\n') != std::string::npos) {
        Logger_Warn(kSource, __LINE__, "keep list: an entry is one non-empty line");
        return false;
    }
    // Brought up to date first so the entry is added to the file as it now stands, not to an older
    // copy.
    Refresh();
    std::string text = Text();
    // Puts the new entry on a line of its own even when the file did not end with a newline; the
    // saved text always ends with one.
    if (!text.empty() && text.back() != '\n') {
        text += '\n';
    }
    return Save(text + entry + '\n');
}

}  // namespace Trova
