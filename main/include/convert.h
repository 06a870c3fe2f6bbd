// Convert: the main program's utility class for dates and times, money and
// number texts, texts, hex, byte fields, checksums, the validation of user
// input and the running of system programs. It holds no data:
// objects cost nothing and any thread may use its own or a shared one. The
// virtual operations read the clock and the zone through the object, so a
// test (or a caller) may fix them by overriding cur_unixtime_get.
// Nothing here throws to the caller for bad input: it answers false, 0, -1, an
// all-zero record or an empty text and logs a line through liblogstore.
// No operation changes the process-wide time zone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <sys/time.h>
#include <vector>

// A broken-down UTC time: full year, month 1..12, day, hour, minute, second.
struct DateTime {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
};

class Convert {
public:
    // A date-time with an explicit zone (whole hours east of UTC).
    struct DATE_ISO_8601 {
        int32_t day;
        int32_t month;
        int32_t year;
        int32_t hours;
        int32_t minutes;
        int32_t seconds;
        int32_t time_zone;
    };
    enum PREC : int { PREC_MS = 0, PREC_S = 1 };  // callers may pass other values
    // A short date-time as typed by users or sent by the fiscal core.
    struct Date {
        int32_t day;
        int32_t month;
        int32_t year;  // years since 2000
        int32_t hours;
        int32_t minutes;
    };
    // Which end of a text zero_erase trims.
    static constexpr int LEFT = 1;
    static constexpr int RIGHT = 2;

    Convert() = default;
    virtual ~Convert() = default;

    virtual bool isMacValid(std::string text);
    virtual bool isEmailValid(const std::string& text);
    virtual bool isTelNumberValid(const std::string& text);
    virtual time_t dateToUnix(std::string text);
    virtual bool isFnNumberValid(std::string text);
    virtual void getDateTime(tm& out);
    virtual DateTime getDateTime(const time_t* t);
    virtual int getTimeZone();
    // Kopecks as "987.65".
    virtual std::string sumToString(uint64_t amount);
    virtual std::string time_str_get(time_t t);
    virtual time_t cur_unixtime_get();
    virtual time_t cur_localtime_get();
    virtual std::string dateTimeToStr(time_t t);
    virtual std::string intDateTimeToStr(int year, int month, int day, int hour, int minute, int second, int zone);
    virtual std::string DateISO8601Create(const DATE_ISO_8601* date, PREC prec);
    virtual bool DateISO8601Create(DATE_ISO_8601& date, std::string text, bool withTime);
    virtual time_t dateISO8601toTimeT(DATE_ISO_8601 date);
    virtual time_t makeTimeTZ(tm* t);
    // Kopecks in fixed notation with `precision` fraction digits.
    virtual std::string int64_to_string_prec(int64_t amount, uint8_t precision);
    virtual std::string getStringCurTime();
    virtual bool stringDateTimeToTM(const std::string& text, tm& out);
    virtual bool strDateTimeToTimeT(const std::string& text, time_t& out);
    virtual bool tmToTimet(tm& t, time_t& out);
    virtual bool dateLessSelected(const std::string& start, const std::string& shifted, int64_t limit, int64_t& difference);
    virtual DATE_ISO_8601 parseISO8601_2004(const std::string& text);

    DATE_ISO_8601 tmToISODate(const tm& t);
    // Now, local, with microseconds: "YYYYMMDDThhmmss[.ffffff]+HH:00".
    std::string getISODate();

    // Clock and dates without an object.
    static bool cur_unixtime_usec_get(timeval* tv);  // true on failure
    static time_t dateIsoToTimet(const DATE_ISO_8601& date);
    static std::string tmToStr(const tm& t);
    static std::string time_str_create(const unsigned char* fsDateTime);

