// A recording fake of the web view for the main window's tests: values
// live in a table, page calls are recorded as text ("name(args)"), and the
// functions a window binds are kept by name so a test can call them as the
// page would. The tasks really cross to a UI thread.
#pragma once

#include "uiclean/enginecallbacks.h"
#include "config/i18nconfig.h"
#include "uiclean/mainblkwindow.h"

#include "host/uitask.h"
#include "host/webview.h"
#include "fendrel/uiqueue.h"
#include "testutil.h"
#include "uithread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fakeview {

// ---- a fake web view: values in a table, page calls recorded as text ----

struct FakeValue {
    // `number` holds the value for `Bool`, `Int` and `Double`; the other kinds leave it at 0.
    enum Kind { Undefined, Null, Bool, Int, Double, String, Array, Object, Function, Buffer };
    FakeValue(Kind k = Undefined, double n = 0, std::string t = {}) : kind(k), number(n), text(std::move(t)) {}
    Kind kind;
    double number = 0;
    // For a `Buffer`, `text` holds raw bytes built with an explicit length, so it may contain
    // zeros.
    std::string text;  // string, function name, buffer bytes
    // `items` holds an array's element handles. `properties` keep their insertion order, and
    // because `FakeSet` appends, a name set twice appears twice.
    std::vector<jsValue> items;
    std::vector<std::pair<std::string, jsValue>> properties;
};

// Window tasks run on the UI thread while the test thread reads results, so every table access
// goes through this lock.
inline std::mutex g_fakeMutex;
// Handle 0 is never issued, so 0 can mean "no value": `Get` turns it into `Undefined`, and
// `FakeCallGlobal` and `FakeGetAt` return it. `SetUp` never clears this table, so handles stay
// valid for the whole test run.
inline std::vector<FakeValue> g_values;            // handle = index + 1
inline std::set<std::string> g_pageFunctions;      // what the page declares
inline std::vector<std::string> g_calls;           // "name(args)"
inline std::vector<std::string> g_bound;           // "name" or "name/no window"
// A test fills this list before invoking a bound function, and `FakeArg` and `FakeArgCount` read
// it.
inline std::vector<jsValue> g_args;                // arguments of the next native call
// What each bound name runs, with the window it was bound with.
inline std::map<std::string, std::pair<wkeJsNativeFunction, void*>> g_functions;

inline jsValue Make(FakeValue value) {
    std::lock_guard<std::mutex> lock(g_fakeMutex);
    g_values.push_back(std::move(value));
    return static_cast<jsValue>(g_values.size());
}

// Returns a copy, so callers such as `Render` can recurse without holding the lock. Any handle
// outside the table reads as `Undefined`.
inline FakeValue Get(jsValue handle) {
    std::lock_guard<std::mutex> lock(g_fakeMutex);
    return handle >= 1 && static_cast<std::size_t>(handle) <= g_values.size() ? g_values[handle - 1] : FakeValue{};
}

// Builds the text that page calls are recorded as. For example, `List({"a","b"})` renders as
// `["a","b"]`. Strings are quoted but not escaped, and a `Double` uses `to_string`, so 1.5 renders
// as `1.500000`.
inline std::string Render(jsValue handle) {
    const FakeValue value = Get(handle);
    switch (value.kind) {
    case FakeValue::Null: return "null";
    case FakeValue::Bool: return value.number != 0 ? "true" : "false";
    case FakeValue::Int: return std::to_string(static_cast<long long>(value.number));
    case FakeValue::Double: return std::to_string(value.number);
    case FakeValue::String: return "\"" + value.text + "\"";
    case FakeValue::Buffer: return "buffer(" + std::to_string(value.text.size()) + ")";
    case FakeValue::Function: return "function " + value.text;
    case FakeValue::Array: {
        std::string out = "[";
        for (std::size_t i = 0; i < value.items.size(); ++i)
            out += (i ? "," : "") + Render(value.items[i]);
        return out + "]";
    }
    case FakeValue::Object: {
        std::string out = "{";
        for (std::size_t i = 0; i < value.properties.size(); ++i)
            out += (i ? "," : "") + value.properties[i].first + ":" + Render(value.properties[i].second);
        return out + "}";
    }
    default: return "undefined";
    }
}

