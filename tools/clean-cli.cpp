// Runs the junk engine without the user interface: one scan with its report,
// or one cleaning request, exactly as the page would ask for it. Benchmarks
// and outside checks drive the engine through this tool.
//
//   clean-cli scan  [--rules FILE] [--scrambled] [--tables G,S,I,B] [--lang CODE] [--json] [--keep FILE]
//   clean-cli clean [--rules FILE] [--scrambled] [--json] [--keep FILE] --group ID --program ID --items ID,ID,...
//   clean-cli clean --saved [--selection FILE] [--rules FILE] [--scrambled] [--keep FILE]
//   clean-cli extension --mode big|dup [--rules FILE] [--tables G,S,I,B] [--lang CODE] [--json] [--keep FILE] ROOT...
//
// Exit codes: scan and extension 0 finished, 1 stopped (Ctrl+C) or
// the rules did not load;
// clean the engine's result (0 done, 3 recycle bin not emptied, 4 unknown
// program); 2 a wrong command line or a missing file; clean --saved 6 a
// damaged selection file (nothing cleaned).
#include "clean-cli-lint.h"

#include "trova/clean/cacheclean.h"
#include "trova/clean/cachecleancbk.h"
#include "trova/clean/languagetable.h"
#include "trova/clean/nametables.h"
#include "trova/clean/savedselection.h"
#include "trova/extension/extensionscanner.h"
#include "trova/keep/keeplist.h"

#include "fendrel/file.h"
#include "fendrel/fsops.h"
#include "fendrel/logger.h"
#include "fendrel/registry.h"
#include "fendrel/utils.h"
#include "config/i18nconfig.h"
#include "config/windowsettings.h"

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#  include <io.h>
// Lets Progress ask whether standard error (descriptor 2) is a terminal.
#  define CLI_ISATTY(fd) _isatty(fd)
#else
#  include <unistd.h>
#  define CLI_ISATTY(fd) isatty(fd)
#endif

namespace {

// Printed whole on standard output when --help or -h appears anywhere among the arguments of a
// non-lint command.
const char* const kUsage =
    "usage: clean-cli scan  [--rules FILE] [--scrambled] [--tables GID,SOFTID,SUBSOFTID,BIGFILE]\n"
    "                       [--lang CODE] [--json] [--registry FILE] [--keep FILE] [--log FILE]\n"
    "       clean-cli clean [--rules FILE] [--scrambled] --group ID --program ID --items ID,ID,...\n"
    "                       [--json] [--registry FILE] [--keep FILE] [--log FILE]\n"
    "       clean-cli clean --saved [--selection FILE] [--rules FILE] [--scrambled] [--registry FILE]\n"
    "                       [--keep FILE] [--log FILE]\n"
    "       clean-cli extension --mode big|dup [--rules FILE] [--scrambled] [--tables ...] [--lang CODE]\n"
    "                       [--json] [--keep FILE] [--log FILE] ROOT...\n"
    "       clean-cli lint [--rules FILE] [--tables ...] [--scrambled]\n"
    "\n"
    "scan    loads the junk rule database, scans this machine once and prints the report.\n"
    "        Progress goes to standard error; Ctrl+C stops the scan and prints what was found.\n"
    "clean   deletes the selected items of one program in one group and exits with the\n"
    "        engine's result: 0 done, 3 the recycle bin could not be emptied, 4 no such program,\n"
    "        5 some selected files stayed (each is a warning in the log, with its path and reason).\n"
    "        It prints what it did: files deleted and bytes freed, the files that stayed by reason\n"
    "        (in use, permission, other) with the first 20 paths, files on the keep list, files\n"
    "        already gone, and the free space of each volume it deleted on, before and after.\n"
    "        With --saved: scans, then cleans every item that the saved selection (the user's own\n"
    "        ticks, selection.txt beside config.inf or --selection FILE) and the rules' defaults\n"
    "        tick, as the program's result page would; prints one line per program cleaned.\n"
    "        It ends with the first failing program's result, 1 when the scan did not finish\n"
    "        (nothing cleaned), 6 when the selection file is damaged (nothing cleaned: the\n"
    "        user's unticks are unknown).\n"
    "        Folders that are off limits (a volume root, the home folder, a user folder or one\n"
    "        above them, a system folder) are never walked, whatever a rule or variable says.\n"
    "        Files and folders on the keep list stay; scan does not count them either.\n"
    "lint    checks a rule database: one \"file:line: message\" per finding, exit 1 when there\n"
    "        are any (clean-cli lint --help for its options).\n"
    "extension  walks the given folders or disks: --mode big lists the large files per category,\n"
    "        largest first; --mode dup the groups of files with identical contents. --rules is then\n"
    "        the extension rule file (default: extdatPath of config.inf).\n"
    "\n"
    "options:\n"
    "  --rules FILE      the rule database (XML). Without it the rule database, the name tables,\n"
    "                    the scrambling flag and the language of config.inf beside the program.\n"
    "  --scrambled       the rule database and the tables are scrambled data files; ids are then\n"
    "                    masked on output and expected masked on input, as on the page.\n"
    "  --tables G,S,I,B[,W]  the four name tables (group, program, item and text tables, CSV) and\n"
    "                    the optional warning table; names and warnings then come from them.\n"
    "  --lang CODE       the language of the names: zh, en, de, fr, es, pt, ru or it.\n"
    "  --json            print the report (clean: what it did) as one JSON object instead of text;\n"
    "                    an item whose cleaning costs the user something has a \"warning\" beside\n"
    "                    its \"name\".\n"
    "  --group ID        the group id of the cleaning request.\n"
    "  --program ID      the program id of the cleaning request.\n"
    "  --items ID,...    the item ids to delete (may be empty: --items \"\").\n"
    "  --saved           clean what the saved selection ticks instead of --group/--program/--items.\n"
    "  --selection FILE  the saved selection to use instead of selection.txt beside config.inf;\n"
    "                    lines \"GROUP PROGRAM ITEM 0|1\" (ITEM 0: a program without items), # comments.\n"
    "  --registry FILE   the registry store that rules read (Linux; Windows reads its registry).\n"
    "  --keep FILE       the keep list to honour instead of keep.txt beside the program: one path\n"
    "                    or pattern a line (*, ?, **), # comments; what it names is never deleted,\n"
    "                    counted or listed.\n"
    "  --log FILE        write the engine's log to FILE.\n"
    "  --help            this text.\n"
    "\n"
    "exit codes: scan and extension 0 finished, 1 stopped or rules not loadable; clean the engine's result;\n"
    "2 a wrong command line or a missing file.\n";

// A wrong command line: one line on standard error, exit code 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Everything Parse reads from the command line, before Resolve turns it into engine inputs.
struct Options {
    std::string command;
    std::wstring rules;
    bool scrambled = false;
    std::vector<std::wstring> tables;
    std::string lang;
    bool json = false;
    std::wstring registry;
    std::wstring keep;
    std::wstring log;
    // These flags record that an option was given at all, because group 0, program 0 and an empty
    // item list are valid values.
    bool hasGroup = false, hasProgram = false, hasItems = false;
    bool saved = false;
    std::wstring selection;
    std::uint32_t group = 0, program = 0;
    std::vector<std::uint32_t> items;
    std::vector<std::wstring> roots;  // extension
    std::string mode;                 // extension: big or dup
};

// Accepts only plain decimal text. An empty string or a leading sign is rejected before
// std::stoull, which would otherwise accept "-1" by wrapping it. Any parse exception becomes a
// UsageError naming the option.
std::uint32_t ParseId(const std::string& option, const std::string& text) {
    std::size_t used = 0;
    unsigned long long value = 0;
    try {
        if (text.empty() || text[0] == '-' || text[0] == '+')
            throw std::invalid_argument(text);
        value = std::stoull(text, &used, 10);
    } catch (const std::exception&) {
        throw UsageError(option + " wants a decimal number, not \"" + text + "\"");
    }
    // Trailing text is caught by comparing the characters used: "12x" stops at 2 of 3 characters.
    // "4294967296" parses but exceeds 32 bits; "007" passes as 7.
    if (used != text.size() || value > 0xFFFFFFFFull)
        throw UsageError(option + " wants a decimal number of at most 32 bits, not \"" + text + "\"");
    return static_cast<std::uint32_t>(value);
}

// Unlike plain getline splitting, this keeps a trailing empty field. "a,b," gives a, b and "", and
// "a,,b" gives a, "" and b, so ParseId sees the empty part and reports it. An empty text gives no
// parts.
std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, ','))
        parts.push_back(part);
    if (!text.empty() && text.back() == ',')
        parts.emplace_back();
    return parts;
}

