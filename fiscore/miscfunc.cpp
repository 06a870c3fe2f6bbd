// Shared routines of the fiscal core (see miscfunc.h). The formatters' static
// buffers and the requisite flags belong to the main loop; everything else is
// pure. ClearSentReqs is the only routine that saves records.
#include "miscfunc.h"

#include "int64.h"
#include "non_volatile_memory.h"
#include "status.h"

#include <cstdio>
#include <cstring>

// One flag per requisite: 0 settlement address, 1 settlement place, 2 automat number, 3 sender
// e-mail; 4 is always cleared. A set flag means the field was empty when SetNeedSendReqs ran.
uint8_t NeedSendReqs[5];
char ATMNo20[ATM_NO_SIZE];

namespace {

// Header lines 1 and 2: the user's name; 3 and 4: the settlement address.
constexpr size_t CFG_HEADER_LINE1 = CONFIG_HEADER_LINES;
constexpr size_t CFG_HEADER_LINE2 = CONFIG_HEADER_LINES + CONFIG_LINE_WIDTH;
constexpr size_t CFG_ADDRESS_LINE1 = CONFIG_HEADER_LINES + 2 * CONFIG_LINE_WIDTH;
constexpr size_t CFG_ADDRESS_LINE2 = CONFIG_HEADER_LINES + 3 * CONFIG_LINE_WIDTH;

constexpr uint16_t EXT_NO_HEADER = 31;
constexpr uint16_t EXT_BAD_REG_NUM = 37;
constexpr uint16_t EXT_BAD_INN_OR_SERIAL = 60;
constexpr uint16_t EXT_SERIAL_TOO_LONG = 109;

// Returned by CmpDateTime for an impossible date. It is positive, so a caller that looks only at
// the sign takes the first date as the later one.
constexpr int32_t CMP_INVALID = 1000000;
constexpr int64_t CMP_LIMIT = 2147472000;  // 24855 days in seconds
constexpr size_t PHONE_PIECE_MAX = 49;

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Plain comparison instead of isdigit: it ignores the locale and accepts negative char values,
// which CP866 letters can be.
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Little-endian read from the top byte down, independent of alignment and host byte order: bytes
// 10 27 (hex) give 0x2710 = 10000. The width must not exceed 8.
uint64_t Load(const uint8_t* p, size_t width)
{
    uint64_t v = 0;
    for (size_t i = width; i-- > 0;)
        v = (v << 8) | p[i];
    return v;
}

// Counterpart of Load. Bits of v above the given width are dropped without notice.
void Store(uint8_t* p, uint64_t v, size_t width)
{
    for (size_t i = 0; i < width; ++i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// Two decimal digits; -1 when either is not a digit.
int TwoDigits(const char* p)
{
    if (!IsDigit(p[0]) || !IsDigit(p[1]))
        return -1;
    return (p[0] - '0') * 10 + (p[1] - '0');
}

bool IsLeap(uint16_t year)
{
    return year % 4 == 0;  // exact for 1970..2077
}

// Days from 1970-01-01 of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // The year is counted from March, so January and February belong to the year before and the
    // leap day falls at the very end.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year, from 0; the 153/5 step follows the 31 and 30 day months. For 1
    // January: (153 * 10 + 2) / 5 + 1 - 1 = 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 days make 400 years, and 719468 moves day 0 to 1970-01-01. For that date era is 4 and
    // doe 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Expects day, month and a little-endian year in bytes 0..3. False means a date that does not
// exist, and the day number is then not set.
bool DayNumberOf(const uint8_t* date, uint16_t* day)
{
    const uint16_t year = static_cast<uint16_t>(date[2] | (date[3] << 8));
    return INTtoDate(date[0], date[1], year, day) == 0;
}

// Length of a field that may fill its whole width without a NUL, where strlen would run on into
// the next field.
size_t TextLength(const uint8_t* field, size_t width)
{
    size_t n = 0;
    while (n < width && field[n] != 0)
        ++n;
    return n;
}

} // namespace

// ---------------------------------------------------------------------------
// Hexadecimal and numbers

int HexToByte(const char* hex, uint8_t* byte)
{
    const int hi = HexDigit(hex[0]);
    if (hi < 0)
        return 3;
    // The second character is looked at only after the first proved to be a digit, so a text that
    // ends at once is never read past its NUL.
    const int lo = HexDigit(hex[1]);
    if (lo < 0)
        return 3;
    *byte = static_cast<uint8_t>(hi << 4 | lo);
    return 0;
}

// Writes exactly two characters and no NUL; the caller terminates the text.
void ByteToHex(uint8_t byte, char* hex)
{
    static const char DIGITS[] = "0123456789ABCDEF";
    hex[0] = DIGITS[byte >> 4];
    hex[1] = DIGITS[byte & 0x0F];
}

// An odd length or too small a buffer is refused before anything is written, but a bad digit
// further on leaves the bytes already converted in place. The empty text succeeds and writes
// nothing.
int HexParseAscii(const char* text, uint8_t* bytes, size_t size)
{
    if (text == nullptr || bytes == nullptr)
        return 3;
    const size_t len = std::strlen(text);
    if (len % 2 != 0 || len / 2 > size)
        return 3;
    for (size_t i = 0; i < len; i += 2)
        if (HexToByte(text + i, bytes + i / 2) != 0)
            return 3;
    return 0;
}

// Copies text while turning "$" and two hex digits into one byte: "a$41b" becomes "aAb". A "$"
// with bad digits is dropped together with the two characters after it. "$00" stores a zero byte,
// so the returned count (its low 8 bits) can exceed strlen of the result.
uint8_t HexParseStr(const char* text, char* out, size_t size)
{
    if (size == 0)
        return 0;
    size_t in = 0, o = 0;
    while (text[in] != '\0' && o + 1 < size) {
        if (text[in] != '$') {
            out[o++] = text[in++];
            continue;
        }
        if (text[in + 1] == '\0' || text[in + 2] == '\0')
            break;  // "$" too close to the end: the copy stops
        uint8_t byte;
        if (HexToByte(text + in + 1, &byte) == 0)
            out[o++] = static_cast<char>(byte);
        in += 3;
    }
    out[o] = '\0';
    return static_cast<uint8_t>(o);
}

// Changes the four implied decimals of v into d decimals: 567800 (56.78) with d = 2 is divided by
// ten twice and gives 5678. Digits cut off are truncated, and on 3 the output is not written.
int Int64toULong(uint32_t* out, const uint8_t* v, uint8_t d)
{
    uint64_t x = Load(v, 8);
    if (d < 4) {
        for (unsigned i = d; i < 4; ++i)
            x /= 10;
    } else {
        // For d above 4 the value grows by tens. The test before each step keeps it within 32
        // bits, so the 64-bit product cannot wrap; a zero ends the loop at once, whatever d is.
        for (unsigned i = 4; i < d && x != 0; ++i) {
            if (x > UINT32_MAX / 10)
                return 3;
            x *= 10;
        }
    }
    if (x > UINT32_MAX)
        return 3;
    *out = static_cast<uint32_t>(x);
    return 0;
}

// Four implied decimals become two in a 6-byte field: 567899 is stored as 5678. Anything above 48
// bits is lost.
void Int64toUChar(uint8_t* out6, const uint8_t* v)
{
    Store(out6, Load(v, 8) / 100, 6);
}

// Reverse of Int64toUChar. The last two decimals come back as zeros, so 567899 returns as 567800.
void UChartoInt64(uint8_t* v, const uint8_t* in6)
{
    Store(v, Load(in6, 6) * 100, 8);
}

// Count of bytes needed to hold the value without its leading zero bytes: 255 needs 1, 256 needs
// 2. Zero still counts as one byte.
uint8_t CutOffZeroes(uint64_t value)
{
    uint8_t n = 8;
    while (n > 1 && (value >> (8 * (n - 1))) == 0)
        --n;
    return n;
}

// CRC-16 with polynomial 0x1021, top bit first, start value 0xFFFF and no final inversion. Empty
// data gives 0xFFFF. CheckRegNum compares its result with the digits of a registration number, so
// changing a parameter makes valid numbers fail.
uint16_t CalcCRC16(const uint8_t* data, uint16_t len)
{
    uint16_t crc = 0xFFFF;
    for (uint16_t i = 0; i < len; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

// ---------------------------------------------------------------------------
// Dates and times

int atoDate(const char* text, uint8_t* date)
{
    // The exact length must be known first: TwoDigits reads fixed positions without looking for
    // the NUL.
    if (std::strlen(text) != 6)
        return 3;
    const int day = TwoDigits(text), month = TwoDigits(text + 2), yy = TwoDigits(text + 4);
    // A pair with a non-digit arrives as -1 and fails the lower bounds. Years 00..50 mean
    // 2000..2050. The day is only held to 31; the length of the month is checked in INTtoDate.
    if (day < 1 || day > 31 || month < 1 || month > 12 || yy < 0 || yy > 50)
        return 3;
    date[0] = static_cast<uint8_t>(day);
    date[1] = static_cast<uint8_t>(month);
    Store(date + 2, static_cast<uint64_t>(2000 + yy), 2);
    return 0;
}

int atoTime(const char* text, uint8_t* time)
{
    if (std::strlen(text) != 6)
        return 3;
    const int hour = TwoDigits(text), minute = TwoDigits(text + 2), second = TwoDigits(text + 4);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return 3;
    time[0] = static_cast<uint8_t>(hour);
    time[1] = static_cast<uint8_t>(minute);
    time[2] = static_cast<uint8_t>(second);
    return 0;
}

// Day number counted from 1900-01-01 as day 0, so 1970-01-01 is 70 * 365 + 17 = 25567. The upper
// year 2077 keeps the result, 65013 at most, within 16 bits. A date that does not exist gives 3
// and leaves the output alone.
int INTtoDate(uint8_t day, uint8_t month, uint16_t year, uint16_t* dayNumber)
{
    static const uint8_t MONTH_DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (day < 1 || day > 31 || month < 1 || month > 12 || year < 1970 || year > 2077)
        return 3;
    const unsigned length = MONTH_DAYS[month - 1] + ((month == 2 && IsLeap(year)) ? 1 : 0);
    if (day > length)
        return 3;
    unsigned days = (year - 1900u) * 365u + (year - 1901u) / 4u;  // leap days since 1904
    for (unsigned m = 1; m < month; ++m)
        days += MONTH_DAYS[m - 1] + ((m == 2 && IsLeap(year)) ? 1 : 0);
    days += day - 1u;
    *dayNumber = static_cast<uint16_t>(days);
    return 0;
}

// Difference in days, positive when a is later. An invalid date also gives 0, so 0 alone does not
// prove that the dates are equal.
int32_t CmpDate(const uint8_t* a, const uint8_t* b)
{
    uint16_t da, db;
    if (!DayNumberOf(a, &da) || !DayNumberOf(b, &db))
        return 0;
    return static_cast<int32_t>(da) - static_cast<int32_t>(db);
}

int32_t CmpDateTime(const uint8_t* a, const uint8_t* b)
{
    uint16_t da, db;
    if (!DayNumberOf(a, &da) || !DayNumberOf(b, &db))
        return CMP_INVALID;
    // Only the dates are validated; the hour, minute and second bytes are used as they stand.
    const int64_t ta = a[4] * 3600 + a[5] * 60 + a[6];
    const int64_t tb = b[4] * 3600 + b[5] * 60 + b[6];
    // Computed wide and clamped: 24855 days plus most of a day would not fit.
    int64_t diff = (static_cast<int64_t>(da) - db) * 86400 + (ta - tb);
    // The clamp keeps the sign, so very distant dates still compare in the right order.
    if (diff > CMP_LIMIT)
        diff = CMP_LIMIT;
    if (diff < -CMP_LIMIT)
        diff = -CMP_LIMIT;
    return static_cast<int32_t>(diff);
}

// The fields are not checked here. 1970-01-02 01:00 gives 86400 + 3600 = 90000; the result is cut
// to 32 bits, which lasts into 2106.
uint32_t DateToUnixTime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute)
{
    const int64_t days = DaysFromCivil(year, month, day);
    return static_cast<uint32_t>(days * 86400 + hour * 3600 + minute * 60);
}

// Inverse of DaysFromCivil plus the time of day; writes 7 bytes: day, month, year (two bytes),
// hour, minute, second.
void UnixTimeToDate(uint32_t seconds, uint8_t* date)
{
    const int64_t z = seconds / 86400 + 719468;
    const uint32_t secs = seconds % 86400;
    const int64_t era = z / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The divisions take out the leap days gathered so far, so that 365 divides evenly into years.
    // For seconds = 0, doe is 135080 and the year of the era (135080 - 92 + 3) / 365 = 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // Months are numbered from March = 0: 0..9 are March to December, 10 and 11 are January and
    // February, which is why y gains one for them.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
    date[0] = static_cast<uint8_t>(d);
    date[1] = static_cast<uint8_t>(m);
    Store(date + 2, static_cast<uint64_t>(y), 2);
    date[4] = static_cast<uint8_t>(secs / 3600);
    date[5] = static_cast<uint8_t>(secs / 60 % 60);
    date[6] = static_cast<uint8_t>(secs % 60);
}

const char* GetDateString(const uint8_t* date)
{
    // Room for any field values, so an odd record cannot overrun it.
    static char text[16];
    const int year = date[2] | (date[3] << 8);
    // DDMMYY, the form atoDate reads. The text lives in a static buffer, so the next call
    // overwrites it; copy it before formatting a second date.
    std::snprintf(text, sizeof text, "%02d%02d%02d", date[0], date[1], year - 2000);
    return text;
}

const char* GetTimeString(const uint8_t* time)
{
    static char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d", time[0], time[1], time[2]);
    return text;
}

// ---------------------------------------------------------------------------
// Texts for printed documents

const char* MoneyToStr(const uint8_t* amount, char c)
{
    static char text[30];
    uint8_t value[8];
    Int64MOV(value, amount);
    char suffix = c;
    // With a suffix from the caller the amount is printed as unsigned. With 0 the sign picks the
    // suffix, a space or "-", so that columns of amounts stay aligned: -56.78 gives "56.78-".
    if (c == 0) {
        suffix = ' ';
        if (FixSignedCMPZ(value) < 0) {
            // The magnitude is 0 - value, taken on the local copy; the caller's amount keeps its
            // sign.
            uint8_t zero[8] = {};
            Int64SUB(zero, value);
            Int64MOV(value, zero);
            suffix = '-';
        }
    }
    // One byte is held back from Fixtoa, because the suffix goes where its NUL was and the new NUL
    // needs a place after it.
    Fixtoa(value, text, 2, sizeof text - 1);
    const size_t n = std::strlen(text);
    text[n] = suffix;
    text[n + 1] = '\0';
    return text;
}

const char* FixToStr(const uint8_t* amount)
{
    static char text[20];  // 19 characters at most: 16 digits, point, 2
    Fixtoa(amount, text, 2, sizeof text);
    return text;
}

const char* QtyToStr(const uint8_t* quantity)
{
    static char text[30];
    text[0] = '*';
    // Three decimals behind the star: 15000 (1.5) prints as "*1.500".
    Fixtoa(quantity, text + 1, 3, sizeof text - 1);
    return text;
}

const char* QtyToStr2(const uint8_t* quantity)
{
    static char text[30];
    uint8_t whole[8], rest[8];
    const uint8_t one[8] = {0x10, 0x27};  // 10000
    Int64MOV(whole, quantity);
    // Only the remainder is wanted. The division overwrites its first operand, hence the copy of
    // the quantity.
    Int64DIV(whole, one, rest);
    const uint8_t zero[8] = {};
    text[0] = '*';
    // A whole quantity prints without decimals, others with three: 20000 gives "*2", 15000 gives
    // "*1.500".
    Fixtoa(quantity, text + 1, Int64CMP(rest, zero) == 0 ? 0 : 3, sizeof text - 1);
    return text;
}

const char* CountToStr(long count)
{
    static char text[24];  // room for a 64-bit long
    std::snprintf(text, sizeof text, "*%ld", count);
    return text;
}

const char* PercentToStr(const uint8_t* percent, char c)
{
    // Room for any 64-bit value: a large percentage must not overrun it.
    static char text[32];
    text[0] = c != 0 ? c : '+';
    // Two bytes fewer than the buffer: one is taken by the leading sign, one is kept for "%".
    // 105000 with no sign given prints as "+10.50%".
    Fixtoa(percent, text + 1, 2, sizeof text - 2);
    const size_t n = std::strlen(text);
    text[n] = '%';
    text[n + 1] = '\0';
    return text;
}

// ---------------------------------------------------------------------------
// Text fix-up

void UpdateStr(char* buffer, uint8_t n)
{
    bool blank = false;
    for (unsigned i = 0; i < n; ++i) {
        // The cast matters: where char is signed, CP866 letters above 127 would be negative and
        // pass for control characters. From the first control character on, all the rest is
        // blanked, since bytes behind a NUL are leftovers.
        if (static_cast<unsigned char>(buffer[i]) < 32)
            blank = true;
        if (blank)
            buffer[i] = ' ';
    }
}

// The buffer must hold n + 1 bytes, as the NUL goes after the n characters.
void UpdateStrz(char* buffer, uint8_t n)
{
    UpdateStr(buffer, n);
    buffer[n] = '\0';
}

// Keeps the text up to the first control character, puts one space after it and fills up with c:
// "AB" with n = 6 and "." gives "AB ...". A text that fills all n characters gets neither. The
// buffer needs n + 1 bytes.
void UpdateStrChrz(char* buffer, uint8_t n, char c)
{
    unsigned i = 0;
    while (i < n && static_cast<unsigned char>(buffer[i]) >= 32)
        ++i;
    if (i < n)
        buffer[i++] = ' ';
    for (; i < n; ++i)
        buffer[i] = c;
    buffer[n] = '\0';
}

char* rtrim(char* text, char c)
{
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == c)
        text[--n] = '\0';
    return text;
}

char* ltrim(char* text, char c)
{
    size_t skip = 0;
    while (text[skip] != '\0' && text[skip] == c)
        ++skip;
    // The ranges overlap, so memcpy would not do; the extra byte moves the NUL along. The text
    // still starts at the same address, and callers may keep their pointer.
    if (skip > 0)
        std::memmove(text, text + skip, std::strlen(text + skip) + 1);
    return text;
}

char* trim(char* text, char c)
{
    return ltrim(rtrim(text, c), c);
}

// Spaces count as digits here and the empty text passes, so callers that need a certain number of
// characters must check the length themselves.
bool IsDigitString(const char* text)
{
    if (text == nullptr)
        return false;
    for (; *text != '\0'; ++text)
        if (!IsDigit(*text) && *text != ' ')
            return false;
    return true;
}

// Writes a fixed-width column, cutting a long text and filling a short or null one with spaces; no
// NUL is added. The result is the offset after the column, even if the buffer ended earlier, so
// calls can be chained.
uint8_t Pad(char* buffer, uint8_t offset, const char* text, uint8_t width, size_t size)
{
    size_t len = text != nullptr ? std::strlen(text) : 0;
    for (size_t i = 0; i < width; ++i) {
        const size_t pos = static_cast<size_t>(offset) + i;
        if (pos >= size)
            break;
        buffer[pos] = i < len ? text[i] : ' ';
    }
    return static_cast<uint8_t>(offset + width);
}

// A null text sorts before every other text, the empty one included.
int ShellOverStrcmp(const char* a, const char* b)
{
    if (a == nullptr && b == nullptr)
        return 0;
    if (a == nullptr)
        return -1;
    if (b == nullptr)
        return 1;
    return std::strcmp(a, b);
}

// ---------------------------------------------------------------------------
// Validation

int ValidateINN(const char* text, bool emptyAllowed)
{
    const size_t len = text != nullptr ? std::strlen(text) : 0;
    if (len == 0 && emptyAllowed)
        return 0;
    // Only length and characters are tested; the number's own check digits are not calculated.
    if ((len == 10 || len == 12) && IsDigitString(text))
        return 0;
    return 3;
}

// Returns 0 for a valid address. The output is written only after the whole text has passed, so a
// refused text leaves the old address intact.
int IsValidIp4(const char* text, uint8_t* ip)
{
    if (text == nullptr || ip == nullptr)
        return 1;
    unsigned parts[4] = {};
    unsigned part = 0, digits = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        // Spaces are skipped wherever they stand, so a padded "192.168.  0.  1" is accepted.
        if (*p == ' ')
            continue;
        if (IsDigit(*p)) {
            parts[part] = parts[part] * 10 + static_cast<unsigned>(*p - '0');
            // Tested after every digit, so a long run of digits is refused before the number can
            // overflow.
            if (parts[part] > 255)
                return 1;
            ++digits;
        } else if (*p == '.') {
            // A point needs a number before it, and a fourth point is refused before part could
            // index past the array.
            if (digits == 0 || part == 3)
                return 1;
            ++part;
            digits = 0;
        } else {
            return 1;
        }
    }
    if (part != 3 || digits == 0)
        return 1;
    for (int i = 0; i < 4; ++i)
        ip[i] = static_cast<uint8_t>(parts[i]);
    return 0;
}

// Keeps digits and a "+" in the very first position. Writing never overtakes reading, so out may
// be the same buffer as text, which OnlyPhone relies on.
void GetOnlyPhone(const char* text, char* out, size_t size)
{
    if (size == 0)
        return;
    size_t o = 0;
    for (size_t i = 0; text[i] != '\0' && o + 1 < size; ++i)
        if (IsDigit(text[i]) || (i == 0 && text[i] == '+'))
            out[o++] = text[i];
    out[o] = '\0';
}

int OnlyPhone(char* text)
{
    if (text[0] != '+')
        return 1;  // the cleaned text could not start with "+"
    size_t kept = 1;
    for (size_t i = 1; text[i] != '\0'; ++i)
        if (IsDigit(text[i]))
            ++kept;
    // The count includes the "+", so 1 to 18 digits are allowed. "+7 (900) 123-45-67" keeps 12
    // characters and becomes "+79001234567". A refused text is left as it was.
    if (kept < 2 || kept > 19)
        return 1;
    // The cleaned text is never longer than the original: clean in place.
    GetOnlyPhone(text, text, kept + 1);
    return 0;
}

// Takes up to three numbers separated by commas; the first empty piece ends the list with success
// and anything after the third is ignored. Fields without a number are not cleared, and a bad
// number leaves the fields before it already stored, so the caller should start from cleared
// fields.
int ParsePhones(char* fields, const char* text)
{
    const char* p = text;
    for (size_t stored = 0; stored < 3; ++stored) {
        const char* comma = std::strchr(p, ',');
        const size_t len = comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p);
        if (len == 0)
            return 0;
        // Must come before the copy: the local piece holds 49 characters and the NUL.
        if (len > PHONE_PIECE_MAX)
            return 3;
        char piece[PHONE_PIECE_MAX + 1];
        std::memcpy(piece, p, len);
        piece[len] = '\0';
        if (OnlyPhone(piece) != 0)
            return 3;
        std::memcpy(fields + stored * PHONE_FIELD_SIZE, piece, std::strlen(piece) + 1);
        if (comma == nullptr)
            return 0;
        p = comma + 1;
    }
    return 0;
}

