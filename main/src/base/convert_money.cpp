// Convert: money amounts (64-bit kopecks), quantities, weights and version
// numbers as the texts of the screens and documents, and back. Stateless: any
// thread may call. Conversions from floating point never leave the range of
// the integer they produce (a value out of range gives 0 or the largest value).
#include "convert.h"

#include "logstore/logstore.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>

namespace {

// A non-negative double as an unsigned count, truncated; NaN and negatives
// give 0, values past the range the largest count.
uint64_t toCount(double v)
{
    // Written as a negated comparison so that NaN, which compares false with everything, also ends
    // here.
    if (!(v > 0))
        return 0;
    // The constant is 2 to the power 64, the first value that does not fit. Converting it or more
    // to an integer is undefined in C++, so the test must come before the cast.
    if (v >= 18446744073709551616.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(v);
}

std::string fixedText(double v, int precision)
{
    std::ostringstream ss;
    ss << std::fixed << std::setprecision(precision) << v;
    return ss.str();
}

// Splits in integers, so no amount loses precision: 12305 gives "123.05", and the width 2 keeps
// the zero.
std::string kopecksText(uint64_t amount)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%llu.%02llu", static_cast<unsigned long long>(amount / 100),
                  static_cast<unsigned long long>(amount % 100));
    return buf;
}

} // namespace

// ---- money ----

std::string Convert::sumToString(uint64_t amount) { return kopecksText(amount); }

// An amount of -50 has the magnitude 50 and gives "-0.50"; dividing the signed value would have
// given a plain 0 for the whole part.
std::string Convert::sumToString(int64_t amount)
{
    // Work on the magnitude so that amounts above -1.00 keep their sign and
    // the most negative value does not overflow.
    const uint64_t magnitude = amount < 0 ? 0 - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
    return (amount < 0 ? "-" : "") + kopecksText(magnitude);
}

// The amount is divided by 100 whatever the precision, which sets just the number of printed
// decimals. The path through double is exact only up to about 9 * 10^15 kopecks; sumToString has
// no such limit.
std::string Convert::int64_to_string_prec(int64_t amount, uint8_t precision)
{
    return fixedText(static_cast<double>(amount) / 100.0, precision);
}

std::string Convert::uint64toStrPrec(uint64_t amount, uint8_t precision)
{
    return fixedText(static_cast<double>(amount) / 100.0, precision);
}

std::string Convert::double2str(double value, int precision) { return fixedText(value, precision); }

// The text is a whole number of kopecks, not roubles: "12345" gives 123.45. Reading stops at the
// first character that is not a digit.
double Convert::str_to_double(const std::string& text)
{
    if (text.empty()) {
        logERR_c(0, "SUMM IS EMPTY!!!");
        return 0;
    }
    return static_cast<double>(std::strtoull(text.c_str(), nullptr, 10)) / 100.0;
}

// Truncates, so a product just below a whole number loses a kopeck: 0.29 * 100 is
// 28.999999999999996 in double and gives 28. Use doubleToUint64ArithmeticRound where that matters.
uint64_t Convert::double_to_uint64(double value) { return toCount(value * 100); }

// Rounds half up by adding and then truncating: 1.005 gives 101. Negative results give 0 through
// toCount.
uint64_t Convert::doubleToUint64ArithmeticRound(const double& value)
{
    // The extra 1e-8 lifts values such as 1.005 (stored as 100.4999...) to
    // the kopeck they are written as.
    return toCount(value * 100 + 0.50000001);
}

// precision is the number of decimals to keep: 1.26 with 1 becomes 12.6, then 13, then 1.3.
float Convert::round2prec(float value, float precision)
{
    const float a = static_cast<float>(std::pow(10.0, static_cast<double>(precision)));
    // The power becomes 0 for a strongly negative precision; dividing by it would spoil the value,
    // so the value is returned unrounded.
    if (a == 0) {
        logERR_c(0, "%s Wrong round precision!", "round2prec");
        return value;
    }
    return std::round(value * a) / a;
}

