#include "client/shell/failure.h"

// The Itanium ABI's demangler and current-exception query exist with GCC and
// Clang (MinGW-w64 included), not with MSVC, whose type names are readable.
#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define NORVALE_HAS_CXXABI 1
#endif

#include <boost/stacktrace.hpp>
#include <cstdlib>
#include <sstream>
#include <typeinfo>

namespace norvale::client {

ClientFailure::ClientFailure(const std::string& message, std::exception_ptr inner)
    : std::runtime_error(message),
      inner_(std::move(inner)),
      stack_(std::make_shared<const std::string>(CurrentStack())) {}

std::string CurrentStack() {
    std::ostringstream out;
    // Skip this function's own frame.
    const boost::stacktrace::stacktrace trace(1, static_cast<std::size_t>(-1));
    for (const boost::stacktrace::frame& frame : trace) {
        out << "   at " << frame << '\n';
    }
    return out.str();
}

namespace {

std::string Demangled(const std::type_info& type) {
#ifdef NORVALE_HAS_CXXABI
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
#else
    // "class norvale::X" or "struct std::Y": the keyword is not the name.
    std::string name = type.name();
    for (const char* keyword : {"class ", "struct "}) {
        if (name.rfind(keyword, 0) == 0) return name.substr(std::char_traits<char>::length(keyword));
    }
    return name;
#endif
}

// The type's name without its namespaces (template arguments kept whole).
std::string ShortTypeName(const std::string& full) {
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < full.size(); ++i) {
        const char c = full[i];
        if (c == '<') ++depth;
        if (c == '>') --depth;
        if (depth == 0 && c == ':' && i + 1 < full.size() && full[i + 1] == ':') {
            start = i + 2;
            ++i;
        }
    }
    return full.substr(start);
}

struct Described {
    std::string type;
    std::string message;
    const ClientFailure* client = nullptr;
};

Described Describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ClientFailure& e) {
        return {Demangled(typeid(e)), e.what(), &e};
    } catch (const std::exception& e) {
        return {Demangled(typeid(e)), e.what(), nullptr};
    } catch (...) {
#ifdef NORVALE_HAS_CXXABI
        const std::type_info* type = abi::__cxa_current_exception_type();
#else
        const std::type_info* type = nullptr;
#endif
        return {type != nullptr ? Demangled(*type) : std::string("exception"), "Erreur inconnue.", nullptr};
    }
}

}  // namespace

std::string ShortFailureText(std::exception_ptr failure) {
    if (!failure) return {};
    const Described d = Describe(failure);
    return ShortTypeName(d.type) + ": " + d.message;
}

std::string FullFailureText(std::exception_ptr failure) {
    if (!failure) return {};
    std::ostringstream out;
    std::string indent;
    // The inner failures are held by the outer ones, so the pointers stay valid.
    std::exception_ptr current = failure;
    for (int depth = 0; current && depth < 32; ++depth) {
        const Described d = Describe(current);
        if (depth > 0) out << indent << "---> ";
        out << d.type << ": " << d.message << '\n';
        if (d.client != nullptr) {
            out << d.client->Stack();
            current = d.client->Inner();
        } else {
            current = nullptr;
        }
        indent += "  ";
    }
    return out.str();
}

}  // namespace norvale::client
