/*
 * Keeps request and batch counts in memory and turns them into the Prometheus text format when
 * asked. Answered and Committed add to the counts under one mutex; Render holds the same mutex
 * while it formats, so a page shows a single moment of them. The gauges come from the caller at
 * render time and are not stored.
 */
#include "cloud/server/ops/metrics.h"

#include <cstdio>
#include <span>
#include <sstream>

namespace norvale::server::ops {

namespace {

// A label value as the text format wants it: backslash, quote and line end escaped.
std::string LabelValue(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

std::string Number(double value) {
    // Six significant digits without trailing zeros: 0.0025 stays 0.0025 and 10 is written 10.
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.6g", value);
    return text.data();
}

void WriteHistogram(std::ostringstream& out, const std::string& name, const std::string& labels,
                    const std::vector<std::uint64_t>& buckets, std::span<const double> bounds, std::uint64_t count,
                    double sum) {
    // The comma is needed only after other labels: {route="x",le="1"} against {le="1"}.
    const std::string sep = labels.empty() ? "" : ",";
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        // The buckets hold separate counts and the format wants running totals: 2, 0, 1 is written
        // 2, 2, 3. A histogram that has had no value yet has no buckets and reads as zeros.
        cumulative += i < buckets.size() ? buckets[i] : 0;
        out << name << "_bucket{" << labels << sep << "le=\"" << Number(bounds[i]) << "\"} " << cumulative << "\n";
    }
    // Values above the last bound are in no bucket, so the total count stands for +Inf.
    out << name << "_bucket{" << labels << sep << "le=\"+Inf\"} " << count << "\n";
    const std::string braces = labels.empty() ? "" : "{" + labels + "}";
    out << name << "_sum" << braces << " " << Number(sum) << "\n";
    out << name << "_count" << braces << " " << count << "\n";
}

}  // namespace

void Metrics::Histogram::Add(double value, std::span<const double> bounds) {
    // Sized at the first value, so one histogram must be given the same bounds at each call.
    if (buckets.empty()) buckets.assign(bounds.size(), 0);
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        // A value goes to the first bound not below it: 0.003 and 0.005 both fall under 0.005. A
        // latency of 12 s fits no bound and shows in count and sum alone.
        if (value <= bounds[i]) {
            ++buckets[i];
            break;
        }
    }
    ++count;
    sum += value;
}

void Metrics::Answered(const http::RequestRecord& record) {
    const std::string route = record.method + " " + record.route;
    std::lock_guard lock(mutex_);
    ++requests_[{route, record.status}];
    latency_[route].Add(record.duration.count(), kLatencyBounds);
}

void Metrics::Committed(std::size_t batchSize) {
    std::lock_guard lock(mutex_);
    batches_.Add(static_cast<double>(batchSize), kBatchBounds);
}

std::string Metrics::Render(const Gauges& gauges) const {
    std::ostringstream out;
    std::lock_guard lock(mutex_);
    out << "# HELP norvale_requests_total Requests answered, by route and status (0: the answer could not be "
           "written).\n# TYPE norvale_requests_total counter\n";
    for (const auto& [key, n] : requests_) {
        out << "norvale_requests_total{route=\"" << LabelValue(key.first) << "\",status=\"" << key.second << "\"} " << n
            << "\n";
    }
    out << "# HELP norvale_request_duration_seconds Time from a request's head to its answer written.\n"
           "# TYPE norvale_request_duration_seconds histogram\n";
    for (const auto& [route, h] : latency_) {
        WriteHistogram(out, "norvale_request_duration_seconds", "route=\"" + LabelValue(route) + "\"", h.buckets,
                       kLatencyBounds, h.count, h.sum);
    }
    out << "# HELP norvale_commit_batch_size Writes committed together in one transaction.\n"
           "# TYPE norvale_commit_batch_size histogram\n";
    WriteHistogram(out, "norvale_commit_batch_size", "", batches_.buckets, kBatchBounds, batches_.count, batches_.sum);
    const std::pair<const char*, std::size_t> gaugeRows[] = {
        {"norvale_open_connections Client connections open.", gauges.openConnections},
        {"norvale_write_queue Writes waiting for the database writer.", gauges.writeQueue},
        {"norvale_hashing_queue Password hashes waiting for a thread.", gauges.hashingQueue},
        {"norvale_mail_outbox Mails not sent yet.", gauges.mailOutbox},
    };
    for (const auto& [help, value] : gaugeRows) {
        const std::string_view text(help);
        // The name is the help text up to its first space, so each row must begin with the
        // metric's name and a space.
        const auto name = text.substr(0, text.find(' '));
        out << "# HELP " << help << "\n# TYPE " << name << " gauge\n" << name << " " << value << "\n";
    }
    out << "# HELP norvale_access_log_dropped_total Access-log lines lost while the log's file was too far behind.\n"
           "# TYPE norvale_access_log_dropped_total counter\nnorvale_access_log_dropped_total "
        << gauges.accessLogDropped << "\n";
    return out.str();
}

}  // namespace norvale::server::ops
