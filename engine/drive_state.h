#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/protocol.h"

namespace norvale::engine {

class DriveEntry;
using DriveEntryPtr = std::shared_ptr<const DriveEntry>;
using DriveTime = std::chrono::system_clock::time_point;

// One value of the table or of a nested entry; std::monostate is "none".
using DriveValue = std::variant<std::monostate, std::string, bool, std::int64_t, double, DriveTime,
                                std::vector<std::string>, DriveEntryPtr>;

// A nested entry (detected, assist, choice, notCounted): built whole, published by
// replacing the key's value, never edited afterwards. A reader that holds the
// pointer therefore always sees one consistent entry.
class DriveEntry {
public:
    using Fields = std::map<std::string, DriveValue, std::less<>>;

    static DriveEntryPtr Make(Fields fields);

    // The field's value, none when absent.
    const DriveValue& Get(std::string_view key) const;
    const Fields& All() const { return fields_; }

private:
    explicit DriveEntry(Fields fields) : fields_(std::move(fields)) {}
    Fields fields_;
};

// Exact key names of the table.
namespace key {
inline constexpr std::string_view kPhase = "phase";
inline constexpr std::string_view kInfo = "info";
inline constexpr std::string_view kNumero = "numero";
inline constexpr std::string_view kStatut = "statut";
inline constexpr std::string_view kKm = "km";
inline constexpr std::string_view kSeq = "seq";
inline constexpr std::string_view kStop = "stop";
inline constexpr std::string_view kFinish = "finish";
inline constexpr std::string_view kUncertain = "uncertain";
inline constexpr std::string_view kRearm = "rearm";
inline constexpr std::string_view kPreviousPid = "previousPid";
inline constexpr std::string_view kServicePid = "servicePid";
inline constexpr std::string_view kPreviousKey = "previousKey";
inline constexpr std::string_view kServiceKey = "serviceKey";
inline constexpr std::string_view kIdleSeen = "idleSeen";
inline constexpr std::string_view kRecover = "recover";
inline constexpr std::string_view kRecoveryId = "recoveryId";
inline constexpr std::string_view kRecoveryReady = "recoveryReady";
inline constexpr std::string_view kOffline = "offline";
inline constexpr std::string_view kDetected = "detected";
inline constexpr std::string_view kAssociationsRevision = "associationsRevision";
inline constexpr std::string_view kAssist = "assist";
inline constexpr std::string_view kAssistBusy = "assistBusy";
inline constexpr std::string_view kChoice = "choice";
// Kilometres counted locally that the Cloud has not confirmed yet (0 when
// nothing waits), rounded as the reports round them.
inline constexpr std::string_view kPendingKm = "pendingKm";
// When the Cloud stopped answering: the first failed or unanswered exchange
// since the last answered one; none while it answers.
inline constexpr std::string_view kCloudSilentSince = "cloudSilentSince";
// What the open service did not count, by reason (fields below); none while
// nothing was dropped.
inline constexpr std::string_view kNotCounted = "notCounted";
}  // namespace key

// The fields of a `notCounted` entry, one per reason that has a stretch. Each
// holds an entry with "km" (kilometres not counted for that reason) and
// "last" (when the last such stretch was seen).
namespace reason {
inline constexpr std::string_view kVitesse = "vitesse";      // a jump faster than the limit for its interval
inline constexpr std::string_view kEcart = "ecart";          // too long between two samples
inline constexpr std::string_view kPause = "pause";          // the simulation was paused
inline constexpr std::string_view kProcessus = "processus";  // another simulator process
inline constexpr std::string_view kBus = "bus";              // another bus
inline constexpr std::string_view kFin = "fin";              // driven after the end was asked
inline constexpr std::string_view kKm = "km";
inline constexpr std::string_view kLast = "last";
}  // namespace reason

// Phases, exactly as the driver sees them.
namespace phase {
inline constexpr std::string_view kInitialisation = "Initialisation";
inline constexpr std::string_view kRecuperation = "Recuperation";
inline constexpr std::string_view kAttente = "Attente";
inline constexpr std::string_view kPriseDeService = "Prise de service";
inline constexpr std::string_view kActif = "Actif";
inline constexpr std::string_view kFinEnCours = "Fin en cours";
inline constexpr std::string_view kTermine = "Termine";
inline constexpr std::string_view kErreur = "Erreur";
inline constexpr std::string_view kArrete = "Arrete";
}  // namespace phase

// Service status words, shared with the Cloud Worker.
namespace status = protocol::status;

// What the host passes when it starts a run (a re-arm after a finished
// service carries the previous service's process id, key and idle flag).
struct DriveStart {
    bool rearm = false;
    std::string previousPid;
    bool idleSeen = false;
    std::string previousKey;
};

// The synchronized table between the client and one engine run. Every key
// exists from creation with its initial value; no key is ever added, and each
// key holds only its own type (a nested key also none). Every single read or
// write is atomic; the revision increment is the one locked read-modify-write.
class DriveState {
public:
    static constexpr std::size_t kKeyCount = 27;