// The `WKE_CALL` signatures match the entries of `WebViewApi`. Exec-state arguments are ignored
// because the fake has only one global state.
inline jsValue WKE_CALL FakeInt(int n) { return Make({FakeValue::Int, static_cast<double>(n)}); }
inline jsValue WKE_CALL FakeDouble(jsExecState, double d) { return Make({FakeValue::Double, d}); }
inline jsValue WKE_CALL FakeBoolean(bool b) { return Make({FakeValue::Bool, b ? 1.0 : 0.0}); }
inline jsValue WKE_CALL FakeTrue() { return FakeBoolean(true); }
inline jsValue WKE_CALL FakeFalse() { return FakeBoolean(false); }
inline jsValue WKE_CALL FakeNull() { return Make({FakeValue::Null}); }
inline jsValue WKE_CALL FakeUndefined() { return Make({FakeValue::Undefined}); }
inline jsValue WKE_CALL FakeString(jsExecState, const char* text) { return Make({FakeValue::String, 0, text}); }
inline jsValue WKE_CALL FakeEmptyArray(jsExecState) { return Make({FakeValue::Array}); }
inline jsValue WKE_CALL FakeEmptyObject(jsExecState) { return Make({FakeValue::Object}); }
inline jsValue WKE_CALL FakeArrayBuffer(jsExecState, const char* data, size_t length) {
    return Make({FakeValue::Buffer, 0, std::string(data, length)});
}
// `object` must be a handle from `Make`, since it indexes `g_values` directly. A name that is set
// again is appended, not replaced.
inline void WKE_CALL FakeSet(jsExecState, jsValue object, const char* name, jsValue value) {
    std::lock_guard<std::mutex> lock(g_fakeMutex);
    g_values[object - 1].properties.emplace_back(name, value);
}
// Writing past the end grows the array, and the gaps are filled with handle 0, which renders as
// `undefined`.
inline void WKE_CALL FakeSetAt(jsExecState, jsValue array, int index, jsValue value) {
    std::lock_guard<std::mutex> lock(g_fakeMutex);
    auto& items = g_values[array - 1].items;
    if (items.size() <= static_cast<std::size_t>(index))
        items.resize(static_cast<std::size_t>(index) + 1);
    items[static_cast<std::size_t>(index)] = value;
}
inline jsExecState WKE_CALL FakeGlobalExec(wkeWebView) { return reinterpret_cast<jsExecState>(1); }
// Only names listed in `g_pageFunctions` exist as functions; any other name reads as `undefined`.
// A test can leave a name out to make the page lack that function.
inline jsValue WKE_CALL FakeGetGlobal(jsExecState, const char* name) {
    return g_pageFunctions.count(name) ? Make({FakeValue::Function, 0, name}) : FakeUndefined();
}
// Only functions, strings and arrays are told apart; numbers, booleans and objects all report as
// `undefined`.
inline jsType WKE_CALL FakeTypeOf(jsValue value) {
    switch (Get(value).kind) {
    case FakeValue::Function: return JSTYPE_FUNCTION;
    case FakeValue::String: return JSTYPE_STRING;
    case FakeValue::Array: return JSTYPE_ARRAY;
    default: return JSTYPE_UNDEFINED;
    }
}
// The arguments are rendered before the lock is taken, because `Render` calls `Get`, which takes
// the same non-recursive mutex. Locking first would deadlock.
inline jsValue WKE_CALL FakeCallGlobal(jsExecState, jsValue function, jsValue* args, int count) {
    std::string call = Get(function).text + "(";
    for (int i = 0; i < count; ++i)
        call += (i ? "," : "") + Render(args[i]);
    std::lock_guard<std::mutex> lock(g_fakeMutex);
    g_calls.push_back(call + ")");
    return 0;
}
inline jsValue WKE_CALL FakeArg(jsExecState, int index) {
    return static_cast<std::size_t>(index) < g_args.size() ? g_args[static_cast<std::size_t>(index)] : FakeUndefined();
}
inline int WKE_CALL FakeArgCount(jsExecState) { return static_cast<int>(g_args.size()); }
// The stored number is truncated, and strings and other non-numbers give 0.
inline int WKE_CALL FakeToInt(jsExecState, jsValue value) { return static_cast<int>(Get(value).number); }
inline bool WKE_CALL FakeToBoolean(jsExecState, jsValue value) { return Get(value).number != 0; }
// Returns a pointer into the stored text, or "" for an unknown handle. `jsToString` also uses this
// function.
inline const char* WKE_CALL FakeToTempString(jsExecState, jsValue value) {
    std::lock_guard<std::mutex> lock(g_fakeMutex);
    return value >= 1 && static_cast<std::size_t>(value) <= g_values.size() ? g_values[value - 1].text.c_str() : "";
}
inline int WKE_CALL FakeGetLength(jsExecState, jsValue value) { return static_cast<int>(Get(value).items.size()); }
inline jsValue WKE_CALL FakeGetAt(jsExecState, jsValue array, int index) {
    const FakeValue value = Get(array);
    return static_cast<std::size_t>(index) < value.items.size() ? value.items[static_cast<std::size_t>(index)] : 0;
}
// A null `param` is recorded as "/no window". Binding a name again replaces its entry in
// `g_functions`, while `g_bound` keeps both records.
inline void WKE_CALL FakeBind(const char* name, wkeJsNativeFunction function, void* param, unsigned) {
    g_bound.push_back(std::string(name) + (param == nullptr ? "/no window" : ""));
    g_functions[name] = {function, param};
}
inline void WKE_CALL FakeDrag(wkeWebView, bool) {}