    // Date and time texts, local time unless said. The buffer forms write at
    // most 11 ("DD.MM.YYYY") or 6 ("hh:mm") bytes with the terminator; values
    // out of range are cut to that size.
    static void getStrDate(char* buffer, tm t);
    static std::string getStrDate(const tm& t);
    static void getStrTime(char* buffer, tm t);
    static std::string getStrTime(tm t);
    static std::string getStrDateTime(tm t);
    static std::string getStrFullDateTime(tm t);
    static std::string getStrFullDateTime(time_t t);
    static std::string getStrFullDateTimeUtc(time_t t);
    static std::string getStrShortDateTime(time_t t);
    static std::string getStrShortDate(time_t t, bool yearFirst);
    static std::string getDate_YYYY_MM_DD();
    static std::string getDateYearsAgo(int years);

    // Splitting and building dates; null pointers are skipped.
    static void dateTimeToDDate(time_t t, int* year, int* month, int* day, int* hour, int* minute, int* second);
    // The fiscal core's 7-byte date-time: day, month, year (16-bit LE), hour,
    // minute, second. Writes exactly 7 bytes.
    static void DateTime_Get(unsigned char* record);
    // tm_year holds the full year and tm_mon the month 1..12.
    static time_t convertToUnixTime(tm t);

    // Calendar checks (leap rule: year mod 4 alone).
    static int day_in_month_clc(int year, int month);
    static bool checkDayMonth(const tm& t);

    // Short date texts: DDMMYYhhmm or DDMMYYYYhhmm (12 characters).
    static bool date_convert(std::string text, Date& out);
    // True when `first` lies at least `minuteLimit` minutes after `second`,
    // or more than one calendar month after it.
    static bool date_difference(std::string first, std::string second, int minuteLimit);
    // "DD.MM.YY": 0 and the fields filled, or 1.
    static int pld_date_create(std::string text, uint8_t& day, uint8_t& month, int& year);

    // Money, quantity and number texts. Amounts are kopecks.
    static std::string sumToString(int64_t amount);
    static std::string uint64toStrPrec(uint64_t amount, uint8_t precision);
    static std::string double2str(double value, int precision);
    static double str_to_double(const std::string& text);
    static uint64_t double_to_uint64(double value);
    static uint64_t doubleToUint64ArithmeticRound(const double& value);
    static float round2prec(float value, float precision);
    // "7654321" -> "7 654 321"; empty when the text has no leading digit.
    static std::string getTriadNumber(const std::string& text);
    static std::string getFractionalPart(const std::string& text, char separator);
    static std::string getTriadNumWithFraction(const std::string& text, bool keepZeroFraction, char separator);
    static std::string quantityToString(uint64_t quantity, bool inThousandths);
    // value / scale with three decimals, or whole; empty for a scale of 0.
    static std::string scalable2str(uint64_t value, uint64_t scale);
    static uint64_t weight_str_to_uint64(const std::string& text);
    static std::string zero_erase(const std::string& text, int where);
    static std::string fpdValid(const std::string& text);
    static std::string intToString(const uint32_t* values);
    static int charToInt(const char* text, int n);
    static bool isDoUpdateCompareVersions(const std::string& current, const std::string& offered);

    // Commands. exec and systemExec hand the line to the shell: use them only
    // with fixed command texts. A command that carries any outside data (a
    // name, a path, a setting, user input) goes through execArgv or
    // systemExecArgv, which run argv[0] (found on PATH) without a shell.
    // exec answers the standard output through onlyPrintable; the exit status
    // answers -1 when the command was killed, could not start, or, for the
    // argument forms, was not found.
    static std::string exec(const char* command);
    static int systemExec(const std::string& command);
    static std::string execArgv(const std::vector<std::string>& argv);
    static int systemExecArgv(const std::vector<std::string>& argv);
    // The text without the bytes outside 0x20..0x7E.
    template <class Text>
    static Text onlyPrintable(const Text& text);

    // Validators and phone masking.
    static bool isIp(const std::string& text);
    static bool isKpp(const std::string& text);
    static bool isPlateNumberValid(const std::string& cp866Text);
    static std::string getFmtPhone(const std::string& phone);

