// Convert: clock, time zone, ISO 8601 texts and the compact date-time texts of
// the fiscal core and the fiscal storage. The clock is the register's own
// (Platform_Now: the real time plus the offset kept under REGISTER_ROOT).
// Conversions from a broken-down time go through boardMktime, which keeps the
// board's 32-bit time_t range so that the PC answers as the board does. UTC
// conversion uses timegm: the process-wide TZ is never touched, so other
// threads converting at the same time are never disturbed.
#include "convert.h"

#include "EncodeConvertor.h"
#include "logstore/logstore.h"
#include "platform/system.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>

namespace {

// mktime as the board's 32-bit time_t gives it: -1 (EOVERFLOW) outside its range.
time_t boardMktime(tm* t)
{
    // mktime also normalizes the caller's structure, and that change stays even when the result is
    // refused below.
    time_t r = std::mktime(t);
    // The upper limit, 2147483647, is 19 January 2038 03:14:07 UTC. The test for -1 comes first so
    // that the errno of a failed mktime is left alone.
    if (r != static_cast<time_t>(-1) && (r < INT32_MIN || r > INT32_MAX)) {
        errno = EOVERFLOW;
        return static_cast<time_t>(-1);
    }
    return r;
}

// Local broken-down time in a structure of its own, so threads do not share a buffer. If the
// conversion fails all fields are zero, which prints as day 0 of January 1900.
tm localTm(time_t t)
{
    tm out{};
    if (!localtime_r(&t, &out))
        out = tm{};
    return out;
}

// "+HH:00" with the sign of the zone ("-05:00" west of UTC).
std::string zoneText(int zone)
{
    char buf[16];
    // The width 3 counts the sign, so 3 gives "+03:00", 0 gives "+00:00" and -5 gives "-05:00".
    std::snprintf(buf, sizeof buf, "%+03d:00", zone);
    return buf;
}

// Formats in two passes: the first measures, the second writes into a string of that size. The
// arguments go through to snprintf unchanged, so their types must match the format; a std::string
// cannot be passed.
template <typename... Args>
std::string format(const char* fmt, Args... args)
{
    int n = std::snprintf(nullptr, 0, fmt, args...);
    if (n < 0)
        return std::string();
    // One extra character makes room for the zero that snprintf writes; the resize below takes it
    // off again.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(&out[0], out.size(), fmt, args...);
    out.resize(static_cast<size_t>(n));
    return out;
}

} // namespace

// ---- clock and zone ----

time_t Convert::cur_unixtime_get() { return Platform_Time(); }

// The result is shifted by the zone, for example by 10800 seconds in zone 3, so it is no longer a
// true Unix time. It suits code that splits it as UTC, such as getDateTime(const time_t*); a local
// conversion would add the zone a second time.
time_t Convert::cur_localtime_get() { return cur_unixtime_get() + static_cast<time_t>(getTimeZone()) * 3600; }

// The offset in force at the register's current time, in whole hours: the division drops minutes,
// so an offset of 19800 seconds gives 5.
int Convert::getTimeZone()
{
    tm t = localTm(cur_unixtime_get());
    return static_cast<int>(t.tm_gmtoff / 3600);
}

void Convert::getDateTime(tm& out) { out = localTm(cur_unixtime_get()); }

// Splits the time as UTC, unlike the overload above, which gives local time. A null pointer or a
// failed conversion gives a record of zeros.
DateTime Convert::getDateTime(const time_t* t)
{
    DateTime dt{};
    if (!t) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return dt;
    }
    tm u{};
    if (!gmtime_r(t, &u))
        return dt;
    dt.year = u.tm_year + 1900;
    dt.month = u.tm_mon + 1;
    dt.day = u.tm_mday;
    dt.hour = u.tm_hour;
    dt.minute = u.tm_min;
    dt.second = u.tm_sec;
    logDBG_c(0, "%s Date\t:\t%02d.%02d.%04d %02d:%02d:%02d", __PRETTY_FUNCTION__, dt.day, dt.month, dt.year, dt.hour,
             dt.minute, dt.second);
    return dt;
}