// Turns a missing file into a command-line error, so the exit code is 2 rather than an engine
// failure.
void RequireFile(const std::string& what, const std::wstring& path) {
    if (!File::Exist(path))
        throw UsageError(what + " " + Utils::utf16ToUtf8(path) + " does not exist");
}

// Throws UsageError on anything it cannot accept. Syntax and option combinations are checked
// first; file existence is checked last, so a bad option is reported before a missing file.
Options Parse(const std::vector<std::wstring>& args) {
    Options options;
    if (args.empty())
        throw UsageError("a command is missing (scan, clean, extension or lint)");
    // This pass runs before the command is known, so help wins over any other argument, even an
    // unknown command.
    for (const std::wstring& arg : args) {
        if (arg == L"--help" || arg == L"-h") {
            options.command = "help";
            return options;
        }
    }
    options.command = Utils::utf16ToUtf8(args[0]);
    // A false scan below therefore means clean.
    const bool walk = options.command == "extension";
    if (options.command != "scan" && options.command != "clean" && !walk)
        throw UsageError("unknown command \"" + options.command + "\" (scan, clean, extension or lint)");
    // The commands that print a report.
    const bool scan = options.command != "clean";

    // Options may come in any order; rules between them are checked after the loop.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string name = Utils::utf16ToUtf8(args[i]);
        // Consumes the next argument as this option's value by advancing the loop index. A missing
        // value throws rather than reading past the end.
        auto value = [&]() -> const std::wstring& {
            if (i + 1 >= args.size())
                throw UsageError(name + " wants a value");
            return args[++i];
        };
        if (name == "--rules") {
            options.rules = value();
        } else if (name == "--scrambled") {
            options.scrambled = true;
        } else if (name == "--registry") {
            options.registry = value();
        } else if (name == "--log") {
            options.log = value();
        } else if (name == "--keep") {
            options.keep = value();
        } else if (name == "--json") {
            options.json = true;
        } else if (scan && name == "--tables") {
            std::vector<std::string> parts = SplitCommas(Utils::utf16ToUtf8(value()));
            // "a,b,c" gives three parts and is rejected; a fifth part is the optional warning
            // table.
            if (parts.size() != 4 && parts.size() != 5)
                throw UsageError("--tables wants four files and an optional fifth: GID,SOFTID,SUBSOFTID,BIGFILE[,WARNINGS]");
            for (const std::string& part : parts)
                options.tables.push_back(Utils::utf8ToUtf16(part));
        } else if (scan && name == "--lang") {
            options.lang = Utils::utf16ToUtf8(value());
        } else if (walk && name == "--mode") {
            options.mode = Utils::utf16ToUtf8(value());
            if (options.mode != "big" && options.mode != "dup")
                throw UsageError("--mode wants big or dup, not \"" + options.mode + "\"");
        } else if (walk && !name.empty() && name[0] != '-') {
            options.roots.push_back(args[i]);
        } else if (!scan && name == "--saved") {
            options.saved = true;
        } else if (!scan && name == "--selection") {
            options.selection = value();
        } else if (!scan && name == "--group") {
            options.group = ParseId(name, Utils::utf16ToUtf8(value()));
            options.hasGroup = true;
        } else if (!scan && name == "--program") {
            options.program = ParseId(name, Utils::utf16ToUtf8(value()));
            options.hasProgram = true;
        } else if (!scan && name == "--items") {
            const std::string list = Utils::utf16ToUtf8(value());
            // --items "" is a complete request with no items, so hasItems is set even when nothing
            // is appended.
            if (!list.empty()) {
                for (const std::string& part : SplitCommas(list))
                    options.items.push_back(ParseId(name, part));
            }
            options.hasItems = true;
        } else {
            throw UsageError("unknown option \"" + name + "\" for " + options.command);
        }
    }

    // Extension needs both a mode and at least one root. Checking them after the loop lets them
    // appear in any order.
    if (walk && options.mode.empty())
        throw UsageError("extension wants --mode big or --mode dup");
    if (walk && options.roots.empty())
        throw UsageError("extension wants at least one folder or disk to walk");
    // --saved and an explicit request exclude each other, so a clean names its targets exactly one
    // way.
    if (!scan && options.saved && (options.hasGroup || options.hasProgram || options.hasItems))
        throw UsageError("clean --saved takes no --group, --program or --items");
    if (!scan && !options.saved && !options.selection.empty())
        throw UsageError("--selection goes with clean --saved");
    // An explicit clean needs all three parts; for example, --group and --program without --items
    // is rejected.
    if (!scan && !options.saved && !(options.hasGroup && options.hasProgram && options.hasItems))
        throw UsageError("clean wants --group, --program and --items, or --saved");
    // The code must match one of the language table's codes exactly, so "EN" or "en-US" is
    // refused.
    if (!options.lang.empty()) {
        bool known = false;
        for (int index = 0; index < LanguageTable::kCount; ++index)
            known = known || LanguageTable::Keys(index).code == options.lang;
        if (!known)
            throw UsageError("unknown language \"" + options.lang + "\" (zh, en, de, fr, es, pt, ru, it)");
    }
    // Only paths actually given are checked; defaults from config.inf are resolved and checked
    // later, in Resolve.
    if (!options.rules.empty())
        RequireFile("the rule database", options.rules);
    for (const std::wstring& table : options.tables)
        RequireFile("the name table", table);
    if (!options.registry.empty())
        RequireFile("the registry store", options.registry);
    // A keep list that is not there protects nothing: a typing error in its
    // name must not let a clean go ahead.
    if (!options.keep.empty())
        RequireFile("the keep list", options.keep);
    // Nor may a mistyped selection file fall back to the defaults.
    if (!options.selection.empty())
        RequireFile("the saved selection", options.selection);
    return options;
}