    explicit DriveState(const DriveStart& start = {});
    static std::shared_ptr<DriveState> Create(const DriveStart& start = {});

    DriveState(const DriveState&) = delete;
    DriveState& operator=(const DriveState&) = delete;

    // Throws std::out_of_range for a key the table does not have.
    DriveValue Get(std::string_view key) const;
    // The value, or nothing for a key the table does not have.
    std::optional<DriveValue> Find(std::string_view key) const;
    // Throws std::out_of_range for an unknown key and std::invalid_argument for
    // a value of another type than the key's.
    void Set(std::string_view key, DriveValue value);

    // Typed reads; a value of another kind reads as the type's empty value.
    std::string Text(std::string_view key) const;
    bool Bool(std::string_view key) const;
    std::int64_t Integer(std::string_view key) const;
    double Real(std::string_view key) const;
    DriveEntryPtr Entry(std::string_view key) const;

    // The host's AssociationChanged: +1 under the table's lock; returns the new value.
    std::int64_t IncrementAssociationsRevision();

    // Called after every write, on the writer's thread and outside the lock
    // (diagnostic runners print phase changes with it). Set it before the run.
    using Observer = std::function<void(std::string_view key, const DriveValue& value)>;
    void SetObserver(Observer observer);

    static const std::array<std::string_view, kKeyCount>& Keys();

private:
    std::size_t IndexOf(std::string_view key) const;
    static std::optional<std::size_t> Lookup(std::string_view key);

    mutable std::mutex mutex_;
    std::array<DriveValue, kKeyCount> values_;
    std::shared_ptr<const Observer> observer_;
};

// The client's four accessors. A table (or entry) that is none, and a key it
// does not have, read as empty text, false flags and no entry.
//   S: the value as culture-independent text (booleans "True"/"False",
//      numbers in invariant form, times in ISO 8601 UTC, lists joined by a
//      space, entries and none as empty text).
//   Flag: true only for a boolean true.
//   H: the nested entry, else none.
//   Matches: the `matches` list of an assist entry, duplicates removed,
//      sorted by UTF-16 code unit; empty when absent.
std::string FormatDriveValue(const DriveValue& value);
std::string S(const DriveState* table, std::string_view key);
std::string S(const std::shared_ptr<DriveState>& table, std::string_view key);
std::string S(const DriveEntry* entry, std::string_view key);
std::string S(const DriveEntryPtr& entry, std::string_view key);
bool Flag(const DriveState* table, std::string_view key);
bool Flag(const std::shared_ptr<DriveState>& table, std::string_view key);
bool Flag(const DriveEntryPtr& entry, std::string_view key);
DriveEntryPtr H(const DriveState* table, std::string_view key);
DriveEntryPtr H(const std::shared_ptr<DriveState>& table, std::string_view key);
std::vector<std::string> Matches(const DriveEntryPtr& entry);

// Ordinal comparison by UTF-16 code unit, the order the Windows side sorts
// texts in (differs from UTF-8 byte order only above U+FFFF).
bool Utf16OrdinalLess(std::string_view a, std::string_view b);

}  // namespace norvale::engine
