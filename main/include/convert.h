// Convert: the main program's utility class for dates and times, texts, hex,
// byte fields, checksums and the validation of user input. It holds no data:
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
    enum PREC { PREC_MS = 0, PREC_S = 1 };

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
    virtual std::string time_str_get(time_t t);
    virtual time_t cur_unixtime_get();
    virtual time_t cur_localtime_get();
    virtual std::string dateTimeToStr(time_t t);
    virtual std::string intDateTimeToStr(int year, int month, int day, int hour, int minute, int second, int zone);
    virtual std::string DateISO8601Create(const DATE_ISO_8601* date, PREC prec);
    virtual bool DateISO8601Create(DATE_ISO_8601& date, std::string text, bool withTime);
    virtual time_t dateISO8601toTimeT(DATE_ISO_8601 date);
    virtual time_t makeTimeTZ(tm* t);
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
