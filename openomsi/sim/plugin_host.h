#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

struct lua_State;

namespace norvale::openomsi::sim {

// What the game would answer to the plugin's questions at this moment.
struct HostView {
    nlohmann::json busNumber;  // text, number or null
    nlohmann::json busFile;    // text or null
    std::optional<std::string> map;
    double now = 0;                          // omsi.util.now()
    std::optional<std::string> sendRefused;  // the game cannot send: this reason
};

// How the host's omsi.send reaches the network; tests and the stand-in's port
// redirection replace it.
using DatagramSender = std::function<bool(std::uint16_t port, std::string_view payload, std::string* error)>;
using LogSink = std::function<void(const std::string& line)>;

// Hosts one Lua plugin the way openOMSI does, with the part of its plugin
// interface the identification plugin relies on. Lua errors never escape: a
// failing handler is reported to the log and the others keep running.
class PluginHost {
public:
    PluginHost(LogSink log, DatagramSender send);
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Runs the plugin file's main chunk. Throws std::runtime_error (French)
    // when the file cannot be read or its main chunk fails.
    void Load(const std::filesystem::path& plugin);

    void SetView(HostView view);
    // Calls the "vehicle" handlers with the new vehicle's name (nil for none).
    void VehicleChanged(const std::optional<std::string>& name);
    // Calls every omsi.every handler that is due at `seconds` since loading.
    void Tick(double seconds);

    std::size_t TimerCount() const { return timers_.size(); }
    // Messages of handlers that failed, in order (also logged).
    const std::vector<std::string>& Errors() const { return errors_; }

    // Entry points of the omsi.* functions (C linkage trampolines use them).
    const HostView& View() const { return view_; }
    void Log(const std::string& line);
    bool Send(std::uint16_t port, std::string_view payload, std::string* error);
    void AddTimer(double interval, int handlerRef);
    void AddHandler(std::string event, int handlerRef);

private:
    struct Timer {
        double interval;
        double due;
        int ref;
    };
    struct Handler {
        std::string event;
        int ref;
    };
    void CallRef(int ref, const std::optional<std::string>& argument, bool hasArgument, const char* what);

    lua_State* L_ = nullptr;
    LogSink log_;
    DatagramSender send_;
    HostView view_;
    std::vector<Timer> timers_;
    std::vector<Handler> handlers_;
    std::vector<std::string> errors_;
};

// JSON text of a Lua value (tables: arrays when keyed 1..n, objects otherwise),
// the encoder behind omsi.json.encode. Exposed for tests.
std::string EncodeLuaValue(lua_State* L, int index);

}  // namespace norvale::openomsi::sim
