/*
 * Runs one Lua plugin in its own Lua state and gives it a global `omsi` table, whose functions are
 * C closures carrying the host's address. Load runs the main chunk, which registers functions
 * through omsi.on and omsi.every; VehicleChanged and Tick later call them in protected mode
 * through CallRef. What the plugin asks about the game is answered from the HostView last given to
 * SetView, while log lines and datagrams leave through the two callbacks passed to the
 * constructor. Lua values become JSON through ToJson and TableToJson, which call each other for
 * nested tables.
 */
#include "openomsi/sim/plugin_host.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <lua.hpp>

namespace norvale::openomsi::sim {

namespace {

using Json = nlohmann::json;

// Bounds the recursion between ToJson and TableToJson. A table that contains itself ends in an
// error at depth 33 instead of recursing without end.
constexpr int kMaxDepth = 32;

// Lua raises errors with longjmp, which skips C++ destructors: every
// function below finishes its C++ work in an inner scope, leaves the message
// on the Lua stack and only then raises it.

PluginHost* HostOf(lua_State* L) { return static_cast<PluginHost*>(lua_touserdata(L, lua_upvalueindex(1))); }

Json ToJson(lua_State* L, int index, int depth);

// Walks the table up to three times: to count and classify the keys, to confirm that 1..n are all
// present, and to convert. An empty table becomes {}, since nothing marks it as a list.
Json TableToJson(lua_State* L, int index, int depth) {
    // A relative index such as -1 would point at something else as soon as the key below is
    // pushed.
    index = lua_absindex(L, index);
    lua_Integer count = 0;
    bool sequence = true;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        ++count;
        // The first pass only rules out keys that are not positive integers; gaps are found by the
        // next one.
        if (!lua_isinteger(L, -2) || lua_tointeger(L, -2) < 1) sequence = false;
        lua_pop(L, 1);
    }
    if (count > 0 && sequence) {
        // Keys 1..n exactly: every key is a positive integer and there are n of them.
        for (lua_Integer i = 1; i <= count && sequence; ++i) {
            lua_rawgeti(L, index, i);
            // Keys 1 and 3 give a count of 2, but slot 2 is nil, so the table is encoded as an
            // object with keys "1" and "3".
            sequence = !lua_isnil(L, -1);
            lua_pop(L, 1);
        }
    }
    if (count > 0 && sequence) {
        Json array = Json::array();
        for (lua_Integer i = 1; i <= count; ++i) {
            lua_rawgeti(L, index, i);
            array.push_back(ToJson(L, -1, depth + 1));
            lua_pop(L, 1);
        }
        return array;
    }
    Json object = Json::object();
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        std::string key;
        if (lua_type(L, -2) == LUA_TSTRING) {
            std::size_t size = 0;
            const char* text = lua_tolstring(L, -2, &size);
            key.assign(text, size);
        } else if (lua_type(L, -2) == LUA_TNUMBER) {
            // A copy: converting the key in place would derail lua_next.
            lua_pushvalue(L, -2);
            key = lua_tostring(L, -1);
            lua_pop(L, 1);
        } else {
            // Drops the value and the key, so the stack is back to its height before the loop when
            // the exception leaves.
            lua_pop(L, 2);
            throw std::runtime_error("cle de table non serialisable");
        }
        object[key] = ToJson(L, -1, depth + 1);
        // Removes the value but leaves the key, which lua_next needs to find the next entry.
        lua_pop(L, 1);
    }
    return object;
}

// Failures are C++ exceptions here, not Lua errors, so the Json values under construction are
// destroyed properly. The calling C function turns them into Lua errors.
Json ToJson(lua_State* L, int index, int depth) {
    if (depth > kMaxDepth) throw std::runtime_error("table trop imbriquee");
    switch (lua_type(L, index)) {
        case LUA_TNIL:
            return nullptr;
        case LUA_TBOOLEAN:
            return lua_toboolean(L, index) != 0;
        case LUA_TNUMBER: {
            // Integers are kept apart from floats, so 3 is written as 3 and 3.0 as 3.0, and large
            // integers lose no digits in a double.
            if (lua_isinteger(L, index)) return static_cast<std::int64_t>(lua_tointeger(L, index));
            const double value = lua_tonumber(L, index);
            // JSON has no notation for NaN or infinity, and the library would silently write null.
            if (!std::isfinite(value)) throw std::runtime_error("nombre non fini");
            return value;
        }
        case LUA_TSTRING: {
            // The explicit size keeps zero bytes inside the string.
            std::size_t size = 0;
            const char* text = lua_tolstring(L, index, &size);
            return std::string(text, size);
        }
        case LUA_TTABLE:
            return TableToJson(L, index, depth);
        default:
            throw std::runtime_error(std::string("valeur non serialisable (") + luaL_typename(L, index) + ")");
    }
}