// The result is inverted compared with the other methods here: true means failure (null pointer)
// and false means that tv was filled.
bool Convert::cur_unixtime_usec_get(timeval* tv)
{
    if (!tv) {
        logERR_c(0, "NULL POINTER!!!");
        return true;
    }
    timespec ts{};
    Platform_Now(&ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
    return false;
}

// ---- conversions to a Unix time ----

bool Convert::tmToTimet(tm& t, time_t& out)
{
    // Cleared first so that the message below cannot report an error left over from an earlier
    // call. The structure passed in comes back normalized by mktime.
    errno = 0;
    out = boardMktime(&t);
    if (out != static_cast<time_t>(-1))
        return true;
    // Saved before anything else runs, because the logging call may change errno.
    int e = errno;
    logERR_c(0, CP866_TEXT("%s Ошибка преобразования из структуры tm в time_t : %s"), __PRETTY_FUNCTION__,
             std::strerror(e));
    return false;
}

// Reads the fields as UTC, where tmToTimet reads them as local time, and normalizes the structure
// in place. The result is not limited to 32 bits.
time_t Convert::makeTimeTZ(tm* t)
{
    if (!t)
        return static_cast<time_t>(-1);
    return timegm(t);
}

// Gives local midnight of a YYYY-MM-DD date. There are two failure values: 0 for a text that does
// not parse and -1 for a date outside the 32-bit range. Day and month are not checked; mktime
// carries the excess over, so 2023-02-30 becomes 2 March 2023.
time_t Convert::dateToUnix(std::string text)
{
    int year = 0, month = 0, day = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%d", &year, &month, &day) < 3) {
        logERR_c(0, "Bad format!!! Nead YYYY-MM-DD");
        return 0;
    }
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    return boardMktime(&t);
}

time_t Convert::dateISO8601toTimeT(DATE_ISO_8601 date) { return dateIsoToTimet(date); }

// The fields are taken as local time of the device; date.time_zone plays no part in the result.
time_t Convert::dateIsoToTimet(const DATE_ISO_8601& date)
{
    tm t{};
    t.tm_mday = date.day;
    t.tm_mon = date.month - 1;
    t.tm_year = date.year - 1900;
    t.tm_hour = date.hours;
    t.tm_min = date.minutes;
    t.tm_sec = date.seconds;
    // Zero declares the fields to be standard time, so mktime does not guess about daylight
    // saving.
    t.tm_isdst = 0;
    return boardMktime(&t);
}

// ---- ISO 8601 texts ----

Convert::DATE_ISO_8601 Convert::tmToISODate(const tm& t)
{
    DATE_ISO_8601 d{};
    d.day = t.tm_mday;
    d.month = t.tm_mon + 1;
    d.year = t.tm_year + 1900;
    d.hours = t.tm_hour;
    d.minutes = t.tm_min;
    d.seconds = t.tm_sec;
    // The zone is the one in force now, not one taken from t.
    d.time_zone = getTimeZone();
    return d;
}

// Takes DDMMYYhhmmss with withTime and DDMMYY without: "010224153000" becomes 1 February 2024,
// 15:30:00. The zone is the device's current one. On a wrong length date is left unchanged.
bool Convert::DateISO8601Create(DATE_ISO_8601& date, std::string text, bool withTime)
{
    if (text.size() != (withTime ? 12u : 6u)) {
        logERR_c(0, withTime ? "WRONG DATE TIME STR FORMAT!!!" : "WRONG DATE STR FORMAT!!!");
        return false;
    }
    // The exact length check above keeps substr within the text. atoi turns a piece that is not a
    // number into 0, and the ranges of the pieces are not checked.
    auto piece = [&text](size_t at) { return std::atoi(text.substr(at, 2).c_str()); };
    date.day = piece(0);
    date.month = piece(2);
    date.year = piece(4) + 2000;
    date.hours = withTime ? piece(6) : 0;
    date.minutes = withTime ? piece(8) : 0;
    date.seconds = withTime ? piece(10) : 0;
    date.time_zone = Convert::getTimeZone();
    return true;
}

// Writes the extended form with the record's own zone. A null record or an unknown precision gives
// an empty text.
std::string Convert::DateISO8601Create(const DATE_ISO_8601* date, PREC prec)
{
    if (!date) {
        logERR_c(0, "NULL POINTER!");
        return std::string();
    }
    // The record has no milliseconds, so this form ends in ".000" before the zone.
    if (prec == PREC_MS)
        return format("%02d-%02d-%02dT%02d:%02d:%02d.%03d", date->year, date->month, date->day, date->hours,
                      date->minutes, date->seconds, 0) +
               zoneText(date->time_zone);
    if (prec == PREC_S)
        return format("%02d-%02d-%02dT%02d:%02d:%02d", date->year, date->month, date->day, date->hours, date->minutes,
                      date->seconds) +
               zoneText(date->time_zone);
    logERR_c(0, "UNKNOWN PRECISION!!!");
    return std::string();
}

// The zone comes from the same conversion as the fields, so it is the offset valid at t, which can
// differ from today's.
std::string Convert::dateTimeToStr(time_t t)
{
    tm l = localTm(t);
    return format("%04d-%02d-%02dT%02d:%02d:%02d.%03d", l.tm_year + 1900, l.tm_mon + 1, l.tm_mday, l.tm_hour, l.tm_min,
                  l.tm_sec, 0) +
           zoneText(static_cast<int>(l.tm_gmtoff / 3600));
}