int CheckEmail(const char* text)
{
    const size_t len = text != nullptr ? std::strlen(text) : 0;
    if (len == 0)
        return 0;
    if (len < 5)
        return 3;
    unsigned ats = 0;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char ch = static_cast<unsigned char>(text[i]);
        if (ch < 32 || ch > 'z')
            return 3;
        if (ch == '@') {
            // The "@" may be neither first nor last, and a second one is refused as soon as it is
            // met.
            if (i == 0 || i == len - 1 || ++ats > 1)
                return 3;
        }
    }
    return ats == 1 ? 0 : 3;
}

// One of the two name lines is enough, and only its first byte is looked at. On failure the
// extended error is set here, so the caller only passes the refusal on.
int CheckHeader()
{
    if (config[CFG_HEADER_LINE1] != 0 || config[CFG_HEADER_LINE2] != 0)
        return 0;
    SetStatusErrorExt(EXT_NO_HEADER);
    return 1;
}

bool NonFiscalMode()
{
    return (Status & STATUS_NOT_FISCAL) != 0;
}

// The number is 10 digits followed by 6 check digits, which are the CRC of those 10, the taxpayer
// number and the serial. Every refusal sets its own extended error and returns 1.
int CheckRegNum(const char* regNum, const char* inn, const char* serial)
{
    if (regNum == nullptr || !IsDigitString(regNum) || std::strlen(regNum) != 16) {
        SetStatusErrorExt(EXT_BAD_REG_NUM);
        return 1;
    }
    const size_t innLen = inn != nullptr ? std::strlen(inn) : 0;
    if (inn == nullptr || !IsDigitString(inn) || (innLen != 10 && innLen != 12) ||
        serial == nullptr || !IsDigitString(serial)) {
        SetStatusErrorExt(EXT_BAD_INN_OR_SERIAL);
        return 1;
    }
    const size_t serialLen = std::strlen(serial);
    // This limit also protects the copy below, where a longer serial would start before its
    // 20-character place.
    if (serialLen > 20) {
        SetStatusErrorExt(EXT_SERIAL_TOO_LONG);
        return 1;
    }
    // First 10 of the number, taxpayer in 12 and serial in 20, both
    // right-aligned with "0" in front.
    char text[42];
    std::memcpy(text, regNum, 10);
    // The zeros go in first and the numbers over them: a 10-digit taxpayer number starts at 12, a
    // 5-digit serial at 37.
    std::memset(text + 10, '0', 32);
    std::memcpy(text + 10 + 12 - innLen, inn, innLen);
    std::memcpy(text + 22 + 20 - serialLen, serial, serialLen);
    const uint16_t crc = CalcCRC16(reinterpret_cast<const uint8_t*>(text), sizeof text);
    char check[8];
    // The CRC is compared as decimal text padded to six digits: 4660 becomes "004660". It never
    // exceeds 65535, so it always fits.
    std::snprintf(check, sizeof check, "%6.6d", static_cast<int>(crc));
    if (std::memcmp(regNum + 10, check, 6) != 0) {
        SetStatusErrorExt(EXT_BAD_REG_NUM);
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Requisites that travel with documents

void GetATMNo20()
{
    // Both parts are bounded by their fields and the whole by 20 characters.
    const size_t first = TextLength(Reg + REGIST_AUTOMAT_NUMBER, REGIST_AUTOMAT_NUMBER_WIDTH);
    // One byte of the array stays reserved for the NUL; the second part then gets only the room
    // left by the first, so the subtraction below cannot go under zero.
    size_t n = first < ATM_NO_SIZE - 1 ? first : ATM_NO_SIZE - 1;
    std::memcpy(ATMNo20, Reg + REGIST_AUTOMAT_NUMBER, n);
    size_t cont = TextLength(Reg + REGIST_AUTOMAT_NUMBER2, REGIST_AUTOMAT_NUMBER2_WIDTH);
    if (cont > ATM_NO_SIZE - 1 - n)
        cont = ATM_NO_SIZE - 1 - n;
    std::memcpy(ATMNo20 + n, Reg + REGIST_AUTOMAT_NUMBER2, cont);
    ATMNo20[n + cont] = '\0';
}

// Records which fields are empty at this moment. Call it before a document's own values are put in
// them: ClearSentReqs empties just the flagged ones, and a flag taken later would be clear and
// leave the value in the records.
void SetNeedSendReqs()
{
    NeedSendReqs[0] = config[CFG_ADDRESS_LINE1] == 0 && config[CFG_ADDRESS_LINE2] == 0;
    NeedSendReqs[1] = config[CONFIG_SETTLEMENT_PLACE] == 0;
    NeedSendReqs[2] = Reg[REGIST_AUTOMAT_NUMBER] == 0 && Reg[REGIST_AUTOMAT_NUMBER2] == 0;
    NeedSendReqs[3] = config[CONFIG_SENDER_EMAIL] == 0;
    NeedSendReqs[4] = 0;
}

// Empties the fields flagged by SetNeedSendReqs and keeps those that already had a value. The
// flags themselves stay set.
void ClearSentReqs()
{
    if (NeedSendReqs[0]) {
        std::memset(config + CFG_ADDRESS_LINE1, 0, CONFIG_LINE_WIDTH);
        std::memset(config + CFG_ADDRESS_LINE2, 0, CONFIG_LINE_WIDTH);
    }
    if (NeedSendReqs[1])
        std::memset(config + CONFIG_SETTLEMENT_PLACE, 0, CONFIG_SETTLEMENT_PLACE_WIDTH);
    if (NeedSendReqs[3])
        std::memset(config + CONFIG_SENDER_EMAIL, 0, CONFIG_LINE_WIDTH);
    if (NeedSendReqs[2]) {
        std::memset(Reg + REGIST_AUTOMAT_NUMBER, 0, REGIST_AUTOMAT_NUMBER_WIDTH);
        std::memset(Reg + REGIST_AUTOMAT_NUMBER2, 0, REGIST_AUTOMAT_NUMBER2_WIDTH);
        // The joined copy made by GetATMNo20 is cleared with its sources, or it would go on
        // showing the old number.
        std::memset(ATMNo20, 0, sizeof ATMNo20);
    }
    // Both records are saved on every call, even when no flag was set.
    UpdateConfig();
    UpdateRegist();
}