// Pushes exactly one value in every case; null, arrays and objects come out as nil. The integer
// test has to precede is_number, which is true for integers as well.
void PushJson(lua_State* L, const Json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        lua_pushlstring(L, text.data(), text.size());
    } else if (value.is_number_integer()) {
        lua_pushinteger(L, value.get<lua_Integer>());
    } else if (value.is_number()) {
        lua_pushnumber(L, value.get<double>());
    } else if (value.is_boolean()) {
        lua_pushboolean(L, value.get<bool>());
    } else {
        lua_pushnil(L);
    }
}

// Pushes `message` and raises it once the caller's C++ objects are gone.
int RaiseIfFailed(lua_State* L, bool failed) { return failed ? lua_error(L) : 0; }

int OmsiLog(lua_State* L) {
    PluginHost* host = HostOf(L);
    // Converts any value, honouring __tostring, and leaves the string on the stack, which keeps
    // `text` alive during the call to Log.
    const char* text = luaL_tolstring(L, 1, nullptr);
    bool failed = false;
    {
        try {
            host->Log(text);
        } catch (const std::exception& e) {
            lua_pushstring(L, e.what());
            failed = true;
        }
    }
    return RaiseIfFailed(L, failed);
}

int OmsiOn(lua_State* L) {
    PluginHost* host = HostOf(L);
    const char* event = luaL_checkstring(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    // luaL_ref pops what it stores, so a copy is pushed. The registry entry keeps the function
    // from being collected once the plugin drops its own reference.
    lua_pushvalue(L, 2);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    host->AddHandler(event, ref);
    return 0;
}

int OmsiEvery(lua_State* L) {
    PluginHost* host = HostOf(L);
    const lua_Number interval = luaL_checknumber(L, 1);
    // The comparison also rejects NaN, and isfinite rejects infinity. Tick relies on a positive
    // interval to move the due time forward.
    luaL_argcheck(L, interval > 0 && std::isfinite(interval), 1, "intervalle positif attendu");
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushvalue(L, 2);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    host->AddTimer(interval, ref);
    return 0;
}

int OmsiBusNumber(lua_State* L) {
    PushJson(L, HostOf(L)->View().busNumber);
    return 1;
}

int OmsiBusFile(lua_State* L) {
    PushJson(L, HostOf(L)->View().busFile);
    return 1;
}

int OmsiInfoValue(lua_State* L) {
    const char* key = luaL_checkstring(L, 1);
    const auto& map = HostOf(L)->View().map;
    // "map" is the one key answered; any other key, or no current map, gives nil rather than an
    // error.
    if (std::string_view(key) == "map" && map) {
        lua_pushlstring(L, map->data(), map->size());
    } else {
        lua_pushnil(L);
    }
    return 1;
}

int OmsiJsonEncode(lua_State* L) {
    luaL_checkany(L, 1);
    bool failed = false;
    {
        try {
            // Writes a single line and leaves non-ASCII text as it is. Bytes that are not valid
            // UTF-8 are replaced instead of making dump throw.
            const std::string text = ToJson(L, 1, 0).dump(-1, ' ', false, Json::error_handler_t::replace);
            lua_pushlstring(L, text.data(), text.size());
        } catch (const std::exception& e) {
            lua_pushstring(L, (std::string("omsi.json.encode : ") + e.what()).c_str());
            failed = true;
        }
    }
    if (failed) return lua_error(L);
    return 1;
}

int OmsiNow(lua_State* L) {
    lua_pushnumber(L, HostOf(L)->View().now);
    return 1;
}

// Returns true, or false plus a reason when the datagram is not sent. Wrong argument types and C++
// exceptions raise a Lua error instead.
int OmsiSend(lua_State* L) {
    PluginHost* host = HostOf(L);
    const lua_Integer port = luaL_checkinteger(L, 1);
    std::size_t size = 0;
    const char* payload = luaL_checklstring(L, 2, &size);
    // Checked before the cast to 16 bits, which would turn 65537 into port 1.
    if (port < 1 || port > 65535) {
        lua_pushboolean(L, 0);
        lua_pushstring(L, "port invalide");
        return 2;
    }
    bool failed = false;
    int results = 0;
    {
        std::string error;
        try {
            if (host->Send(static_cast<std::uint16_t>(port), std::string_view(payload, size), &error)) {
                lua_pushboolean(L, 1);
                results = 1;
            } else {
                lua_pushboolean(L, 0);
                lua_pushlstring(L, error.data(), error.size());
                results = 2;
            }
        } catch (const std::exception& e) {
            lua_pushstring(L, e.what());
            failed = true;
        }
    }
    if (failed) return lua_error(L);
    return results;
}

// Expects the target table on top of the stack and leaves it there. The host travels as a light
// userdata upvalue, a bare pointer, which is why a PluginHost must stay at one address.
void SetFunction(lua_State* L, PluginHost* host, const char* name, lua_CFunction function) {
    lua_pushlightuserdata(L, host);
    lua_pushcclosure(L, function, 1);
    lua_setfield(L, -2, name);
}

}  // namespace

