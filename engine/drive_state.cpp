/*
 * Stores the table as an array in which slot i belongs to row i of kSpecs, the row that gives the
 * key's name and the kind of value it takes. A name is turned into its slot before locking, since
 * kSpecs is constant, and the mutex then guards the values and the observer pointer. Writers copy
 * that pointer under the lock and call the observer after releasing it. Entries are immutable and
 * shared by pointer, with a null pointer stored as none. The free accessors go through Find, so an
 * unknown key reads as empty where the members would throw.
 */
#include "engine/drive_state.h"

#include <algorithm>
#include <stdexcept>

#include "common/culture.h"
#include "common/utf8.h"

namespace norvale::engine {

namespace {

// Only Time and Entry keys may also hold none; the other kinds always hold a value of their type.
enum class Kind { Text, Boolean, Integer, Real, Time, Entry };

// One row per key. A new key needs a row here, a larger kKeyCount and an initial value in the
// constructor; with too few rows the array still compiles and ends in rows with empty names.
struct KeySpec {
    std::string_view name;
    Kind kind;
};

// Order matters only for lookup; each key's initial value is set in the constructor.
constexpr std::array<KeySpec, DriveState::kKeyCount> kSpecs{{
    {key::kPhase, Kind::Text},
    {key::kInfo, Kind::Text},
    {key::kNumero, Kind::Text},
    {key::kStatut, Kind::Text},
    {key::kKm, Kind::Real},
    {key::kSeq, Kind::Integer},
    {key::kStop, Kind::Boolean},
    {key::kFinish, Kind::Boolean},
    {key::kUncertain, Kind::Boolean},
    {key::kRearm, Kind::Boolean},
    {key::kPreviousPid, Kind::Text},
    {key::kServicePid, Kind::Text},
    {key::kPreviousKey, Kind::Text},
    {key::kServiceKey, Kind::Text},
    {key::kIdleSeen, Kind::Boolean},
    {key::kRecover, Kind::Text},
    {key::kRecoveryId, Kind::Text},
    {key::kRecoveryReady, Kind::Boolean},
    {key::kOffline, Kind::Boolean},
    {key::kDetected, Kind::Entry},
    {key::kAssociationsRevision, Kind::Integer},
    {key::kAssist, Kind::Entry},
    {key::kAssistBusy, Kind::Boolean},
    {key::kChoice, Kind::Entry},
    {key::kPendingKm, Kind::Real},
    {key::kCloudSilentSince, Kind::Time},
    {key::kNotCounted, Kind::Entry},
}};

// Compares the exact alternative and converts nothing: an std::int64_t does not fit a Real key
// such as km. A list of strings fits no kind, so it can only live inside an entry.
bool Fits(Kind kind, const DriveValue& value) {
    switch (kind) {
        case Kind::Text:
            return std::holds_alternative<std::string>(value);
        case Kind::Boolean:
            return std::holds_alternative<bool>(value);
        case Kind::Integer:
            return std::holds_alternative<std::int64_t>(value);
        case Kind::Real:
            return std::holds_alternative<double>(value);
        case Kind::Time:
            return std::holds_alternative<std::monostate>(value) || std::holds_alternative<DriveTime>(value);
        case Kind::Entry:
            return std::holds_alternative<std::monostate>(value) || std::holds_alternative<DriveEntryPtr>(value);
    }
    return false;
}

// A key that orders code points as their UTF-16 code units do: supplementary
// characters are written with surrogates (D800-DFFF), so they sort above
// U+D7FF but below U+E000-U+FFFF; among themselves they keep code point order.
std::uint32_t Utf16Rank(char32_t c) {
    // U+1F600 gets 0xD800 + 0xF600 = 0x1CE00. The highest code point, U+10FFFF, gets 0x10D7FF,
    // still below the 0x10E000 that the next line gives U+E000, so the two ranges never overlap.
    if (c >= 0x10000) return 0xD800 + (c - 0x10000);
    if (c >= 0xE000) return c + 0x100000;
    return c;
}

}  // namespace

// Null nested pointers become none, so readers have one form of absence to test. The constructor
// is private and std::make_shared could not reach it, hence the plain new.
DriveEntryPtr DriveEntry::Make(Fields fields) {
    for (auto& [name, value] : fields) {
        if (const auto* entry = std::get_if<DriveEntryPtr>(&value); entry && !*entry) value = std::monostate{};
    }
    return DriveEntryPtr(new DriveEntry(std::move(fields)));
}

// The reference points into the entry, or to a shared static none, so a caller must keep the entry
// alive while using it.
const DriveValue& DriveEntry::Get(std::string_view key) const {
    static const DriveValue none;
    const auto it = fields_.find(key);
    return it == fields_.end() ? none : it->second;
}

DriveState::DriveState(const DriveStart& start) {
    // Writes straight into the slot, without the lock and without Fits, so each value below must
    // have exactly the type its kSpecs row names. With a wrong type the typed reads would silently
    // return their empty value.
    auto init = [this](std::string_view name, DriveValue value) { values_[IndexOf(name)] = std::move(value); };
    init(key::kPhase, std::string(phase::kInitialisation));
    init(key::kInfo, std::string("Chargement des associations\u2026"));
    init(key::kNumero, std::string());
    init(key::kStatut, std::string());
    init(key::kKm, 0.0);
    init(key::kSeq, std::int64_t{0});
    init(key::kStop, false);
    init(key::kFinish, false);
    init(key::kUncertain, false);
    init(key::kRearm, start.rearm);
    init(key::kPreviousPid, start.previousPid);
    init(key::kServicePid, std::string());
    init(key::kPreviousKey, start.previousKey);
    init(key::kServiceKey, std::string());
    init(key::kIdleSeen, start.idleSeen);
    init(key::kRecover, std::string());
    init(key::kRecoveryId, std::string());
    init(key::kRecoveryReady, false);
    init(key::kOffline, false);
    init(key::kDetected, std::monostate{});
    // IncrementAssociationsRevision takes this slot with std::get, which throws on any other type,
    // so it must start as an std::int64_t.
    init(key::kAssociationsRevision, std::int64_t{0});
    init(key::kAssist, std::monostate{});
    init(key::kAssistBusy, false);
    init(key::kChoice, std::monostate{});
    init(key::kPendingKm, 0.0);
    init(key::kCloudSilentSince, std::monostate{});
    init(key::kNotCounted, std::monostate{});
}

std::shared_ptr<DriveState> DriveState::Create(const DriveStart& start) { return std::make_shared<DriveState>(start); }

// Built once, on the first call, in the order of kSpecs.
const std::array<std::string_view, DriveState::kKeyCount>& DriveState::Keys() {
    static const auto keys = [] {
        std::array<std::string_view, kKeyCount> names{};
        for (std::size_t i = 0; i < kKeyCount; ++i) names[i] = kSpecs[i].name;
        return names;
    }();
    return keys;
}

// A linear, case-sensitive search over constant data, which is why it needs no lock.
std::optional<std::size_t> DriveState::Lookup(std::string_view name) {
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        if (kSpecs[i].name == name) return i;
    }
    return std::nullopt;
}

