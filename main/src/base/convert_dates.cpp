// Convert: the date and time texts of the screens, documents and reports, the
// calendar checks and the short date texts (DDMMYYhhmm) that users type and
// the fiscal core sends. Class-level and stateless: any thread may call. The
// clock is the register's own (Platform_Time); local time comes from
// localtime_r, so no shared buffer of the C library is used.
#include "convert.h"

#include "logstore/logstore.h"
#include "platform/system.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

// Uses the reentrant call and falls back to an all-zero structure, so the text methods below still
// have defined fields to print.
tm localOf(time_t t)
{
    tm out{};
    if (!localtime_r(&t, &out))
        out = tm{};
    return out;
}

tm utcOf(time_t t)
{
    tm out{};
    if (!gmtime_r(&t, &out))
        out = tm{};
    return out;
}

// Formats on the stack and makes a second pass only for texts of 96 characters or more. Argument
// types must match the format, as with snprintf.
template <typename... Args>
std::string format(const char* fmt, Args... args)
{
    char buf[96];
    int n = std::snprintf(buf, sizeof buf, fmt, args...);
    if (n < 0)
        return std::string();
    // n does not count the closing zero, so n equal to the buffer size already means that the text
    // was cut.
    if (static_cast<size_t>(n) < sizeof buf)
        return std::string(buf, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(&out[0], out.size(), fmt, args...);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string dayMonthYear(const tm& t) { return format("%02d.%02d.%04d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900); }

// atoi of text[pos, pos + n), 0 when the text ends before pos.
int pieceOf(const std::string& text, size_t pos, size_t n)
{
    // Lets callers ask for pieces past the end: substr would throw for a position beyond the text,
    // and a missing piece is to count as 0.
    if (pos >= text.size())
        return 0;
    return std::atoi(text.substr(pos, n).c_str());
}

} // namespace

// ---- texts ----

void Convert::getStrDate(char* buffer, tm t)
{
    if (!buffer)
        return;
    // The caller's buffer must hold 11 bytes: ten characters of DD.MM.YYYY and the closing zero.
    if (std::snprintf(buffer, 11, "%02d.%02d.%04d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900) < 0)
        buffer[0] = '\0';
}

std::string Convert::getStrDate(const tm& t) { return dayMonthYear(t); }

void Convert::getStrTime(char* buffer, tm t)
{
    if (!buffer)
        return;
    // Needs 6 bytes in the caller's buffer: hh:mm and the closing zero.
    if (std::snprintf(buffer, 6, "%02d:%02d", t.tm_hour, t.tm_min) < 0)
        buffer[0] = '\0';
}

std::string Convert::getStrTime(tm t) { return format("%02d:%02d", t.tm_hour, t.tm_min); }

// Two spaces separate date and time here, while getStrShortDateTime puts one; layouts that count
// characters depend on which is used.
std::string Convert::getStrDateTime(tm t) { return dayMonthYear(t) + format("  %02d:%02d", t.tm_hour, t.tm_min); }

std::string Convert::getStrFullDateTime(tm t)
{
    return dayMonthYear(t) + format("  %02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
}

std::string Convert::getStrFullDateTime(time_t t) { return getStrFullDateTime(localOf(t)); }

std::string Convert::getStrFullDateTimeUtc(time_t t) { return getStrFullDateTime(utcOf(t)); }

std::string Convert::getStrShortDateTime(time_t t)
{
    tm l = localOf(t);
    return dayMonthYear(l) + format(" %02d:%02d", l.tm_hour, l.tm_min);
}

std::string Convert::getStrShortDate(time_t t, bool yearFirst)
{
    tm l = localOf(t);
    if (yearFirst)
        return format("%04d.%02d.%02d", l.tm_year + 1900, l.tm_mon + 1, l.tm_mday);
    return dayMonthYear(l);
}

// The date is the UTC one. In zone 3, at 01:30 local time on 2 February, it still gives 1
// February.
std::string Convert::getDate_YYYY_MM_DD()
{
    tm u = utcOf(Platform_Time());
    return format("%04d-%02d-%02d", u.tm_year + 1900, u.tm_mon + 1, u.tm_mday);
}

std::string Convert::getDateYearsAgo(int years)
{
    tm l = localOf(Platform_Time());
    // Keeps the year from going below 1900; a larger number of years leaves today's date
    // unchanged.
    if (years <= l.tm_year)
        l.tm_year -= years;
    return dayMonthYear(l);
}

// ---- splitting and building ----

void Convert::dateTimeToDDate(time_t t, int* year, int* month, int* day, int* hour, int* minute, int* second)
{
    // One conversion serves all the fields, so they belong to the same moment. Null pointers are
    // skipped, and callers pass just the parts they want.
    tm l = localOf(t);
    if (year)
        *year = l.tm_year + 1900;
    if (month)
        *month = l.tm_mon + 1;
    if (day)
        *day = l.tm_mday;
    if (hour)
        *hour = l.tm_hour;
    if (minute)
        *minute = l.tm_min;
    if (second)
        *second = l.tm_sec;
}

// Fills seven bytes: day, month, year in two bytes with the low one first, hour, minute, second.
// The year 2024 is 0x07E8 and is stored as E8 07. The caller provides the room.
void Convert::DateTime_Get(unsigned char* record)
{
    if (!record)
        return;
    tm l = localOf(Platform_Time());
    const unsigned year = static_cast<unsigned>(l.tm_year + 1900);
    record[0] = static_cast<unsigned char>(l.tm_mday);
    record[1] = static_cast<unsigned char>(l.tm_mon + 1);
    record[2] = static_cast<unsigned char>(year & 0xFF);
    record[3] = static_cast<unsigned char>((year >> 8) & 0xFF);
    record[4] = static_cast<unsigned char>(l.tm_hour);
    record[5] = static_cast<unsigned char>(l.tm_min);
    record[6] = static_cast<unsigned char>(l.tm_sec);
}

// Expects a full year and a month from 1 to 12, not the usual tm counting, and converts them here.
// The structure is a copy, so the caller's fields stay as they were. The fields are read as local
// time.
time_t Convert::convertToUnixTime(tm t)
{
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    time_t r = std::mktime(&t);
    // The board's time_t is 32 bits: outside that range mktime fails there.
    if (r != static_cast<time_t>(-1) && (r < INT32_MIN || r > INT32_MAX)) {
        errno = EOVERFLOW;
        return static_cast<time_t>(-1);
    }
    return r;
}

// ---- calendar ----

int Convert::day_in_month_clc(int year, int month)
{
    // Months count from 1 here, while checkDayMonth below counts them from 0.
    switch (month) {
    case 4:
    case 6:
    case 9:
    case 11:
        return 30;
    case 2:
        // The four-year rule is right from 1901 to 2099. It gives the same answer for a two-digit
        // year, since 2000 is a multiple of 4, and date_difference relies on that.
        return year % 4 == 0 ? 29 : 28;
    default:
        return 31;
    }
}

// Tests the upper end of the day alone; a day of 0 or a month out of range has to be caught by the
// caller.
bool Convert::checkDayMonth(const tm& t)
{
    int last = 31;
    switch (t.tm_mon) {
    case 3:
    case 5:
    case 8:
    case 10:
        last = 30;
        break;
    case 1:
        // tm_year can be used as it is because 1900 is a multiple of 4: 2024 is 124, which divides
        // evenly.
        last = t.tm_year % 4 == 0 ? 29 : 28;
        break;
    default:
        break;
    }
    return t.tm_mday <= last;
}

// ---- short date texts ----

bool Convert::date_convert(std::string text, Date& out)
{
    // Eight characters, DDMMYYhh, are the least accepted; the minutes are then missing and pieceOf
    // makes them 0.
    if (text.size() < 8) {
        logERR_c(0, "%s Wrong date len\t:\t%d", __PRETTY_FUNCTION__, static_cast<int>(text.size()));
        return false;
    }
    out.day = pieceOf(text, 0, 2);
    out.month = pieceOf(text, 2, 2);
    // Twelve characters mean DDMMYYYYhhmm. Taking 2000 off leaves the year in the same two-digit
    // form as the short layout, so results of both layouts can be compared.
    if (text.size() == 12) {
        out.year = pieceOf(text, 4, 4) - 2000;
        out.hours = pieceOf(text, 8, 2);
        out.minutes = pieceOf(text, 10, 2);
    } else {
        out.year = pieceOf(text, 4, 2);
        out.hours = pieceOf(text, 6, 2);
        out.minutes = pieceOf(text, 8, 2);
    }
    return true;
}

// True when first is at least minuteLimit minutes later than second. It returns false both for a
// smaller difference and for a text that cannot be read.
bool Convert::date_difference(std::string first, std::string second, int minuteLimit)
{
    Date a{}, b{};
    if (!date_convert(first, a) || !date_convert(second, b)) {
        logERR_c(0, "%s Failed!", __PRETTY_FUNCTION__);
        return false;
    }
    // Pieces are at most four digits, so none of this can overflow.
    const long long months = (static_cast<long long>(a.year) - b.year) * 12 + a.month - b.month;
    // With more than one calendar month between them the limit is taken as passed, without
    // counting minutes.
    if (months > 1) {
        logINFO_c(0, "MONTH > 1");
        return true;
    }
    // Crossing into the next month adds the length of the earlier one. From 29.02.24 23:50 to
    // 01.03.24 00:10 that is 29 + 1 - 29 = 1 day, then 24 - 23 = 1 hour, then 60 + 10 - 50 = 20
    // minutes.
    const long long extraDays = months == 1 ? day_in_month_clc(b.year, b.month) : 0;
    const long long minutes = ((extraDays + a.day - b.day) * 24 + a.hours - b.hours) * 60 + a.minutes - b.minutes;
    if (minutes < minuteLimit)
        return false;
    logINFO_c(0, "MINUTES > %d", minuteLimit);
    return true;
}

// Splits DD.MM.YY and returns 0, or 1 for a wrong text, in which case the outputs are left alone.
// The year stays two-digit.
int Convert::pld_date_create(std::string text, uint8_t& day, uint8_t& month, int& year)
{
    size_t points = 0;
    for (char c : text)
        points += c == '.';
    if (text.size() != 8 || points != 2) {
        logERR_c(0, "WRONG DATE!!!");
        return 1;
    }
    // The pieces are taken at fixed places, with the points expected at the third and sixth
    // characters.
    day = static_cast<uint8_t>(std::atoi(text.substr(0, 2).c_str()));
    month = static_cast<uint8_t>(std::atoi(text.substr(3, 2).c_str()));
    year = std::atoi(text.substr(6, 2).c_str());
    logDBG_c(0, "0x%02x\n", day);
    logDBG_c(0, "0x%02x\n", month);
    logDBG_c(0, "%d\n", year);
    return 0;
}
