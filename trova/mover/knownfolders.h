// The six user folders the mover knows, by the index the page uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Trova {

struct KnownFolderInfo {
    std::int32_t id = 0;
    const wchar_t* name = L"";
    std::wstring folderId;       // the classic known-folder id
    std::wstring localFolderId;  // the per-machine id of newer Windows
    std::int32_t available = 0;
    std::wstring effectiveFolderId;
    std::int32_t isMoved = 0;
    std::wstring path;
    std::uint64_t size = 0;

    // Location, state and size from the system.
    void Refresh();
    // The same without measuring the size.
    void RefreshPath();
    std::wstring MovedLocation() const;    // <root>/Windows/<name>
    std::wstring DefaultLocation() const;  // empty when unknown
    std::wstring DisplayName() const;      // empty when the system has none

    static std::wstring s_movedRoot;
    static constexpr int kCount = 6;
    // Downloads, Videos, Music, Pictures, Documents, Desktop: the index is the id.
    static std::vector<KnownFolderInfo>& Table();
    static KnownFolderInfo* ByName(const std::wstring& name);
};

}  // namespace Trova