// ---- thousands grouping ----

std::string Convert::getTriadNumber(const std::string& text)
{
    // stoull would accept leading spaces and a sign, so the first character is checked to be a
    // digit beforehand.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return std::string();
    unsigned long long n = 0;
    try {
        // Stops at the first character that is not a digit, so a fraction is ignored. A number too
        // large for 64 bits throws and gives an empty text.
        n = std::stoull(text);
    } catch (const std::exception&) {
        return std::string();
    }
    const std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        // A space goes in where the number of digits left is a multiple of three. For 1234567 that
        // is before the 2 (six left) and before the 5 (three left): "1 234 567".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ' ';
        out += digits[i];
    }
    return out;
}

// Returns the fraction with its separator replaced by the given one. A point is looked for before
// a comma, and the digits are copied as they stand, so "12,5" with '.' gives ".5". A text without
// a fraction gives two zeros.
std::string Convert::getFractionalPart(const std::string& text, char separator)
{
    size_t at = text.find('.');
    if (at == std::string::npos)
        at = text.find(',');
    if (at == std::string::npos)
        return std::string(1, separator) + "00";
    std::string out = text.substr(at);
    out[0] = separator;
    return out;
}

std::string Convert::getTriadNumWithFraction(const std::string& text, bool keepZeroFraction, char separator)
{
    if (text.empty())
        return keepZeroFraction ? "0.00" : "0";
    std::string fraction = getFractionalPart(text, separator);
    // Drops exactly two zeros: "1234.00" becomes "1 234", while "1234.0" keeps its fraction.
    if (!keepZeroFraction && fraction == std::string(1, separator) + "00")
        fraction.clear();
    return getTriadNumber(text) + fraction;
}

// ---- quantities and weights ----

std::string Convert::quantityToString(uint64_t quantity, bool inThousandths)
{
    char buf[48];
    if (!inThousandths) {
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(quantity));
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(quantity / 1000));
    std::string out = buf;
    const unsigned rest = static_cast<unsigned>(quantity % 1000);
    // Trailing zeros are cut only when there is a fraction, so the zeros of the whole part stay:
    // 10000 gives "10", 1500 gives "1.5" and 1005 gives "1.005".
    if (rest != 0) {
        std::snprintf(buf, sizeof buf, ".%03u", rest);
        out += buf;
        while (!out.empty() && out.back() == '0')
            out.pop_back();
    }
    return out;
}

// Gives value / scale as a whole number or with three decimals: 1500 over 1000 is "1.500", 2000
// over 1000 is "2". A zero scale gives an empty text. The arithmetic is in float, about seven
// significant digits.
std::string Convert::scalable2str(uint64_t value, uint64_t scale)
{
    if (scale == 0)
        return std::string();
    const float q = static_cast<float>(value) / static_cast<float>(scale);
    float whole = 0;
    const float fraction = std::modf(q, &whole);
    std::stringstream ss;
    // The fraction is rounded by printing it with three decimals and reading it back, so one that
    // rounds to 0.000 counts as none.
    ss << std::fixed << std::setprecision(3) << fraction;
    float rounded = 0;
    ss >> rounded;
    ss.str(std::string());
    // Reading the number ran to the end of the stream and set its end flag; without this reset the
    // writes below would fail.
    ss.clear();
    if (rounded > 0)
        ss << std::fixed << std::setprecision(3) << (whole + rounded);
    else
        ss << toCount(whole);
    return ss.str();
}