// Parse has already rejected unknown codes, so the English fallback is not reached from the
// command line.
int LanguageIndexOf(const std::string& code) {
    for (int index = 0; index < LanguageTable::kCount; ++index) {
        if (LanguageTable::Keys(index).code == code)
            return index;
    }
    return LanguageTable::kEnglish;
}

// Where the engine's inputs come from: the command line, else config.inf.
struct Inputs {
    // Either the --rules path or the path from config.inf; Resolve throws instead of leaving it
    // empty.
    std::wstring rules;
    bool scrambled = false;
};

// Sets process-wide state before any command runs: the name tables, their language, the registry
// store, the keep list and Trova::g_dataScrambled. Config.inf is read first, so --tables and
// --lang given on the command line override what it sets.
Inputs Resolve(const Options& options) {
    Trova::NameTables& tables = Trova::NameTables::Instance();
    Inputs inputs;
    if (options.rules.empty()) {
        // The program's own configuration, exactly as the program reads it:
        // it also hands the name tables their files and sets the language.
        I18nConfig& config = I18nConfig::Instance();
        // DefaultSet comes before Init, as the program itself does, so the settings file is read
        // over the defaults.
        config.DefaultSet(StartupWindowFlags(false), StartupWindowSettings());
        config.Init();
        // An empty setting names no database (it would resolve to the program's folder).
        const bool walk = options.command == "extension";
        // Extension reads its own rule file setting; scan and clean read the junk rule database
        // setting.
        const std::wstring& configured = walk ? config.ExtdatPath() : config.TrashdatPath();
        if (!configured.empty())
            inputs.rules = I18nConfig::ResolvePath(configured);
        if (inputs.rules.empty())
            throw UsageError("no --rules given and " + Utils::utf16ToUtf8(config.GetInfPath()) + " names no " +
                             (walk ? "extension rule file" : "rule database") + " that exists");
        // The scrambling flag is on if either config.inf or --scrambled asks for it; the flag
        // alone cannot turn off what config.inf sets.
        inputs.scrambled = config.Encryption() || options.scrambled;
    } else {
        inputs.rules = options.rules;
        inputs.scrambled = options.scrambled;
        // With --rules, config.inf is not read here, so names come from the rules unless --tables
        // turns the language feature on below.
        tables.SetLanguageFeature(false);
    }
    if (!options.tables.empty()) {
        // Switched on before Load, and read back after it: the warning below is printed when the
        // feature is found off after loading.
        tables.SetLanguageFeature(true);
        tables.Load(Utils::Utf16ToAnsi(options.tables[0]), Utils::Utf16ToAnsi(options.tables[1]),
                    Utils::Utf16ToAnsi(options.tables[2]), Utils::Utf16ToAnsi(options.tables[3]), inputs.scrambled,
                    options.tables.size() > 4 ? Utils::Utf16ToAnsi(options.tables[4]) : std::string());
        if (!tables.LanguageFeature())
            std::fprintf(stderr, "clean-cli: the name tables could not be read; names come from the rules\n");
    }
    if (!options.lang.empty())
        tables.SetLanguageIndex(LanguageIndexOf(options.lang));
    if (!options.registry.empty())
        Registry::SetStore(options.registry);
    // The given keep list, else the program's own beside config.inf.
    const std::wstring keep = options.keep.empty() ? I18nConfig::Instance().KeepListPath() : options.keep;
    if (!Trova::KeepList::Instance().Use(Utils::utf16ToUtf8(keep)))
        throw UsageError("the keep list " + Utils::utf16ToUtf8(keep) + " cannot be read");
    // Set last, once the scrambling decision is final.
    Trova::g_dataScrambled = inputs.scrambled;
    return inputs;
}

