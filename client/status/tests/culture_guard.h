#pragma once

#include "common/culture.h"

namespace norvale::client {

// Sets the process culture for one test and puts the previous one back.
class CultureGuard {
public:
    explicit CultureGuard(Culture culture) : saved_(Culture::Current()) { Culture::SetCurrent(std::move(culture)); }
    ~CultureGuard() { Culture::SetCurrent(saved_); }
    CultureGuard(const CultureGuard&) = delete;
    CultureGuard& operator=(const CultureGuard&) = delete;

private:
    Culture saved_;
};

}  // namespace norvale::client
