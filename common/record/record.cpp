/*
 * Reads, compares and converts the values of a JSON-like record. Field finds a member through
 * Record::Find, and Val, Num and Rows build on it, so a null record and a missing key take the
 * same path to an empty result. ValueText makes the text for both Val and TextOf, while IntegerOf
 * falls back on NumberOf. Values share nested records and lists through pointers to const, and Set
 * adds or replaces members while keeping the member vector and the hash index in step.
 */
#include "common/record/record.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "common/protocol.h"
#include "common/utf8.h"

namespace norvale {

namespace {

// Past this many keys a record keeps a hash index; below it a scan is faster.
constexpr std::size_t kIndexThreshold = 16;

// Refusing the empty text here is what makes Decimal::Parse turn down "-", ".5" and "5.".
bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::optional<Decimal> Decimal::Parse(std::string_view text) {
    std::string_view rest = text;
    if (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
    // Only the first point splits the text; a second one lands in the fraction and fails
    // AllDigits, so "1.2.3" is refused.
    const auto point = rest.find('.');
    if (point == std::string_view::npos) {
        if (!AllDigits(rest)) return std::nullopt;
    } else if (!AllDigits(rest.substr(0, point)) || !AllDigits(rest.substr(point + 1))) {
        return std::nullopt;
    }
    return Decimal(std::string(text));
}

double Decimal::ToDouble() const {
    // from_chars reads the invariant form whatever the process locale says.
    // A decimal too large or too small for a double does not convert: 0.
    double value = 0;
    // The end pointer needs no check, since Parse admits no character that from_chars would stop
    // at.
    const auto result = std::from_chars(text_.data(), text_.data() + text_.size(), value);
    return result.ec == std::errc() ? value : 0;
}

const Record* Value::AsRecord() const {
    const auto* p = std::get_if<std::shared_ptr<const Record>>(&v_);
    return p != nullptr ? p->get() : nullptr;
}

const List* Value::AsList() const {
    const auto* p = std::get_if<std::shared_ptr<const List>>(&v_);
    return p != nullptr ? p->get() : nullptr;
}

bool operator==(const Value& a, const Value& b) {
    // Kinds never mix: the integer 1 differs from the decimal 1.0, and 1.0 from 1.00, since
    // decimals compare by their text.
    if (a.GetKind() != b.GetKind()) return false;
    switch (a.GetKind()) {
        // Compared by content; the default branch would compare the shared pointers, and two equal
        // records built apart would differ.
        case Value::Kind::Record:
            return *a.AsRecord() == *b.AsRecord();
        case Value::Kind::List:
            return *a.AsList() == *b.AsList();
        default:
            return a.v_ == b.v_;
    }
}

const Value* Record::Find(std::string_view key) const {
    // A non-empty index covers each member, so a miss in it is final and needs no scan.
    if (!index_.empty()) {
        const auto it = index_.find(std::string(key));
        return it == index_.end() ? nullptr : &members_[it->second].second;
    }
    for (const auto& [k, v] : members_)
        if (k == key) return &v;
    return nullptr;
}

// Appending can reallocate the member vector, so pointers obtained earlier from Find or Field must
// not be used after a Set that adds a key.
void Record::Set(std::string key, Value value) {
    if (!index_.empty()) {
        // members_.size() is the position the new member is about to take, so this has to run
        // before emplace_back. The key is copied here and can still be moved below; when it exists
        // already, the entry keeps its old position.
        const auto [it, inserted] = index_.try_emplace(key, members_.size());
        if (!inserted) {
            members_[it->second].second = std::move(value);
            return;
        }
        members_.emplace_back(std::move(key), std::move(value));
        return;
    }
    for (auto& [k, v] : members_) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    members_.emplace_back(std::move(key), std::move(value));
    // The 17th distinct key triggers the build, which indexes all members at once; later calls
    // take the branch above and add one entry per new key.
    if (members_.size() > kIndexThreshold) {
        index_.reserve(members_.size() * 2);
        for (std::size_t i = 0; i < members_.size(); ++i) index_.emplace(members_[i].first, i);
    }
}

std::string ValueText(const Value& value, const Culture& culture) {
    switch (value.GetKind()) {
        case Value::Kind::Text:
            return *value.AsText();
        case Value::Kind::Boolean:
            return *value.AsBoolean() ? "True" : "False";
        case Value::Kind::Integer:
            return culture.FormatInteger(*value.AsInteger());
        case Value::Kind::Decimal: {
            std::string out;
            // Works on the stored characters rather than on a double, so trailing zeros survive:
            // with a comma as separator, 12.50 gives "12,50".
            for (char c : value.AsDecimal()->Text()) {
                if (c == '-')
                    out += culture.negativeSign;
                else if (c == '.')
                    out += culture.decimalSeparator;
                else
                    out.push_back(c);
            }
            return out;
        }
        case Value::Kind::Float:
            return culture.FormatGeneral(*value.AsFloat());
        case Value::Kind::Null:
        case Value::Kind::Record:
        case Value::Kind::List:
            break;
    }
    return {};
}

std::optional<std::string> TextOf(const Value* value, const Culture& culture) {
    if (value == nullptr) return std::nullopt;
    switch (value->GetKind()) {
        case Value::Kind::Null:
        case Value::Kind::Record:
        case Value::Kind::List:
            return std::nullopt;
        default:
            return ValueText(*value, culture);
    }
}

std::optional<double> NumberOf(const Value* value, const Culture& culture) {
    if (value == nullptr) return std::nullopt;
    std::optional<double> number;
    switch (value->GetKind()) {
        case Value::Kind::Integer:
            number = static_cast<double>(*value->AsInteger());
            break;
        case Value::Kind::Decimal: {
            // Unlike ToDouble, a decimal beyond a double's range gives nothing.
            const std::string& text = value->AsDecimal()->Text();
            double d = 0;
            const auto result = std::from_chars(text.data(), text.data() + text.size(), d);
            if (result.ec == std::errc()) number = d;
            break;
        }
        case Value::Kind::Float:
            number = *value->AsFloat();
            break;
        case Value::Kind::Text: {
            const std::string trimmed = Trim(*value->AsText());
            if (!trimmed.empty()) number = culture.ParseDouble(trimmed);
            break;
        }
        case Value::Kind::Null:
        case Value::Kind::Boolean:
        case Value::Kind::Record:
        case Value::Kind::List:
            break;
    }
    if (number && !std::isfinite(*number)) return std::nullopt;
    return number;
}

std::optional<std::int64_t> IntegerOf(const Value* value, const Culture& culture) {
    if (value == nullptr) return std::nullopt;
    // Integers skip the trip through double, which would turn 9007199254740993 into
    // 9007199254740992.
    if (const std::int64_t* i = value->AsInteger()) return *i;
    if (const std::string* text = value->AsText()) {
        const std::string trimmed = Trim(*text);
        const char* begin = trimmed.data();
        const char* end = begin + trimmed.size();
        if (begin != end && *begin == '+') ++begin;
        std::int64_t n = 0;
        const auto [ptr, ec] = std::from_chars(begin, end, n);
        // The whole text must be consumed: "12" returns here, while "12.5" stops at the point and
        // goes on to NumberOf and the rounding.
        if (begin != end && ec == std::errc() && ptr == end) return n;
    }
    const auto number = NumberOf(value, culture);
    if (!number) return std::nullopt;
    const double rounded = protocol::RoundHalfEven(*number, 0);
    // The largest double below 2^63, so the cast stays defined.
    if (rounded < -9.2233720368547748e18 || rounded > 9.2233720368547748e18) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

std::string Val(const Record* record, std::string_view key, const Culture& culture) {
    const Value* v = Field(record, key);
    return v == nullptr ? std::string() : ValueText(*v, culture);
}

std::string Val(const Record* record, std::string_view key) { return Val(record, key, Culture::Current()); }

// More lenient than NumberOf: booleans count, a failed conversion becomes 0, and text goes to
// ParseDouble untrimmed, with true as its second argument.
double Num(const Record* record, std::string_view key, const Culture& culture) {
    const Value* v = Field(record, key);
    if (v == nullptr) return 0;
    switch (v->GetKind()) {
        case Value::Kind::Boolean:
            return *v->AsBoolean() ? 1 : 0;
        case Value::Kind::Integer:
            return static_cast<double>(*v->AsInteger());
        case Value::Kind::Decimal:
            return v->AsDecimal()->ToDouble();
        case Value::Kind::Float:
            return *v->AsFloat();
        case Value::Kind::Text: {
            const auto parsed = culture.ParseDouble(*v->AsText(), true);
            return parsed && std::isfinite(*parsed) ? *parsed : 0;
        }
        case Value::Kind::Null:
        case Value::Kind::Record:
        case Value::Kind::List:
            break;
    }
    return 0;
}

double Num(const Record* record, std::string_view key) { return Num(record, key, Culture::Current()); }

// Returns a copy that the caller may change; nested records and lists stay shared with the source
// and, being const, cannot change through it.
Record Obj(const Value* value) {
    if (value != nullptr) {
        if (const Record* r = value->AsRecord()) return *r;
    }
    return {};
}

const Value* Field(const Record* record, std::string_view key) {
    return record == nullptr ? nullptr : record->Find(key);
}

// Each record is copied, so the rows stay valid after the source record is gone.
std::vector<Record> Rows(const Record* record, std::string_view key) {
    std::vector<Record> rows;
    const Value* v = Field(record, key);
    if (v == nullptr) return rows;
    if (const List* list = v->AsList()) {
        for (const Value& element : *list)
            if (const Record* r = element.AsRecord()) rows.push_back(*r);
    }
    return rows;
}

}  // namespace norvale
