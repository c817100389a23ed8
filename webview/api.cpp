// The exported C interface: argument checks and conversions only; the work
// is in view.cpp and values.cpp.
#include "view.h"

#include "fendrel/logger.h"

#include <cstring>

using namespace wke;

namespace {

// The execution state's view when it is still alive and on its thread.
wkeViewImpl* ViewOf(jsExecState es, const char* function) {
    // A null state gives null; otherwise Live decides whether the view is still usable, and the
    // calling function's name is passed along with it.
    return es ? wkeViewImpl::Live(es->view, function) : nullptr;
}

// Null when there is no state or it has no store. When the state is the view's global execution
// state, the view is told through NoteGlobalValue before the store is handed out.
Store* StoreFor(jsExecState es) {
    if (!es || !es->store)
        return nullptr;
    if (es->view && es == es->view->GlobalExec())
        es->view->NoteGlobalValue();
    return es->store.get();
}

// The value is moved into the store and the returned handle refers to it there; without a store
// the value is dropped and undefined is returned.
jsValue Add(jsExecState es, Value value) {
    Store* store = StoreFor(es);
    if (!store) {
        LOG_WARN("webview: a value was made without an execution state");
        return kUndefined;
    }
    return store->Add(std::move(value));
}

// A text that lives until the next call on the same thread. Held through a
// plain thread-local pointer and never freed: a thread-local object with a
// destructor is not safe at thread exit with every runtime (mingw's crashed
// there), and only the UI thread ever asks.
template <typename Text>
Text& ThreadText(int slot = 0) {
    // Each text type has its own two slots per thread: slot 0 is the fallback of KeepText and
    // KeepWide, slot 1 belongs to wkeUtilDecodeURLEscape, so neither overwrites the other's
    // result. slot must be 0 or 1.
    thread_local Text* texts[2] = {nullptr, nullptr};
    if (texts[slot] == nullptr)
        texts[slot] = new Text();
    return *texts[slot];
}

// Text of conversions of immediates, which have no value to keep it in.
const char* KeepText(jsExecState es, jsValue value, std::string text) {
    if (Value* stored = Lookup(value)) {
        stored->asText = std::move(text);
        return stored->asText.c_str();
    }
    if (Store* store = StoreFor(es))
        return store->Keep(std::move(text));
    std::string& fallback = ThreadText<std::string>();
    fallback = std::move(text);
    return fallback.c_str();
}

// The wide-text twin of KeepText, using asWide and the wide per-thread slot.
const wchar_t* KeepWide(jsExecState es, jsValue value, std::wstring text) {
    if (Value* stored = Lookup(value)) {
        stored->asWide = std::move(text);
        return stored->asWide.c_str();
    }
    if (Store* store = StoreFor(es))
        return store->Keep(std::move(text));
    std::wstring& fallback = ThreadText<std::wstring>();
    fallback = std::move(text);
    return fallback.c_str();
}

}  // namespace

