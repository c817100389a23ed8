// Utils and DpiAPI: conversions, splitting, error texts, system facts and
// child processes. The child processes are this test program itself doing
// one of the child jobs of testutil.h.
#include "fendrel/file.h"
#include "fendrel/utils.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#  include <windows.h>
#  include <shellapi.h>
#else
#  include <fcntl.h>
#  include <unistd.h>
#endif

namespace {

using testutil::ChildJob;
using testutil::kFloodBytes;
using testutil::SelfCommandLine;
using testutil::SetEnv;

// Builds a path in the temporary folder under a name nothing here creates, so every attempt to
// start it fails with code 2, the "file not found" number on both Windows and Linux.
std::wstring MissingProgram() {
    return File::TempPath() + L"fendrel-no-such-program.exe";
}

// Polls up to 200 times at 50 ms, about ten seconds, and then checks once more, so a file that
// appears during the last sleep still counts.
bool WaitForFile(const std::wstring& path) {
    for (int i = 0; i < 200 && !File::Exist(path); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return File::Exist(path);
}

// Uses the running test's name plus the tag, so tests never share a file. Any file left by an
// earlier run is deleted first, so a later Exist check proves that this run wrote it.
std::wstring TempFile(const char* tag) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::wstring path = File::TempPath() + L"fendrel-" + Utils::utf8ToUtf16(info->name()) + L"-" +
                        Utils::utf8ToUtf16(tag);
    File::Delete(File(path));
    return path;
}

}  // namespace

// The rows cover lengths of one to four UTF-8 bytes per character. The last row becomes a
// surrogate pair where wchar_t is 16 bits wide, as on Windows.
TEST(UtilsText, Utf8AndWideRoundTrip) {
    struct Row {
        const char* utf8;
        const wchar_t* wide;
    };
    const Row rows[] = {
        {"", L""},
        {"plain ASCII", L"plain ASCII"},
        {"Gr\xC3\xBC\xC3\x9F" "e", L"Gr\u00FC\u00DFe"},
        {"\xE6\x96\x87\xE4\xBB\xB6", L"\u6587\u4EF6"},
        {"\xF0\x9F\x98\x80!", L"\U0001F600!"},  // outside the basic plane
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.utf8);
        EXPECT_EQ(row.wide, Utils::utf8ToUtf16(row.utf8));
        EXPECT_EQ(row.utf8, Utils::utf16ToUtf8(row.wide));
        // Checks the std::wstring overload as well as the pointer overload used just above.
        EXPECT_EQ(row.utf8, Utils::utf16ToUtf8(std::wstring(row.wide)));
    }
    // A null pointer must give an empty string rather than be read.
    EXPECT_EQ("", Utils::utf16ToUtf8(static_cast<const wchar_t*>(nullptr)));
    // The literal holds five bytes with a NUL in the middle. Conversion stops there, so "cd" is
    // dropped and only "ab" remains.
    EXPECT_EQ(L"ab", Utils::utf8ToUtf16(std::string("ab\0cd", 5)));  // up to the first NUL
    // The literal is split after \xFF so that the b is not read as part of the hex escape. 0xFF
    // never occurs in UTF-8, so it becomes U+FFFD.
    EXPECT_EQ(L"a\uFFFDb", Utils::utf8ToUtf16("a\xFF" "b"));          // invalid byte replaced
}

