#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/record/record.h"
#include "engine/pass.h"
#include "engine/run_context.h"

namespace norvale::engine {

// Opens the service, derives its status every pass, accumulates plausible
// distance and reports it: at most 0.4 km beyond the confirmed total per
// report, every 10 s, each report resent unchanged until acknowledged. Only
// figures from the Cloud Worker's answers reach the table.
class ServiceAccount {
public:
    enum class Step { Continue, Leave };

    explicit ServiceAccount(RunContext& run) : run_(run) {}

    // The start request built by the waiting phase; never rebuilt afterwards.
    void SetStartRequest(Record request);
    bool HasStartRequest() const { return hasStartRequest_; }
    const Record& StartRequest() const { return startRequest_; }

    bool StartAttempted() const { return startAttempted_; }
    bool Open() const { return service_.has_value(); }
    // The Cloud Worker's last accepted answer says "Disponible".
    bool EndConfirmed() const;
    double LocalKm() const { return km_; }

    // Start of every pass: the driver's end request.
    void HandleEndRequest();
    // Sends (or resends) the start request; on success the same pass goes on
    // with ServicePass. Leave: stop arrived before any attempt.
    Step SendStart(const Pass& pass);
    // One pass of an open service. Leave: the end is confirmed.
    Step ServicePass(const Pass& pass);

private:
    struct Sample {
        double x = 0;
        double y = 0;
        double stamp = 0;
        std::string pid;
        std::string_view status;
    };

    Step Report(std::string_view status);
    double ConfirmedKm() const;

    RunContext& run_;
    Record startRequest_;
    bool hasStartRequest_ = false;
    std::string serviceId_;
    std::string numeroOmsi_;
    std::string fichierBus_;

    std::optional<Record> service_;
    double km_ = 0;
    std::optional<Sample> prev_;
    std::int64_t seq_ = 0;
    Clock::MonoTime lastSend_{};
    std::optional<Record> pending_;
    bool endRequested_ = false;
    bool changed_ = false;
    bool startAttempted_ = false;
};

}  // namespace norvale::engine