    // Zero-terminated strings and fixed buffers.
    static std::string charToString(const char* s);
    static std::string charToString(const char* s, unsigned n);
    static std::string char_to_string_convert(const void* bytes, uint16_t n);
    static std::unique_ptr<char[]> str_to_char(std::string text);
    static void stringToChar(std::string text, char* buffer, unsigned n);
    static std::string end_symbols_delete(std::string text, unsigned char c);

    // Padding, cutting and splitting.
    static std::string str_complite(std::string text, char c, unsigned n);
    static std::string complite(const std::string& text, char c, unsigned n);
    static void strLeftComplite(std::string& text, const std::string& filler, unsigned n);
    static std::string str_len_div(std::string& text, unsigned n);
    static std::vector<std::string> splitString(std::string text, char separator);
    static std::vector<std::string> splitStringLength(const std::string& text, unsigned n);
    static std::string insertSymbol(std::string text, char c, unsigned n);
    static std::string alignCenter(const std::string& text, unsigned width);
    static void removeDel(std::string& text, const std::string& delimiter);

    // Escaping and typographic quotes.
    static std::string escapingOfQuotes(std::string text);
    static std::string escapingOfSlash(std::string text);
    static std::string escapingOfSqlite(std::string text, std::string set, std::string replacement);
    static std::string replaceSymbols(std::string text);

    // Case, in place (ASCII letters of the "C" locale).
    static void toUpperCase(std::string& text);
    static void toLowerCase(std::string& text);

    // Hex texts (lower-case digits).
    static std::string hex2str(const unsigned char& byte);
    static std::string hex2ASCII(const unsigned char* bytes, const unsigned& length);
    static std::string strToHexStr(const std::string& text);
    static std::string hexStrGet(const std::string& decimal, uint64_t width);
    // Null (with length strlen/2) for an odd number of digits.
    static std::unique_ptr<unsigned char[]> hex2char(const char* hex, uint64_t& length);
    // Decodes a hex text of at most 1000 characters in place.
    static bool convertASCIImassToHex(char* buffer, int& length);
    // The same for a text of at most maxLength characters.
    static bool convertASCIImassToHex(char* buffer, int& length, int maxLength);

    // Byte fields. getCharsLE answers a vector of the calling thread that the
    // next call with another value overwrites.
    static std::vector<unsigned char>& getCharsLE(const uint32_t& value);
    static std::vector<unsigned char>& getCharsLE(const uint16_t& value);
    static uint32_t uchar_to_uint32_convert(const unsigned char* bytes);
    static void appendToVectorStr(const std::string& text, std::vector<unsigned char>& out);
    static bool appendToVectNum(const std::string& decimal, std::vector<unsigned char>& out, const uint64_t& n);

    // Checksums and random.
    static uint16_t crc_16_ciit_clc(const char* data, uint16_t n);
    static uint32_t crc32(const unsigned char* data, const uint32_t& length);
    static int getRand();

    // Base64 (RFC 4648) with the alphabet bs64Values, no line breaks.
    static std::string bs64Values;
    template <class Container>
    static std::string toBase64(const Container& bytes);
};

template <class Text>
Text Convert::onlyPrintable(const Text& text)
{
    Text out;
    for (auto c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b <= 0x7E)
            out.push_back(c);
    }
    return out;
}

template <class Container>
std::string Convert::toBase64(const Container& bytes)
{
    const std::string alphabet = bs64Values;
    std::string out;
    if (alphabet.size() < 64)
        return out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    uint32_t group = 0;
    int bits = 0;
    for (auto b : bytes) {
        group = (group << 8) | static_cast<unsigned char>(b);
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += alphabet[(group >> bits) & 0x3F];
        }
    }
    if (bits > 0)
        out += alphabet[(group << (6 - bits)) & 0x3F];
    while (out.size() % 4)
        out += '=';
    return out;
}