// Divides by 1024 until the value is below 1024 or the unit is TiB. For example, 500 gives "500 B"
// and 1536 gives "1.5 KiB"; plain bytes show no decimals.
std::string HumanSize(std::uint64_t bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

// Progress on standard error: rewritten in place on a terminal, else a plain
// line now and then, so a log file stays readable.
class Progress {
public:
    // Decided once: a terminal gets in-place rewrites, anything else gets separate lines.
    Progress() : m_terminal(CLI_ISATTY(2) != 0) {}

    // Called with programs finished and the total; each public method takes m_mutex, so updates
    // and their output never interleave.
    void Rules(std::uint32_t finished, std::uint32_t total) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = finished;
        m_total = total;
        ShowLocked(false);
    }
    void Bytes(std::uint64_t size, std::uint64_t selected) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_size = size;
        m_selected = selected;
        ShowLocked(false);
    }
    // Forces a last line past the time limit, then ends the terminal's rewritten line with a
    // newline before the closing message.
    void Done(const char* how) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ShowLocked(true);
        std::fprintf(stderr, m_terminal ? "\n%s\n" : "%s\n", how);
        std::fflush(stderr);
    }

private:
    // Limits output to one line per 100 ms on a terminal and per second otherwise. m_shown starts
    // at the clock's epoch, so the first update always shows.
    void ShowLocked(bool force) {
        const auto now = std::chrono::steady_clock::now();
        const auto every = m_terminal ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
        if (!force && now - m_shown < every)
            return;
        m_shown = now;
        char line[160];
        char rules[48] = "";
        // Until a total is known, the programs part is left out, e.g. "scanning: 3.2 MiB found,
        // 1.0 MiB selected".
        if (m_total != 0)  // known once the first program has ended
            std::snprintf(rules, sizeof rules, "%u/%u programs, ", m_finished, m_total);
        std::snprintf(line, sizeof line, "scanning: %s%s found, %s selected", rules, HumanSize(m_size).c_str(),
                      HumanSize(m_selected).c_str());
        // On a terminal the line is padded to 78 columns after '\r', so a shorter line fully
        // covers a longer earlier one.
        if (m_terminal)
            std::fprintf(stderr, "\r%-78s", line);
        else
            std::fprintf(stderr, "%s\n", line);
        std::fflush(stderr);
    }

    const bool m_terminal;
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_shown{};
    std::uint32_t m_finished = 0, m_total = 0;
    std::uint64_t m_size = 0, m_selected = 0;
};

// Builds the report tree from the engine's callbacks: the report comes as
// a total, then each group followed by its programs, each program by its
// items, an item by its files.
class ReportCollector : public Trova::CacheCleanCbk {
public:
    // The progress object must outlive the collector, which holds only a reference to it.
    explicit ReportCollector(Progress& progress) : m_progress(progress) {}

    // Replaces m_report with a fresh object holding the two totals and an empty groups array.
    void OnTotal(std::uint64_t size, std::uint64_t selected) override {
        // Also sent when every group has ended; the report's own comes last.
        m_report = Json::Value(Json::objectValue);
        m_report["total"] = Json::UInt64(size);
        m_report["selected"] = Json::UInt64(selected);
        m_report["groups"] = Json::Value(Json::arrayValue);
    }
    void OnGroup(std::string name, std::uint64_t size, std::uint64_t selected, std::uint32_t id) override {
        // Keeps a pointer to the appended group, so the programs that follow attach under it.
        m_group = &m_report["groups"].append(Node(name, size, id));
        (*m_group)["selected"] = Json::UInt64(selected);
        (*m_group)["programs"] = Json::Value(Json::arrayValue);
    }
    void OnProgram(std::string name, std::uint64_t size, std::uint64_t selected, std::uint32_t id) override {
        // A program that arrives before any group is dropped; the same holds for items and files
        // below.
        if (m_group == nullptr)
            return;
        m_program = &(*m_group)["programs"].append(Node(name, size, id));
        (*m_program)["selected"] = Json::UInt64(selected);
        (*m_program)["items"] = Json::Value(Json::arrayValue);
    }
    void OnItem(std::string name, std::uint64_t size, std::uint32_t id, bool selected, std::uint64_t fileCount,
                std::string warning) override {
        if (m_program == nullptr)
            return;
        m_item = &(*m_program)["items"].append(Node(name, size, id));
        (*m_item)["selected"] = selected;
        (*m_item)["fileCount"] = Json::UInt64(fileCount);
        // The key is added only for a non-empty warning, so JSON readers can test for its
        // presence.
        if (!warning.empty())
            (*m_item)["warning"] = warning;
    }
    // May come more than once per item: the files array is created on the first call and appended
    // to afterwards. Paths are converted from the ANSI code page to UTF-8 for the JSON.
    void OnItemFiles(const std::map<std::string, std::uint64_t>& files) override {
        if (m_item == nullptr)
            return;
        Json::Value& list = (*m_item)["files"];
        if (list.isNull())
            list = Json::Value(Json::arrayValue);
        for (const auto& [path, size] : files) {
            Json::Value file(Json::objectValue);
            file["path"] = Utils::ansiToUtf8(path);
            file["size"] = Json::UInt64(size);
            list.append(file);
        }
    }
    // Matches the stored UTF-8 paths by converting them back to ANSI, the form the engine sends,
    // and marks each match with a note.
    void OnSharedFiles(const std::set<std::string>& paths) override {
        if (m_item == nullptr)
            return;
        for (Json::Value& file : (*m_item)["files"]) {
            if (paths.count(Utils::utf8ToAnsi(file["path"].asString())) != 0)
                file["note"] = "other hard links: deleting it frees nothing";
        }
    }
    // Running totals drive the progress line only; the report itself takes sizes from OnGroup,
    // OnProgram and OnItem.
    void OnRunningSize(std::uint64_t size, std::uint64_t selected) override { m_progress.Bytes(size, selected); }
    void OnFileFound(const std::string&) override {}
    void OnScanEnd(std::uint8_t) override {}
    void OnProgress(std::uint32_t finished, std::uint32_t total) override { m_progress.Rules(finished, total); }

