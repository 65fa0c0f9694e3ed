#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "common/culture.h"

namespace norvale {

// A JSON number written with a decimal point and no exponent, kept exactly as
// written (trailing zeros included) so that "12.50" reads back as "12,50" in
// French, the way the Windows side's exact decimal type shows it.
class Decimal {
public:
    // An optional '-', digits, optionally '.' and digits; nothing else.
    static std::optional<Decimal> Parse(std::string_view text);

    // Invariant form: '-' and '.'.
    const std::string& Text() const { return text_; }
    double ToDouble() const;

    friend bool operator==(const Decimal&, const Decimal&) = default;

private:
    explicit Decimal(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

class Record;
class Value;
using List = std::vector<Value>;

// One value of a record: null, a boolean, an integer, an exact decimal, a
// floating-point number (a JSON number with an exponent), text, a nested
// record or a list. Nested records and lists are immutable once held by a
// value, so copies are cheap and never alias anything a caller can change.
class Value {
public:
    enum class Kind { Null, Boolean, Integer, Decimal, Float, Text, Record, List };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T n) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            if (n > static_cast<T>(INT64_MAX)) {
                v_ = *Decimal::Parse(std::to_string(n));
                return;
            }
        }
        v_ = static_cast<std::int64_t>(n);
    }
    Value(double d) : v_(d) {}
    Value(Decimal d) : v_(std::move(d)) {}
    // Without this, a string literal would convert to bool.
    Value(const char* text) : v_(std::string(text)) {}
    Value(std::string text) : v_(std::move(text)) {}
    Value(std::string_view text) : v_(std::string(text)) {}
    Value(Record record);
    Value(List list);

    Kind GetKind() const { return static_cast<Kind>(v_.index()); }
    bool IsNull() const { return GetKind() == Kind::Null; }

    // Each gives nothing (nullptr) when the value is of another kind.
    const bool* AsBoolean() const { return std::get_if<bool>(&v_); }
    const std::int64_t* AsInteger() const { return std::get_if<std::int64_t>(&v_); }
    const Decimal* AsDecimal() const { return std::get_if<Decimal>(&v_); }
    const double* AsFloat() const { return std::get_if<double>(&v_); }
    const std::string* AsText() const { return std::get_if<std::string>(&v_); }
    const Record* AsRecord() const;
    const List* AsList() const;

    friend bool operator==(const Value& a, const Value& b);

private:
    std::variant<std::monostate, bool, std::int64_t, Decimal, double, std::string, std::shared_ptr<const Record>,
                 std::shared_ptr<const List>>
        v_;
};

// A JSON object read into a map from text keys to values. Keys compare
// exactly (case-sensitive) and keep their insertion order, which is the order
// they are written in on the wire.
class Record {
public:
    using Member = std::pair<std::string, Value>;

    Record() = default;

    // nullptr when the key is missing.
    const Value* Find(std::string_view key) const;
    bool Contains(std::string_view key) const { return Find(key) != nullptr; }
    // A key already present keeps its place and takes the new value.
    void Set(std::string key, Value value);

    std::size_t size() const { return members_.size(); }
    bool empty() const { return members_.empty(); }
    std::vector<Member>::const_iterator begin() const { return members_.begin(); }
    std::vector<Member>::const_iterator end() const { return members_.end(); }

    friend bool operator==(const Record& a, const Record& b) { return a.members_ == b.members_; }

private:
    std::vector<Member> members_;
    // Built once a record grows past a handful of keys, so that a hostile
    // answer with many keys cannot make reading it quadratic.
    std::unordered_map<std::string, std::size_t> index_;
};

inline Value::Value(Record record) : v_(std::make_shared<const Record>(std::move(record))) {}
inline Value::Value(List list) : v_(std::make_shared<const List>(std::move(list))) {}

// Record helpers. None throws. "Absent" is a null pointer; a Value that is not
// a record counts as absent.

// The member as text in the culture given (the current one by default): the
// empty text for an absent record, a missing key, null, a nested record or a
// list; text unchanged; integers in plain digits; decimals and floating values
// with the culture's decimal separator; booleans "True" / "False".
std::string Val(const Record* record, std::string_view key, const Culture& culture);
std::string Val(const Record* record, std::string_view key);
inline std::string Val(const Record& record, std::string_view key) { return Val(&record, key); }
inline std::string Val(const Value& value, std::string_view key) { return Val(value.AsRecord(), key); }

// The value as text, by the rules of Val.
std::string ValueText(const Value& value, const Culture& culture);

// The same conversions for callers that must tell a value that is absent or
// does not convert from one that does (the driver engine's checks of what the
// Cloud echoes): nothing instead of the empty text or 0.
//  - TextOf: a scalar (text, number, boolean) as Val writes it; nothing for
//    an absent value, null, a record or a list.
//  - NumberOf: a finite number; numbers as they are, text parsed in the
//    culture given once trimmed of white space (no digit grouping); nothing
//    for anything else, booleans included.
//  - IntegerOf: an integer; integers as they are, other numbers and numeric
//    text rounded half to even (as the Windows side converts them); nothing
//    outside the 64-bit range or for anything else.
std::optional<std::string> TextOf(const Value* value, const Culture& culture);
std::optional<double> NumberOf(const Value* value, const Culture& culture);
std::optional<std::int64_t> IntegerOf(const Value* value, const Culture& culture);

// The member as a number: 0 for an absent record, a missing key, null, or a
// value that does not convert; booleans give 1 or 0; text is parsed in the
// culture given (the current one by default). Text that names no finite
// number ("NaN", "Infinity") gives 0 too.
double Num(const Record* record, std::string_view key, const Culture& culture);
double Num(const Record* record, std::string_view key);
inline double Num(const Record& record, std::string_view key) { return Num(&record, key); }
inline double Num(const Value& value, std::string_view key) { return Num(value.AsRecord(), key); }

// The value itself when it is a record, otherwise a new empty record.
Record Obj(const Value* value);
inline Record Obj(const Value& value) { return Obj(&value); }

// The raw value, or nullptr when the record is absent or the key is missing
// (a JSON null is a Value of kind Null, not nullptr). The pointer lives as
// long as the record.
const Value* Field(const Record* record, std::string_view key);
inline const Value* Field(const Record& record, std::string_view key) { return Field(&record, key); }
inline const Value* Field(const Value& value, std::string_view key) { return Field(value.AsRecord(), key); }

// The records of the member's list, in order; elements that are not records
// are skipped; anything but a list gives an empty list.
std::vector<Record> Rows(const Record* record, std::string_view key);
inline std::vector<Record> Rows(const Record& record, std::string_view key) { return Rows(&record, key); }
inline std::vector<Record> Rows(const Value& value, std::string_view key) { return Rows(value.AsRecord(), key); }

namespace record_detail {
inline void DAppend(Record&) {}
template <typename K, typename V, typename... Rest>
void DAppend(Record& r, K&& key, V&& value, Rest&&... rest) {
    r.Set(std::string(std::forward<K>(key)), Value(std::forward<V>(value)));
    DAppend(r, std::forward<Rest>(rest)...);
}
}  // namespace record_detail

// A new record from alternating keys and values, in argument order; a
// repeated key keeps its last value: D("identifiant", id, "mot_de_passe", pw).
template <typename... Args>
Record D(Args&&... args) {
    static_assert(sizeof...(Args) % 2 == 0, "D takes keys and values in pairs");
    Record r;
    record_detail::DAppend(r, std::forward<Args>(args)...);
    return r;
}

}  // namespace norvale