std::string Convert::intDateTimeToStr(int year, int month, int day, int hour, int minute, int second, int zone)
{
    // Years below 2000 are meant as two digits and get "20" in front: 24 and 2024 both print as
    // 2024.
    const char* fmt = year >= 2000 ? "%04d-%02d-%02dT%02d:%02d:%02d.%03d" : "20%02d-%02d-%02dT%02d:%02d:%02d.%03d";
    return format(fmt, year, month, day, hour, minute, second, 0) + zoneText(zone);
}

// Gives the basic form without separators, such as 20240201T153000.000125+03:00. Seconds and
// microseconds come from one clock reading, so they belong together.
std::string Convert::getISODate()
{
    logDBG_c(0, "%s", __PRETTY_FUNCTION__);
    timespec ts{};
    Platform_Now(&ts);
    tm l{};
    const time_t secs = ts.tv_sec;
    if (!localtime_r(&secs, &l)) {
        logERR_c(0, "%s %s", __PRETTY_FUNCTION__, "localtime_r failed");
        return std::string();
    }
    const int year = l.tm_year + 1900;
    if (year < 1400 || year > 10000) {
        logERR_c(0, "%s %s", __PRETTY_FUNCTION__, "Year is out of valid range: 1400..10000");
        return std::string();
    }
    std::string out = format("%04d%02d%02dT%02d%02d%02d", year, l.tm_mon + 1, l.tm_mday, l.tm_hour, l.tm_min, l.tm_sec);
    const long usec = ts.tv_nsec / 1000;
    // The fraction is left out when it is zero, so the length of the text varies.
    if (usec != 0)
        out += format(".%06ld", usec);
    out += zoneText(Convert::getTimeZone());
    logDBG_c(0, "%s Date\t:\t%s", __PRETTY_FUNCTION__, out.c_str());
    return out;
}

// Accepts exactly YYYYMMDDThhmm. A text that does not match gives a record of zeros; since no
// matching real date has month 0, callers can tell failure by that.
Convert::DATE_ISO_8601 Convert::parseISO8601_2004(const std::string& text)
{
    static const char name[] = "parseISO8601_2004";
    DATE_ISO_8601 d{};
    logINFO_c(0, "%s", name);
    try {
        // Compiled once, on the first call, and inside the try block because building a regex can
        // throw.
        static const std::regex re("^(\\d{4})(\\d{2})(\\d{2})T(\\d{2})(\\d{2})$");
        std::smatch m;
        if (!std::regex_match(text, m, re)) {
            logINFO_c(0, "%s expression : %s parse failed!", name, text.c_str());
            return d;
        }
        logINFO_c(0, "%s parse success", name);
        d.year = std::atoi(m[1].str().c_str());
        d.month = std::atoi(m[2].str().c_str());
        d.day = std::atoi(m[3].str().c_str());
        d.hours = std::atoi(m[4].str().c_str());
        d.minutes = std::atoi(m[5].str().c_str());
        d.seconds = 0;
        // The text carries no zone, so 3 is assumed whatever zone the device is set to.
        d.time_zone = 3;
    } catch (const std::exception& e) {
        logERR_c(0, "%s expression : %s %s", name, text.c_str(), e.what());
    }
    return d;
}

// ---- compact date-time texts ----

std::string Convert::getStringCurTime()
{
    // Local time as DDMMYYYYhhmmss, the 14-character form that stringDateTimeToTM reads back.
    tm l = localTm(cur_unixtime_get());
    return format("%02d%02d%04d%02d%02d%02d", l.tm_mday, l.tm_mon + 1, l.tm_year + 1900, l.tm_hour, l.tm_min, l.tm_sec);
}

// Gives DDMMYYhhmm. tm_year counts from 1900, so 2024 is 124 and prints as 24; the two-digit year
// holds for 2000 to 2099.
std::string Convert::tmToStr(const tm& t)
{
    auto two = [](int v) { return v < 10 ? "0" + std::to_string(v) : std::to_string(v); };
    return two(t.tm_mday) + two(t.tm_mon + 1) + two(t.tm_year - 100) + two(t.tm_hour) + two(t.tm_min);
}

std::string Convert::time_str_get(time_t t) { return tmToStr(localTm(t)); }

// Reads five plain binary bytes in the order year, month, day, hour, minute and writes the day
// first: 24, 2, 1, 15, 30 becomes "0102241530".
std::string Convert::time_str_create(const unsigned char* fsDateTime)
{
    if (!fsDateTime)
        return std::string();
    return format("%02u%02u%02u%02u%02u", fsDateTime[2], fsDateTime[1], fsDateTime[0], fsDateTime[3], fsDateTime[4]);
}

