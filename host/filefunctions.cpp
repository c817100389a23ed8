// The page's file functions: listing, reading and writing files, copies and
// moves, the file pickers. They are bound without a window.
#include "host/hostfunctions_tables.h"

#include "fendrel/file.h"
#include "fendrel/hostservices.h"

namespace hostfunctions {
namespace {

// Reads the path from argument 0 and answers File's result to the page as a boolean.
jsValue WKE_CALL OpenDirAndSelectFile(jsExecState es, void*) {
    return g_wke.jsBoolean(File::OpenDirAndSelectFile(ArgWide(es, 0)));
}

jsValue WKE_CALL ListDir(jsExecState es, void*) {
    // The page array is filled index by index in listing order, so an empty listing answers an
    // empty array rather than null.
    const std::vector<std::wstring> names = File::ListDir(ArgWide(es, 0));
    jsValue list = g_wke.jsEmptyArray(es);
    for (std::size_t i = 0; i < names.size(); ++i)
        g_wke.jsSetAt(es, list, static_cast<int>(i), Wide(es, names[i]));
    return list;
}

// The text comes back as UTF-16 and Wide hands it to the page as UTF-8.
jsValue WKE_CALL ReadTextFile(jsExecState es, void*) {
    return Wide(es, File::ReadTextFile(ArgWide(es, 0)));
}

// Argument 0 is the path and argument 1 the text. Both arrive as UTF-8 and are widened before the
// write.
jsValue WKE_CALL WriteTextToFile(jsExecState es, void*) {
    return g_wke.jsBoolean(File::WriteTextToFile(ArgWide(es, 0), ArgWide(es, 1)));
}

jsValue WKE_CALL SelectMultiFiles(jsExecState es, void*) {
    // The page's arguments do not keep their order here. For selectMultiFiles(h, a, b, n) the call
    // is File::SelectMultiFiles(h, b, a, n), with h read as an integer handle.
    return Wide(es, File::SelectMultiFiles(ArgWindow(es, 0), ArgWide(es, 2), ArgWide(es, 1), ArgInt(es, 3)));
}

jsValue WKE_CALL TempPath(jsExecState es, void*) {
    return Wide(es, File::TempPath());
}

// "move" doubles as fail-if-exists: a move never replaces a file.
jsValue WKE_CALL CopyFileFunction(jsExecState es, void*) {
    // A missing third argument reads false, so copyFile(a, b) copies. The copy passes false as its
    // last flag, where Move passes true.
    const bool move = ArgBool(es, 2);
    return g_wke.jsBoolean(move ? FileCopy::Move(ArgWide(es, 0), ArgWide(es, 1), true)
                                : FileCopy::Copy(ArgWide(es, 0), ArgWide(es, 1), false));
}

jsValue WKE_CALL Wow64CopyFile(jsExecState es, void*) {
    // Same choice as copyFile, routed through the Wow64 variants with the same fixed last flags.
    const bool move = ArgBool(es, 2);
    return g_wke.jsBoolean(move ? FileCopy::Wow64Move(ArgWide(es, 0), ArgWide(es, 1), true)
                                : FileCopy::Wow64Copy(ArgWide(es, 0), ArgWide(es, 1), false));
}

jsValue WKE_CALL CreateDeepDirectory(jsExecState es, void*) {
    return g_wke.jsBoolean(File::CreateDeepDirectory(ArgWide(es, 0)));
}

jsValue WKE_CALL FileBytesSize(jsExecState es, void*) {
    // The size is answered as a page integer through jsInt.
    return g_wke.jsInt(File::BytesSize(ArgWide(es, 0)));
}

}  // namespace

FunctionTable FileFunctions() {
    // A function-local static, so the pointers TableOf returns stay valid after this function
    // returns. The last column is the argument count bound with the name.
    static const HostFunction kRows[] = {
        {"openDirAndSelectFile", OpenDirAndSelectFile, 0},
        {"listDir", ListDir, 1},
        {"readTextFile", ReadTextFile, 1},
        {"writeTextToFile", WriteTextToFile, 2},
        {"selectMultiFiles", SelectMultiFiles, 4},
        {"tempPath", TempPath, 0},
        {"copyFile", CopyFileFunction, 3},
        {"wow64CopyFile", Wow64CopyFile, 3},
        {"createDeepDirectory", CreateDeepDirectory, 1},
        {"fileBytesSize", FileBytesSize, 1},
    };
    // TableOf takes N from the array itself, so a new row is counted without further edits.
    return TableOf(kRows);
}

}  // namespace hostfunctions