TEST(UtilsText, AnsiConversions) {
    // ASCII is spelled the same in every code page, so these checks hold on any system.
    for (const char* text : {"", "plain ASCII 123"}) {
        EXPECT_EQ(Utils::utf8ToUtf16(text), Utils::AnsiToUtf16(text));
        EXPECT_EQ(text, Utils::Utf16ToAnsi(Utils::utf8ToUtf16(text)));
        EXPECT_EQ(text, Utils::ansiToUtf8(text));
        EXPECT_EQ(text, Utils::utf8ToAnsi(text));
    }
#if defined(_WIN32)
    // Under code page 1252 the single byte 0xFC is "ü".
    if (GetACP() == 1252) {
        // Precomposed, as file names are spelled: a decomposed "ü" names no file.
        EXPECT_EQ(L"Gr\u00FCn", Utils::AnsiToUtf16("Gr\xFCn"));
        EXPECT_EQ("Gr\xFCn", Utils::Utf16ToAnsi(L"Gr\u00FCn"));
        // What the code page cannot spell exactly is refused, never best-fit:
        // a full-width "＼" must not come out as a path separator.
        for (const wchar_t* text : {L"..\uFF3C..\uFF3CDocuments", L"\uFF43\uFF41\uFF46\uFF45", L"\u65E5\u672C"})
            EXPECT_EQ("", Utils::Utf16ToAnsi(text)) << Utils::utf16ToUtf8(text);
    }
    // The rest needs ANSI to be UTF-8. On Windows that holds only when the process code page is
    // 65001.
    if (GetACP() != CP_UTF8) {
        GTEST_SKIP() << "the process code page is " << GetACP() << ", not UTF-8";
    }
#endif
    // Under a UTF-8 code page (always on Linux) ANSI and UTF-8 are the same text.
    const std::string text = "\xE6\x96\x87\xE4\xBB\xB6 Gr\xC3\xBC\xC3\x9F" "e";
    EXPECT_EQ(Utils::utf8ToUtf16(text), Utils::AnsiToUtf16(text));
    EXPECT_EQ(text, Utils::ansiToUtf8(text));
    EXPECT_EQ(text, Utils::utf8ToAnsi(text));
}

TEST(UtilsText, Base64) {
    struct Row {
        std::string bytes;
        const char* encoded;
    };
    // Leftover bytes get padding: one leftover byte gives two '=' and two give one. Example: FF FE
    // 00 are the bits 111111 111111 111000 000000, which give "//4A". Then 80 becomes 100000
    // 000000, which gives "gA" followed by "==".
    const Row rows[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFF\xFE\x00\x80", 4), "//4AgA=="},  // high bytes must not sign-extend
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.encoded, Utils::Base64EncodeUTF8(row.bytes));
    }
    // Encoding 100 bytes takes 34 groups of three bytes (the last one short), and each group gives
    // 4 characters, so the result is 136 characters. An encoder that wraps lines would have broken
    // the line by this length.
    const std::string longText = Utils::Base64EncodeUTF8(std::string(100, 'a'));
    EXPECT_EQ(136u, longText.size());
    EXPECT_EQ(std::string::npos, longText.find_first_of("\r\n"));  // no line breaks
}

