#pragma once

#include <QString>
#include <string>

#include "common/record/record.h"

namespace norvale::client {

// Overwrites a secret before its memory is given back, so a password or a
// token does not linger in freed memory.
void Forget(std::string& text);
void Forget(QString& text);
// The text member of a record this code built and alone holds (the sign-in's
// credentials), overwritten in place.
void ForgetMember(Record& record, std::string_view key);

}  // namespace norvale::client