// Throws std::runtime_error for values JSON cannot hold, unlike omsi.json.encode, which raises a
// Lua error.
std::string EncodeLuaValue(lua_State* L, int index) {
    return ToJson(L, index, 0).dump(-1, ' ', false, Json::error_handler_t::replace);
}

PluginHost::PluginHost(LogSink log, DatagramSender send) : log_(std::move(log)), send_(std::move(send)) {
    L_ = luaL_newstate();
    if (L_ == nullptr) throw std::runtime_error("Lua : memoire insuffisante");
    // Only the libraries a game plugin needs: no io, os or package, so a
    // plugin cannot reach files or programs behind the host's back.
    const std::pair<const char*, lua_CFunction> libraries[] = {
        {LUA_GNAME, luaopen_base},       {LUA_TABLIBNAME, luaopen_table}, {LUA_STRLIBNAME, luaopen_string},
        {LUA_MATHLIBNAME, luaopen_math}, {LUA_UTF8LIBNAME, luaopen_utf8},
    };
    for (const auto& [name, open] : libraries) {
        // The 1 makes the library a global; the copy left on the stack is popped next.
        luaL_requiref(L_, name, open, 1);
        lua_pop(L_, 1);
    }

    lua_newtable(L_);  // omsi
    SetFunction(L_, this, "log", OmsiLog);
    SetFunction(L_, this, "on", OmsiOn);
    SetFunction(L_, this, "every", OmsiEvery);
    SetFunction(L_, this, "info_value", OmsiInfoValue);
    SetFunction(L_, this, "send", OmsiSend);
    // Each subtable is filled on top of `omsi`, then lua_setfield pops it into its field, so
    // `omsi` is on top again for the next one.
    lua_newtable(L_);
    SetFunction(L_, this, "number", OmsiBusNumber);
    SetFunction(L_, this, "file", OmsiBusFile);
    lua_setfield(L_, -2, "bus");
    lua_newtable(L_);
    SetFunction(L_, this, "encode", OmsiJsonEncode);
    lua_setfield(L_, -2, "json");
    lua_newtable(L_);
    SetFunction(L_, this, "now", OmsiNow);
    lua_setfield(L_, -2, "util");
    lua_setglobal(L_, "omsi");
}

PluginHost::~PluginHost() {
    // Closing the state also frees the registry, so the stored handler references need no release
    // of their own.
    if (L_ != nullptr) lua_close(L_);
}

