// Rule scripts: one fresh Lua 5.1 interpreter per run, closed before the
// result is returned, so scan workers running scripts share nothing.
#include "trova/clean/script.h"

#include "fendrel/fsops.h"
#include "fendrel/logger.h"
#include "fendrel/platform.h"
#include "fendrel/utils.h"

#include <lua.hpp>
#include <pugixml.hpp>

#include <memory>

namespace Trova {

namespace {

constexpr const char* kSource = "clean/script";

// A script that never ends would hold a scan worker for good. After this many
// VM instructions the run is stopped with an error; real rule scripts read a
// file or two and need a tiny fraction of it (100 million instructions take
// well under a second). Time spent inside one C function (a blocking read,
// os.execute) is not counted.
constexpr long long kInstructionBudget = 100000000;
constexpr int kCheckEvery = 1000000;

// The budget of one run, reachable from every coroutine of its state through
// the registry: a coroutine starts with a fresh hook count, so a per-thread
// count alone would let a script outrun it by starting new coroutines.
struct Budget {
    long long left = kInstructionBudget;
    lua_State* main = nullptr;
};
const char kBudgetKey = 0;

void CountInstructions(lua_State* L, lua_Debug*) {
    lua_pushlightuserdata(L, const_cast<char*>(&kBudgetKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* budget = static_cast<Budget*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (budget != nullptr && (budget->left -= kCheckEvery) > 0)
        return;
    // Spent: from now on every instruction fails, so a script that catches
    // the error with pcall, or only lets a coroutine fail, cannot carry on.
    lua_sethook(L, CountInstructions, LUA_MASKCOUNT, 1);
    if (budget != nullptr && budget->main != L)
        lua_sethook(budget->main, CountInstructions, LUA_MASKCOUNT, 1);
    luaL_error(L, "script stopped: instruction budget spent");
}

struct LuaCloser {
    void operator()(lua_State* L) const { lua_close(L); }
};

// The value at index as text for the log; Lua errors need not be strings.
std::string MessageAt(lua_State* L, int index) {
    std::size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    if (text == nullptr)
        return std::string("(") + luaL_typename(L, index) + " value)";
    return std::string(text, length);
}

// A rule script only reads: it finds a folder and returns its path. The
// prelude below runs first, with the full libraries, and leaves the script
// a restricted set of globals: no program runs, no file is written, moved
// or removed, no native module or foreign file is loaded, no binary chunk
// (which the VM does not verify) is loaded, and the debug library keeps only
// what cannot turn off the instruction budget. A refused call fails with an
// error naming it, so the warning in the log says what the script tried.
// Its argument is the folder of the running script ("/" separators):
// dofile and loadfile take text files below it, which is how the shipped
// leftover gates share installcheck.lua.
constexpr const char kPrelude[] = R"lua(
local folder, windows = ...
local error, type, tostring = error, type, tostring
local raw_open, raw_loadstring, raw_load, raw_lines = io.open, loadstring, load, io.lines
local concat = table.concat

local function refuse(name)
  return function()
    error(name .. " is not available to rule scripts", 2)
  end
end

local function spelled(path)
  path = path:gsub("\\", "/")
  if windows then
    path = path:lower()
  end
  return path
end

local base = spelled(folder)
if base:sub(-1) ~= "/" then
  base = base .. "/"
end

-- A text chunk from a file below the script's folder.
local function loadbelow(name, path)
  if type(path) ~= "string" then
    error(name .. ": a file below the script's folder is needed", 3)
  end
  local wanted = spelled(path)
  if wanted:sub(1, #base) ~= base or ("/" .. wanted .. "/"):find("/%.%.?/") then
    error(name .. ": " .. path .. " is not below the script's folder", 3)
  end
  local file, message = raw_open(path, "rb")
  if file == nil then
    return nil, message
  end
  local text = file:read("*a")
  file:close()
  if text:sub(1, 1) == "\27" then
    error(name .. ": " .. path .. " is a binary chunk", 3)
  end
  return raw_loadstring(text, "@" .. path)
end

local function textonly(name, text)
  if type(text) == "string" and text:sub(1, 1) == "\27" then
    error(name .. ": binary chunks are not loaded", 3)
  end
end

local safe_os = {
  getenv = os.getenv, time = os.time, clock = os.clock, date = os.date, difftime = os.difftime,
}
for _, name in ipairs({ "execute", "remove", "rename", "exit", "tmpname", "setlocale" }) do
  safe_os[name] = refuse("os." .. name)
end
os = safe_os

local function readmode(mode)
  return mode == nil or mode == "r" or mode == "rb"
end
local safe_io = {
  open = function(path, mode)
    if not readmode(mode) then
      error("io.open: mode " .. tostring(mode) .. " is not available to rule scripts (read only)", 2)
    end
    return raw_open(path, mode)
  end,
  lines = function(path, ...)
    if type(path) ~= "string" then
      error("io.lines: a file name is needed", 2)
    end
    return raw_lines(path, ...)
  end,
  type = io.type,
  close = function(file)
    if file == nil then
      error("io.close: a file is needed", 2)
    end
    return file:close()
  end,
}
for _, name in ipairs({ "popen", "write", "output", "input", "read", "tmpfile" }) do
  safe_io[name] = refuse("io." .. name)
end
io = safe_io

require = refuse("require")
module = refuse("module")
package = nil
debug = { getinfo = debug.getinfo, traceback = debug.traceback }

loadstring = function(text, chunkname)
  textonly("loadstring", text)
  return raw_loadstring(text, chunkname)
end
load = function(reader, chunkname)
  if type(reader) ~= "function" then
    return raw_load(reader, chunkname)
  end
  local parts = {}
  while true do
    local piece = reader()
    if piece == nil or piece == "" then
      break
    end
    if type(piece) ~= "string" then
      return nil, "reader function must return a string"
    end
    parts[#parts + 1] = piece
  end
  local text = concat(parts)
  textonly("load", text)
  return raw_loadstring(text, chunkname)
end
loadfile = function(path)
  return loadbelow("loadfile", path)
end
dofile = function(path)
  local chunk, message = loadbelow("dofile", path)
  if chunk == nil then
    error(message, 2)
  end
  return chunk()
end
)lua";

// The folder part of a path, before its last separator ("" when there is none).
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

Script::Script(BaseObject* parent) : BaseObject(parent, kKindNone), sv(this, 46), uk(this) {}

void Script::Read(const pugi::xml_node& node) {
    present = true;
    sv.Read(node, "sv");
    uk.Read(node, "uk");
}

std::string Script::Run() const {
    const std::string path = FileSystem::ProgramDirectory() + fendrel::kPathSepA + uk.Get();

    // Declared first so that it outlives the state: lua_close may still run
    // a script's __gc handlers, and the hook with them.
    Budget budget;
    std::unique_ptr<lua_State, LuaCloser> state(luaL_newstate());
    lua_State* L = state.get();
    if (L == nullptr) {
        Logger_Warn(kSource, __LINE__, "load lua failed!");
        return {};
    }
    luaL_openlibs(L);
#if defined(_WIN32)
    const bool windows = true;
#else
    const bool windows = false;
#endif
    if (luaL_loadbuffer(L, kPrelude, sizeof(kPrelude) - 1, "=restrictions") != 0 ||
        (lua_pushstring(L, FolderOf(path).c_str()), lua_pushboolean(L, windows), lua_pcall(L, 2, 0, 0) != 0)) {
        Logger_Warn(kSource, __LINE__, MessageAt(L, -1).c_str());
        return {};
    }
    // The count hook's error unwinds the script like any runtime error and
    // lands in lua_pcall below.
    budget.main = L;
    lua_pushlightuserdata(L, const_cast<char*>(&kBudgetKey));
    lua_pushlightuserdata(L, &budget);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_sethook(L, CountInstructions, LUA_MASKCOUNT, kCheckEvery);

    if (luaL_loadfile(L, path.c_str()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
        // Script text is data for the log, never a format.
        Logger_Warn(kSource, __LINE__, MessageAt(L, -1).c_str());
        return {};
    }

    std::string text;
    const int results = lua_gettop(L);
    if (results >= 2 && lua_type(L, -2) == LUA_TNIL) {
        // The script's way of saying "no value, and here is why".
        Logger_Warn(kSource, __LINE__, MessageAt(L, -1).c_str());
        return {};
    }
    if (results >= 1 && lua_isstring(L, -1)) {
        std::size_t length = 0;
        const char* value = lua_tolstring(L, -1, &length);
        text.assign(value, length);
    }
    state.reset();
    if (!text.empty())
        text = Utils::utf8ToAnsi(text);
    return text;
}

}  // namespace Trova