// Starts from an empty `WebViewApi`, so every entry not assigned below keeps its value-initialised
// default.
inline void InstallFakeWebView() {
    g_wke = WebViewApi{};
    g_wke.jsInt = FakeInt;
    g_wke.jsDouble = FakeDouble;
    g_wke.jsBoolean = FakeBoolean;
    g_wke.jsTrue = FakeTrue;
    g_wke.jsFalse = FakeFalse;
    g_wke.jsNull = FakeNull;
    g_wke.jsUndefined = FakeUndefined;
    g_wke.jsString = FakeString;
    g_wke.jsEmptyArray = FakeEmptyArray;
    g_wke.jsEmptyObject = FakeEmptyObject;
    g_wke.jsArrayBuffer = FakeArrayBuffer;
    g_wke.jsSet = FakeSet;
    g_wke.jsSetAt = FakeSetAt;
    g_wke.wkeGlobalExec = FakeGlobalExec;
    g_wke.jsGetGlobal = FakeGetGlobal;
    g_wke.jsTypeOf = FakeTypeOf;
    g_wke.jsCallGlobal = FakeCallGlobal;
    g_wke.jsArg = FakeArg;
    g_wke.jsArgCount = FakeArgCount;
    g_wke.jsToInt = FakeToInt;
    g_wke.jsToBoolean = FakeToBoolean;
    g_wke.jsToTempString = FakeToTempString;
    g_wke.jsToString = FakeToTempString;
    g_wke.jsGetLength = FakeGetLength;
    g_wke.jsGetAt = FakeGetAt;
    g_wke.wkeJsBindFunction = FakeBind;
    g_wke.wkeSetDragEnable = FakeDrag;
    g_wke.wkeSetDragDropEnable = FakeDrag;
}

// Helpers for building page arguments; they pass a null exec state, which the fakes ignore.
inline jsValue Str(const std::string& text) { return FakeString(nullptr, text.c_str()); }
inline jsValue List(const std::vector<std::string>& texts) {
    jsValue list = FakeEmptyArray(nullptr);
    for (std::size_t i = 0; i < texts.size(); ++i)
        FakeSetAt(nullptr, list, static_cast<int>(i), Str(texts[i]));
    return list;
}

// A UI thread whose one window runs the program's task messages.
inline bool RunsTasks(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (uitask::HandleTaskMessage(message, wParam, lParam))
        return true;
    if (message != uitask::kTaskData)
        return false;
    Trova::RunTypedTask(wParam, lParam);
    return true;
}

class MainWindowBridge : public ::testing::Test {
protected:
    void SetUp() override {
        InstallFakeWebView();
        g_calls.clear();
        g_bound.clear();
        g_functions.clear();
        g_args.clear();
        // The page functions the fake page declares; `FakeGetGlobal` returns `undefined` for any
        // name missing from this list.
        g_pageFunctions = {"cacheScanCbkTotal", "cacheScanCbk0", "cacheScanCbk1", "cacheScanCbk2", "cacheScanCbk3",
                           "sizeCbk", "cacheFileNameCbk", "cacheScanEndCbk", "cacheProgressCbk", "cacheDeleteOneCbk",
                           "cacheScanStopCbk", "bigFiles", "done", "moverMoveKnownFolderCbk",
                           "moverRestoreKnownFolderCbk", "moverMoveAppFolderCbk", "moverRestoreAppFolderCbk",
                           "moverChangeRootCbk", "folders"};
        // A non-null dummy handle; the fakes never dereference it.
        owner.webView = reinterpret_cast<wkeWebView>(1);
        Trova::CacheCleanCbkImple::ResetCounters();
    }
    void TearDown() override {
        // Encryption is a setting on the program's single configuration, so it is switched off
        // again to keep it from leaking into later tests. Emptying `g_wke` leaves no fake entries
        // installed.
        I18nConfig::Instance().SetEncryption(false);
        g_wke = WebViewApi{};
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(g_fakeMutex);
        return g_calls;
    }
    // Waits (bounded) until n page calls were made, or the one named.
    std::vector<std::string> WaitCalls(std::size_t n, const std::string& last = "") {
        // 3000 tries of 10 ms bound the wait to about 30 seconds. Any calls made so far are
        // returned even on timeout, so the test's checks show what actually arrived.
        for (int i = 0; i < 3000; ++i) {
            const std::vector<std::string> calls = Calls();
            // With `last` given, the wait ends only on an exact match of the whole recorded text,
            // such as "done()".
            if (last.empty() ? calls.size() >= n : std::find(calls.begin(), calls.end(), last) != calls.end())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return Calls();
    }

    // `ui` is declared before `owner`. Members are destroyed in reverse order, so the window is
    // destroyed before its UI thread is.
    testutil::UiThread ui{RunsTasks};
    BaseBlkWinow owner{nullptr, 0, "", 3};
};

}  // namespace fakeview