// Joins the digits on both sides of the first comma, so the unit depends on how many decimals were
// given: "1,250" gives 1250 and "0,250" gives 250.
uint64_t Convert::weight_str_to_uint64(const std::string& text)
{
    logDBG_c(0, "STRING %s TO UINT64_T CONVERT", text.c_str());
    if (text.empty()) {
        logERR_c(0, "STRING IS EMPTY");
        return 0;
    }
    std::string s = text;
    const size_t comma = s.find(',');
    if (comma != std::string::npos && comma > 0)
        s.erase(comma, 1);
    const size_t firstNonZero = s.find_first_not_of('0');
    // A text of zeros alone becomes empty here, and strtoull then gives 0.
    s.erase(0, firstNonZero == std::string::npos ? s.size() : firstNonZero);
    const unsigned long long v = std::strtoull(s.c_str(), nullptr, 10);
    logDBG_c(0, "STRING %s -> %llu UINT64_T", s.c_str(), v);
    return v;
}

// ---- other number texts ----

std::string Convert::zero_erase(const std::string& text, int where)
{
    logDBG_c(0, "ZERO ERASE FROM %s", text.c_str());
    if (text.empty()) {
        logERR_c(0, "STRING IS EMPTY");
        return text;
    }
    std::string out = text;
    // Removes zeros from one end without regard to a decimal point: LEFT turns "0050" into "50",
    // RIGHT turns "100" into "1". A text of zeros alone becomes empty. An unknown side returns the
    // text unchanged.
    if (where == LEFT) {
        const size_t at = out.find_first_not_of('0');
        out.erase(0, at == std::string::npos ? out.size() : at);
    } else if (where == RIGHT) {
        const size_t at = out.find_last_not_of('0');
        out.erase(at == std::string::npos ? 0 : at + 1);
    } else {
        logERR_c(0, "WRONG WHERE!");
        return text;
    }
    logDBG_c(0, "RESULT %s", out.c_str());
    return out;
}

// Pads with zeros on the left to ten characters, so "12345" becomes "0000012345"; longer texts
// pass unchanged.
std::string Convert::fpdValid(const std::string& text)
{
    if (text.size() >= 10)
        return text;
    return std::string(10 - text.size(), '0') + text;
}

// Joins four numbers without padding or separators, so 1, 23, 4, 5 gives "12345" and cannot be
// split again. The pointer must lead to at least four values.
std::string Convert::intToString(const uint32_t* values)
{
    if (!values)
        return std::string();
    std::string out;
    for (int i = 0; i < 4; ++i)
        out += std::to_string(values[i]);
    return out;
}

int Convert::charToInt(const char* text, int n)
{
    if (!text || n <= 0)
        return 0;
    // The text need not end with a zero: strnlen looks at no more than n characters, and the copy
    // gives atoi the ending it needs.
    return std::atoi(std::string(text, strnlen(text, static_cast<size_t>(n))).c_str());
}

namespace {

// Parts missing from the text stay 0, so versions of different length can still be compared.
struct Version {
    int major = 0, minor = 0, patch = 0;
};

// Split at the first and the last point.
Version versionOf(const std::string& text)
{
    Version v;
    const size_t first = text.find('.');
    const size_t last = text.rfind('.');
    v.major = std::atoi(text.substr(0, first).c_str());
    // With a single point first and last are the same place and minor stays 0: "1.5" gives major 1
    // and patch 5. "1.2.3" gives 1, 2 and 3.
    if (first != std::string::npos && last > first)
        v.minor = std::atoi(text.substr(first + 1, last - first - 1).c_str());
    if (last != std::string::npos)
        v.patch = std::atoi(text.substr(last + 1).c_str());
    return v;
}

} // namespace

// True only when offered is newer; equal versions give false.
bool Convert::isDoUpdateCompareVersions(const std::string& current, const std::string& offered)
{
    // Five characters is the shortest form with three parts, such as "1.2.3"; a shorter text on
    // either side means no update.
    if (current.size() < 5 || offered.size() < 5)
        return false;
    const Version c = versionOf(current);
    const Version o = versionOf(offered);
    // Parts are compared as numbers from the most significant down, so 1.10.0 is newer than 1.9.0,
    // which a comparison of texts would get wrong.
    if (o.major != c.major)
        return o.major > c.major;
    if (o.minor != c.minor)
        return o.minor > c.minor;
    return o.patch > c.patch;
}
