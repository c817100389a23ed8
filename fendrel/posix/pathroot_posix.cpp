#include "../pathroot.h"

namespace fendrel {

// One file system tree: its only root is "/".
bool IsDriveRoot(const std::wstring& path) {
    return path == L"/";
}

}  // namespace fendrel
