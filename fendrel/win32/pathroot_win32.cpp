#include "../pathroot.h"

namespace fendrel {

// A drive letter, a colon and the separator; "C:" alone names the drive's
// current folder, not its root.
bool IsDriveRoot(const std::wstring& path) {
    return path.size() == 3 && path[1] == L':' && path[2] == L'\\';
}

}  // namespace fendrel
