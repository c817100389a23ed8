// The call bridge: the page's native calls and reports, the resources it
// asks for, and the functions bound to it. These run on the UI thread, as
// jobs that the server threads wait for (view.cpp).
#include "view.h"

#include "text.h"

#include "fendrel/logger.h"

#include <cstring>

namespace wke {

Settings& GlobalSettings() {
    // These shared objects are allocated once and never deleted, so they stay usable even while
    // static objects are being destroyed.
    static auto* settings = new Settings;
    return *settings;
}

std::mutex& BindingMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

// One table shared by every view, read and written only under BindingMutex.
std::map<std::string, Binding>& Bindings() {
    static auto* bindings = new std::map<std::string, Binding>;
    return *bindings;
}

void BindFunction(const std::string& name, const Binding& binding) {
    std::lock_guard<std::mutex> lock(BindingMutex());
    // A name that is already bound is replaced.
    Bindings()[name] = binding;
}

// The binding is copied out under the lock so the caller can use it after the lock is gone; when
// the name is missing, the output is left unchanged.
bool FindBinding(const std::string& name, Binding& binding) {
    std::lock_guard<std::mutex> lock(BindingMutex());
    auto it = Bindings().find(name);
    if (it == Bindings().end())
        return false;
    binding = it->second;
    return true;
}

// The names come out sorted, in the map's key order.
std::vector<std::string> BoundNames() {
    std::lock_guard<std::mutex> lock(BindingMutex());
    std::vector<std::string> names;
    for (const auto& binding : Bindings())
        names.push_back(binding.first);
    return names;
}

}  // namespace wke

using namespace wke;

// Ids are indices into m_natives, which only grows, so an id stays valid. The same function and
// param pair always gets its first id back: registering (f, p) twice gives 0 both times.
int wkeViewImpl::RegisterNative(wkeJsNativeFunction function, void* param) {
    for (std::size_t i = 0; i < m_natives.size(); ++i) {
        if (m_natives[i].function == function && m_natives[i].param == param)
            return static_cast<int>(i);
    }
    m_natives.push_back(Binding{function, param, 0});
    return static_cast<int>(m_natives.size() - 1);
}

// On an unknown id the outputs are left unchanged, so a default-constructed Binding stays without
// a function.
bool wkeViewImpl::FindNative(int id, wkeJsNativeFunction& function, void*& param) {
    if (id < 0 || static_cast<std::size_t>(id) >= m_natives.size())
        return false;
    function = m_natives[id].function;
    param = m_natives[id].param;
    return true;
}

std::string wkeViewImpl::ToVirtual(const std::string& pathAndQuery) const {
    return m_virtualOrigin + pathAndQuery;
}

std::string wkeViewImpl::FromPageUrl(const std::string& url) const {
    // A path starting with '/' just gets the virtual origin in front.
    if (!url.empty() && url[0] == '/')
        return m_virtualOrigin + url;
    const std::string port = std::to_string(m_session.port());
    for (const std::string& origin : {"http://127.0.0.1:" + port, "http://localhost:" + port}) {
        if (url.rfind(origin, 0) == 0 && (url.size() == origin.size() || std::strchr("/?#", url[origin.size()])))
            return m_virtualOrigin + url.substr(origin.size());
    }
    return url;
}

void wkeViewImpl::HandleResource(const std::string& target, int& status, std::string& body) {
    std::string url = ToVirtual(target);
    wkeNetJobImpl job;
    // Only the onLoadUrlBegin hook can answer, through wkeNetSetData on the job; with no hook, or
    // a hook that does not answer, the reply is 404 with an empty body.
    if (onLoadUrlBegin.callback)
        onLoadUrlBegin.callback(this, onLoadUrlBegin.param, url.c_str(), &job);
    if (!job.answered) {
        LOG_DEBUG("webview: nothing answered %s", Printable(url).c_str());
        status = 404;
        return;
    }
    status = 200;
    body = std::move(job.data);
}

