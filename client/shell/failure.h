#pragma once

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

// Failures that reach the entry point carry their French text and, for the
// self-test report, the failure they wrap and the call stack where they were
// raised.
namespace norvale::client {

class ClientFailure : public std::runtime_error {
public:
    explicit ClientFailure(const std::string& message, std::exception_ptr inner = nullptr);

    std::exception_ptr Inner() const { return inner_; }
    // The call stack at construction, one frame a line.
    const std::string& Stack() const { return *stack_; }

private:
    std::exception_ptr inner_;
    std::shared_ptr<const std::string> stack_;
};

// The window cannot be built: a layout element, a style or a picture is missing.
class WindowDefinitionError : public ClientFailure {
public:
    using ClientFailure::ClientFailure;
};

// A self-test step failed; Inner() is what failed in it.
class SelfTestFailure : public ClientFailure {
public:
    using ClientFailure::ClientFailure;
};

// The call stack of the caller, one frame a line.
std::string CurrentStack();

// "Type: message" on one line, the type without its namespace.
std::string ShortFailureText(std::exception_ptr failure);
// The failure, the chain of failures it wraps and their call stacks.
std::string FullFailureText(std::exception_ptr failure);

}  // namespace norvale::client
