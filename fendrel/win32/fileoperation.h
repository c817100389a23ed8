// One run of the shell's file operation object, shared by the recycle bin
// and the folder copy.
#pragma once

#include <windows.h>
#include <shobjidl.h>

#include <string>

namespace fendrel::win32 {

// Creates the object, sets `flags`, lets `queue(IFileOperation&)` add the
// work (it answers its first failure), performs it. The answer is the first
// failure, E_ABORT when the shell aborted any part. Items the queue creates
// must outlive this call; the COM apartment is the caller's (ComScope).
template <typename Queue>
HRESULT RunFileOperation(DWORD flags, Queue queue) {
    IFileOperation* operation = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&operation));
    if (FAILED(hr))
        return hr;
    hr = operation->SetOperationFlags(flags);
    if (SUCCEEDED(hr))
        hr = queue(*operation);
    if (SUCCEEDED(hr))
        hr = operation->PerformOperations();
    BOOL aborted = FALSE;
    if (SUCCEEDED(hr) && SUCCEEDED(operation->GetAnyOperationsAborted(&aborted)) && aborted)
        hr = E_ABORT;
    operation->Release();
    return hr;
}

// Owns a shell item from the line that makes it.
class ShellItemRef {
public:
    ShellItemRef() = default;
    ~ShellItemRef() {
        if (m_item)
            m_item->Release();
    }
    ShellItemRef(const ShellItemRef&) = delete;
    ShellItemRef& operator=(const ShellItemRef&) = delete;

    HRESULT Parse(const std::wstring& path) {
        return SHCreateItemFromParsingName(path.c_str(), nullptr, IID_PPV_ARGS(&m_item));
    }
    IShellItem* get() const { return m_item; }

private:
    IShellItem* m_item = nullptr;
};

}  // namespace fendrel::win32
