/*
 * Parses the options of the lint command into a Trova::LintInput, fills in the default rule
 * database, and checks that every named file exists. It then hands the input to
 * Trova::LintRuleDatabase and prints each finding as one line on standard output, with a count on
 * standard error. Any command-line problem ends early through Usage, which prints the message and
 * the usage text on standard error and returns 2.
 */
#include "clean-cli-lint.h"

#include "trova/lint/rulelint.h"

#include "fendrel/file.h"
#include "fendrel/utils.h"

#include <cstdio>
#include <sstream>

namespace {

constexpr const char kLintUsage[] =
    "usage: clean-cli lint [--rules FILE] [--tables GID,SOFTID,SUBSOFTID,BIGFILE] [--scrambled]\n"
    "  Checks a rule database and prints one \"file:line: message\" per finding.\n"
    "  --rules FILE   the rule database (default: rules.xml beside clean-cli)\n"
    "  --tables ...   the four name tables; program, item and group names are\n"
    "                 then checked in all eight languages\n"
    "  --scrambled    the files are scrambled\n"
    "Exit code: 0 no findings, 1 findings, 2 a wrong command line or a missing file.\n";

int Usage(const std::string& message) {
    std::fprintf(stderr, "clean-cli lint: %s\n%s", message.c_str(), kLintUsage);
    return 2;
}

}  // namespace

int RunLintCommand(const std::vector<std::wstring>& args) {
    Trova::LintInput input;
    // Starts at 1 because args[0] is the command word; --help or -h exits 0 only if no earlier
    // option has already failed.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string name = Utils::utf16ToUtf8(args[i]);
        if (name == "--help" || name == "-h") {
            std::fputs(kLintUsage, stdout);
            return 0;
        }
        const bool wantsValue = name == "--rules" || name == "--tables";
        // Checked before args[++i] is read, so a trailing --rules or --tables reports a missing
        // value instead of indexing past the end.
        if (wantsValue && i + 1 >= args.size())
            return Usage(name + " wants a value");
        if (name == "--rules") {
            input.rules = Utils::Utf16ToAnsi(args[++i]);
        } else if (name == "--tables") {
            // std::getline drops a trailing empty field, so "a,b,c," yields three parts and is
            // rejected below.
            std::stringstream list(Utils::Utf16ToAnsi(args[++i]));
            std::string part;
            while (std::getline(list, part, ','))
                input.tables.push_back(part);
            // Counted after appending, so a repeated --tables accumulates: two valid lists give
            // eight parts and fail here.
            if (input.tables.size() != 4)
                return Usage("--tables wants four files: GID,SOFTID,SUBSOFTID,BIGFILE");
        } else if (name == "--scrambled") {
            input.scrambled = true;
        } else {
            return Usage("unknown option \"" + name + "\"");
        }
    }
    if (input.rules.empty())
        input.rules = Utils::Utf16ToAnsi(File::Directory(L"")) + "/rules.xml";
    // The rule database is checked first, then each table in order; the first missing file ends
    // the command with code 2 before any checking is done.
    for (const std::string& file : [&] {
             std::vector<std::string> files{input.rules};
             files.insert(files.end(), input.tables.begin(), input.tables.end());
             return files;
         }()) {
        if (!File::Exist(file))
            return Usage(file + " does not exist");
    }
    const std::vector<Trova::LintFinding> findings = Trova::LintRuleDatabase(input);
    for (const Trova::LintFinding& finding : findings)
        std::printf("%s:%d: %s\n", finding.file.c_str(), finding.line, finding.message.c_str());
    // Standard output is flushed before the count goes to standard error, so piped output holds
    // only "file:line: message" lines and they are complete before the summary appears.
    std::fflush(stdout);
    std::fprintf(stderr, "%lu finding%s\n", static_cast<unsigned long>(findings.size()),
                 findings.size() == 1 ? "" : "s");
    return findings.empty() ? 0 : 1;
}
