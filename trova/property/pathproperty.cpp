// Path::Expand: a rule's path pattern multiplied out into the paths that
// exist now. Runs on the scan workers, so nothing here throws and nothing is
// cached between calls.
#include "trova/property/properties.h"
#include "trova/property/pathpattern.h"

#include "trova/clean/cacheclean.h"
#include "trova/clean/softs.h"

#include "fendrel/file.h"
#include "fendrel/folderhandle.h"
#include "fendrel/fsops.h"
#include "fendrel/logger.h"
#include "fendrel/platform.h"
#include "fendrel/utils.h"

#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace Trova {

namespace {

constexpr const char* kSource = "property/pathproperty";
constexpr char kSep = fendrel::kPathSepA;

using TokenKind = PatternTokenKind;

struct Token {
    TokenKind kind;
    std::string text;  // names and folder patterns keep their delimiters
};

bool IsBuiltInName(const std::string& token) {
    return token == "%enum%" || token == "%AllDisk%" || token == "%alldisk%";
}

// The walk steps of a pattern that read whole, variables the environment
// sets put in place (an empty one counts as unset and keeps its "%NAME%",
// so "%EMPTY%/cache" can never become "/cache"; the name then goes to the
// block's mappings, which give the default or nothing). A value is text:
// a "<" or "%" in it is never read as a token.
//   "%AllDisk%\Temp"        => Name "%AllDisk%", Literal "Temp"
//   "C:\Users\<P.*>\Cache"  => Literal "C:\Users\", FolderPattern "<P.*>", Literal "Cache"
// A literal after a token loses its first character (the separator there);
// a literal before a token keeps its trailing one.
std::vector<Token> Steps(const std::vector<PatternToken>& parsed) {
    std::vector<Token> steps;
    std::string literal;
    bool open = false;
    auto flush = [&] {
        if (!open)
            return;
        if (!steps.empty())
            literal.erase(0, 1);
        steps.push_back({TokenKind::Literal, std::move(literal)});
        literal.clear();
        open = false;
    };
    for (const PatternToken& token : parsed) {
        if (token.kind == TokenKind::Name && !IsBuiltInName(token.text)) {
            const std::string value = Environment::Expand(token.text);
            if (!value.empty() && value != token.text) {
                literal += value;
                open = true;
                continue;
            }
        }
        if (token.kind == TokenKind::Literal) {
            literal += token.text;
            open = true;
            continue;
        }
        flush();
        steps.push_back({token.kind, token.text});
    }
    flush();
    return steps;
}

// "item 2040101" for a pattern of a junk item's rule, for the log.
std::string RuleLabel(const BaseObject* node) {
    for (; node != nullptr; node = node->parent) {
        if (node->kind == kKindExecute) {
            if (const auto* item = dynamic_cast<const Execute*>(node))
                return "item " + std::to_string(item->hd.Get());
        }
    }
    return "a rule";
}

bool EndsWithSeparator(const std::string& path) {
    return !path.empty() && path.back() == kSep;
}

// The block ("dx") the pattern belongs to: Path -> rule -> item -> block, a
// folder copy going through its template, a detection source through its
// mapping. Null when the pattern has no enclosing block.
const OS* EnclosingBlock(const BaseObject* node) {
    for (; node != nullptr; node = node->parent) {
        if (node->kind == kKindOS) {
            if (const auto* block = dynamic_cast<const OS*>(node))
                return block;
        }
    }
    return nullptr;
}

// Calls visit(name) for each subfolder of folder, in enumeration order.
// Safety: the folder is opened as a rule's folder is (a link there is not
// followed), and directory links (junctions, symbolic links, mount points)
// inside it are listed but never become candidates: a link inside an
// application's folder must not lead a scan or a deletion elsewhere. A name
// the code page cannot spell exactly is no candidate either: its narrow
// spelling would name another folder.
template <typename Visit>
void ForEachSubfolder(const std::string& folder, Visit visit) {
    // A bare drive ("C:", as Disks gives it) means its root here, not the
    // drive's current folder.
    const bool bareDrive = kSep == '\\' && folder.size() == 2 && folder[1] == ':';
    const auto handle = FolderHandle::Open(bareDrive ? folder + kSep : folder);
    if (!handle) {
        Logger_Debug(kSource, __LINE__, "Failed to enumerate folders");
        return;
    }
    handle->List([&](const FolderEntry& entry) {
        if (entry.isDirectory && !entry.isLink && entry.exactName)
            visit(entry.name);
        return true;
    });
}

// The child of an enumerated folder. A parent without its trailing separator
// (a bare drive "C:", two tokens in a row) gets one, so that a candidate is
// always the entry that was listed and never a path relative to the current
// folder.
std::string ChildOf(const std::string& folder, const std::string& name) {
    if (EndsWithSeparator(folder))
        return folder + name;
    Logger_Debug(kSource, __LINE__, "unexpected Result");
    return folder + kSep + name;
}

void ExpandLiteral(const std::string& literal, bool first, const std::vector<std::string>& previous,
                   std::vector<std::string>& results) {
    if (first) {
        if (File::Exist(literal))
            results.push_back(literal);
        return;
    }
    for (const auto& p : previous) {
        std::string candidate = p + kSep + literal;
        if (File::Exist(candidate))
            results.push_back(std::move(candidate));
    }
}

void ExpandEnum(const std::vector<std::string>& previous, std::vector<std::string>& results) {
    if (previous.empty())
        Logger_Debug(kSource, __LINE__, "todo");
    for (const auto& p : previous) {
        ForEachSubfolder(p, [&](const std::string& name) {
            std::string candidate = ChildOf(p, name);
            if (File::Exist(candidate))
                results.push_back(std::move(candidate));
        });
    }
}

void ExpandAllDisks(const std::vector<std::string>& previous, std::vector<std::string>& results) {
    if (!previous.empty())
        Logger_Debug(kSource, __LINE__, "todo");
    if (!Disks::List(results)) {
        Logger_Debug(kSource, __LINE__, "Failed to get logical drives");
        results.clear();
    }
}

void ExpandMapping(const BaseObject* self, const std::string& name, const std::vector<std::string>& previous,
                   std::vector<std::string>& results) {
    const OS* block = EnclosingBlock(self);
    if (block == nullptr)
        return;
    for (std::size_t index = 0; index < block->mappings.size(); ++index) {
        std::string value;
        if (!block->mappings[index]->Resolve(name, value))
            continue;
        // The block's first mapping names a whole location; later ones name
        // a piece below what the pattern has built so far.
        if (index == 0) {
            results.push_back(std::move(value));
            return;
        }
        for (const auto& p : previous) {
            if (!EndsWithSeparator(p))
                Logger_Debug(kSource, __LINE__, "unexpected Result");
            std::string candidate = p + value;
            if (File::Exist(candidate))
                results.push_back(std::move(candidate));
        }
        return;
    }
}

void ExpandFolderPattern(const std::string& token, bool first, const std::vector<std::string>& previous,
                         std::vector<std::string>& results) {
    if (first)
        Logger_Debug(kSource, __LINE__, "todo");
    // Wide matching: "." then stands for one character of a name, not one
    // byte of its UTF-8 form. Case folding is the classic locale's (ASCII).
    const std::wstring expression = Utils::AnsiToUtf16(token.substr(1, token.size() - 2));
    std::wregex pattern;
    try {
        pattern.assign(expression, std::regex::ECMAScript | std::regex::icase);
    } catch (const std::exception&) {
        // A broken rule must not stop a worker: the pattern matches nothing.
        Logger_Warn(kSource, __LINE__, ("Invalid folder pattern: " + token).c_str());
        return;
    }
    for (const auto& p : previous) {
        ForEachSubfolder(p, [&](const std::string& name) {
            bool matches = false;
            try {
                matches = std::regex_match(Utils::AnsiToUtf16(name), pattern);
            } catch (const std::exception&) {
                matches = false;  // too complex for the matcher: treated as no match
            }
            if (!matches)
                return;
            std::string candidate = ChildOf(p, name);
            if (File::Exist(candidate))
                results.push_back(std::move(candidate));
        });
    }
}

}  // namespace