    Json::Value& Report() { return m_report; }

private:
    static Json::Value Node(const std::string& name, std::uint64_t size, std::uint32_t id) {
        Json::Value node(Json::objectValue);
        node["id"] = Json::UInt(id);
        node["name"] = name;
        node["size"] = Json::UInt64(size);
        return node;
    }

    Progress& m_progress;
    // A report with no members; RunScan adds defaults if OnTotal never replaces it.
    Json::Value m_report{Json::objectValue};
    // These point into m_report at the latest group, program and item; they are null until the
    // first of each arrives.
    Json::Value* m_group = nullptr;
    Json::Value* m_program = nullptr;
    Json::Value* m_item = nullptr;
};

// Prints the report as an indented tree, with [x] before ticked items. Each file path is printed
// under its item.
void PrintText(const Json::Value& report) {
    std::printf("result %d: %s found, %s selected (%llu bytes, %llu selected)\n", report["result"].asInt(),
                HumanSize(report["total"].asUInt64()).c_str(), HumanSize(report["selected"].asUInt64()).c_str(),
                static_cast<unsigned long long>(report["total"].asUInt64()),
                static_cast<unsigned long long>(report["selected"].asUInt64()));
    for (const Json::Value& group : report["groups"]) {
        std::printf("%s [%u]  %s, %s selected\n", group["name"].asCString(), group["id"].asUInt(),
                    HumanSize(group["size"].asUInt64()).c_str(), HumanSize(group["selected"].asUInt64()).c_str());
        for (const Json::Value& program : group["programs"]) {
            std::printf("  %s [%u]  %s, %s selected\n", program["name"].asCString(), program["id"].asUInt(),
                        HumanSize(program["size"].asUInt64()).c_str(),
                        HumanSize(program["selected"].asUInt64()).c_str());
            for (const Json::Value& item : program["items"]) {
                std::printf("    [%c] %s [%u]  %s\n", item["selected"].asBool() ? 'x' : ' ', item["name"].asCString(),
                            item["id"].asUInt(), HumanSize(item["size"].asUInt64()).c_str());
                for (const Json::Value& file : item["files"])
                    std::printf("        %s  %s\n", file["path"].asCString(), HumanSize(file["size"].asUInt64()).c_str());
            }
        }
    }
}

void PrintJson(const Json::Value& report) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    std::ostringstream text;
    writer->write(report, &text);
    std::printf("%s\n", text.str().c_str());
}

// The only thing the SIGINT handler touches; it is atomic so the watcher thread can read and clear
// it.
std::atomic<bool> g_interrupted{false};

// C linkage for a function handed to std::signal.
extern "C" void OnInterrupt(int) {
    g_interrupted = true;
}

// Ctrl+C while the engine works: a signal handler may only set a flag, and
// the stop itself joins threads, so a watcher thread makes it. It ends at
// once when the work is done.
class InterruptWatcher {
public:
    // Polls the flag every 50 ms. exchange(false) clears it, so one Ctrl+C calls stop once and a
    // later press calls it again. The lock is released around stop so the destructor can take it
    // meanwhile.
    explicit InterruptWatcher(std::function<void()> stop) : m_thread([this, stop = std::move(stop)] {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_done) {
            if (g_interrupted.exchange(false)) {
                lock.unlock();
                stop();
                lock.lock();
            }
            m_changed.wait_for(lock, std::chrono::milliseconds(50));
        }
    }) {
        // The handler is installed after the thread has started, so a Ctrl+C is never caught with
        // nobody to act on it.
        std::signal(SIGINT, OnInterrupt);
    }
    // Setting m_done under the lock and notifying wakes the wait at once, so the destructor does
    // not wait out the 50 ms poll before join.
    ~InterruptWatcher() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    // Declared last, so the mutex, the condition variable and the flag are constructed before the
    // thread starts using them.
    std::thread m_thread;
};

// The rule database loaded for a scan. The work queue's manager writes each
// run's result code to the wide standard output; here standard output
// carries the tool's own output alone.
bool LoadForScan(Trova::CacheClean& cache, const Inputs& inputs) {
    // Static, so the buffer outlives this call while std::wcout still writes to it; it is
    // installed before Load so even loading writes nothing to the real output.
    static std::wstringbuf managerLines;
    std::wcout.rdbuf(&managerLines);
    if (cache.Load(inputs.rules, inputs.scrambled))
        return true;
    std::fprintf(stderr, "clean-cli: the rule database %s could not be loaded\n",
                 Utils::utf16ToUtf8(inputs.rules).c_str());
    return false;
}

// One scan reported to collector; Ctrl+C stops it, even before its walk began.
std::uint8_t ScanOnce(Trova::CacheClean& cache, ReportCollector& collector) {
    // The scan number ties the stop to this scan. The watcher exists for exactly the duration of
    // Scan and is destroyed on return.
    const std::uint64_t number = cache.NewScan();
    InterruptWatcher watcher([&] { cache.StopScan(number, Trova::kStopByUser); });
    return cache.Scan(true, &collector, number);
}

