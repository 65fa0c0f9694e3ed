#pragma once

#include <string>

#include "engine/run_context.h"

namespace norvale::engine {

// Makes sure no earlier service of the account is still locked before a new
// one may be taken, and closes one on the driver's request once the Cloud
// Worker allows it. Polls every 3 s; only 400/401/403/404 end the run.
class Recovery {
public:
    enum class Outcome {
        Waiting,  // nothing locked: go on to the waiting phase
        Ended,    // stop, a closed service or a released lock: the run ends
    };

    explicit Recovery(RunContext& run) : run_(run) {}
    // Throws RunFailure on a refusal.
    Outcome Run();

private:
    // Applies one poll's answer; an outcome when the loop is over.
    std::optional<Outcome> Listed(const Record& answer);
    // Asks the Cloud Worker to close the listed service; checks its answer.
    CallOutcome Close();
    void Closed(const Record& answer);
    void Failed(const CallOutcome& failure);

    RunContext& run_;
    std::string recoveryId_;
    bool seenLocked_ = false;
};

}  // namespace norvale::engine