void wkeViewImpl::HandleCall(const Json::Value& request, int& status, std::string& body) {
    std::string pageId = Str(request["page"]);
    // The global names are refreshed only for the current page, and before the function is looked
    // up, so even a failed call updates them.
    if (request["globals"].isArray() && pageId == m_currentPage) {
        m_pageGlobals.clear();
        for (const auto& name : request["globals"])
            m_pageGlobals.insert(Str(name));
    }
    Binding binding;
    std::string name;
    if (request["native"].isInt()) {
        name = "native #" + std::to_string(request["native"].asInt());
        FindNative(request["native"].asInt(), binding.function, binding.param);
    } else {
        name = Str(request["name"]);
        FindBinding(name, binding);
    }
    Json::Value reply(Json::objectValue);
    status = 200;
    // An unbound function still gets status 200, with ok false and an error text the page can
    // read.
    if (!binding.function) {
        LOG_WARN("webview: the page called %s, which is not bound", Printable(name).c_str());
        reply["ok"] = false;
        reply["error"] = "no native function " + name;
        body = ToJson(reply);
        return;
    }
    wkeExecStateImpl es;
    es.view = this;
    // Values made during the call live in this store until HandleCall returns, which is after the
    // result has been encoded.
    es.store = std::make_unique<Store>();
    const Json::Value& args = request["args"];
    if (!args.isArray()) {
        status = 400;
        return;
    }
    for (const auto& arg : args) {
        jsValue value;
        std::string error;
        if (!Decode(arg, *es.store, *this, value, error)) {
            LOG_WARN("webview: a call of %s has a bad argument: %s", Printable(name).c_str(), error.c_str());
            status = 400;
            return;
        }
        es.args.push_back(value);
    }
    jsValue result;
    try {
        result = binding.function(&es, binding.param);
    } catch (...) {
        // Nothing may unwind through the server thread's wait.
        LOG_ERROR("webview: native function %s threw", Printable(name).c_str());
        reply["ok"] = false;
        reply["error"] = "native function " + name + " failed";
        body = ToJson(reply);
        return;
    }
    reply["ok"] = true;
    reply["value"] = Encode(result, *this);
    body = ToJson(reply);
}

// Replies to page reports. "ready" marks the current page, then fires the title, URL and
// loading-finished hooks in that order. "globals" counts only for the current page. "navigate"
// lets the hooks decide on proceed. Any other kind gets status 400 and no body.
void wkeViewImpl::HandleReport(const Json::Value& request, int& status, std::string& body) {
    const std::string kind = Str(request["kind"]);
    const std::string pageId = Str(request["page"]);
    Json::Value reply(Json::objectValue);
    status = 200;
    auto setGlobals = [&] {
        m_pageGlobals.clear();
        for (const auto& name : request["globals"])
            m_pageGlobals.insert(Str(name));
    };
    auto title = [&] {
        wkeStringImpl text{Str(request["title"]), Widen(Str(request["title"]))};
        if (onTitle.callback)
            onTitle.callback(this, onTitle.param, &text);
    };
    auto url = [&](wkeStringImpl& text) {
        if (onUrl.callback)
            onUrl.callback(this, onUrl.param, &text);
    };
    if (kind == "ready") {
        m_currentPage = pageId;
        setGlobals();
        std::string address = FromPageUrl(Str(request["url"]));
        wkeStringImpl text{address, Widen(address)};
        wkeStringImpl none;
        title();
        url(text);
        if (onLoadingFinish.callback)
            onLoadingFinish.callback(this, onLoadingFinish.param, &text, WKE_LOADING_SUCCEEDED, &none);
    } else if (kind == "globals") {
        if (pageId == m_currentPage)
            setGlobals();
    } else if (kind == "title") {
        title();
    } else if (kind == "url") {
        std::string address = FromPageUrl(Str(request["url"]));
        wkeStringImpl text{address, Widen(address)};
        url(text);
    } else if (kind == "navigate") {
        std::string address = FromPageUrl(Str(request["url"]));
        // For a download, a hook that handles it stops the navigation; without a hook it proceeds.
        if (request["download"].isBool() && request["download"].asBool()) {
            bool handled = false;
            if (onDownload.callback)
                handled = onDownload.callback(this, onDownload.param, address.c_str(), Str(request["name"]).c_str());
            reply["proceed"] = !handled;
        } else {
            // A link navigation proceeds unless the navigation hook returns false.
            bool proceed = true;
            wkeStringImpl text{address, Widen(address)};
            if (onNavigation.callback)
                proceed = onNavigation.callback(this, onNavigation.param, WKE_NAVIGATION_LINK_CLICK, &text);
            reply["proceed"] = proceed;
        }
    } else {
        LOG_WARN("webview: unknown page report \"%s\"", Printable(kind).c_str());
        status = 400;
        return;
    }
    body = ToJson(reply);
}