bool ParsePathPattern(const std::string& pattern, std::vector<PatternToken>* tokens, std::string* error) {
    std::vector<PatternToken> out;
    auto fail = [&](const std::string& what, std::size_t at) {
        if (error != nullptr)
            *error = what + " at character " + std::to_string(at + 1);
        return false;
    };
    std::size_t pos = 0;
    while (pos < pattern.size()) {
        const char c = pattern[pos];
        if (c == '%') {
            const std::size_t end = pattern.find('%', pos + 1);
            if (end == std::string::npos)
                return fail("\"%\" not closed", pos);
            if (end == pos + 1)
                return fail("empty \"%%\"", pos);
            const std::size_t bad = pattern.find_first_of("<>", pos + 1);
            if (bad < end)
                return fail(std::string("\"") + pattern[bad] + "\" inside a variable name", bad);
            out.push_back({TokenKind::Name, pattern.substr(pos, end - pos + 1), pos});
            pos = end + 1;
        } else if (c == '<') {
            const std::size_t end = pattern.find('>', pos + 1);
            if (end == std::string::npos)
                return fail("\"<\" not closed", pos);
            if (end == pos + 1)
                return fail("empty \"<>\"", pos);
            // A folder pattern cannot hold another token: "<a<b>" is a "<"
            // left open, "<a%b>" a variable cut in half.
            const std::size_t bad = pattern.find_first_of("<%", pos + 1);
            if (bad < end)
                return fail(std::string("\"") + pattern[bad] + "\" inside a folder pattern", bad);
            out.push_back({TokenKind::FolderPattern, pattern.substr(pos, end - pos + 1), pos});
            pos = end + 1;
        } else if (c == '>') {
            return fail("\">\" without \"<\"", pos);
        } else {
            std::size_t end = pattern.find_first_of("%<>", pos);
            if (end == std::string::npos)
                end = pattern.size();
            out.push_back({TokenKind::Literal, pattern.substr(pos, end - pos), pos});
            pos = end;
        }
    }
    if (tokens != nullptr)
        *tokens = std::move(out);
    return true;
}

