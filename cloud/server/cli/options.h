#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace norvale::server::cli {

// A mistake in the command line: the message is printed with the usage, exit code 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The options of one command: "--name value" or "--name=value" for valued
// options, "--name" alone for switches, and positional arguments. Every valued
// option may also come from the environment as NORVALE_CLOUD_NAME (upper case,
// "-" as "_"); the command line wins.
class Options {
public:
    Options(const std::vector<std::string>& args, const std::set<std::string>& valued,
            const std::set<std::string>& switches);

    std::optional<std::string> Get(const std::string& name) const;
    std::string Require(const std::string& name) const;  // UsageError when missing
    // A whole number within bounds; UsageError otherwise. `fallback` when absent.
    long long Integer(const std::string& name, long long fallback, long long min, long long max) const;
    bool Switch(const std::string& name) const { return switches_.contains(name); }
    const std::vector<std::string>& Positional() const { return positional_; }

    static std::string EnvironmentName(const std::string& option);

private:
    std::map<std::string, std::string> values_;
    std::set<std::string> switches_;
    std::vector<std::string> positional_;
};

}  // namespace norvale::server::cli