TEST(UtilsText, Split) {
    struct Row {
        const wchar_t* text;
        const wchar_t* delimiters;
        std::vector<std::wstring> pieces;
    };
    // The rows show that runs of delimiters give no empty pieces, that any one character of the
    // delimiter set splits, and that an empty set keeps the text whole.
    const Row rows[] = {
        {L"a,,b", L",", {L"a", L"b"}},
        {L"a;b,c", L",;", {L"a", L"b", L"c"}},
        {L",,a,", L",", {L"a"}},
        {L",;,", L",;", {}},
        {L"", L",", {}},
        {L"a b", L"", {L"a b"}},
        {L"\u6587,\u4EF6", L",", {L"\u6587", L"\u4EF6"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Utils::utf16ToUtf8(row.text));
        // The vector starts with "kept" to show that Split appends to it rather than clearing it
        // first.
        std::vector<std::wstring> wide = {L"kept"};
        Utils::Split(row.text, wide, row.delimiters);
        std::vector<std::wstring> expected = {L"kept"};  // pieces are appended
        expected.insert(expected.end(), row.pieces.begin(), row.pieces.end());
        EXPECT_EQ(expected, wide);

        // The narrow overload gets the same rows in UTF-8. The row with CJK characters checks that
        // a multi-byte character is never cut.
        std::vector<std::string> narrow;
        Utils::Split(Utils::utf16ToUtf8(row.text), narrow, Utils::utf16ToUtf8(row.delimiters));
        // ASSERT stops this row before the loop could index past the end of a shorter result.
        ASSERT_EQ(row.pieces.size(), narrow.size());
        for (std::size_t i = 0; i < narrow.size(); ++i) {
            EXPECT_EQ(Utils::utf16ToUtf8(row.pieces[i]), narrow[i]);
        }
    }
}

// Each row is one argument and its quoted form. Backslashes count only
// before a quote (an inner one, or the closing one the quoting adds).
TEST(UtilsText, QuoteCommandLineArgument) {
    struct Row {
        const wchar_t* argument;
        const wchar_t* quoted;
    };
    // Worked row: a\"b has one backslash before an inner quote. Doubling it gives two, and one
    // more escapes the quote, so the output is "a\\\"b".
    const Row rows[] = {
        // plain text, spaces and tabs stay inside the quotes
        {L"", L"\"\""},
        {L"plain", L"\"plain\""},
        {L"Clean 2.0 beta", L"\"Clean 2.0 beta\""},
        {L"\ttab and  two", L"\"\ttab and  two\""},
        {L"\u6E05\u7406 \u5DE5\u5177", L"\"\u6E05\u7406 \u5DE5\u5177\""},
        // backslashes not before a quote are plain characters
        {L"C:\\Program Files\\Clean", L"\"C:\\Program Files\\Clean\""},
        {L"\\\\server\\share\\a b", L"\"\\\\server\\share\\a b\""},
        {L"a\\\\b", L"\"a\\\\b\""},
        // quotes inside
        {L"\"", L"\"\\\"\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"\"\"", L"\"\\\"\\\"\""},
        // backslashes before an inner quote: doubled, plus one for the quote
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
        // backslashes at the end come before the closing quote: doubled
        {L"C:\\dir\\", L"\"C:\\dir\\\\\""},
        {L"\\\\", L"\"\\\\\\\\\""},
        {L"\\", L"\"\\\\\""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.quoted, Utils::QuoteCommandLineArgument(row.argument)) << Utils::utf16ToUtf8(row.argument);

#if defined(_WIN32)
    // The system's own reader gives every argument back, in one line.
    std::wstring line = L"program.exe";
    for (const Row& row : rows)
        line += L" " + Utils::QuoteCommandLineArgument(row.argument);
    int count = 0;
    // The system parser must return each quoted argument unchanged. Element 0 is program.exe, so
    // it is skipped below, and the array is freed with LocalFree as CommandLineToArgvW requires.
    wchar_t** read = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(nullptr, read);
    std::vector<std::wstring> arguments(read + 1, read + count);
    LocalFree(read);
    // The count is compared first, so the loop never reads past either list.
    ASSERT_EQ(std::size(rows), arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i)
        EXPECT_EQ(rows[i].argument, arguments[i]) << i;
#endif
}

// True for any byte at or above 0x80, including a lone 0x80 that is not valid UTF-8. 0x7F is still
// ASCII, so it gives false.
TEST(UtilsText, HasChineseCharactersMeansAnyNonAscii) {
    const std::pair<const char*, bool> rows[] = {
        {"", false},       {"plain ASCII ~\x7F", false},       {"\xE6\x96\x87", true},
        {"Gr\xC3\xBC", true}, {"abc\x80", true},
    };
    for (const auto& [text, expected] : rows) {
        EXPECT_EQ(expected, Utils::hasChineseCharacters(text)) << text;
    }
}

// Lower-casing has to reach beyond ASCII, to Latin-1 umlauts and Cyrillic.
TEST(UtilsText, ToLower) {
    EXPECT_EQ(L"abc xyz 123", Utils::toLower(L"ABC xYz 123"));
    EXPECT_EQ(L"\u00E4\u00F6\u00FC \u0444\u0430\u0439\u043B", Utils::toLower(L"\u00C4\u00D6\u00DC \u0424\u0410\u0419\u041B"));
    EXPECT_EQ(L"", Utils::toLower(L""));
}

TEST(UtilsText, HresultFallbackText) {
    // Codes with no system text fall back to eight upper-case hex digits.
    EXPECT_EQ(L"Unknown error (0x8FFF1234)", Utils::hresultToWString(static_cast<HRESULT>(0x8FFF1234u)));
    EXPECT_EQ(L"Unknown error (0x8FFFABCD)", Utils::hresultToWString(static_cast<HRESULT>(0x8FFFABCDu)));
    // A wrapped "file not found" has a real description.
    const std::wstring notFound = Utils::hresultToWString(static_cast<HRESULT>(0x80070002u));
    EXPECT_FALSE(notFound.empty());
    // A position other than 0 means the real description does not begin with the fallback text.
    EXPECT_NE(0u, notFound.find(L"Unknown error"));
}

TEST(UtilsSystem, Facts) {
    const std::string system = Utils::GetSystem();
    unsigned major = 0, minor = 0;
    char rest = 0;
    // The result is 2 only when the text is exactly "major.minor". Any character after the minor
    // number would fill rest and make the count 3.
    EXPECT_EQ(2, std::sscanf(system.c_str(), "%u.%u%c", &major, &minor, &rest)) << system;
    const std::string kernel = Utils::GetKernelVersion();
    EXPECT_NE(std::string::npos, kernel.find(system)) << kernel;
#if defined(_WIN32)
    EXPECT_EQ(0u, kernel.find("NT")) << kernel;
#else
    EXPECT_EQ(0u, kernel.find("Linux ")) << kernel;
    EXPECT_FALSE(Utils::isNotWin8OrGreater());
#endif
    // The check runs only in 64-bit builds, because a 32-bit build may run on either kind of
    // system.
    if (sizeof(void*) == 8) {
        EXPECT_TRUE(Utils::Is64BitSystem());
    }

    const std::string id = Utils::generateHash();
    EXPECT_FALSE(id.empty());
    // The id must be stable across calls.
    EXPECT_EQ(id, Utils::generateHash());
#if !defined(_WIN32)
    std::string machineId;
    std::getline(std::ifstream("/etc/machine-id"), machineId);
    // It is compared only when /etc/machine-id exists and holds the usual 32 hex characters.
    if (machineId.size() == 32) {
        EXPECT_EQ(machineId, id);
    }
#endif
}

#if !defined(_WIN32)
TEST(UtilsSystem, UserDefaultLangIdFromTheLocaleVariables) {
    struct Row {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        LANGID expected;
    };
    // 0x0409 is the fallback for C, POSIX, unknown and unset locales. LC_ALL comes before
    // LC_MESSAGES, which comes before LANG, and an empty value is skipped.
    const Row rows[] = {
        {nullptr, nullptr, "de_DE.UTF-8", 0x0407},
        {nullptr, nullptr, "zh_CN.UTF-8", 0x0804},
        {nullptr, nullptr, "zh_TW", 0x0404},
        {nullptr, nullptr, "fr_FR@euro", 0x040C},
        {nullptr, nullptr, "pt_BR.UTF-8", 0x0416},
        {nullptr, nullptr, "ru", 0x0419},
        {nullptr, nullptr, "ja_JP.eucJP", 0x0411},
        {nullptr, nullptr, "C", 0x0409},
        {nullptr, nullptr, "C.UTF-8", 0x0409},
        {nullptr, nullptr, "POSIX", 0x0409},
        {nullptr, nullptr, "xx_YY", 0x0409},
        {nullptr, nullptr, nullptr, 0x0409},
        {"it_IT.UTF-8", "es_ES", "de_DE", 0x0410},  // LC_ALL first
        {"", "es_ES", "de_DE", 0x040A},            // an empty value is unset
        {nullptr, nullptr, "ko_KR", 0x0412},
    };
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    // Both the value and whether it was set are saved, so the restore below leaves an unset
    // variable unset instead of empty.
    std::vector<std::string> saved;
    std::vector<bool> had;
    for (const char* name : names) {
        const char* v = std::getenv(name);
        had.push_back(v != nullptr);
        saved.push_back(v != nullptr ? v : "");
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lang != nullptr ? row.lang : "(unset)");
        SetEnv("LC_ALL", row.lcAll);
        SetEnv("LC_MESSAGES", row.lcMessages);
        SetEnv("LANG", row.lang);
        EXPECT_EQ(row.expected, Utils::UserDefaultLangId());
    }
    for (std::size_t i = 0; i < 3; ++i) {
        SetEnv(names[i], had[i] ? saved[i].c_str() : nullptr);
    }
}
#endif

TEST(UtilsDpi, Lengths) {
    struct Row {
        int dpi, length, expected;
    };
    // The result is length × dpi / 96, rounded half away from zero. For example 3 × 120 / 96 =
    // 3.75 gives 4, and -1 × 144 / 96 = -1.5 gives -2.
    const Row rows[] = {
        {144, 100, 150}, {96, 100, 100}, {120, 3, 4},  // 3.75 rounds up
        {120, 1, 1},                                   // 1.25 rounds down
        {144, 1, 2},                                   // 1.5 rounds away from zero
        {144, -1, -2}, {192, 0, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.expected, DpiAPI::getDpiLength(row.dpi, row.length)) << row.dpi << " " << row.length;
    }
}

TEST(UtilsDpi, UnawareOrWithoutPerWindowFunctions) {
    // Either the functions are missing, or this test program (no DPI
    // manifest) runs DPI-unaware: 96 DPI and a scale of 1 in both cases.
    DpiAPI api;
    EXPECT_EQ(96, api.getDPI(nullptr));
    const DPISize size = api.getDPIResize(nullptr, 640, 480, 2);
    EXPECT_EQ(1.0f, size.scale);
    // With the functions present, the width is 640 × 1 / 2 = 320. Without them, the divisor is
    // skipped and 640 stays.
    if (api.HasAPI()) {
        EXPECT_EQ(320, size.width);  // scaled (by 1), then divided
        EXPECT_EQ(240, size.height);
    } else {
        EXPECT_EQ(640, size.width);  // unchanged: the divisor applies only to scaled sizes
        EXPECT_EQ(480, size.height);
        EXPECT_TRUE(api.IsPSetThreadDpiAwarenessContextNull());
    }
}

TEST(UtilsProcess, OutputIsReadWhileTheChildRuns) {
    // The child job writes kFloodBytes of 'a' to standard output and then '!' to standard error. A
    // reader that waited for the child to end before reading could stall it once the pipe filled.
    ChildJob job("flood");
    const std::wstring output = Utils::CreateProcessWithReturnedData(SelfCommandLine());
    // The size is checked first, and the first 80 characters show what came instead.
    ASSERT_EQ(kFloodBytes + 1, output.size()) << Utils::utf16ToUtf8(output.substr(0, 80));
    // The first character that is not 'a' has to be the final '!', at index kFloodBytes.
    EXPECT_EQ(kFloodBytes, output.find_first_not_of(L'a'));
    EXPECT_EQ(L'!', output.back());  // standard error goes to the same pipe
}

TEST(UtilsProcess, ProgramsThatCannotStart) {
    // This one is quoted as a command line, while runApp below takes the bare path plus separate
    // parameters. Each form reports 2, and the data function reports it as the text "error|2".
    const std::wstring missing = L"\"" + MissingProgram() + L"\"";
    EXPECT_EQ(L"error|2", Utils::CreateProcessWithReturnedData(missing));
    EXPECT_EQ(2u, Utils::CreateHiddenWindowProcess(missing, nullptr, nullptr));
    EXPECT_EQ(2u, Utils::CreateAndWaitProcessB(missing, nullptr));
    EXPECT_EQ(2u, Utils::runApp(MissingProgram(), L"", L""));
}

TEST(UtilsProcess, WaitingFunctionsReturnAfterTheChildEnded) {
    const std::wstring hidden = TempFile("hidden");
    const std::wstring waited = TempFile("waited");
    {
        ChildJob job("marker 300 " + Utils::utf16ToUtf8(hidden));
        EXPECT_EQ(0u, Utils::CreateHiddenWindowProcess(SelfCommandLine(), nullptr, nullptr));
        // Exist is checked at once, with no polling. It passes only if the call returned after the
        // child had written its marker.
        EXPECT_TRUE(File::Exist(hidden));
    }
    {
        ChildJob job("marker 300 " + Utils::utf16ToUtf8(waited));
        EXPECT_EQ(0u, Utils::CreateAndWaitProcessB(SelfCommandLine(), nullptr));
        EXPECT_TRUE(File::Exist(waited));
    }
    File::Delete(File(hidden));
    File::Delete(File(waited));
}

TEST(UtilsProcess, HiddenProcessWritesToTheGivenOutput) {
    const std::wstring path = TempFile("output");
#if defined(_WIN32)
    // The handle is inheritable, so the child can write to it.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE output = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, output);
#else
    const int fd = open(Utils::utf16ToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // On Linux the descriptor number travels inside the HANDLE value.
    HANDLE output = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd));
#endif
    {
        ChildJob job("print hello from the child");
        EXPECT_EQ(0u, Utils::CreateHiddenWindowProcess(SelfCommandLine(), nullptr, output));
    }
#if defined(_WIN32)
    // The file is closed only after the child job's scope has ended, and before it is read back.
    CloseHandle(output);
#else
    close(fd);
#endif
    const auto written = File::readFile(path);
    EXPECT_EQ("hello from the child", std::string(written.begin(), written.end()));
    File::Delete(File(path));
}

