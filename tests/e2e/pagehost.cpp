// A small page host for the browser end-to-end check: the web-view library
// serves one page, binds a few functions and prints the launch address. It
// ends when the page's window is closed.
#include "fendrel/uiqueue.h"
#include "wke.h"

#include <string>

namespace {

// No inline script: the page's policy allows scripts from files only.
const char kPage[] = R"html(<!DOCTYPE html>
<html><head><title>bridge check</title><link rel="icon" href="data:,">
<script src="check.js"></script></head>
<body>
<div id="sum"></div><div id="ping"></div><div id="ran"></div>
<button id="ping-button">ping</button>
<button id="run-button">run</button>
<button id="eval-button">eval</button><div id="eval"></div>
</body></html>)html";

const char kScript[] = R"js(
function onPing(text, bytes) {
    document.getElementById('ping').textContent = text + ':' + new Uint8Array(bytes).join(',');
}
function afterRun(text) {
    document.getElementById('ran').textContent = text + ':' + window.ranFirst;
}
document.addEventListener('DOMContentLoaded', function () {
    document.getElementById('sum').textContent =
        'sum=' + add(2, 3) + ' ' + JSON.stringify(echo({a: [1, 'x'], b: null}));
    document.getElementById('ping-button').addEventListener('click', function () { ping('onPing'); });
    document.getElementById('run-button').addEventListener('click', function () { runThenCall(); });
    document.getElementById('eval-button').addEventListener('click', function () {
        var result;
        try {
            result = String(eval('2'));
        } catch (e) {
            result = e.name;
        }
        document.getElementById('eval').textContent = result;
    });
});
)js";

jsValue WKE_CALL Add(jsExecState es, void*) {
    return jsInt(jsToInt(es, jsArg(es, 0)) + jsToInt(es, jsArg(es, 1)));
}

jsValue WKE_CALL Echo(jsExecState es, void*) {
    return jsArg(es, 0);
}

// Calls the page function named by argument 0 the way the host's workers
// do: through the global execution state, without waiting for the page.
jsValue WKE_CALL Ping(jsExecState es, void* param) {
    auto view = static_cast<wkeWebView>(param);
    jsExecState global = wkeGlobalExec(view);
    jsValue function = jsGetGlobal(global, jsToString(es, jsArg(es, 0)));
    const char bytes[] = {1, 2, 3};
    jsValue args[] = {jsString(global, "pong"), jsArrayBuffer(global, bytes, sizeof bytes)};
    jsCallGlobal(global, function, args, 2);
    return jsUndefined();
}

// Script text run by the host, then a page function called right after it:
// the call must see what the script did.
jsValue WKE_CALL RunThenCall(jsExecState es, void* param) {
    auto view = static_cast<wkeWebView>(param);
    wkeRunJSW(view, L"window.ranFirst = document.getElementById('sum').textContent !== '';");
    jsExecState global = wkeGlobalExec(view);
    jsValue args[] = {jsString(global, "after")};
    jsCallGlobal(global, jsGetGlobal(global, "afterRun"), args, 1);
    return jsUndefined();
}

bool WKE_CALL Serve(wkeWebView, void*, const char* url, wkeNetJob job) {
    std::string path = wkeUtilDecodeURLEscape(url);
    const std::string prefix = "http://check.local/";
    if (path.rfind(prefix, 0) != 0)
        return false;
    const std::string name = path.substr(prefix.size(), path.find('?') - prefix.size());
    if (name == "index.html")
        wkeNetSetData(job, const_cast<char*>(kPage), static_cast<int>(sizeof kPage - 1));
    else if (name == "check.js")
        wkeNetSetData(job, const_cast<char*>(kScript), static_cast<int>(sizeof kScript - 1));
    return false;
}

void WKE_CALL Loaded(wkeWebView view, void*, const wkeString, wkeLoadingResult, const wkeString) {
    jsSetGlobal(wkeGlobalExec(view), "handle", jsInt(42));
}

void WKE_CALL Destroyed(wkeWebView view, void*) {
    wkeDestroyWebView(view);
    fendrel::ui::PostQuit(0);
}

}  // namespace

int main() {
    wkeInitializeEx(nullptr);
    wkeWebView view = wkeCreateWebWindow(WKE_WINDOW_TYPE_CONTROL, nullptr, 0, 0, 640, 480);
    if (!view)
        return 1;
    wkeJsBindFunction("add", Add, nullptr, 2);
    wkeJsBindFunction("echo", Echo, nullptr, 1);
    wkeJsBindFunction("ping", Ping, view, 1);
    wkeJsBindFunction("runThenCall", RunThenCall, view, 0);
    wkeOnLoadUrlBegin(view, Serve, nullptr);
    wkeOnLoadingFinish(view, Loaded, nullptr);
    wkeOnWindowDestroy(view, Destroyed, nullptr);
    wkeLoadURL(view, "http://check.local/index.html");
    wkeShowWindow(view, true);
    fendrel::ui::Message message;
    while (fendrel::ui::GetNext(message))
        fendrel::ui::Dispatch(message);
    return static_cast<int>(message.wParam);
}
