#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/record/record.h"
#include "engine/pass.h"
#include "engine/run_context.h"

namespace norvale::engine {

// The plausibility rules of counting; the texts that explain a dropped
// stretch quote them too.
namespace counting {
// Two samples 10 s apart may be at most 452 m apart (45 m/s and 2 m of jitter).
inline constexpr double kMaxSpeed = 45.0;  // metres per second
inline constexpr double kJitter = 2.0;     // metres
inline constexpr double kMaxGap = 12.0;    // seconds between two samples
}  // namespace counting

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

    // A telemetry sample newer than the last one seen, whatever the counting
    // made of it: the stretch from the last one is measured and, when it was
    // not counted, put down to one reason.
    struct Seen {
        double x = 0;
        double y = 0;
        double stamp = 0;
        std::string pid;
        bool paused = false;
        std::string_view status;
    };
    struct Dropped {
        double km = 0;
        DriveTime last{};
    };

    Step Report(std::string_view status);
    double ConfirmedKm() const;
    void NoteStretch(const TelemetrySample& t, std::string_view status, bool counted, bool fromPrev);
    std::optional<std::string_view> DropReason(const TelemetrySample& t, std::string_view status, double dt, double d,
                                               bool fromPrev) const;
    void PublishNotCounted();
    void PublishPending();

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

    // What was not counted, kept beside the counting and never read by it.
    std::optional<Seen> seen_;
    bool busChanged_ = false;
    bool processChanged_ = false;
    std::map<std::string_view, Dropped> notCounted_;
    double publishedPending_ = 0;
};

}  // namespace norvale::engine
