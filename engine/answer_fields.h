#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/record/record.h"

namespace norvale::engine {

// The engine reads the Cloud's answers, and its own request records, with the
// record helpers in the invariant culture: the Cloud writes numbers in
// invariant form whatever the user's settings. A missing field reads as
// nothing, the way the Windows side reads a missing member as null.

// The field as text: numbers and booleans too; the empty text when it is
// missing, null, a record or a list.
std::string FieldText(const Record& record, std::string_view key);
// A finite number from a number or a numeric text.
std::optional<double> FieldNumber(const Record& record, std::string_view key);
// An integer from a number or a numeric text; a fraction rounds half to even.
std::optional<std::int64_t> FieldInteger(const Record& record, std::string_view key);

// The non-null rows of a list field, each as a record (a row that is not a
// record reads as an empty one, all of whose fields are missing). Unlike Rows,
// a lone value that is not a list counts as one row, as the Windows side
// counts the members of a single answer row; null or a missing field is none.
std::vector<Record> FieldRows(const Record& record, std::string_view key);

}  // namespace norvale::engine
