#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norvale::server {

// Trimmed the way the client trims (Unicode white space at both ends).
std::string Trimmed(std::string_view text);
// Length in the unit the client counts characters in (UTF-16 code units).
std::size_t TextLength(std::string_view text);
// C0 and C1 control characters, DEL included: never part of a name or address.
bool HasControlCharacters(std::string_view text);
// Free text typed in a multi-line box (comments, reasons): line breaks and
// tabs are part of it, other control characters are not.
bool IsFreeText(std::string_view text);

// "^[A-Za-z0-9_-]{3,32}$": sign-in identifiers.
bool IsIdentifier(std::string_view text);
// A single mailbox "local@domain", at most 254 characters, without white
// space, controls or the characters that delimit mail headers.
bool IsEmailAddress(std::string_view text);
// 8 to 128 characters.
bool IsAcceptablePassword(std::string_view password);

// "dd/MM/yyyy HH:mm" in the server's time zone: how the service writes dates.
std::string FrenchDateTime(std::int64_t unixSeconds);
std::string FrenchDateTimeSeconds(std::int64_t unixSeconds);  // "dd/MM/yyyy HH:mm:ss"
// "yyyy-MM-dd", the day in the server's time zone: compared as text with the
// due dates of the maintenance logbook, which are written the same way.
std::string IsoDate(std::int64_t unixSeconds);
// Exactly "yyyy-MM-dd" naming a day of the calendar (2026-02-30 does not).
bool IsCalendarDate(std::string_view text);

}  // namespace norvale::server
