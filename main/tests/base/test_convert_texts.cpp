// Convert: date and time texts, calendar checks, short date texts, money,
// quantity and number texts. Local times are read in a fixed zone (POSIX TZ
// strings) restored afterwards; "now" is set through the register's clock in
// a root of the test's own.
#include "convert.h"

#include "platform/system.h"
#include "testsupport/testroot.h"

#include "clock_guards.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {


// Takes the year and month as people write them and stores them as tm wants them: years since
// 1900, months from 0. Nothing is normalised, so a test can pass an hour of 1234 and have it
// arrive unchanged.
tm makeTm(int year, int month, int day, int hour, int minute, int second)
{
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

time_t utcTime(int year, int month, int day, int hour, int minute, int second)
{
    // timegm reads the fields as UTC whatever TZ says, so expected moments do not shift with the
    // zone a test sets.
    tm t = makeTm(year, month, day, hour, minute, second);
    return timegm(&t);
}


// ---- date and time texts ----

TEST(ConvertDateTexts, FormsOfOneMoment)
{
    // POSIX zone strings count westward, so "MSK-3" is three hours ahead of UTC.
    ZoneGuard zone("MSK-3");
    const tm t = makeTm(2024, 3, 5, 7, 8, 9);
    const time_t local = utcTime(2024, 3, 5, 4, 8, 9);  // 07:08:09 at UTC+3
    // The forms taking a tm print its fields as they stand, while those taking a time_t convert to
    // the local zone first, except the Utc form, which shows 04:08:09. Both inputs name one
    // moment, so the two kinds must agree.
    const struct {
        std::string got, want;
    } cases[] = {
        {Convert::getStrDate(t), "05.03.2024"},
        {Convert::getStrTime(t), "07:08"},
        {Convert::getStrDateTime(t), "05.03.2024  07:08"},
        {Convert::getStrFullDateTime(t), "05.03.2024  07:08:09"},
        {Convert::getStrFullDateTime(local), "05.03.2024  07:08:09"},
        {Convert::getStrFullDateTimeUtc(local), "05.03.2024  04:08:09"},
        {Convert::getStrShortDateTime(local), "05.03.2024 07:08"},
        {Convert::getStrShortDate(local, true), "2024.03.05"},
        {Convert::getStrShortDate(local, false), "05.03.2024"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(ConvertDateTexts, BufferFormsStayWithinTheirSize)
{
    // The buffer is larger than either form needs and is filled with 'X', so a write past the end
    // of the form shows up as a changed byte.
    char buf[16];
    std::memset(buf, 'X', sizeof buf);
    Convert::getStrDate(buf, makeTm(2024, 3, 5, 7, 8, 9));
    EXPECT_STREQ(buf, "05.03.2024");

    // A year out of range must not run past the 11 bytes of the date form.
    std::memset(buf, 'X', sizeof buf);
    Convert::getStrDate(buf, makeTm(123456, 3, 5, 7, 8, 9));
    EXPECT_EQ(buf[10], '\0');
    EXPECT_EQ(buf[11], 'X');

    std::memset(buf, 'X', sizeof buf);
    Convert::getStrTime(buf, makeTm(2024, 3, 5, 7, 8, 9));
    EXPECT_STREQ(buf, "07:08");
    std::memset(buf, 'X', sizeof buf);
    // An hour of four digits would need "1234:08". The text must be cut to five characters, with
    // the terminator at index 5 and index 6 untouched.
    Convert::getStrTime(buf, makeTm(2024, 3, 5, 1234, 8, 9));
    EXPECT_EQ(buf[5], '\0');
    EXPECT_EQ(buf[6], 'X');
}

TEST(ConvertDateTexts, SplitsALocalTimeSkippingNullPointers)
{
    ZoneGuard zone("MSK-3");
    int year = 0, month = 0, day = 0, hour = 0, second = 0;
    // 22:30:15 UTC on 31 December is 01:30:15 on 1 January at UTC+3, so day, month and year all
    // roll over. Month and year come back as calendar numbers, not as tm offsets, and the null
    // minute pointer is skipped.
    Convert::dateTimeToDDate(utcTime(2024, 12, 31, 22, 30, 15), &year, &month, &day, &hour, nullptr, &second);
    EXPECT_EQ(year, 2025);
    EXPECT_EQ(month, 1);
    EXPECT_EQ(day, 1);
    EXPECT_EQ(hour, 1);
    EXPECT_EQ(second, 15);
}

TEST(ConvertDateTexts, ReadsTheRegistersClock)
{
    TestRoot root;
    ZoneGuard zone("MSK-3");
    ClockGuard clock(utcTime(2024, 3, 5, 4, 8, 9));
    unsigned char record[8];
    time_t before = 0, after = 0;
    do {  // the clock runs: read the record within one second
        std::memset(record, 0xAA, sizeof record);
        before = Platform_Time();
        Convert::DateTime_Get(record);
        after = Platform_Time();
    } while (before != after);
    tm l{};
    localtime_r(&before, &l);
    // The record is seven bytes: day, month, the year with its low byte first (2024 is 0x07E8),
    // hour, minute and second. The eighth must keep its 0xAA fill, which shows that nothing is
    // written behind the record.
    const unsigned char want[8] = {0x05, 0x03, 0xE8, 0x07, 0x07, 0x08, static_cast<unsigned char>(l.tm_sec), 0xAA};
    EXPECT_EQ(0, std::memcmp(record, want, sizeof want));
    // The clock was set to second 9 and runs on, so the test allows it two seconds to get here.
    EXPECT_LE(l.tm_sec, 11);

    EXPECT_EQ(Convert::getDate_YYYY_MM_DD(), "2024-03-05");
    EXPECT_EQ(Convert::getDateYearsAgo(18), "05.03.2006");
    // 2024 - 124 is 1900, where tm_year is 0. One year more would make it negative, and then the
    // current date is answered unchanged.
    EXPECT_EQ(Convert::getDateYearsAgo(124), "05.03.1900");
    EXPECT_EQ(Convert::getDateYearsAgo(125), "05.03.2024");  // more than the years since 1900
}

TEST(ConvertDateTexts, BuildsFromFullYearAndMonth)
{
    ZoneGuard zone("MSK-3");
    // Unlike mktime, this function expects the full year and a month from 1 in the tm. Adding 1900
    // and 1 cancels what makeTm subtracts, so tm_year arrives as 2024 and tm_mon as 3. The fields
    // are then read as local time, three hours ahead of the expected UTC moment.
    EXPECT_EQ(Convert::convertToUnixTime(makeTm(2024 + 1900, 3 + 1, 5, 7, 8, 9)), utcTime(2024, 3, 5, 4, 8, 9));
}

// ---- calendar ----

TEST(ConvertCalendar, DaysInMonth)
{
    // Years may have two digits or four: 24 and 2024 both give February 29 days. Month numbers
    // outside 1 to 12 answer 31.
    const struct {
        int year, month, days;
    } cases[] = {{24, 2, 29}, {23, 2, 28}, {2024, 2, 29}, {2100, 2, 29}, {24, 13, 31}, {24, 0, 31},
                 {24, 4, 30}, {24, 6, 30}, {24, 9, 30},   {24, 11, 30}, {24, 1, 31},  {24, 12, 31}};
    for (const auto& c : cases)
        EXPECT_EQ(Convert::day_in_month_clc(c.year, c.month), c.days) << c.year << "-" << c.month;
}

TEST(ConvertCalendar, DayAgainstMonth)
{
    // The month is a tm_mon counted from 0, so 3 is April and 10 is November, and both refuse day
    // 31. February follows the year: day 29 passes in 2024 and not in 2023. Only the upper end is
    // checked, so days 0 and -3 pass.
    const struct {
        int year, mon, mday;
        bool ok;
    } cases[] = {
        {2024, 3, 31, false}, {2024, 3, 30, true},  {2023, 1, 29, false}, {2024, 1, 29, true}, {2023, 1, 28, true},
        {2024, 0, 31, true},  {2024, 11, 32, false}, {2024, 10, 31, false}, {2024, 5, 0, true},  {2024, 5, -3, true},
    };
    for (const auto& c : cases) {
        tm t{};
        t.tm_year = c.year - 1900;
        t.tm_mon = c.mon;
        t.tm_mday = c.mday;
        EXPECT_EQ(Convert::checkDayMonth(t), c.ok) << c.year << " mon " << c.mon << " day " << c.mday;
    }
}

// ---- short date texts ----

TEST(ConvertShortDates, ReadsShortDateTexts)
{
    // Ten digits are day, month, two-digit year, hours and minutes; twelve digits carry a
    // four-digit year, of which 24 is kept from 2024. Eight digits are enough, with minutes then
    // 0, but seven are refused because the hours are incomplete.
    const struct {
        const char* text;
        bool ok;
        Convert::Date want;
    } cases[] = {
        {"1503241005", true, {15, 3, 24, 10, 5}},
        {"150320241005", true, {15, 3, 24, 10, 5}},
        {"15032410", true, {15, 3, 24, 10, 0}},  // ends before the minutes
        {"150324100", true, {15, 3, 24, 10, 0}},
        {"1503241", false, {7, 7, 7, 7, 7}},
        {"", false, {7, 7, 7, 7, 7}},
    };
    for (const auto& c : cases) {
        // The sevens are a mark: after a refused text all five fields must still hold them, so a
        // caller's date survives a failed read.
        Convert::Date d{7, 7, 7, 7, 7};
        EXPECT_EQ(Convert::date_convert(c.text, d), c.ok) << c.text;
        EXPECT_EQ(d.day, c.want.day) << c.text;
        EXPECT_EQ(d.month, c.want.month) << c.text;
        EXPECT_EQ(d.year, c.want.year) << c.text;
        EXPECT_EQ(d.hours, c.want.hours) << c.text;
        EXPECT_EQ(d.minutes, c.want.minutes) << c.text;
    }
}

// The limit is in minutes, and want is true when the first moment lies at least that many minutes
// after the second.
struct DifferenceCase {
    const char* first;
    const char* second;
    int limit;
    bool want;
};

class DateDifference : public ::testing::TestWithParam<DifferenceCase> {};

TEST_P(DateDifference, AtLeastTheLimitAfter)
{
    const DifferenceCase& c = GetParam();
    EXPECT_EQ(Convert::date_difference(c.first, c.second, c.limit), c.want);
}

// For 31 March 23:00 to 1 April 00:00 the days differ by 1 - 31 = -30. Adding March's 31 days
// makes it 1 day, or 1440 minutes, and the hours take off 1380, leaving 60: limit 60 holds and 61
// does not. Dates more than one month apart answer true without counting minutes, since 1 March to
// 1 May is only 87840 minutes, below the limit of 99999. An unreadable text answers false even
// where a limit of -100000 would let almost anything pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateDifference,
    ::testing::Values(DifferenceCase{"1503241005", "1503241000", 5, true},
                      DifferenceCase{"1503241005", "1503241000", 6, false},
                      // across the end of March: 31 extra days
                      DifferenceCase{"0104240000", "3103242300", 60, true},
                      DifferenceCase{"0104240000", "3103242300", 61, false},
                      // across February of a leap year: 29 extra days
                      DifferenceCase{"0103240000", "2902240000", 1440, true},
                      DifferenceCase{"0103240000", "2902240000", 1441, false},
                      // more than one month apart
                      DifferenceCase{"0105240000", "0103240000", 99999, true},
                      DifferenceCase{"010520240000", "0103240000", 99999, true},
                      // first earlier than second
                      DifferenceCase{"1503241000", "1503241005", 0, false},
                      DifferenceCase{"1503241000", "1503241005", -5, true},
                      // either text unreadable
                      DifferenceCase{"1503", "1503241000", -100000, false},
                      DifferenceCase{"1503241000", "", -100000, false}));

TEST(ConvertShortDates, ReadsPointedDates)
{
    // The answer is 0 for success and 1 for refusal. The text must have eight characters, and the
    // fields come from fixed positions: in "15.0324." the year is read from the last two
    // characters, "4.", and becomes 4.
    const struct {
        const char* text;
        int answer, day, month, year;
    } cases[] = {
        {"15.03.24", 0, 15, 3, 24},  {"01.12.99", 0, 1, 12, 99},  {"15-03-24", 1, 9, 9, 9},
        {"15.03.2024", 1, 9, 9, 9},  {"15.0324.", 0, 15, 3, 4},   {"15.03.2.", 1, 9, 9, 9},
        {"", 1, 9, 9, 9},
    };
    for (const auto& c : cases) {
        // The nines show that a refused text leaves all three outputs alone.
        uint8_t day = 9, month = 9;
        int year = 9;
        EXPECT_EQ(Convert::pld_date_create(c.text, day, month, year), c.answer) << c.text;
        EXPECT_EQ(day, c.day) << c.text;
        EXPECT_EQ(month, c.month) << c.text;
        EXPECT_EQ(year, c.year) << c.text;
    }
}

// ---- money ----

TEST(ConvertMoney, SumTexts)
{
    // The uint64_t form is called on an object and the int64_t form through the class, and the
    // braced types in the table pick between them. For -50 the whole part is 0 and has no sign, so
    // the minus must be written separately to get "-0.50". INT64_MIN has no positive counterpart
    // in int64_t, so its magnitude cannot be had by plain negation.
    Convert conv;
    // The precision is the number of decimals shown, while the value is in hundredths throughout:
    // 98765 is 987.65, which rounds to "988" at precision 0, and 12 is 0.12, shown as "0.120" at
    // precision 3. double2str rounds the exact tie 2.5 to the even 2.
    const struct {
        std::string got, want;
    } cases[] = {
        {conv.sumToString(uint64_t{98765}), "987.65"},
        {conv.sumToString(uint64_t{5}), "0.05"},
        {conv.sumToString(UINT64_MAX), "184467440737095516.15"},
        {Convert::sumToString(int64_t{0}), "0.00"},
        {Convert::sumToString(int64_t{98765}), "987.65"},
        {Convert::sumToString(int64_t{-1}), "-0.01"},
        {Convert::sumToString(int64_t{-50}), "-0.50"},
        {Convert::sumToString(int64_t{-100}), "-1.00"},
        {Convert::sumToString(int64_t{-150}), "-1.50"},
        {Convert::sumToString(INT64_MIN), "-92233720368547758.08"},
        {Convert::sumToString(INT64_MAX), "92233720368547758.07"},
        {conv.int64_to_string_prec(98765, 2), "987.65"},
        {conv.int64_to_string_prec(98765, 0), "988"},
        {conv.int64_to_string_prec(-50, 2), "-0.50"},
        {conv.int64_to_string_prec(12, 3), "0.120"},
        {Convert::uint64toStrPrec(98765, 2), "987.65"},
        {Convert::uint64toStrPrec(98765, 0), "988"},
        {Convert::double2str(3.14159, 2), "3.14"},
        {Convert::double2str(2.5, 0), "2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(ConvertMoney, KopecksFromDoubles)
{
    // 1.005 is stored as a double slightly below its written value, so plain rounding of the
    // product with 100 can give 100 instead of 101. Any correction has to stay small, because
    // 0.124999 is 12.4999 kopecks and must remain 12. Negative values answer 0 and too large ones
    // UINT64_MAX, since converting a double outside the integer's range is undefined in C++.
    const struct {
        double value;
        uint64_t truncated, rounded;
    } cases[] = {
        {1.005, 100, 101}, {2.675, 267, 268}, {0.125, 12, 13},  {0.124999, 12, 12}, {2.999, 299, 300},
        {0.0, 0, 0},       {0.004, 0, 0},     {0.005, 0, 1},    {-1.0, 0, 0},       {1e30, UINT64_MAX, UINT64_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Convert::double_to_uint64(c.value), c.truncated) << c.value;
        EXPECT_EQ(Convert::doubleToUint64ArithmeticRound(c.value), c.rounded) << c.value;
    }
}

TEST(ConvertMoney, SumFromTextAndRounding)
{
    // The digits are a count of hundredths, so "12345" is 123.45.
    EXPECT_DOUBLE_EQ(Convert::str_to_double("12345"), 123.45);
    EXPECT_DOUBLE_EQ(Convert::str_to_double("150.99"), 1.5);  // leading digits only
    EXPECT_DOUBLE_EQ(Convert::str_to_double(""), 0);

    // Ties go away from zero, so -2.5 becomes -3. A negative precision rounds left of the point,
    // here to hundreds. A scale of 0 cannot be divided by, so the value then comes back unchanged.
    EXPECT_FLOAT_EQ(Convert::round2prec(2.345f, 2), 2.35f);
    EXPECT_FLOAT_EQ(Convert::round2prec(-2.5f, 0), -3.0f);
    EXPECT_FLOAT_EQ(Convert::round2prec(1234.5f, -2), 1200.0f);
    EXPECT_FLOAT_EQ(Convert::round2prec(1.75f, -100), 1.75f);  // 10^-100 is 0 as a float
}

// ---- thousands grouping ----

TEST(ConvertNumbers, Triads)
{
    // The text is read as an unsigned 64-bit number and grouped from the right, which is why
    // leading zeros vanish and the fraction is dropped. The largest such number still works; one
    // more gives an empty text. A text must begin with a digit: strtoull and its relatives would
    // accept a leading space or minus, so that needs a check of its own.
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"7654321", "7 654 321"},
        {"1000", "1 000"},
        {"999", "999"},
        {"0", "0"},
        {"7654.50", "7 654"},
        {"000123", "123"},
        {"18446744073709551615", "18 446 744 073 709 551 615"},
        {"18446744073709551616", ""},
        {"", ""},
        {"abc", ""},
        {"-5", ""},
        {" 12", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Convert::getTriadNumber(c.text), c.want) << c.text;
}

TEST(ConvertNumbers, TriadsWithFraction)
{
    // The character argument is the separator to write, whichever of point or comma the text had.
    // The flag only matters for a zero fraction: with false "1500.00" loses it, but "1500.10"
    // keeps ",10"; with true a missing fraction is written as zeros. An empty text answers a fixed
    // "0.00" or "0".
    const struct {
        std::string got, want;
    } cases[] = {
        {Convert::getFractionalPart("12.5", ','), ",5"},
        {Convert::getFractionalPart("3,75", '.'), ".75"},
        {Convert::getFractionalPart("1,5.25", ','), ",25"},  // a point is looked for first
        {Convert::getFractionalPart("12", ','), ",00"},
        {Convert::getTriadNumWithFraction("7654321.89", true, ','), "7 654 321,89"},
        {Convert::getTriadNumWithFraction("1500.00", false, ','), "1 500"},
        {Convert::getTriadNumWithFraction("1500.00", true, ','), "1 500,00"},
        {Convert::getTriadNumWithFraction("1500", true, ','), "1 500,00"},
        {Convert::getTriadNumWithFraction("1500", false, ','), "1 500"},
        {Convert::getTriadNumWithFraction("5.5", true, '.'), "5.5"},
        {Convert::getTriadNumWithFraction("1500.10", false, ','), "1 500,10"},
        {Convert::getTriadNumWithFraction("", true, ','), "0.00"},
        {Convert::getTriadNumWithFraction("", false, ','), "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

// ---- quantities and weights ----

TEST(ConvertQuantities, QuantityAndScaledTexts)
{
    // With the flag set the quantity is in thousandths, and only zeros at the end of the fraction
    // go: 1050 is 1 and 050, giving "1.05". The inner zeros must stay, or 1005 would read as 1.5.
    // scalable2str divides by the given scale and keeps three decimals unless all are zero, so
    // 1250 / 1000 is "1.250". A scale of 0 answers an empty text instead of dividing.
    const struct {
        std::string got, want;
    } cases[] = {
        {Convert::quantityToString(1500, false), "1500"},
        {Convert::quantityToString(1500, true), "1.5"},
        {Convert::quantityToString(1005, true), "1.005"},
        {Convert::quantityToString(1050, true), "1.05"},
        {Convert::quantityToString(1001, true), "1.001"},
        {Convert::quantityToString(1010, true), "1.01"},
        {Convert::quantityToString(2000, true), "2"},
        {Convert::quantityToString(250, true), "0.25"},
        {Convert::quantityToString(999, true), "0.999"},
        {Convert::quantityToString(0, true), "0"},
        {Convert::scalable2str(1250, 1000), "1.250"},
        {Convert::scalable2str(2000, 1000), "2"},
        {Convert::scalable2str(1, 3), "0.333"},
        {Convert::scalable2str(0, 7), "0"},
        {Convert::scalable2str(20001, 10000), "2"},  // the fraction rounds to 0.000
        {Convert::scalable2str(5, 0), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(ConvertQuantities, WeightTexts)
{
    // The comma is not treated as a decimal point: the digits around it are read as one number, so
    // "2,345" is 2345 while "12" stays 12 and is not scaled. Reading ends at a second comma, so
    // "1,2,3" gives 12, and a text that starts with a comma gives 0.
    const struct {
        const char* text;
        uint64_t want;
    } cases[] = {
        {"2,345", 2345}, {"0,250", 250}, {"12", 12}, {"0,000", 0}, {"0", 0},
        {"", 0},         {",5", 0},      {"1,2,3", 12}, {"007", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Convert::weight_str_to_uint64(c.text), c.want) << c.text;
}

// ---- other number texts ----

TEST(ConvertNumbers, ZeroErase)
{
    // A text of zeros alone becomes empty from either side, not "0", so a caller that needs a
    // digit must add it.
    const struct {
        const char* text;
        int where;
        const char* want;
    } cases[] = {
        {"1200", Convert::RIGHT, "12"}, {"1200", Convert::LEFT, "1200"}, {"0012", Convert::LEFT, "12"},
        {"000", Convert::LEFT, ""},     {"000", Convert::RIGHT, ""},     {"1200", 3, "1200"},
        {"", Convert::LEFT, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Convert::zero_erase(c.text, c.where), c.want) << c.text << " " << c.where;
}

TEST(ConvertNumbers, SmallNumberTexts)
{
    // Zeros are added on the left up to ten characters; a longer text is not cut.
    EXPECT_EQ(Convert::fpdValid("98765"), "0000098765");
    EXPECT_EQ(Convert::fpdValid("12345678901"), "12345678901");
    EXPECT_EQ(Convert::fpdValid(""), "0000000000");

    // The numbers are joined without separators: 1, 20, 0 and 4294967295 give "1200" followed by
    // the last one. The largest 32-bit value shows that they are printed as unsigned.
    const uint32_t four[4] = {1, 20, 0, 4294967295u};
    EXPECT_EQ(Convert::intToString(four), "12004294967295");
    EXPECT_EQ(Convert::intToString(nullptr), "");

    EXPECT_EQ(Convert::charToInt("12345", 3), 123);
    // Reading stops at the zero byte even though the size allows five characters, so the nines
    // behind it do not count.
    const char shortText[] = {'4', '2', '\0', '9', '9'};
    EXPECT_EQ(Convert::charToInt(shortText, 5), 42);
    EXPECT_EQ(Convert::charToInt("77", 0), 0);
}

TEST(ConvertNumbers, VersionComparison)
{
    // Parts are compared as numbers from the left: 10 is newer than 9, although as text "2.10.0"
    // sorts before "2.9.0", and a lower first part settles it whatever follows. Equal versions are
    // not newer. A version with only two parts on either side answers false, so no update is
    // offered.
    const struct {
        const char* current;
        const char* offered;
        bool newer;
    } cases[] = {
        {"2.30.0", "2.30.1", true},  {"2.30.1", "2.30.1", false}, {"2.31.0", "2.30.9", false},
        {"2.9.0", "2.10.0", true},   {"1.9.9", "2.0.0", true},    {"2.0.0", "1.99.99", false},
        {"1.0", "2.0.0", false},     {"2.0.0", "3.0", false},     {"2.30.5", "2.31.0", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Convert::isDoUpdateCompareVersions(c.current, c.offered), c.newer)
            << c.current << " -> " << c.offered;
}

} // namespace
