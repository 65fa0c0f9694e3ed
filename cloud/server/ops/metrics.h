#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cloud/server/http/https_server.h"

namespace norvale::server::ops {

// What the service counts for its operator, written in the Prometheus text
// format: requests by route and status, their latency, the sizes of the
// group-commit batches, and gauges read when the page is asked for.
class Metrics {
public:
    // Upper bounds of the latency buckets, in seconds, and of the batch-size buckets.
    static constexpr std::array<double, 12> kLatencyBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                              0.1,   0.25,   0.5,   1,    2.5,   10};
    static constexpr std::array<double, 8> kBatchBounds = {1, 2, 4, 8, 16, 64, 256, 512};

    struct Gauges {
        std::size_t openConnections = 0;
        std::size_t writeQueue = 0;          // writes waiting for the writer
        std::size_t hashingQueue = 0;        // password hashes waiting for a thread
        std::size_t mailOutbox = 0;          // mails not sent yet
        std::uint64_t accessLogDropped = 0;  // access-log lines lost to a stalled file
    };

    void Answered(const http::RequestRecord& record);
    void Committed(std::size_t batchSize);

    std::string Render(const Gauges& gauges) const;

private:
    struct Histogram {
        std::vector<std::uint64_t> buckets;  // cumulative on output, not here
        std::uint64_t count = 0;
        double sum = 0;
        void Add(double value, std::span<const double> bounds);
    };

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, int>, std::uint64_t> requests_;  // (method route, status)
    std::map<std::string, Histogram> latency_;                       // by "method route"
    Histogram batches_;
};

}  // namespace norvale::server::ops
