// The keep list: paths and patterns the user protects from every deletion
// the program makes (junk rules, application records, leftovers, the folder
// mover's sources) and that scans therefore never count.
//
// One entry a line, UTF-8; blank lines and lines whose first non-blank
// character is "#" are ignored, and blanks around an entry do not count.
// An entry names a file or a folder and protects it and everything under
// it; "/a/b" keeps "/a/b" and "/a/b/c", never "/a/bc". In an entry "*" is
// any run of characters within one name, "?" exactly one character of a
// name and "**" any run across separators ("/a/**/b" keeps "/a/b" too). An
// entry that is not a full path matches at any depth ("*.kdbx" keeps every
// such file). Environment variables and "~" are taken literally.
//
// Windows: letters match without regard to case (A-Z, as the file system
// does for the names people type) and "/" and "\" are both separators.
// Linux: case counts and only "/" separates.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Trova {

// How entries compare to paths; Native() is this platform's way.
struct KeepRules {
    bool foldCase = false;
    bool anySeparator = false;
    static KeepRules Native();
};

// A parsed list; immutable once built, shared between walks.
class KeepPatterns {
public:
    explicit KeepPatterns(KeepRules rules = KeepRules::Native());
    // Entries of text (the list file's contents, in the process code page).
    void Parse(const std::string& text);

    // A list that cannot be read protects everything: what the user meant
    // to keep is unknown, so nothing may be deleted until it is fixed.
    void KeepEverything() { m_keepsAll = true; }

    bool Empty() const { return m_entries.empty() && !m_keepsAll; }
    // The path itself or a folder above it matches an entry.
    bool Matches(const std::string& path) const;
    // The entries as they will be matched (normalised).
    std::vector<std::string> Entries() const;

private:
    struct Entry {
        std::string pattern;
        bool literal = false;
        std::size_t stars = 0;
    };
    bool IsSeparator(char c) const { return c == '/' || (m_rules.anySeparator && c == '\\'); }
    bool SameChar(char a, char b) const;
    // pattern[p..] against path[t..]; failed (when given) remembers the
    // places already tried.
    bool Glob(const std::string& pattern, std::size_t p, const std::string& path, std::size_t t,
              std::vector<bool>* failed) const;
    bool GlobFrom(const std::string& pattern, std::size_t p, const std::string& path, std::size_t t,
                  std::vector<bool>* failed) const;
    bool EndsHere(const std::string& path, std::size_t t) const;

    KeepRules m_rules;
    std::vector<Entry> m_entries;
    bool m_keepsAll = false;
};

// The program's one keep list: a file read once, read again when it has
// changed (Refresh) and written through Save. Without a file the list is
// empty. Safe to use from any thread.
class KeepList {
public:
    static KeepList& Instance();

    // The file name of the list beside config.inf.
    static constexpr const char* kFileName = "keep.txt";

    // Uses file (a UTF-8 path; empty for none) from now on and reads it. A
    // missing file is an empty list; false when it exists but cannot be read
    // or is not text this process can spell (NUL bytes, broken UTF-8, names
    // outside the code page): the list then keeps everything, so nothing is
    // counted or deleted until the file is fixed, and says so in the log.
    bool Use(const std::string& file);
    // Reads the file again when its size or modification time changed.
    void Refresh();
    // The list as last read: one snapshot for a whole walk.
    std::shared_ptr<const KeepPatterns> Current() const;
    // The path (process code page) is kept, by the list as the file holds
    // it now (read again when it changed): the check a single deletion or
    // move makes first.
    bool Keeps(const std::string& path);

    // The file as last read or saved (UTF-8).
    std::string Text() const;
    // Replaces the file's contents at once (a temporary file beside it
    // renamed over it) and uses them; false, with a log line, when it
    // cannot be written (the list stays as it was).
    bool Save(const std::string& utf8Text);
    // Appends one entry (UTF-8) as a line of its own.
    bool Append(const std::string& utf8Entry);
    std::string File() const;

private:
    KeepList() = default;
    void ReadLocked();

    mutable std::mutex m_lock;
    std::string m_file;
    std::string m_text;
    std::uintmax_t m_size = 0;
    std::int64_t m_stamp = 0;  // modification time as last read
    bool m_present = false;    // the file was there when last read
    bool m_broken = false;     // it was there but could not be read: keeps everything
    std::shared_ptr<const KeepPatterns> m_current = std::make_shared<KeepPatterns>();
};

}  // namespace Trova