extern "C" {

// A null settings pointer leaves the global settings as they were; a null browserPath becomes an
// empty string.
WKE_API void WKE_CALL wkeInitializeEx(const wkeSettings* settings) {
    if (settings) {
        GlobalSettings().browserPath = settings->browserPath ? settings->browserPath : "";
        GlobalSettings().noBrowser = settings->noBrowser != 0;
    }
    LOG_INFO("webview: library ready");
}

WKE_API void WKE_CALL wkeEnableHighDPISupport(void) {
    LOG_DEBUG("webview: the browser scales for the display itself");
}

WKE_API wkeWebView WKE_CALL wkeCreateWebWindow(wkeWindowType type, HWND parent, int x, int y, int width,
                                               int height) {
    return wkeViewImpl::Create(type, parent, x, y, width, height);
}

// Handles that Live rejects are ignored, so destroying an already destroyed view does nothing.
WKE_API void WKE_CALL wkeDestroyWebView(wkeWebView view) {
    if (wkeViewImpl* live = wkeViewImpl::Live(view, "wkeDestroyWebView"))
        live->Destroy();
}

WKE_API HWND WKE_CALL wkeGetWindowHandle(wkeWebView view) {
    wkeViewImpl* live = wkeViewImpl::Live(view, "wkeGetWindowHandle");
    return live ? live->Window() : nullptr;
}

WKE_API void WKE_CALL wkeShowWindow(wkeWebView view, bool show) {
    if (wkeViewImpl* live = wkeViewImpl::Live(view, "wkeShowWindow"))
        live->Show(show);
}

WKE_API void WKE_CALL wkeLoadURL(wkeWebView view, const char* url) {
    if (wkeViewImpl* live = wkeViewImpl::Live(view, "wkeLoadURL"))
        live->LoadUrl(url ? url : "");
}

WKE_API void WKE_CALL wkeLoadURLW(wkeWebView view, const wchar_t* url) {
    if (wkeViewImpl* live = wkeViewImpl::Live(view, "wkeLoadURLW"))
        live->LoadUrl(url ? Narrow(url) : "");
}

// Always returns undefined, whatever the script produces; a null script runs as an empty one.
WKE_API jsValue WKE_CALL wkeRunJSW(wkeWebView view, const wchar_t* script) {
    if (wkeViewImpl* live = wkeViewImpl::Live(view, "wkeRunJSW"))
        live->RunScript(script ? Narrow(script) : "");
    return kUndefined;
}

WKE_API void WKE_CALL wkeSetZoomFactor(wkeWebView view, float factor) {
    // Any factor that is not greater than zero becomes 1.0; NaN also fails the test, so NaN
    // becomes 1.0 too.
    if (wkeViewImpl* live = wkeViewImpl::Live(view, "wkeSetZoomFactor"))
        live->SetZoom(factor > 0 ? factor : 1.0f);
}

WKE_API void WKE_CALL wkeSetTransparent(wkeWebView view, bool transparent) {
    // Only the flag is stored; the log line records that it has no effect on the window.
    if (wkeViewImpl* live = wkeViewImpl::Live(view, "wkeSetTransparent")) {
        live->transparent = transparent;
        LOG_INFO("webview: transparency kept (%d) but a browser window cannot be transparent", transparent ? 1 : 0);
    }
}

WKE_API void WKE_CALL wkeSetLocalStorageFullPath(wkeWebView view, const wchar_t* path) {
    if (wkeViewImpl* live = wkeViewImpl::Live(view, "wkeSetLocalStorageFullPath")) {
        live->localStoragePath = path ? path : L"";
        LOG_INFO_W(L"webview: local-storage path %ls kept; the browser keeps its own storage",
                   live->localStoragePath.c_str());
    }
}

WKE_API void WKE_CALL wkeSetCookieJarFullPath(wkeWebView view, const wchar_t* path) {
    if (wkeViewImpl* live = wkeViewImpl::Live(view, "wkeSetCookieJarFullPath")) {
        live->cookieJarPath = path ? path : L"";
        LOG_INFO_W(L"webview: cookie-jar path %ls kept; the browser keeps its own cookies",
                   live->cookieJarPath.c_str());
    }
}

WKE_API void WKE_CALL wkeSetDebugConfig(wkeWebView view, const char* name, const char* value) {
    if (wkeViewImpl* live = wkeViewImpl::Live(view, "wkeSetDebugConfig")) {
        std::string key = name ? name : "";
        live->debugConfig[key] = value ? value : "";
        LOG_INFO("webview: debug setting \"%s\" kept; in a browser the developer tools open with F12",
                 key.c_str());
    }
}

WKE_API void WKE_CALL wkeSetDragEnable(wkeWebView view, bool enable) {
    // SetDrag takes both flags, so each setter passes the current value of the other one and
    // changes only its own.
    if (wkeViewImpl* live = wkeViewImpl::Live(view, "wkeSetDragEnable"))
        live->SetDrag(enable, live->DragDropEnabled());
}

WKE_API void WKE_CALL wkeSetDragDropEnable(wkeWebView view, bool enable) {
    if (wkeViewImpl* live = wkeViewImpl::Live(view, "wkeSetDragDropEnable"))
        live->SetDrag(live->DragEnabled(), enable);
}

// Defines one exported setter per hook; the stringized function name goes to Live. A null callback
// is stored too, and it replaces any earlier hook.
#define WKE_HOOK_SETTER(function, member, type)                                   \
    WKE_API void WKE_CALL function(wkeWebView view, type callback, void* param) { \
        if (wkeViewImpl* live = wkeViewImpl::Live(view, #function))               \
            live->member = Hook<type>{callback, param};                           \
    }

WKE_HOOK_SETTER(wkeOnTitleChanged, onTitle, wkeTitleChangedCallback)
WKE_HOOK_SETTER(wkeOnURLChanged, onUrl, wkeURLChangedCallback)
WKE_HOOK_SETTER(wkeOnNavigation, onNavigation, wkeNavigationCallback)
WKE_HOOK_SETTER(wkeOnLoadUrlBegin, onLoadUrlBegin, wkeLoadUrlBeginCallback)
WKE_HOOK_SETTER(wkeOnWindowDestroy, onDestroy, wkeWindowDestroyCallback)
WKE_HOOK_SETTER(wkeOnWindowClosing, onClosing, wkeWindowClosingCallback)
WKE_HOOK_SETTER(wkeOnDownload2, onDownload, wkeDownload2Callback)
WKE_HOOK_SETTER(wkeOnLoadingFinish, onLoadingFinish, wkeLoadingFinishCallback)

WKE_API void WKE_CALL wkeNetSetData(wkeNetJob job, void* data, int length) {
    if (!job)
        return;
    // Null data or a length of zero or less stores an empty body, but the job still counts as
    // answered, so HandleResource replies 200 with nothing in the body.
    job->data.assign(static_cast<const char*>(data), data && length > 0 ? static_cast<std::size_t>(length) : 0);
    job->answered = true;
}

WKE_API const char* WKE_CALL wkeUtilDecodeURLEscape(const char* url) {
    // The result lives in slot 1 of this thread and stays valid only until the next call on the
    // same thread; a null url gives an empty string.
    std::string& decoded = ThreadText<std::string>(1);
    decoded.clear();
    if (!url)
        return decoded.c_str();
    // Gives the digit's value, or -1 for any character that is not a hex digit.
    auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    for (std::size_t i = 0; url[i]; ++i) {
        // The two non-zero checks come first, so the hex tests never read past the terminator. For
        // example, "%41" becomes 'A', and i += 2 plus the loop step skips all three characters;
        // "%4G" or a trailing "%" is copied unchanged.
        if (url[i] == '%' && url[i + 1] && url[i + 2] && hex(url[i + 1]) >= 0 && hex(url[i + 2]) >= 0) {
            decoded += static_cast<char>(hex(url[i + 1]) * 16 + hex(url[i + 2]));
            i += 2;
        } else {
            decoded += url[i];
        }
    }
    return decoded.c_str();
}

WKE_API const char* WKE_CALL wkeGetString(const wkeString string) {
    // A null string reads as "", never null.
    return string ? string->utf8.c_str() : "";
}

WKE_API const wchar_t* WKE_CALL wkeGetStringW(const wkeString string) {
    return string ? string->wide.c_str() : L"";
}

WKE_API void WKE_CALL wkeJsBindFunction(const char* name, wkeJsNativeFunction function, void* param,
                                        unsigned int argCount) {
    // Calls without a name, with an empty name or without a function are dropped; a later binding
    // under the same name replaces the earlier one.
    if (!name || !*name || !function) {
        LOG_WARN("webview: wkeJsBindFunction without a name or function; ignored");
        return;
    }
    BindFunction(name, Binding{function, param, argCount});
}

WKE_API jsExecState WKE_CALL wkeGlobalExec(wkeWebView view) {
    wkeViewImpl* live = wkeViewImpl::Live(view, "wkeGlobalExec");
    return live ? live->GlobalExec() : nullptr;
}

WKE_API jsValue WKE_CALL jsGetGlobal(jsExecState es, const char* name) {
    wkeViewImpl* view = ViewOf(es, "jsGetGlobal");
    // Only names that the page last reported as globals are found. The result is a PageFunction
    // value that holds just the name; nothing is read from the page.
    if (!view || !name || !view->PageHasGlobal(name))
        return kUndefined;
    Value value;
    value.kind = Value::Kind::PageFunction;
    value.text = name;
    return Add(es, std::move(value));
}

WKE_API void WKE_CALL jsSetGlobal(jsExecState es, const char* name, jsValue value) {
    wkeViewImpl* view = ViewOf(es, "jsSetGlobal");
    if (!view || !name)
        return;
    // Sends a "set" event with the name and the encoded value; nothing waits for the page, and
    // there is no reply.
    Json::Value event(Json::objectValue);
    event["t"] = "set";
    event["n"] = name;
    event["v"] = Encode(value, *view);
    view->SendToPage(event);
}

WKE_API jsValue WKE_CALL jsCallGlobal(jsExecState es, jsValue function, jsValue* args, int argCount) {
    wkeViewImpl* view = ViewOf(es, "jsCallGlobal");
    Value* target = Lookup(function);
    if (!view || !target)
        return kUndefined;
    // A native function is called directly, in a fresh state with its own store. That store dies
    // on return, so the result is copied into the caller's store, or becomes undefined when the
    // caller has none.
    if (target->kind == Value::Kind::NativeFunction) {
        wkeExecStateImpl inner;
        inner.view = view;
        inner.store = std::make_unique<Store>();
        for (int i = 0; args && i < argCount; ++i)
            inner.args.push_back(args[i]);
        jsValue result = target->native(&inner, target->nativeParam);
        Store* store = StoreFor(es);
        return store ? CopyInto(*store, result) : kUndefined;
    }
    if (target->kind != Value::Kind::PageFunction)
        return kUndefined;
    // A page function gets a "call" event with its encoded arguments and the call returns
    // undefined at once, without the page's result.
    Json::Value event(Json::objectValue);
    event["t"] = "call";
    event["n"] = target->text;
    Json::Value& list = event["a"] = Json::Value(Json::arrayValue);
    for (int i = 0; args && i < argCount; ++i)
        list.append(Encode(args[i], *view));
    view->SendToPage(event);
    return kUndefined;
}

WKE_API int WKE_CALL jsArgCount(jsExecState es) {
    return es ? static_cast<int>(es->args.size()) : 0;
}

WKE_API jsValue WKE_CALL jsArg(jsExecState es, int index) {
    // Negative or out-of-range indexes, and a null state, give undefined.
    if (!es || index < 0 || static_cast<std::size_t>(index) >= es->args.size())
        return kUndefined;
    return es->args[index];
}

WKE_API jsType WKE_CALL jsTypeOf(jsValue value) {
    return TypeOf(value);
}

WKE_API bool WKE_CALL jsIsBoolean(jsValue value) {
    return TypeOf(value) == JSTYPE_BOOLEAN;
}

// The execution state is not used; the conversion depends on the value alone.
WKE_API int WKE_CALL jsToInt(jsExecState, jsValue value) {
    return ToInt32(value);
}

WKE_API double WKE_CALL jsToDouble(jsExecState, jsValue value) {
    return ToNumber(value);
}

WKE_API bool WKE_CALL jsToBoolean(jsExecState, jsValue value) {
    return ToBoolean(value);
}

// The text's lifetime follows KeepText: as long as a stored value lives, otherwise until its store
// or this thread's next fallback call.
WKE_API const char* WKE_CALL jsToString(jsExecState es, jsValue value) {
    return KeepText(es, value, ToText(value));
}

WKE_API const char* WKE_CALL jsToTempString(jsExecState es, jsValue value) {
    // The temporary variant behaves exactly like jsToString, so its text is kept the same way.
    return jsToString(es, value);
}

WKE_API const wchar_t* WKE_CALL jsToStringW(jsExecState es, jsValue value) {
    return KeepWide(es, value, Widen(ToText(value)));
}

WKE_API const wchar_t* WKE_CALL jsToTempStringW(jsExecState es, jsValue value) {
    return jsToStringW(es, value);
}

WKE_API jsValue WKE_CALL jsGet(jsExecState es, jsValue object, const char* name) {
    Value* value = Lookup(object);
    if (!value || !name)
        return kUndefined;
    // On the global object the lookup goes to the page's globals; on an object the first property
    // with that name wins, in insertion order.
    if (value->kind == Value::Kind::Global)
        return jsGetGlobal(es, name);
    if (value->kind != Value::Kind::Object)
        return kUndefined;
    for (const auto& prop : value->props) {
        if (prop.first == name)
            return prop.second;
    }
    return kUndefined;
}

WKE_API jsValue WKE_CALL jsGetAt(jsExecState, jsValue array, int index) {
    Value* value = Lookup(array);
    if (!value || value->kind != Value::Kind::Array || index < 0 ||
        static_cast<std::size_t>(index) >= value->items.size())
        return kUndefined;
    return value->items[index];
}

WKE_API int WKE_CALL jsGetLength(jsExecState, jsValue value) {
    Value* stored = Lookup(value);
    if (!stored)
        return 0;
    switch (stored->kind) {
    case Value::Kind::Array: return static_cast<int>(stored->items.size());
    case Value::Kind::Buffer: return static_cast<int>(stored->bytes.size());
    // A string's length comes from Utf16Length of its text; values of any kind not listed, and
    // unknown handles, give 0.
    case Value::Kind::String: return Utf16Length(stored->text);
    default: return 0;
    }
}

WKE_API wkeMemBuf* WKE_CALL jsGetArrayBuffer(jsExecState, jsValue value) {
    Value* stored = Lookup(value);
    // The returned buffer is a member of the stored value, so it lives only as long as that value.
    return stored && stored->kind == Value::Kind::Buffer ? &stored->memBuf : nullptr;
}

WKE_API jsValue WKE_CALL jsInt(int number) {
    // Integers are immediates made without a store, unlike jsDouble, which needs a state with a
    // store and gives undefined without one.
    return MakeInt(number);
}

WKE_API jsValue WKE_CALL jsDouble(jsExecState es, double number) {
    Value value;
    value.number = number;
    return Add(es, std::move(value));
}

WKE_API jsValue WKE_CALL jsBoolean(bool value) {
    // Booleans are shared constants that need no execution state.
    return value ? kTrue : kFalse;
}

WKE_API jsValue WKE_CALL jsTrue(void) {
    return kTrue;
}

WKE_API jsValue WKE_CALL jsFalse(void) {
    return kFalse;
}

WKE_API jsValue WKE_CALL jsNull(void) {
    return kNull;
}

WKE_API jsValue WKE_CALL jsUndefined(void) {
    return kUndefined;
}

WKE_API jsValue WKE_CALL jsString(jsExecState es, const char* text) {
    Value value;
    value.kind = Value::Kind::String;
    // A null text makes an empty string rather than undefined.
    value.text = text ? text : "";
    return Add(es, std::move(value));
}

WKE_API jsValue WKE_CALL jsStringW(jsExecState es, const wchar_t* text) {
    Value value;
    value.kind = Value::Kind::String;
    // Wide text is narrowed before it is stored; a null pointer gives an empty string.
    value.text = text ? Narrow(text) : "";
    return Add(es, std::move(value));
}

WKE_API jsValue WKE_CALL jsEmptyObject(jsExecState es) {
    Value value;
    value.kind = Value::Kind::Object;
    return Add(es, std::move(value));
}

WKE_API jsValue WKE_CALL jsEmptyArray(jsExecState es) {
    Value value;
    value.kind = Value::Kind::Array;
    return Add(es, std::move(value));
}

WKE_API jsValue WKE_CALL jsObject(jsExecState es, const char* const* names, const jsValue* values, int count) {
    jsValue object = jsEmptyObject(es);
    // Pairs are set in order through jsSet, so a repeated name keeps the later value; a null names
    // or values array gives an empty object.
    for (int i = 0; names && values && i < count; ++i)
        jsSet(es, object, names[i], values[i]);
    return object;
}

WKE_API jsValue WKE_CALL jsFunction(jsExecState es, wkeJsNativeFunction function, void* param) {
    // A null function gives undefined and adds nothing to the store.
    if (!function)
        return kUndefined;
    Value value;
    value.kind = Value::Kind::NativeFunction;
    value.text = "native";
    value.native = function;
    value.nativeParam = param;
    return Add(es, std::move(value));
}

WKE_API jsValue WKE_CALL jsGlobalObject(jsExecState es) {
    Value value;
    value.kind = Value::Kind::Global;
    return Add(es, std::move(value));
}

WKE_API void WKE_CALL jsSet(jsExecState es, jsValue object, const char* name, jsValue value) {
    Value* target = Lookup(object);
    if (!target || !name)
        return;
    if (target->kind == Value::Kind::Global) {
        jsSetGlobal(es, name, value);
        return;
    }
    if (target->kind != Value::Kind::Object)
        return;
    // The value is copied into the object's own store, so it lives as long as the object and not
    // only as long as the caller's store.
    jsValue kept = CopyInto(*StoreOf(object), value);
    target = Lookup(object);  // the copy may have grown the store
    // A name that is already there has its value replaced in place; a new name is appended, which
    // keeps the order jsGet searches in.
    for (auto& prop : target->props) {
        if (prop.first == name) {
            prop.second = kept;
            return;
        }
    }
    target->props.emplace_back(name, kept);
}

WKE_API void WKE_CALL jsSetAt(jsExecState, jsValue array, int index, jsValue value) {
    Value* target = Lookup(array);
    // A bound keeps a stray index from allocating gigabytes.
    if (!target || target->kind != Value::Kind::Array || index < 0 || index > (1 << 24))
        return;
    jsValue kept = CopyInto(*StoreOf(array), value);
    target = Lookup(array);
    // Writing past the end fills the gap with undefined: index 3 on an empty array gives four
    // items, the first three undefined.
    if (static_cast<std::size_t>(index) >= target->items.size())
        target->items.resize(static_cast<std::size_t>(index) + 1, kUndefined);
    target->items[index] = kept;
}

WKE_API jsValue WKE_CALL jsArrayBuffer(jsExecState es, const char* data, size_t length) {
    Value value;
    value.kind = Value::Kind::Buffer;
    // Null data or a length of zero gives an empty buffer, not undefined.
    if (data && length)
        value.bytes.assign(reinterpret_cast<const unsigned char*>(data),
                           reinterpret_cast<const unsigned char*>(data) + length);
    return Add(es, std::move(value));
}

WKE_API const char* WKE_CALL wkeGetLaunchAddress(wkeWebView view) {
    wkeViewImpl* live = wkeViewImpl::Live(view, "wkeGetLaunchAddress");
    // The pointer points into the view's own string; a view that Live rejects gives "".
    return live ? live->LaunchAddress().c_str() : "";
}

WKE_API const char* WKE_CALL wkeGetLaunchFile(wkeWebView view) {
    wkeViewImpl* live = wkeViewImpl::Live(view, "wkeGetLaunchFile");
    return live ? live->LaunchFile().c_str() : "";
}

}  // extern "C"
