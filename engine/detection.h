#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/pass.h"
#include "engine/run_context.h"
#include "engine/service_account.h"

namespace norvale::engine {

// The loop of a run after recovery: each pass reads the inputs and judges
// whether the loaded bus is being driven; while no service is open it
// publishes `detected`, refuses to take a just-finished trip again (re-arm),
// keeps the associations fresh, resolves the fleet vehicle (asking the driver
// through `assist` when that is not unique) and builds the start request,
// which ServiceAccount then sends and accounts.
class Detection {
public:
    Detection(RunContext& run, ServiceAccount& service) : run_(run), service_(service) {}

    // Enters the waiting phase; `associationCount` is the number of rows the
    // start-up read found.
    void Enter(std::size_t associationCount);
    // Runs passes until stop (before any start attempt) or the confirmed end.
    // Throws RunFailure on a refusal.
    void Run();
    // One pass, its wait included; false once the loop is over.
    bool OnePass();

private:
    struct Association {
        std::string numero;
        std::string numeroOmsi;
        std::string fichierBus;
    };
    enum class Refresh { NotDue, Waited };

    Pass ReadPass();
    void ConfirmDirect(Pass& pass);
    void Publish(const Pass& pass);
    void Rearm(const Pass& pass);
    Refresh RefreshAssociations(const Pass& pass);
    void Match(const Pass& pass);
    void ShowWaitReason(const Pass& pass);
    void SetInfoOnce(std::string& last, const std::string& text);

    RunContext& run_;
    ServiceAccount& service_;

    std::optional<SignalReading> signal_;
    bool rearmReady_ = true;
    int idleCount_ = 0;
    double idleStamp_ = -1;
    int emptyCount_ = 0;
    std::string directKey_;
    std::string directPid_;
    double directStamp_ = -1;
    int directCount_ = 0;
    std::string previousKey_;
    std::int64_t revision_ = 0;
    std::string associationKey_;
    bool associationReady_ = false;
    std::optional<Clock::MonoTime> lastAssociationCheck_;
    std::vector<Association> ids_;
    std::string assistKey_;
    std::string assistId_;
    std::string serviceId_;
    std::string waitReason_;
    std::string lastInfo_;
    DriveEntryPtr published_;  // the last `detected` entry, reused while unchanged
    DriveEntryPtr assist_;     // the last `assist` entry, reused while unchanged
};

}  // namespace norvale::engine
