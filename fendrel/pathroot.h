// How the root of a drive is written on this system: "C:\" on Windows, "/"
// on Linux. Only the text is looked at; nothing is asked of the disk, so a
// path that names no existing drive is judged the same way.
//
//   Windows: IsDriveRoot(L"C:\\") => true    IsDriveRoot(L"C:") => false
//            IsDriveRoot(L"C:\\x") => false  IsDriveRoot(L"/") => false
//   Linux:   IsDriveRoot(L"/") => true       IsDriveRoot(L"/home") => false
#pragma once

#include "platform.h"

#include <string>

namespace fendrel {

FENDREL_API bool IsDriveRoot(const std::wstring& path);

}  // namespace fendrel