int RunScan(const Options& options, const Inputs& inputs) {
    Trova::CacheClean cache;
    // A rule database that cannot be loaded counts as an unfinished scan: exit code 1.
    if (!LoadForScan(cache, inputs))
        return 1;

    Progress progress;
    ReportCollector collector(progress);
    const std::uint8_t result = ScanOnce(cache, collector);
    cache.Stop(Trova::kStopReplaced);  // the walkers wait for a next scan that never comes
    // Result 1 means the scan finished; any other value is treated as stopped.
    progress.Done(result == 1 ? "scan finished" : "scan stopped");

    Json::Value& report = collector.Report();
    report["result"] = result;
    // OnTotal never came, for example after an early stop; the defaults keep the printers and JSON
    // readers working on a full-shaped report.
    if (!report.isMember("groups")) {
        report["total"] = Json::UInt64(0);
        report["selected"] = Json::UInt64(0);
        report["groups"] = Json::Value(Json::arrayValue);
    }
    if (options.json)
        PrintJson(report);
    else
        PrintText(report);
    std::fflush(stdout);
    // The engine's 1 (finished) becomes exit code 0; everything else becomes 1.
    return result == 1 ? 0 : 1;
}

// The large-file and duplicate report as JSON:
//   { "result": 0, "total": N, "categories": [ { "name", "size",
//     "files": [ { "path", "size" } ] or "groups": [ { "size", "files": [ path ] } ] } ] }
class WalkCollector : public Trova::ExtensionCleanCbk {
public:
    // Every method takes m_mutex, because the report is written by callbacks and copied out by
    // Report.
    void OnTotal(std::uint64_t total) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_report["total"] = Json::UInt64(total);
    }
    // Appended in arrival order; the index argument is ignored here, so the index of later calls
    // is read as a position in this array.
    void OnCategory(std::int32_t, const std::string& name, std::uint64_t size) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        Json::Value category(Json::objectValue);
        category["name"] = name;
        category["size"] = Json::UInt64(size);
        m_report["categories"].append(category);
    }
    // Assigning a new array replaces any earlier list for that category, so a second call replaces
    // the files rather than adding to them.
    void OnBigFiles(std::int32_t index, const std::vector<Trova::BigFileRecord>& files) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        Json::Value& list = m_report["categories"][index]["files"] = Json::Value(Json::arrayValue);
        for (const Trova::BigFileRecord& file : files) {
            Json::Value entry(Json::objectValue);
            entry["path"] = file.fileName;
            entry["size"] = Json::UInt64(file.size);
            list.append(entry);
        }
    }
    void OnDuplicates(std::int32_t index, const std::vector<Trova::DuplicateGroup>& groups) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        Json::Value& list = m_report["categories"][index]["groups"] = Json::Value(Json::arrayValue);
        for (const Trova::DuplicateGroup& group : groups) {
            Json::Value entry(Json::objectValue);
            entry["size"] = Json::UInt64(group.size);
            entry["files"] = Json::Value(Json::arrayValue);
            for (const std::string& path : group.files)
                entry["files"].append(path);
            list.append(entry);
        }
    }
    // Only this call changes the result from its initial 0, which RunWalk reads as finished.
    void OnFinished(std::int32_t result) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_report["result"] = result;
    }
    void OnNumber(std::uint64_t) override {}
    // At most one path per second goes to standard error; the rest are dropped.
    void OnCurrentPath(const std::wstring& path) override {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (now - m_shown < std::chrono::seconds(1))
            return;
        m_shown = now;
        std::fprintf(stderr, "walking: %s\n", Utils::utf16ToUtf8(path).c_str());
    }

    // Returns a copy taken under the lock, so printing works on a snapshot.
    Json::Value Report() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_report;
    }

private:
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_shown{};
    // Starts with result 0, total 0 and no categories, so even an empty walk prints a complete
    // report.
    Json::Value m_report = [] {
        Json::Value report(Json::objectValue);
        report["result"] = 0;
        report["total"] = Json::UInt64(0);
        report["categories"] = Json::Value(Json::arrayValue);
        return report;
    }();
};

// Big-file categories have files and duplicate categories have groups; a missing member reads as
// null and prints nothing.
void PrintWalkText(const Json::Value& report) {
    std::printf("result %d: %s in all\n", report["result"].asInt(), HumanSize(report["total"].asUInt64()).c_str());
    for (const Json::Value& category : report["categories"]) {
        std::printf("%s  %s\n", category["name"].asCString(), HumanSize(category["size"].asUInt64()).c_str());
        for (const Json::Value& file : category["files"])
            std::printf("  %s  %s\n", HumanSize(file["size"].asUInt64()).c_str(), file["path"].asCString());
        for (const Json::Value& group : category["groups"]) {
            std::printf("  %zu copies of %s:\n", static_cast<std::size_t>(group["files"].size()),
                        HumanSize(group["size"].asUInt64()).c_str());
            for (const Json::Value& path : group["files"])
                std::printf("    %s\n", path.asCString());
        }
    }
}

int RunWalk(const Options& options, const Inputs& inputs) {
    // Redirected before loading, as in LoadForScan, so standard output carries only the report.
    static std::wstringbuf managerLines;  // the queues' result lines, as for scan
    std::wcout.rdbuf(&managerLines);

    Trova::ExtensionScanner scanner;
    if (!scanner.Load(inputs.rules, inputs.scrambled)) {
        std::fprintf(stderr, "clean-cli: the extension rule file %s could not be loaded\n",
                     Utils::utf16ToUtf8(inputs.rules).c_str());
        return 1;
    }
    WalkCollector collector;
    scanner.SetCallback(&collector, 256);
    std::wstring roots;
    for (const std::wstring& root : options.roots)
        roots += (roots.empty() ? L"" : L"|") + root;
    const auto mode = options.mode == "big" ? Trova::ExtensionMode::BigFiles : Trova::ExtensionMode::Duplicates;
    // A start failure exits 1 without a report.
    if (!scanner.Start(roots, mode))
        return 1;
    {
        // The watcher lives only while waiting, so a Ctrl+C after the walk is no longer turned
        // into a stop.
        InterruptWatcher watcher([&] { scanner.Stop(Trova::kStopByUser, nullptr); });
        scanner.WaitFinished();
    }
    // Read after the watcher is gone and the scanner has finished, so the copy is the final
    // report.
    const Json::Value report = collector.Report();
    std::fprintf(stderr, report["result"].asInt() == 0 ? "walk finished\n" : "walk stopped\n");
    if (options.json)
        PrintJson(report);
    else
        PrintWalkText(report);
    std::fflush(stdout);
    return report["result"].asInt() == 0 ? 0 : 1;
}