std::size_t DriveState::IndexOf(std::string_view name) const {
    if (const auto i = Lookup(name)) return *i;
    throw std::out_of_range("drive state has no key '" + std::string(name) + "'");
}

// Two kinds of nothing can come back: an empty optional for an unknown key, and an optional
// holding std::monostate for a known key whose value is none.
std::optional<DriveValue> DriveState::Find(std::string_view name) const {
    const auto i = Lookup(name);
    if (!i) return std::nullopt;
    std::lock_guard lock(mutex_);
    return values_[*i];
}

DriveValue DriveState::Get(std::string_view name) const {
    // Resolved before locking, so an unknown key throws without the mutex ever being taken.
    const std::size_t i = IndexOf(name);
    std::lock_guard lock(mutex_);
    return values_[i];
}

void DriveState::Set(std::string_view name, DriveValue value) {
    const std::size_t i = IndexOf(name);
    // Done before the type check, so a null pointer is judged as none: Entry and Time keys accept
    // it and the others refuse it.
    if (auto* entry = std::get_if<DriveEntryPtr>(&value); entry && !*entry) value = std::monostate{};
    // Checked before anything is stored, so a refused value leaves the table unchanged and the
    // observer uncalled.
    if (!Fits(kSpecs[i].kind, value)) {
        throw std::invalid_argument("drive state key '" + std::string(name) + "' does not take this type");
    }
    std::shared_ptr<const Observer> observer;
    {
        std::lock_guard lock(mutex_);
        // Copied, not moved, because the observer still needs the value after the lock is
        // released.
        values_[i] = value;
        // The copied pointer keeps the observer alive if SetObserver replaces it meanwhile; the
        // old one may then still receive this call.
        observer = observer_;
    }
    // Called without the lock because std::mutex is not recursive: an observer that reads the
    // table would otherwise block itself. Two writers may therefore notify in another order than
    // they wrote. The name comes from kSpecs, so it outlives the caller's argument.
    if (observer && *observer) (*observer)(kSpecs[i].name, value);
}

std::string DriveState::Text(std::string_view name) const {
    const std::size_t i = IndexOf(name);
    std::lock_guard lock(mutex_);
    const auto* text = std::get_if<std::string>(&values_[i]);
    return text ? *text : std::string();
}

bool DriveState::Bool(std::string_view name) const {
    const std::size_t i = IndexOf(name);
    std::lock_guard lock(mutex_);
    const auto* b = std::get_if<bool>(&values_[i]);
    return b && *b;
}

std::int64_t DriveState::Integer(std::string_view name) const {
    const std::size_t i = IndexOf(name);
    std::lock_guard lock(mutex_);
    const auto* n = std::get_if<std::int64_t>(&values_[i]);
    return n ? *n : 0;
}

// Numbers are not converted: reading an Integer key such as seq through Real gives 0.0, whatever
// it holds.
double DriveState::Real(std::string_view name) const {
    const std::size_t i = IndexOf(name);
    std::lock_guard lock(mutex_);
    const auto* d = std::get_if<double>(&values_[i]);
    return d ? *d : 0.0;
}

