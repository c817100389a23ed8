// The one configuration object of the program: the window settings plus the
// data-file paths, the data files' scrambling flag and the language, section
// [other] of "config.inf". Created on first use, never destroyed.
#pragma once

#include "config/configbase.h"

#include <cstdint>
#include <string>

class I18nConfig : public ConfigBase {
public:
    static I18nConfig& Instance();

    // Reads the file over the defaults, resolves the data paths, selects the
    // language and hands the name tables their files. Always returns 1.
    int Init() override;
    void Save() override;

    // Takes a Windows language identifier; the index follows its primary language.
    void SetLanguage(std::uint16_t langId);
    int LanguageIndex() const { return m_languageIndex; }

    bool Encryption() const { return m_encryption != 0; }
    void SetEncryption(bool on) { m_encryption = on ? 1 : 0; }
    const std::wstring& TrashdatPath() const { return m_trashdatPath; }
    const std::wstring& ExtdatPath() const { return m_extdatPath; }

    // The keep list beside config.inf (trova/keep/keeplist.h); Init hands
    // it to the keep list.
    std::wstring KeepListPath() const;
    // The user's saved ticks beside config.inf (trova/clean/savedselection.h).
    std::wstring SelectionPath() const;

    // An absolute (rooted) path as given, a relative one beside the program,
    // when something exists there; else empty. The current folder plays no part.
    static std::wstring ResolvePath(const std::wstring& path);

protected:
    I18nConfig();

private:
    void SelectLanguageIndex();

    std::int32_t m_encryption = 0;
    std::wstring m_trashdatPath;
    std::wstring m_extdatPath;
    int m_languageIndex = 1;
};