void PluginHost::Load(const std::filesystem::path& plugin) {
    std::ifstream in(plugin, std::ios::binary);
    if (!in) throw std::runtime_error("Plugin introuvable : " + plugin.string());
    std::ostringstream text;
    text << in.rdbuf();
    const std::string code = text.str();
    // The leading "@" tells Lua that the chunk name is a file name, so its messages start like
    // "plugin.lua:12:".
    const std::string chunk = "@" + plugin.filename().string();
    // The chunk runs only if it compiled. Either failure leaves one error object on the stack,
    // which may be something other than text, hence the null test.
    if (luaL_loadbuffer(L_, code.data(), code.size(), chunk.c_str()) != LUA_OK || lua_pcall(L_, 0, 0, 0) != LUA_OK) {
        std::string message = lua_tostring(L_, -1) != nullptr ? lua_tostring(L_, -1) : "erreur inconnue";
        lua_pop(L_, 1);
        throw std::runtime_error("Plugin refuse : " + message);
    }
}

void PluginHost::SetView(HostView view) { view_ = std::move(view); }

void PluginHost::VehicleChanged(const std::optional<std::string>& name) {
    // Handlers may register others; only those present now are called.
    const std::vector<Handler> handlers = handlers_;
    // Looping over handlers_ itself would break when a handler calls omsi.on, since growing the
    // vector invalidates its iterators.
    for (const Handler& handler : handlers) {
        if (handler.event == "vehicle") CallRef(handler.ref, name, true, "vehicle");
    }
}

void PluginHost::Tick(double seconds) {
    // Timers added by a handler during this pass wait for the next Tick. Elements are reached by
    // index because omsi.every may reallocate the vector in the middle of the loop.
    const std::size_t count = timers_.size();
    for (std::size_t i = 0; i < count; ++i) {
        // The tolerance absorbs rounding: ten steps of 0.1 add up to slightly less than 1, yet
        // still trigger a timer due at 1.
        if (seconds + 1e-9 < timers_[i].due) continue;
        // A late tick runs a timer once, like a game frame that came late.
        timers_[i].due += timers_[i].interval;
        // With an interval of 1 and a due time of 1, a tick at 3.5 first gives 2, which is already
        // past, so the next run is set to 4.5 and the missed ones are dropped.
        if (timers_[i].due <= seconds) timers_[i].due = seconds + timers_[i].interval;
        CallRef(timers_[i].ref, std::nullopt, false, "every");
    }
}

void PluginHost::Log(const std::string& line) {
    if (log_) log_(line);
}

bool PluginHost::Send(std::uint16_t port, std::string_view payload, std::string* error) {
    // A refusal in the view takes precedence, so the sender is not even called and the plugin
    // receives the view's reason.
    if (view_.sendRefused) {
        if (error != nullptr) *error = *view_.sendRefused;
        return false;
    }
    if (!send_) {
        if (error != nullptr) *error = "aucun reseau";
        return false;
    }
    return send_(port, payload, error);
}

// The first due time is one interval on the clock passed to Tick, not zero, so a timer does not
// fire at 0.
void PluginHost::AddTimer(double interval, int handlerRef) { timers_.push_back({interval, interval, handlerRef}); }

void PluginHost::AddHandler(std::string event, int handlerRef) { handlers_.push_back({std::move(event), handlerRef}); }

// `hasArgument` separates a call without arguments from one whose argument is nil, as when no
// vehicle is present.
void PluginHost::CallRef(int ref, const std::optional<std::string>& argument, bool hasArgument, const char* what) {
    lua_rawgeti(L_, LUA_REGISTRYINDEX, ref);
    int arguments = 0;
    if (hasArgument) {
        if (argument) {
            lua_pushlstring(L_, argument->data(), argument->size());
        } else {
            lua_pushnil(L_);
        }
        arguments = 1;
    }
    if (lua_pcall(L_, arguments, 0, 0) != LUA_OK) {
        const char* text = lua_tostring(L_, -1);
        std::string message = std::string("erreur du plugin (") + what + ") : " + (text != nullptr ? text : "?");
        // Popped only after the message is built, because `text` points into the Lua string.
        lua_pop(L_, 1);
        // Stored before logging, so the message is kept even if the log callback throws.
        errors_.push_back(message);
        Log(message);
    }
}

}  // namespace norvale::openomsi::sim
