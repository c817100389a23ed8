// clean-cli on Windows over a throwaway profile whose temporary folder holds
// names the ANSI code page cannot spell: a folder "..＼..＼..＼Documents"
// (full-width backslashes, which best-fit used to turn into a path to the
// profile's Documents), accented and CJK names, and a path past MAX_PATH.
// Run twice: clean-cli as shipped (UTF-8 process code page from its
// manifest) and the same program without a manifest (the ANSI code page of
// Windows before 10 1903; 1252 under Wine). Linux links are never made here:
// through Wine, deleting one deletes its target.
#include "toolrun.h"

#include "fendrel/utils.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <sstream>
#include <string>

#include <windows.h>

namespace fs = std::filesystem;

namespace {

// What one mode must do with a file: delete it, keep it, or either (the
// ANSI code page cannot name it; skipping it and deleting it through its
// UTF-16 name are both safe).
enum class Outcome { Deleted, Kept, Either };

struct Junk {
    const wchar_t* path;  // below the profile's temporary folder
    std::size_t bytes;
    Outcome utf8;
    Outcome ansi;
};

const std::wstring kDeep = std::wstring(120, L'l') + L"\\" + std::wstring(120, L'm');

const Junk kJunk[] = {
    {L"..\uFF3C..\uFF3C..\uFF3CDocuments\\junk.tmp", 10, Outcome::Deleted, Outcome::Either},
    {L"caf\u00E9.tmp", 200, Outcome::Deleted, Outcome::Deleted},
    {L"\u65E5\u672C\u8A9E.tmp", 3000, Outcome::Deleted, Outcome::Either},
    {L"deep", 40000, Outcome::Deleted, Outcome::Deleted},  // kDeep\deep.tmp, past MAX_PATH
};

struct Mode {
    const char* program;
    bool utf8;
};

// Written with "\\?\", so the deep path needs no long-path support of the
// test program.
bool Write(const std::wstring& path, std::size_t bytes) {
    HANDLE file = CreateFileW((L"\\\\?\\" + path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const std::string data(bytes, 'j');
    DWORD written = 0;
    const bool ok = WriteFile(file, data.data(), static_cast<DWORD>(bytes), &written, nullptr) && written == bytes;
    CloseHandle(file);
    return ok;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW((L"\\\\?\\" + path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

class DeleteSafetyWin : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override {
        profile = dir.wstr() + L"\\profile";
        temp = profile + L"\\AppData\\Local\\Temp";
        documents = profile + L"\\Documents";
        fs::create_directories(fs::path(documents) / L"sub");
        fs::create_directories(fs::path(temp));
        ASSERT_TRUE(Write(documents + L"\\canary.txt", 500000));
        ASSERT_TRUE(Write(documents + L"\\sub\\canary.tmp", 600000));
        for (const Junk& junk : kJunk) {
            const std::wstring path = JunkPath(junk);
            const std::wstring folder = path.substr(0, path.rfind(L'\\'));
            for (std::size_t at = temp.size();; at = folder.find(L'\\', at + 1)) {
                CreateDirectoryW((L"\\\\?\\" + folder.substr(0, at)).c_str(), nullptr);  // each level down
                if (at == std::wstring::npos)
                    break;
            }
            ASSERT_TRUE(Write(path, junk.bytes)) << Utils::utf16ToUtf8(path);
        }
        ASSERT_GT(JunkPath(kJunk[3]).size(), static_cast<std::size_t>(MAX_PATH));

        // The preselected temporary-files item, as the Windows rules have it.
        const std::string rules = R"(<wu><hz>
  <g cb="3" aw="Junk"><gd><p ka="100" sv="System"/></gd></g>
</hz><op>
  <d gp="100" lq="1"><dx><fa ar="3" hd="1" sv="Temporary files"><vg uk=')" +
                                  Utils::Utf16ToAnsi(temp) + R"('/></fa></dx></d>
</op></wu>)";
        rulesPath = dir / L"rules.xml";
        testutil::WriteBytes(fs::path(rulesPath), rules);
    }

    std::wstring JunkPath(const Junk& junk) const {
        return std::wstring(junk.path) == L"deep" ? temp + L"\\" + kDeep + L"\\deep.tmp" : temp + L"\\" + junk.path;
    }

    testutil::TempDir dir;
    std::wstring profile, temp, documents, rulesPath;
};

TEST_P(DeleteSafetyWin, TemporaryFilesOnlyWhateverTheirNames) {
    const Mode mode = GetParam();

    toolrun::Result run = toolrun::Run(mode.program, {L"scan", L"--rules", rulesPath, L"--json"});
    ASSERT_EQ(0, run.code) << run.err;
    Json::Value report;
    std::istringstream in(run.out);
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &report, &errors)) << errors << run.out;
    const std::uint64_t total = report["total"].asUInt64();
    // Never the profile's Documents (500000 and 600000 bytes).
    EXPECT_LT(total, 500000u) << run.err;
    if (mode.utf8) {
        EXPECT_EQ(total, 10u + 200 + 3000 + 40000) << run.err;
    } else {
        EXPECT_GE(total, 200u + 40000) << run.err;  // the accented and the deep file at least
    }

    run = toolrun::Run(mode.program, {L"clean", L"--rules", rulesPath, L"--group", L"3", L"--program", L"100",
                                      L"--items", L"1"});
    if (mode.utf8) {
        EXPECT_EQ(0, run.code) << run.err;
    }
    EXPECT_TRUE(Exists(documents + L"\\canary.txt")) << run.err;
    EXPECT_TRUE(Exists(documents + L"\\sub\\canary.tmp")) << run.err;
    for (const Junk& junk : kJunk) {
        SCOPED_TRACE(Utils::utf16ToUtf8(junk.path));
        const Outcome outcome = mode.utf8 ? junk.utf8 : junk.ansi;
        if (outcome != Outcome::Either) {
            EXPECT_EQ(Exists(JunkPath(junk)), outcome == Outcome::Kept) << run.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CodePages, DeleteSafetyWin,
                         ::testing::Values(Mode{"clean-cli", true}, Mode{"clean-cli-ansi", false}),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return std::string(info.param.utf8 ? "Utf8Manifest" : "AnsiCodePage");
                         });

}  // namespace
