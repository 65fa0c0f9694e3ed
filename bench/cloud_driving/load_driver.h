#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace norvale::bench {

// What one simulated driver does: open a service on its vehicle, then send
// `reports` reports of 0.4 km each, one every `interval`, then the end.
struct DriverPlan {
    std::string token;
    std::string serviceId;
    std::string numeroOmsi;
    std::string fichierBus;
    std::string numeroParc;
};

struct LoadSettings {
    std::string host = "127.0.0.1";
    // The server's ports: driver i talks to ports[i % size], as behind a
    // load balancer that keeps each client on one instance.
    std::vector<unsigned short> ports;
    std::filesystem::path caFile;
    int reports = 10;
    std::chrono::milliseconds interval{100};
    int connectWindow = 32;  // TLS handshakes in flight at most while connecting
    int attempts = 5;        // sends of one request before the driver gives up
    // Called once every connection is open, just before the drivers start.
    std::function<void()> onConnected;
};

struct DriverResult {
    bool ended = false;        // the end ("Disponible") was acknowledged
    std::string failure;       // the last failure
    std::string firstFailure;  // the first, when a resend followed
    int acknowledged = 0;      // reports, the end included
    double km = 0;             // the last acknowledged total
    int resent = 0;            // requests sent again after a transport failure
    std::vector<double> latencyMs;
};

struct LoadResult {
    std::vector<DriverResult> drivers;
    double connectSeconds = 0;
    // From the first report sent to the last one acknowledged: the window in
    // which `drivers / interval` reports a second were offered.
    double reportSeconds = 0;
    long sent = 0;           // reports sent (resends excluded)
    double sendSeconds = 0;  // from the first report sent to the last
    // How late the generator sent reports against their schedule (its own
    // lag, not the server's): the 99th percentile and the worst, in ms.
    double lagP99Ms = 0;
    double lagMaxMs = 0;
};

// Runs every driver on one client thread, each over its own keep-alive TLS
// connection, as the engine does: a request whose answer is lost is sent
// again unchanged; a refusal ends that driver.
LoadResult RunLoad(const LoadSettings& settings, const std::vector<DriverPlan>& plans);

// The kilometres the plan claims after `seq` reports (the end repeats the last total).
double PlannedKm(int seq, int reports);

}  // namespace norvale::bench
