// The rule database checker behind `clean-cli lint`: what the engine would
// silently ignore, refuse or get wrong in a rule file, reported as
// `file:line: message` so a data change is checked before it ships.
//
// It reads the file with the engine's own readers (the folder pattern
// reader, the folder rule, the name tables), so what it accepts is what the
// engine runs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Trova {

struct LintFinding {
    std::string file;
    int line = 0;  // 1-based; 0 when the finding is about the file as a whole
    std::string message;
};

struct LintInput {
    std::string rules;  // path of the rule database (narrow, process code page)
    bool scrambled = false;
    // gid, softid, subsoftid, bigfile; empty: names are not checked.
    std::vector<std::string> tables;
    // Where rule scripts ("wy" uk) are looked for; empty: the rule file's folder.
    std::string scriptFolder;
};

// Every finding, in the order of the file. A rule file or table that cannot
// be read at all is one finding too.
std::vector<LintFinding> LintRuleDatabase(const LintInput& input);

// The same checks over rule text already in memory; `file` names it in the
// findings and `scriptFolder` is where its scripts are looked for.
std::vector<LintFinding> LintRuleText(const std::string& text, const std::string& file,
                                      const std::string& scriptFolder, bool checkNames);

// The 1-based line of a byte offset in text.
int LineOfOffset(const std::string& text, std::ptrdiff_t offset);

}  // namespace Trova