TEST(UtilsProcess, RunAppStartsWithoutWaiting) {
    const std::wstring marker = TempFile("runapp");
    ChildJob job("marker 0 " + Utils::utf16ToUtf8(marker));
    // runApp does not wait for the child, so the marker is polled for. The job stays alive until
    // the end of the test.
    const DWORD pid = Utils::runApp(File::FullPath(), L"", L"");
    EXPECT_NE(0u, pid);
    EXPECT_TRUE(WaitForFile(marker));
    File::Delete(File(marker));
}

TEST(UtilsProcess, IsProcessRunning) {
    // The running test program is itself a running process.
    EXPECT_TRUE(Utils::IsProcessRunning(File::FullPath()));
    EXPECT_FALSE(Utils::IsProcessRunning(MissingProgram()));
}

#if !defined(_WIN32)
TEST(UtilsProcess, LinuxCommandLines) {
    // Shell syntax goes through /bin/sh; plain words are executed directly.
    EXPECT_EQ(L"one\ntwo\n", Utils::CreateProcessWithReturnedData(L"echo one; echo two"));
    // The single quotes keep the double quotes literal.
    EXPECT_EQ(L"Gr\u00FC\u00DFe \"quoted words\"\n", Utils::CreateProcessWithReturnedData(L"echo Gr\u00FC\u00DFe '\"quoted words\"'"));
    // printf reuses its format for each pair of arguments: "%s/%s." with "a b" and c gives "a
    // b/c." with no newline.
    EXPECT_EQ(L"a b/c.", Utils::CreateProcessWithReturnedData(L"printf %s/%s. \"a b\" c"));
    // No elevation prompt exists: "runas" is refused rather than run unelevated.
    EXPECT_EQ(static_cast<DWORD>(EPERM), Utils::runApp(L"/bin/true", L"", L"runas"));
}
#endif
