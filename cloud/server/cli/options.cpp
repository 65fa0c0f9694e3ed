/*
 * Sorts a command's arguments into values, switches and positionals in one pass, then fills the
 * gaps from the environment. The parsing happens in the constructor; the getters look up what it
 * stored, and Integer converts and checks the number only when asked. Mistakes leave as
 * UsageError.
 */
#include "cloud/server/cli/options.h"

#include <cctype>
#include <cstdlib>

namespace norvale::server::cli {

Options::Options(const std::vector<std::string>& args, const std::set<std::string>& valued,
                 const std::set<std::string>& switches) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone `--` and single-dash words such as `-h` are positional.
        if (a.rfind("--", 0) != 0 || a.size() == 2) {
            positional_.push_back(a);
            continue;
        }
        std::string name = a.substr(2);
        std::optional<std::string> value;
        // Only the first `=` splits: `--url=a=b` gives `url` and `a=b`.
        if (const auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        if (switches.contains(name) && !value) {
            switches_.insert(name);
        } else if (valued.contains(name)) {
            if (!value) {
                if (i + 1 >= args.size()) throw UsageError("valeur manquante après --" + name);
                // The next argument is taken as it is, even when it starts with `--`.
                value = args[++i];
            }
            if (values_.contains(name)) throw UsageError("--" + name + " donné deux fois");
            values_[name] = *value;
        } else {
            throw UsageError("option inconnue : --" + name);
        }
    }
    for (const auto& name : valued) {
        if (values_.contains(name)) continue;
        // An empty variable counts as unset, but `--name=` on the command line is stored and keeps
        // the environment out.
        if (const char* env = std::getenv(EnvironmentName(name).c_str()); env && *env) values_[name] = env;
    }
}

std::string Options::EnvironmentName(const std::string& option) {
    std::string out = "NORVALE_CLOUD_";
    for (const char c : option) out += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::optional<std::string> Options::Get(const std::string& name) const {
    const auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

std::string Options::Require(const std::string& name) const {
    auto v = Get(name);
    if (!v || v->empty()) throw UsageError("option --" + name + " manquante (ou " + EnvironmentName(name) + ")");
    return *v;
}

long long Options::Integer(const std::string& name, long long fallback, long long min, long long max) const {
    const auto v = Get(name);
    // The fallback is returned without a bounds check.
    if (!v) return fallback;
    std::size_t used = 0;
    long long n = 0;
    try {
        n = std::stoll(*v, &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    // `used` counts the characters read: `80x` gives 2 of 3 and is refused; text that stoll
    // rejects or finds too large gives 0.
    if (used == 0 || used != v->size() || n < min || n > max) {
        throw UsageError("--" + name + " : nombre entier de " + std::to_string(min) + " à " + std::to_string(max) +
                         " attendu");
    }
    return n;
}

}  // namespace norvale::server::cli