// The returned pointer shares ownership, so the entry stays valid and unchanged even after a later
// Set replaces it in the table.
DriveEntryPtr DriveState::Entry(std::string_view name) const {
    const std::size_t i = IndexOf(name);
    std::lock_guard lock(mutex_);
    const auto* e = std::get_if<DriveEntryPtr>(&values_[i]);
    return e ? *e : nullptr;
}

// Reading and writing happen under one lock. With a separate Get and Set, two callers could both
// read 4 and both store 5, and one change would go unnoticed.
std::int64_t DriveState::IncrementAssociationsRevision() {
    const std::size_t i = IndexOf(key::kAssociationsRevision);
    std::shared_ptr<const Observer> observer;
    std::int64_t next = 0;
    {
        std::lock_guard lock(mutex_);
        next = std::get<std::int64_t>(values_[i]) + 1;
        values_[i] = next;
        observer = observer_;
    }
    if (observer && *observer) (*observer)(key::kAssociationsRevision, DriveValue(next));
    return next;
}

void DriveState::SetObserver(Observer observer) {
    // An empty function is stored as a non-null pointer to an empty std::function, so callers test
    // both the pointer and the function. Passing one switches the notices off.
    auto shared = std::make_shared<const Observer>(std::move(observer));
    std::lock_guard lock(mutex_);
    observer_ = std::move(shared);
}

std::string FormatDriveValue(const DriveValue& value) {
    struct Formatter {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(std::int64_t n) const { return std::to_string(n); }
        std::string operator()(double d) const { return Culture::Invariant().FormatGeneral(d); }
        std::string operator()(DriveTime t) const {
            // Rounds down to the whole second, also before 1970: 12:00:05.900 is written as
            // 12:00:05Z, never as a later second.
            const auto whole = std::chrono::floor<std::chrono::seconds>(t);
            return FormatTime(UtcTime(whole), "yyyy-MM-ddTHH:mm:ssZ");
        }
        std::string operator()(const std::vector<std::string>& list) const {
            std::string out;
            for (const auto& item : list) {
                // The space depends on the text so far, not on the position: "12" and "31" give
                // "12 31", while an empty first item leaves no leading space.
                if (!out.empty()) out += ' ';
                out += item;
            }
            return out;
        }
        std::string operator()(const DriveEntryPtr&) const { return {}; }
    };
    return std::visit(Formatter{}, value);
}

// Works on the copy that Find returns, so the formatting runs outside the lock.
std::string S(const DriveState* table, std::string_view key) {
    if (!table) return {};
    const auto value = table->Find(key);
    return value ? FormatDriveValue(*value) : std::string();
}
std::string S(const std::shared_ptr<DriveState>& table, std::string_view key) { return S(table.get(), key); }

std::string S(const DriveEntry* entry, std::string_view key) {
    if (!entry) return {};
    return FormatDriveValue(entry->Get(key));
}
std::string S(const DriveEntryPtr& entry, std::string_view key) { return S(entry.get(), key); }

bool Flag(const DriveState* table, std::string_view key) {
    if (!table) return false;
    const auto value = table->Find(key);
    const auto* b = value ? std::get_if<bool>(&*value) : nullptr;
    return b && *b;
}
bool Flag(const std::shared_ptr<DriveState>& table, std::string_view key) { return Flag(table.get(), key); }

bool Flag(const DriveEntryPtr& entry, std::string_view key) {
    if (!entry) return false;
    const auto* b = std::get_if<bool>(&entry->Get(key));
    return b && *b;
}

// The entry pointer is copied out before the local value goes away, so the caller's pointer keeps
// the entry alive.
DriveEntryPtr H(const DriveState* table, std::string_view key) {
    if (!table) return nullptr;
    const auto value = table->Find(key);
    const auto* entry = value ? std::get_if<DriveEntryPtr>(&*value) : nullptr;
    return entry ? *entry : nullptr;
}
DriveEntryPtr H(const std::shared_ptr<DriveState>& table, std::string_view key) { return H(table.get(), key); }

std::vector<std::string> Matches(const DriveEntryPtr& entry) {
    if (!entry) return {};
    const auto* list = std::get_if<std::vector<std::string>>(&entry->Get("matches"));
    if (!list) return {};
    // Sorted as a copy because the entry is shared and constant.
    std::vector<std::string> out = *list;
    std::sort(out.begin(), out.end(),
              [](const std::string& a, const std::string& b) { return Utf16OrdinalLess(a, b); });
    // std::unique removes only neighbouring duplicates, so the sort has to come first: "9", "12",
    // "12" becomes "12", "9", in text order and not by number.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Both texts are decoded first, because the rank applies to whole code points and not to UTF-8
// bytes. A text that is the beginning of another sorts before it, so "12" comes before "123".
bool Utf16OrdinalLess(std::string_view a, std::string_view b) {
    const std::u32string x = DecodeUtf8(a);
    const std::u32string y = DecodeUtf8(b);
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                        [](char32_t p, char32_t q) { return Utf16Rank(p) < Utf16Rank(q); });
}

}  // namespace norvale::engine
