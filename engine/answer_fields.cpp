/*
 * Looks a field up by key and converts it to text, a number, an integer or rows. The first three
 * share one invariant culture object, while rows need none and come back as a new list of records.
 */
#include "engine/answer_fields.h"

#include "common/culture.h"

namespace norvale::engine {

namespace {

const Culture& Invariant() {
    static const Culture culture = Culture::Invariant();
    return culture;
}

}  // namespace

std::string FieldText(const Record& record, std::string_view key) { return Val(&record, key, Invariant()); }

std::optional<double> FieldNumber(const Record& record, std::string_view key) {
    return NumberOf(Field(record, key), Invariant());
}

std::optional<std::int64_t> FieldInteger(const Record& record, std::string_view key) {
    return IntegerOf(Field(record, key), Invariant());
}

std::vector<Record> FieldRows(const Record& record, std::string_view key) {
    std::vector<Record> rows;
    const Value* value = Field(record, key);
    // Both a missing key and a null value stop here, so the lone-value case below sees only a real
    // value.
    if (value == nullptr || value->IsNull()) return rows;
    const List* list = value->AsList();
    if (list == nullptr) {
        rows.push_back(Obj(value));
        return rows;
    }
    rows.reserve(list->size());
    for (const Value& row : *list) {
        if (!row.IsNull()) rows.push_back(Obj(row));
    }
    return rows;
}

}  // namespace norvale::engine