// What one cleaning request did, as clean prints it.
Json::Value CleanReport(int result, const Trova::DeleteResult& counts, const std::vector<Disks::Space>& before) {
    Json::Value report(Json::objectValue);
    report["result"] = result;
    report["deleted"] = Json::UInt64(counts.deleted);
    report["freed"] = Json::UInt64(counts.freed);
    report["failed"] = Json::UInt64(counts.failed);
    report["notFreed"] = Json::UInt64(counts.notFreed);
    report["kept"] = Json::UInt64(counts.kept);
    report["gone"] = Json::UInt64(counts.gone);
    report["reasons"]["inUse"] = Json::UInt64(counts.inUse);
    report["reasons"]["permission"] = Json::UInt64(counts.permission);
    report["reasons"]["other"] = Json::UInt64(counts.other);
    report["files"] = Json::Value(Json::arrayValue);
    for (const Trova::DeleteFailure& failure : counts.failures) {
        Json::Value file(Json::objectValue);
        file["path"] = Utils::ansiToUtf8(failure.path);
        file["reason"] = Trova::DeleteReasonName(failure.reason);
        file["message"] = Utils::ansiToUtf8(failure.message);
        file["bytes"] = Json::UInt64(failure.bytes);
        report["files"].append(file);
    }
    report["volumes"] = Json::Value(Json::arrayValue);
    std::vector<std::string> seen;
    // Measured now, after the deletion, to pair with the before list taken by RunClean.
    const std::vector<Disks::Space> after = Disks::FixedSpaces();
    for (const std::string& folder : counts.folders) {
        const std::string volume = Disks::VolumeOf(folder);
        // Each volume is reported once, in the order its first folder appears; folders with no
        // volume are skipped.
        if (volume.empty() || std::find(seen.begin(), seen.end(), volume) != seen.end())
            continue;
        seen.push_back(volume);
        // Finds the space entry whose root equals this volume in either list.
        const auto find = [&](const std::vector<Disks::Space>& spaces) {
            return std::find_if(spaces.begin(), spaces.end(), [&](const Disks::Space& s) { return s.root == volume; });
        };
        const auto was = find(before);
        const auto is = find(after);
        if (was == before.end() || is == after.end())
            continue;  // not a disk (a memory file system)
        Json::Value entry(Json::objectValue);
        entry["volume"] = Utils::ansiToUtf8(volume);
        entry["freeBefore"] = Json::UInt64(was->freeBytes);
        entry["freeAfter"] = Json::UInt64(is->freeBytes);
        report["volumes"].append(entry);
    }
    return report;
}

void PrintCleanReport(const Json::Value& report, bool json) {
    if (json) {
        PrintJson(report);
        std::fflush(stdout);
        return;
    }
    // The JSON numbers are read back as 64-bit values for printf's %llu.
    const auto number = [&](const Json::Value& value) { return static_cast<unsigned long long>(value.asUInt64()); };
    std::printf("deleted: %llu files, %llu bytes\n", number(report["deleted"]), number(report["freed"]));
    const Json::Value& reasons = report["reasons"];
    std::printf("stayed: %llu files, %llu bytes (in use %llu, permission %llu, other %llu)\n",
                number(report["failed"]), number(report["notFreed"]), number(reasons["inUse"]),
                number(reasons["permission"]), number(reasons["other"]));
    for (const Json::Value& file : report["files"])
        std::printf("  %s: %s (%s)\n", file["path"].asCString(), file["reason"].asCString(),
                    file["message"].asCString());
    // Counts the failures not listed with a path, e.g. 25 that stayed with 20 listed prints "and 5
    // more".
    const unsigned long long unlisted = number(report["failed"]) - report["files"].size();
    if (unlisted > 0)
        std::printf("  and %llu more (see the log)\n", unlisted);
    std::printf("kept by the keep list: %llu\n", number(report["kept"]));
    std::printf("already gone: %llu\n", number(report["gone"]));
    for (const Json::Value& volume : report["volumes"]) {
        // The change is shown with a sign and its size: 100 bytes free before and 150 after prints
        // "+50"; 150 before and 100 after prints "-50".
        const unsigned long long was = number(volume["freeBefore"]), is = number(volume["freeAfter"]);
        std::printf("free space on %s: %llu bytes before, %llu after (%s%llu)\n", volume["volume"].asCString(), was,
                    is, is >= was ? "+" : "-", is >= was ? is - was : was - is);
    }
    std::fflush(stdout);
}

int RunClean(const Options& options, const Inputs& inputs) {
    Trova::CacheClean cache;
    // Unlike scan, clean loads without redirecting std::wcout.
    if (!cache.Load(inputs.rules, inputs.scrambled)) {
        std::fprintf(stderr, "clean-cli: the rule database %s could not be loaded\n",
                     Utils::utf16ToUtf8(inputs.rules).c_str());
        return 1;
    }
    // Ids arrive as the page sends them: masked when the data is scrambled.
    const std::uint32_t mask = inputs.scrambled ? Trova::g_idMask : 0;
    std::vector<std::uint32_t> items;
    for (std::uint32_t id : options.items)
        items.push_back(id ^ mask);
    // Free space before, for the volumes the request turns out to touch.
    const std::vector<Disks::Space> before = Disks::FixedSpaces();
    Trova::DeleteResult counts;
    const int result = cache.Delete(options.group ^ mask, options.program ^ mask, items, &counts);
    // The summary goes to standard error, so standard output holds only the report in either
    // format.
    std::fprintf(stderr, "%llu files deleted (%llu bytes), %llu stayed (%llu bytes), %llu kept by the keep list\n",
                 static_cast<unsigned long long>(counts.deleted), static_cast<unsigned long long>(counts.freed),
                 static_cast<unsigned long long>(counts.failed), static_cast<unsigned long long>(counts.notFreed),
                 static_cast<unsigned long long>(counts.kept));
    std::fprintf(stderr, "clean finished with result %d\n", result);
    PrintCleanReport(CleanReport(result, counts, before), options.json);
    // The engine's result is the exit code unchanged.
    return result;
}