std::vector<std::string> Path::Expand() const {
    std::vector<PatternToken> parsed;
    std::string error;
    if (!ParsePathPattern(value, &parsed, &error)) {
        // Safety rule: a pattern that does not read whole matches nothing,
        // never the folder in front of the broken token. Said once per rule.
        if (!reported.exchange(true))
            Logger_WarnF(kSource, __LINE__, "%s: pattern not used: %s: %s", RuleLabel(parent).c_str(),
                         value.c_str(), error.c_str());
        return {};
    }
    const std::vector<Token> tokens = Steps(parsed);
    std::vector<std::string> results;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        std::vector<std::string> previous;
        previous.swap(results);
        switch (token.kind) {
        case TokenKind::Literal:
            ExpandLiteral(token.text, i == 0, previous, results);
            break;
        case TokenKind::Name:
            if (token.text == "%enum%")
                ExpandEnum(previous, results);
            else if (token.text == "%AllDisk%" || token.text == "%alldisk%")
                ExpandAllDisks(previous, results);
            else
                ExpandMapping(this, token.text.substr(1, token.text.size() - 2), previous, results);
            break;
        case TokenKind::FolderPattern:
            ExpandFolderPattern(token.text, i == 0, previous, results);
            break;
        }
        if (results.empty())
            return {};
    }
    return results;
}

std::vector<std::string> Path::ExpandToKeepOut() const {
    std::vector<PatternToken> parsed;
    std::string error;
    if (ParsePathPattern(value, &parsed, &error))
        return Expand();
    for (std::size_t cut = value.size(); cut-- > 0;) {
        if (value[cut] != '/' && value[cut] != '\\')
            continue;
        const std::string head = value.substr(0, cut + 1);
        if (!ParsePathPattern(head, &parsed, &error))
            continue;
        Logger_WarnF(kSource, __LINE__, "%s: pattern does not read whole: %s: kept out from %s", RuleLabel(parent).c_str(),
                     value.c_str(), head.c_str());
        return Path(parent, head).Expand();
    }
    Logger_WarnF(kSource, __LINE__, "%s: pattern does not read whole and keeps nothing out: %s", RuleLabel(parent).c_str(),
                 value.c_str());
    return {};
}

}  // namespace Trova