// The length selects the layout: 6 is DDMMYY, 8 DDMMYYYY, 10 DDMMYYhhmm, 12 DDMMYYYYhhmm and 14
// adds seconds. Note that strDateTimeToTimeT reads 12 characters differently.
bool Convert::stringDateTimeToTM(const std::string& text, tm& out)
{
    // Just these six fields are reset, so the caller should pass a zeroed structure if it goes on
    // to mktime, which also reads tm_isdst. After an exception out may be partly filled.
    out.tm_sec = out.tm_min = out.tm_hour = out.tm_mday = out.tm_mon = out.tm_year = 0;
    const size_t len = text.size();
    if (len != 6 && len != 8 && len != 10 && len != 12 && len != 14) {
        logERR_c(0, CP866_TEXT("%s Ошибка! Неверный формат строки для преобразования в структуру tm!"),
                 __PRETTY_FUNCTION__);
        return false;
    }
    try {
        const bool fullYear = len == 8 || len == 12 || len == 14;
        out.tm_mday = std::stoi(text.substr(0, 2));
        out.tm_mon = std::stoi(text.substr(2, 2)) - 1;
        size_t at = 4;
        if (fullYear) {
            out.tm_year = std::stoi(text.substr(at, 4)) - 1900;
            at += 4;
        } else {
            out.tm_year = std::stoi(text.substr(at, 2)) + 100;
            at += 2;
        }
        if (len >= 10) {
            out.tm_hour = std::stoi(text.substr(at, 2));
            out.tm_min = std::stoi(text.substr(at + 2, 2));
        }
        if (len == 14)
            out.tm_sec = std::stoi(text.substr(at + 4, 2));
    } catch (const std::exception& e) {
        logERR_c(0, "%s EXCEPTION : %s", __PRETTY_FUNCTION__, e.what());
        return false;
    }
    return true;
}

// Here 12 characters mean DDMMYYhhmmss, with a two-digit year and seconds. The fields are read as
// local time, and out-of-range pieces are carried over by mktime.
bool Convert::strDateTimeToTimeT(const std::string& text, time_t& out)
{
    if (text.size() != 12) {
        logERR_c(0, CP866_TEXT("%s, Ошибка! Неверный формат строки для преобразования!"), __PRETTY_FUNCTION__);
        return false;
    }
    tm t{};
    try {
        t.tm_mday = std::stoi(text.substr(0, 2));
        t.tm_mon = std::stoi(text.substr(2, 2)) - 1;
        t.tm_year = std::stoi(text.substr(4, 2)) + 100;
        t.tm_hour = std::stoi(text.substr(6, 2));
        t.tm_min = std::stoi(text.substr(8, 2));
        t.tm_sec = std::stoi(text.substr(10, 2));
    } catch (const std::exception& e) {
        logERR_c(0, "%s EXCEPTION : %s", __PRETTY_FUNCTION__, e.what());
        return false;
    }
    return tmToTimet(t, out);
}

// True when shifted lies from 0 to limit seconds after start, both ends included. From "010224" to
// "020224" the difference is 86400, so a limit of 86400 passes and 86399 does not.
bool Convert::dateLessSelected(const std::string& start, const std::string& shifted, int64_t limit,
                               int64_t& difference)
{
    tm startTm{};
    tm shiftedTm{};
    if (!stringDateTimeToTM(start, startTm)) {
        logERR_c(0, CP866_TEXT("%s Ошибка конвертации из строки(начальная дата) в структуру tm!"), __PRETTY_FUNCTION__);
        return false;
    }
    if (!stringDateTimeToTM(shifted, shiftedTm)) {
        logERR_c(0, CP866_TEXT("%s Ошибка конвертации из строки(смещенная дата) в структуру tm!"), __PRETTY_FUNCTION__);
        return false;
    }
    time_t startT = 0;
    time_t shiftedT = 0;
    if (!tmToTimet(startTm, startT)) {
        logERR_c(0, CP866_TEXT("%s Ошибка конвертации из tm(начальная дата) в time_t!"), __PRETTY_FUNCTION__);
        return false;
    }
    if (!tmToTimet(shiftedTm, shiftedT)) {
        logERR_c(0, CP866_TEXT("%s Ошибка конвертации из tm(смещенная дата) в time_t!"), __PRETTY_FUNCTION__);
        return false;
    }
    // Stored before the tests below, so a false result for a negative or too large difference
    // still delivers the value. If a conversion failed, difference was not written.
    difference = static_cast<int64_t>(std::difftime(shiftedT, startT));
    logDBG_c(0, CP866_TEXT("%s Начальная дата : %u  Смещенная дата : %u"), __PRETTY_FUNCTION__,
             static_cast<unsigned>(startT), static_cast<unsigned>(shiftedT));
    if (difference < 0)
        return false;
    return limit >= difference;
}