// The scan the page would show, ticked as the page would tick it: the saved
// selection over the rules' defaults; then one cleaning request per program
// with something ticked, as the page sends them.
int RunCleanSaved(const Options& options, const Inputs& inputs) {
    // The selection is checked before the rules are loaded or anything is scanned, so a damaged
    // file exits 6 with nothing touched.
    const std::wstring file = options.selection.empty() ? I18nConfig::Instance().SelectionPath() : options.selection;
    Trova::SavedSelection saved;
    if (!saved.Load(Utils::utf16ToUtf8(file))) {
        std::fprintf(stderr, "clean-cli: the saved selection %s is damaged; nothing cleaned\n",
                     Utils::utf16ToUtf8(file).c_str());
        return 6;
    }
    Trova::CacheClean cache;
    if (!LoadForScan(cache, inputs))
        return 1;
    Progress progress;
    ReportCollector collector(progress);
    const std::uint8_t scanned = ScanOnce(cache, collector);
    progress.Done(scanned == 1 ? "scan finished" : "scan stopped");
    // Cleaning only follows a finished scan, because a partial report may lack items the user
    // ticked off.
    if (scanned != 1) {
        // A partial report may lack what the user ticked off: clean nothing.
        cache.Stop(Trova::kStopReplaced);
        return 1;
    }

    // The report's ids are masked like the page's; the file holds rule ids.
    const std::uint32_t mask = inputs.scrambled ? Trova::g_idMask : 0;
    int result = 0;
    std::size_t cleaned = 0;
    // Walks the report in scan order and sends at most one request per program.
    for (const Json::Value& group : collector.Report()["groups"]) {
        const std::uint32_t groupId = group["id"].asUInt() ^ mask;
        for (const Json::Value& program : group["programs"]) {
            const std::uint32_t programId = program["id"].asUInt() ^ mask;
            std::vector<std::uint32_t> items;
            std::string names;
            bool ticked = false;
            // With no items in the report the program is cleaned as a whole. The key uses item 0,
            // and the rules' default is ticked when anything was selected.
            if (program["items"].empty()) {
                // Cleaned as a whole (the recycle bin): ticked as the page ticks it.
                ticked = saved.Ticked({groupId, programId, 0}, program["selected"].asUInt64() > 0);
            }
            for (const Json::Value& item : program["items"]) {
                const std::uint32_t itemId = item["id"].asUInt() ^ mask;
                // The rules' default is passed in, and Ticked returns the final decision with the
                // saved selection considered.
                if (!saved.Ticked({groupId, programId, itemId}, item["selected"].asBool()))
                    continue;
                ticked = true;
                // A repeated item id is sent only once, though its name still appears in the
                // printed list.
                if (std::find(items.begin(), items.end(), itemId) == items.end())
                    items.push_back(itemId);
                names += (names.empty() ? "" : ", ") + item["name"].asString() + " [" + std::to_string(itemId) + "]";
            }
            if (!ticked)
                continue;
            cache.lastDelete = Trova::DeleteResult();  // the recycle bin reports no counts
            const int code = cache.Delete(groupId, programId, items);
            const Trova::DeleteResult& counts = cache.lastDelete;
            ++cleaned;
            std::printf("cleaned %s [%u] / %s [%u]: %s; %llu files deleted (%llu bytes), %llu stayed; result %d\n",
                        group["name"].asCString(), groupId, program["name"].asCString(), programId,
                        names.empty() ? "as a whole" : names.c_str(), static_cast<unsigned long long>(counts.deleted),
                        static_cast<unsigned long long>(counts.freed), static_cast<unsigned long long>(counts.failed),
                        code);
            // Keeps the first non-zero result: program results 0, 3 and 4 end with 3.
            if (result == 0)
                result = code;
        }
    }
    // Stops the engine's walkers, which would otherwise wait for another scan, as in RunScan.
    cache.Stop(Trova::kStopReplaced);
    std::printf("%zu programs cleaned\n", cleaned);
    std::fflush(stdout);
    std::fprintf(stderr, "clean finished with result %d\n", result);
    return result;
}

int Run(const std::vector<std::wstring>& args) {
    // Lint is routed before Parse, so its own options and its own --help apply.
    if (!args.empty() && args[0] == L"lint")
        return RunLintCommand(args);
    Options options;
    try {
        options = Parse(args);
        if (options.command == "help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!options.log.empty()) {
            // Logging starts only when --log is given, before Resolve, so loading and setup are
            // logged too.
            Logger_Init(Utils::utf16ToUtf8(options.log).c_str(), 10485760, 3, true);
            Logger_SetLevel(2);
        }
        const Inputs inputs = Resolve(options);
        // Parse only lets scan, clean or extension reach here, so the last branch is extension.
        const int code = options.command == "scan"    ? RunScan(options, inputs)
                         : options.command == "clean" ? (options.saved ? RunCleanSaved(options, inputs)
                                                                        : RunClean(options, inputs))
                                                       : RunWalk(options, inputs);
        Logger_Shutdown();
        return code;
    } catch (const UsageError& error) {
        std::fprintf(stderr, "clean-cli: %s (see clean-cli --help)\n", error.what());
        return 2;
    }
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
    // argv[0], the program path, is left out, so args[0] is the command.
    return Run(std::vector<std::wstring>(argv + 1, argv + argc));
}
#else
int main(int argc, char** argv) {
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(Utils::AnsiToUtf16(argv[i]));
    return Run(args);
}
#endif
