/*
 * Checks a rule database's XML against how the cleaning engine reads it and returns findings with
 * file and line, sorted by line. Checker takes the root "wu", reads its first "hz" into a map from
 * group id to program ids, then its first "op", whose details hold blocks of items, folder rules,
 * mappings and leftover rules. Detail and ItemRule test membership against that map, so they see
 * only the groups read before them. When name tables are given, each name is looked up in every
 * language by switching the shared NameTables index; LintRuleText puts the index back afterwards.
 * LintRuleDatabase reads the plain or scrambled file, loads the tables and picks the script
 * folder.
 */
#include "trova/lint/rulelint.h"

#include "trova/clean/dir.h"
#include "trova/clean/nametables.h"
#include "trova/clean/scrambled.h"
#include "trova/property/pathpattern.h"

#include "fendrel/file.h"
#include "fendrel/utils.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace Trova {

namespace {

// Returned for an id whose attribute is absent; the checks that use ids skip it, and it is the
// default passed to as_uint.
constexpr std::uint32_t kUnset = 0xFFFFFFFFu;
// Language codes by language index, joined into the "no name in" findings.
constexpr const char* kLanguages[] = {"zh", "en", "de", "fr", "es", "pt", "ru", "it"};

// Privacy traces: history, cookies, sessions (data/README.md).
constexpr std::uint32_t kPrivacyGroup = 10;

// Groups whose items the engine never preselects (data/README.md).
bool NeverPreselected(std::uint32_t group) {
    return group == 10 || group == 11;
}

// Variables a pattern may use besides the names its block's mappings give:
// those the engine knows and those each platform sets for every user. A
// Windows name is matched without regard to case, as Windows does.
const std::set<std::string> kBuiltInNames = {"enum", "AllDisk", "alldisk"};
const std::set<std::string> kPosixVariables = {"HOME", "TMPDIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                                               "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};
const std::set<std::string> kWindowsVariables = {
    "allusersprofile", "appdata",         "commonprogramfiles", "commonprogramfiles(x86)", "commonprogramw6432",
    "homedrive",       "homepath",        "localappdata",       "programdata",             "programfiles",
    "programfiles(x86)", "programw6432",  "public",             "systemdrive",             "systemroot",
    "temp",            "tmp",             "userprofile",        "windir"};

// Lowers each byte through unsigned char, so bytes above 127 are passed to tolower as valid
// values.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Reads a category list ("3;11") the way the engine's "ar" does, for the
// checks only: pieces that are not numbers are skipped.
std::set<std::uint32_t> Categories(const char* text) {
    // "3;11" gives {3, 11} and "3;x;11" also gives {3, 11}: a piece stoul rejects, an empty one
    // included, throws and is dropped; stoul also takes the leading digits of "4a" as 4, and
    // repeats collapse in the set.
    std::set<std::uint32_t> ids;
    std::stringstream stream(text);
    std::string piece;
    while (std::getline(stream, piece, ';')) {
        try {
            ids.insert(static_cast<std::uint32_t>(std::stoul(piece)));
        } catch (const std::exception&) {
        }
    }
    return ids;
}

bool IsElement(const pugi::xml_node& node) {
    return node.type() == pugi::node_element;
}

// A folder pattern that matches any folder name: the walk below it takes
// every folder there is.
bool MatchesAnyName(const PatternToken& token) {
    // A name token counts only when it is exactly "%enum%". A folder pattern loses its first and
    // last character and, as a case-insensitive regex, must fully match four differently shaped
    // sample names; one miss or a regex that does not compile means no.
    if (token.kind == PatternTokenKind::Name)
        return token.text == "%enum%";
    if (token.kind != PatternTokenKind::FolderPattern)
        return false;
    try {
        const std::regex pattern(token.text.substr(1, token.text.size() - 2),
                                 std::regex::ECMAScript | std::regex::icase);
        for (const char* name : {"a", "Documents", "zz-9.x", "Cache 2"}) {
            if (!std::regex_match(name, pattern))
                return false;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// An item element and the categories of its "ar", gathered per detail for the preselection check.
struct Item {
    pugi::xml_node node;
    std::set<std::uint32_t> groups;
};

// Used once per text. State runs between the calls: Groups fills m_groups, which Program, Detail
// and ItemRule read; Detail sets m_gp and m_preselected for the items it contains.
class Checker {
public:
    Checker(const std::string& text, std::string file, std::string scriptFolder, bool checkNames)
        : m_text(text), m_file(std::move(file)), m_scriptFolder(std::move(scriptFolder)), m_checkNames(checkNames) {}

    std::vector<LintFinding> Run() {
        pugi::xml_document document;
        // On a parse failure the byte offset pugixml reports is turned into the line of the one
        // finding.
        const pugi::xml_parse_result parsed = document.load_buffer(m_text.data(), m_text.size());
        if (!parsed) {
            Add(LineOfOffset(m_text, parsed.offset), std::string("the XML does not parse: ") + parsed.description());
            return Sorted();
        }
        const pugi::xml_node root = document.document_element();
        if (std::string(root.name()) != "wu") {
            Add(root, "the root element is \"" + std::string(root.name()) + "\", not \"wu\": nothing is read");
            return Sorted();
        }
        CheckAttributes(root, {});
        bool groups = false;
        bool details = false;
        // Only the first "hz" and the first "op" are read; later ones and any other element each
        // get a finding.
        for (const pugi::xml_node& child : root.children()) {
            if (!IsElement(child))
                continue;
            const std::string name = child.name();
            if (name == "hz" && !groups) {
                groups = true;
                Groups(child);
            } else if (name == "op" && !details) {
                details = true;
                Details(child);
            } else if (name == "hz" || name == "op") {
                Add(child, "a second \"" + name + "\" is not read");
            } else {
                Unknown(child, root);
            }
        }
        return Sorted();
    }

private:
    // offset_debug gives the node's byte offset in the text, which becomes a 1-based line.
    int Line(const pugi::xml_node& node) const { return LineOfOffset(m_text, node.offset_debug()); }
    void Add(int line, std::string message) { m_findings.push_back({m_file, line, std::move(message)}); }
    void Add(const pugi::xml_node& node, std::string message) { Add(Line(node), std::move(message)); }

    // The stable sort keeps findings of one line in the order they were found; the vector is moved
    // out, so Run gives its findings once.
    std::vector<LintFinding> Sorted() {
        std::stable_sort(m_findings.begin(), m_findings.end(),
                         [](const LintFinding& a, const LintFinding& b) { return a.line < b.line; });
        return std::move(m_findings);
    }

    void Unknown(const pugi::xml_node& node, const pugi::xml_node& parent) {
        Add(node, "unknown element \"" + std::string(node.name()) + "\" in \"" + parent.name() + "\"");
    }

    // Each attribute not named in known gets a finding; with an empty list every attribute the
    // node has is reported.
    void CheckAttributes(const pugi::xml_node& node, std::initializer_list<const char*> known) {
        for (const pugi::xml_attribute& attribute : node.attributes()) {
            const bool listed = std::any_of(known.begin(), known.end(),
                                            [&](const char* name) { return std::string(name) == attribute.name(); });
            if (!listed)
                Add(node, "unknown attribute \"" + std::string(attribute.name()) + "\" on \"" + node.name() + "\"");
        }
    }

    // A number attribute the rule needs; kUnset (and a finding) when absent.
    std::uint32_t RequiredId(const pugi::xml_node& node, const char* attribute) {
        const pugi::xml_attribute value = node.attribute(attribute);
        if (!value) {
            Add(node, "\"" + std::string(node.name()) + "\" has no \"" + attribute + "\"");
            return kUnset;
        }
        return value.as_uint(kUnset);
    }

    // The languages a name table has no text for.
    template <typename Lookup>
    std::string MissingLanguages(Lookup lookup) const {
        // Switches the shared language index to each language in turn and records the codes whose
        // lookup is empty, as in "de, fr".
        NameTables& tables = NameTables::Instance();
        std::string missing;
        for (int index = 0; index < NameTables::kLanguageCount; ++index) {
            tables.SetLanguageIndex(index);
            if (lookup(tables).empty())
                missing += std::string(missing.empty() ? "" : ", ") + kLanguages[index];
        }
        return missing;
    }

    // Group 12 is passed over before the duplicate check. Programs are read from the first "gd"
    // only; any other child of a group is reported.
    void Groups(const pugi::xml_node& list) {
        CheckAttributes(list, {});
        for (const pugi::xml_node& group : list.children()) {
            if (!IsElement(group))
                continue;
            CheckAttributes(group, {"an", "aw", "nr", "cb"});
            const std::uint32_t cb = RequiredId(group, "cb");
            if (cb == 12)
                continue;  // the engine skips it whole
            if (cb != kUnset && !m_groups.emplace(cb, std::set<std::uint32_t>()).second)
                Add(group, "group " + std::to_string(cb) + " is given twice");
            if (m_checkNames && cb != kUnset) {
                const std::string missing =
                    MissingLanguages([&](NameTables& t) { return t.GroupName(static_cast<int>(cb)); });
                if (!missing.empty())
                    Add(group, "group " + std::to_string(cb) + " has no name in " + missing);
            }
            bool listed = false;
            for (const pugi::xml_node& child : group.children()) {
                if (!IsElement(child))
                    continue;
                if (std::string(child.name()) != "gd" || listed) {
                    Add(child, std::string(listed ? "a second \"gd\"" : "\"" + std::string(child.name()) + "\"") +
                                   " in a group is not read");
                    continue;
                }
                listed = true;
                CheckAttributes(child, {});
                for (const pugi::xml_node& program : child.children()) {
                    if (IsElement(program))
                        Program(program, cb);
                }
            }
        }
    }

    // A program repeated within one group is reported; across groups it may repeat, and its names
    // are checked only the first time it appears anywhere.
    void Program(const pugi::xml_node& program, std::uint32_t group) {
        CheckAttributes(program, {"vc", "ka", "sv"});
        const std::uint32_t ka = RequiredId(program, "ka");
        if (ka == kUnset)
            return;
        if (!m_groups[group].insert(ka).second)
            Add(program, "program " + std::to_string(ka) + " is given twice in group " + std::to_string(group));
        if (m_checkNames && m_namedPrograms.insert(ka).second) {
            const std::string missing = MissingLanguages([&](NameTables& t) { return t.SoftName(static_cast<int>(ka)); });
            if (!missing.empty())
                Add(program, "program " + std::to_string(ka) + " has no name in " + missing);
        }
    }

    void Details(const pugi::xml_node& list) {
        CheckAttributes(list, {});
        for (const pugi::xml_node& detail : list.children()) {
            if (IsElement(detail))
                Detail(detail);
        }
    }

    // A repeated "gp" is reported, and so is one that no group read so far lists.
    void Detail(const pugi::xml_node& detail) {
        CheckAttributes(detail, {"xn", "lq", "zi", "ka", "sv", "qm", "gp"});
        const std::uint32_t gp = RequiredId(detail, "gp");
        if (gp != kUnset) {
            if (!m_details.insert(gp).second)
                Add(detail, "program " + std::to_string(gp) + " has a second detail: cleaning uses the first only");
            const bool inAGroup = std::any_of(m_groups.begin(), m_groups.end(),
                                              [&](const auto& group) { return group.second.count(gp) != 0; });
            if (!inAGroup)
                Add(detail, "program " + std::to_string(gp) + " is in no group: its sizes reach nobody");
        }
        // Set even to kUnset, so the group checks of this detail's items use this detail and not
        // the one before.
        m_gp = gp;
        // "lq" as the engine reads a flag.
        const char* lq = detail.attribute("lq").value();
        // An absent or empty "lq" gives an empty value, so lq[0] is '\0' and the program is not
        // preselected; "1", "t", "T", "y" or "Y" first preselects it.
        m_preselected = std::string("1tTyY").find(lq[0]) != std::string::npos && lq[0] != '\0';
        std::vector<Item> items;
        for (const pugi::xml_node& child : detail.children()) {
            if (!IsElement(child))
                continue;
            const std::string name = child.name();
            if (name == "dx") {
                Block(child, false, items);
            } else if (name == "bp") {
                Leftover(child, items);
            } else {
                Unknown(child, detail);
            }
        }
        // all_of over an empty set is true, so an item with no categories counts as never
        // preselected: items with "10" and "11;10" alone give the finding.
        if (m_preselected && !items.empty()) {
            const bool onlyNever = std::all_of(items.begin(), items.end(), [](const Item& item) {
                return std::all_of(item.groups.begin(), item.groups.end(), NeverPreselected);
            });
            if (onlyNever)
                Add(detail, "\"lq\" preselects program " + std::to_string(gp) +
                                ", whose items are all in groups 10 or 11, which are never preselected");
        }
    }

    // A leftover rule's conditions only have their attributes checked; its blocks go through Block
    // with residual true, which picks the leftover column of the item name table.
    void Leftover(const pugi::xml_node& rule, std::vector<Item>& items) {
        CheckAttributes(rule, {});
        for (const pugi::xml_node& child : rule.children()) {
            if (!IsElement(child))
                continue;
            const std::string name = child.name();
            if (name == "wz") {
                CheckAttributes(child, {"sv"});
            } else if (name == "uy") {
                CheckAttributes(child, {});
            } else if (name == "hw") {
                CheckAttributes(child, {});
                for (const pugi::xml_node& condition : child.children()) {
                    if (!IsElement(condition))
                        continue;
                    const std::string kind = condition.name();
                    if (kind == "xi" || kind == "es")
                        CheckAttributes(condition, {"sv", "gb", "yf", "yc", "kv"});
                    else
                        Unknown(condition, child);
                }
            } else if (name == "dx") {
                Block(child, true, items);
            } else {
                Unknown(child, rule);
            }
        }
    }

    // The mapped names are gathered from every "fb" before any child is checked, so a pattern
    // above its mapping still knows them.
    void Block(const pugi::xml_node& block, bool residual, std::vector<Item>& items) {
        CheckAttributes(block, {"sv", "ar", "qh"});
        // The names the block's mappings give, wherever they stand in it.
        std::set<std::string> names;
        for (const pugi::xml_node& mapping : block.children("fb")) {
            for (const pugi::xml_node& source : mapping.children()) {
                if (IsElement(source) && source.attribute("sv"))
                    names.insert(source.attribute("sv").value());
            }
        }
        for (const pugi::xml_node& child : block.children()) {
            if (!IsElement(child))
                continue;
            const std::string name = child.name();
            if (name == "fa") {
                items.push_back({child, Categories(child.attribute("ar").value())});
                // items.back() is the entry just pushed, so ItemRule gets the categories read from
                // this item's "ar".
                ItemRule(child, residual, names, items.back().groups);
            } else if (name == "fb") {
                Mapping(child, names);
            } else if (name == "es") {
                CheckAttributes(child, {"sv", "gb", "yf", "yc", "kv"});
            } else {
                Unknown(child, block);
            }
        }
    }

    // Each source kind has its own allowed attributes; "av" patterns are checked against the
    // block's names, while a script is checked for its file instead and has no pattern check.
    void Mapping(const pugi::xml_node& mapping, const std::set<std::string>& names) {
        CheckAttributes(mapping, {});
        for (const pugi::xml_node& source : mapping.children()) {
            if (!IsElement(source))
                continue;
            const std::string kind = source.name();
            if (kind == "es") {
                CheckAttributes(source, {"sv", "gb", "yf", "yc", "kv"});
            } else if (kind == "fw") {
                CheckAttributes(source, {"ms", "yc", "av", "fv", "sv", "kv"});
            } else if (kind == "pf") {
                CheckAttributes(source, {"av", "sv", "zg"});
            } else if (kind == "fx") {
                CheckAttributes(source, {"lc", "yc", "av", "ub", "sv", "kv", "zg"});
            } else if (kind == "zp") {
                CheckAttributes(source, {"av", "sv", "kv", "zl"});
            } else if (kind == "wy") {
                CheckAttributes(source, {"sv", "uk"});
                ScriptFile(source);
                continue;
            } else {
                Unknown(source, mapping);
                continue;
            }
            if (source.attribute("av"))
                Pattern(source, "av", names);
        }
    }

    // A script file is looked for under the script folder joined with "/", or as given when the
    // folder is empty; the ANSI path is widened first, and an error from the file system counts as
    // not existing.
    void ScriptFile(const pugi::xml_node& script) {
        const std::string file = script.attribute("uk").value();
        if (file.empty()) {
            Add(script, "the script has no file (\"uk\")");
            return;
        }
        const std::string path = m_scriptFolder.empty() ? file : m_scriptFolder + "/" + file;
        std::error_code error;
        if (!std::filesystem::is_regular_file(std::filesystem::path(Utils::AnsiToUtf16(path)), error))
            Add(script, "the script " + file + " does not exist");
    }

    // An absent "hd" is reported by RequiredId and leaves the item out of the duplicate and name
    // checks.
    void ItemRule(const pugi::xml_node& item, bool residual, const std::set<std::string>& names,
                  const std::set<std::uint32_t>& groups) {
        CheckAttributes(item, {"ar", "qh", "sv", "tx", "hd", "warn"});
        const std::uint32_t hd = RequiredId(item, "hd");
        // What a privacy trace costs the user is said before it is ticked:
        // the rule's own text, which the warning table may translate.
        if (groups.count(kPrivacyGroup) != 0 && std::string(item.attribute("warn").value()).empty())
            Add(item, "privacy item " + std::to_string(hd) + " has no warning (\"warn\")");
        if (hd != kUnset && !m_items.insert(hd).second)
            Add(item, "item " + std::to_string(hd) + " is given twice");
        if (groups.empty())
            Add(item, "item " + std::to_string(hd) + " is shown in no group (\"ar\")");
        // Shown, and preselected, in each of its groups that lists its program.
        bool preselected = false;
        for (const std::uint32_t group : groups) {
            const auto found = m_groups.find(group);
            if (found == m_groups.end() || found->second.count(m_gp) == 0)
                continue;
            preselected = preselected || (m_preselected && !NeverPreselected(group));
            if (m_checkNames && hd != kUnset) {
                const std::string missing = MissingLanguages([&](NameTables& t) {
                    // Leftover blocks look their item names up in column 1, the others in column
                    // 0.
                    return t.ItemName(static_cast<int>(group), static_cast<int>(hd), residual ? 1 : 0);
                });
                if (!missing.empty())
                    Add(item, "item " + std::to_string(hd) + " in group " + std::to_string(group) + " has no name in " +
                                  missing);
            }
        }
        for (const pugi::xml_node& child : item.children()) {
            if (!IsElement(child))
                continue;
            const std::string name = child.name();
            if (name == "vg") {
                FolderRule(child, names, preselected);
            } else if (name == "mm") {
                CheckAttributes(child, {"dj", "av", "sv", "zl"});
                Pattern(child, "av", names);
            } else if (name == "wy") {
                Add(child, "a script in an item is not run: scripts belong in the block's \"fb\"");
            } else {
                Unknown(child, item);
            }
        }
    }

    // Reads the pattern with the engine's reader; the tokens when it reads whole.
    bool Pattern(const pugi::xml_node& node, const char* attribute, const std::set<std::string>& names,
                 std::vector<PatternToken>* tokens = nullptr) {
        const std::string pattern = node.attribute(attribute).value();
        std::vector<PatternToken> read;
        std::string error;
        if (!ParsePathPattern(pattern, &read, &error)) {
            Add(node, "the pattern \"" + pattern + "\" does not read (" + error + "): it matches nothing");
            return false;
        }
        for (const PatternToken& token : read) {
            if (token.kind != PatternTokenKind::Name)
                continue;
            const std::string name = token.text.substr(1, token.text.size() - 2);
            if (!kBuiltInNames.count(name) && !names.count(name) && !kPosixVariables.count(name) &&
                !kWindowsVariables.count(Lower(name)))
                Add(node, "unknown variable " + token.text + " in \"" + pattern + "\"");
        }
        if (tokens != nullptr)
            *tokens = std::move(read);
        return true;
    }

    // Reads the rule with the engine's own Dir; each attribute the reader stores but the walk does
    // not use is reported. A rule that names its files is not checked for catch-alls or roots.
    void FolderRule(const pugi::xml_node& node, const std::set<std::string>& names, bool preselected) {
        CheckAttributes(node, {"uk", "ky", "jb", "od", "ur", "mz", "jd", "aj", "pt", "yq", "cu", "oe", "ka", "bselect"});
        // The engine's own reading of the rule.
        Dir rule(nullptr);
        rule.Read(node);
        const std::pair<const char*, const BaseObject*> stored[] = {
            {"jd", rule.jd}, {"aj", rule.aj}, {"pt", rule.pt}, {"yq", rule.yq}, {"cu", rule.cu},
            {"oe", rule.oe}, {"ka", rule.ka}, {"bselect", rule.bselect}};
        for (const auto& [name, property] : stored) {
            if (property->present)
                Add(node, std::string("attribute \"") + name + "\" has no effect");
        }
        std::vector<PatternToken> tokens;
        if (!Pattern(node, "uk", names, &tokens))
            return;
        if (rule.NamedFilesOnly())
            return;  // it reads the files it names, in that folder only
        std::string folder = rule.uk->Get();
        // Trailing separators go first, so "C:\" becomes "C:" for the drive test and "%HOME%/"
        // becomes "%home%".
        while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
            folder.pop_back();
        const std::string lower = Lower(folder);
        const bool drive = folder.size() == 2 && std::isalpha(static_cast<unsigned char>(folder[0])) && folder[1] == ':';
        if (folder.empty() || drive || lower == "%home%" || lower == "%userprofile%" || lower == "%systemdrive%" ||
            lower == "%homedrive%" || lower == "%alldisk%" || lower == "~") {
            Add(node, "the rule walks \"" + rule.uk->Get() + "\", a root or home folder");
            return;
        }
        // A catch-all takes every file below every folder a token matches:
        // no name filter, and the pattern ends in %enum% or a folder pattern
        // any name matches (a literal after it is only the separator).
        const bool everyFile =
            !rule.ur->present && (!rule.od->present || std::all_of(rule.od->patterns.begin(), rule.od->patterns.end(),
                                                                   [](const std::string& p) { return p == "*" || p == "*.*"; }));
        // Trailing literal tokens made only of separators are passed over, so tokens ending in
        // Name "%enum%" then Literal "\" are judged by "%enum%".
        std::size_t last = tokens.size();
        while (last > 0 && tokens[last - 1].kind == PatternTokenKind::Literal &&
               tokens[last - 1].text.find_first_not_of("/\\") == std::string::npos)
            --last;
        if (preselected && everyFile && last > 0 && MatchesAnyName(tokens[last - 1]))
            Add(node, "a preselected catch-all: every file below every folder " + tokens[last - 1].text +
                          " matches in \"" + rule.uk->Get() + "\"");
    }

    // Refers to the caller's text, which must outlive the checker.
    const std::string& m_text;
    std::string m_file;
    std::string m_scriptFolder;
    bool m_checkNames;
    std::vector<LintFinding> m_findings;
    std::map<std::uint32_t, std::set<std::uint32_t>> m_groups;  // group id -> program ids
    std::set<std::uint32_t> m_namedPrograms;
    std::set<std::uint32_t> m_details;
    std::set<std::uint32_t> m_items;
    std::uint32_t m_gp = kUnset;  // the detail being read
    // Whether the current detail's "lq" preselects it; ItemRule reads it for each item.
    bool m_preselected = false;
};

// The part before the last "/" or "\": "/data/r.xml" gives "/data", "rules.xml" gives "." and
// "/r.xml" gives an empty folder.
std::string FolderOfFile(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

int LineOfOffset(const std::string& text, std::ptrdiff_t offset) {
    if (offset < 0)
        return 0;
    const std::size_t end = std::min(static_cast<std::size_t>(offset), text.size());
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
}

// The name checks leave the shared index on the last language, so it is saved and put back around
// the run.
std::vector<LintFinding> LintRuleText(const std::string& text, const std::string& file,
                                      const std::string& scriptFolder, bool checkNames) {
    NameTables& tables = NameTables::Instance();
    const int language = tables.LanguageIndex();
    std::vector<LintFinding> findings = Checker(text, file, scriptFolder, checkNames).Run();
    tables.SetLanguageIndex(language);
    return findings;
}

std::vector<LintFinding> LintRuleDatabase(const LintInput& input) {
    const std::wstring wide = Utils::AnsiToUtf16(input.rules);
    std::string text;
    if (input.scrambled) {
        std::vector<std::uint8_t> plain;
        if (!ReadScrambledFile(wide, plain))
            return {{input.rules, 0, "the scrambled rule database cannot be read"}};
        text.assign(plain.begin(), plain.end());
    } else {
        std::ifstream stream(std::filesystem::path(wide), std::ios::binary);
        if (!stream)
            return {{input.rules, 0, "the rule database cannot be read"}};
        text.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    }
    bool checkNames = false;
    // Names are checked only with exactly four tables. The language feature is switched on for the
    // load and its value afterwards is taken as whether the tables loaded; the previous setting is
    // then restored.
    if (input.tables.size() == 4) {
        NameTables& tables = NameTables::Instance();
        const bool feature = tables.LanguageFeature();
        tables.SetLanguageFeature(true);
        tables.Load(input.tables[0], input.tables[1], input.tables[2], input.tables[3], input.scrambled);
        checkNames = tables.LanguageFeature();
        tables.SetLanguageFeature(feature);
        if (!checkNames)
            return {{input.tables[1], 0, "the name tables cannot be read (the log says which)"}};
    }
    // Without a script folder, scripts are looked for beside the rule file.
    const std::string folder = input.scriptFolder.empty() ? FolderOfFile(input.rules) : input.scriptFolder;
    return LintRuleText(text, input.rules, folder, checkNames);
}

}  // namespace Trova
