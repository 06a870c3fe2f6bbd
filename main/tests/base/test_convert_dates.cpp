// Convert: clock, zone, ISO 8601 and the compact date-time texts. Each test
// runs in a fixed zone (POSIX TZ strings, no tz database needed) and restores
// the process's TZ afterwards; the clock is fixed by overriding
// cur_unixtime_get.
#include "convert.h"

#include "clock_guards.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

namespace {

// 2024-01-15 10:00:00 UTC
constexpr time_t kJan15_10utc = 1705312800;


// Replaces the virtual clock reading, so Convert methods that go through cur_unixtime_get see a
// fixed moment. A static method has no object to ask and cannot see the override, which is why
// cur_unixtime_usec_get is compared with the real clock.
class FixedClock : public Convert {
public:
    explicit FixedClock(time_t now) : now_(now) {}
    time_t cur_unixtime_get() override { return now_; }

private:
    time_t now_;
};

// POSIX zone texts count westward, so "MSK-3" lies three hours east of UTC and the fixed moment
// reads 13:00 local time. Members are built in order and destroyed in reverse, so the zone is in
// force for the whole life of conv_.
class ConvertDates : public ::testing::Test {
protected:
    ZoneGuard zone_{"MSK-3"};
    FixedClock conv_{kJan15_10utc};
};

// The brace lists in the tests follow the order day, month, year, hours, minutes, seconds, zone.
bool sameDate(const Convert::DATE_ISO_8601& a, const Convert::DATE_ISO_8601& b)
{
    return a.day == b.day && a.month == b.month && a.year == b.year && a.hours == b.hours && a.minutes == b.minutes &&
           a.seconds == b.seconds && a.time_zone == b.time_zone;
}

TEST_F(ConvertDates, MakeTimeTZReadsTheFieldsAsUtcAndLeavesTZAlone)
{
    tm t{};
    // tm counts years from 1900 and months from 0, so 124 and 0 stand for January 2024.
    t.tm_year = 124;
    t.tm_mon = 0;
    t.tm_mday = 15;
    t.tm_hour = 10;
    // The 10 is taken as a UTC hour although the zone is +3; read as local time it would give
    // 07:00 UTC.
    EXPECT_EQ(conv_.makeTimeTZ(&t), kJan15_10utc);
    ASSERT_NE(std::getenv("TZ"), nullptr);
    EXPECT_STREQ(std::getenv("TZ"), "MSK-3");

    // The second half starts with TZ unset. It must be unset again afterwards, which is not the
    // same as being set to an empty text.
    ZoneGuard::set(nullptr);
    tm u{};
    u.tm_year = 124;
    u.tm_mday = 15;
    u.tm_hour = 10;
    EXPECT_EQ(conv_.makeTimeTZ(&u), kJan15_10utc);
    EXPECT_EQ(std::getenv("TZ"), nullptr);

    EXPECT_EQ(conv_.makeTimeTZ(nullptr), static_cast<time_t>(-1));
}

// The half-hour zones show the rounding: +5:30 gives 5, and -3:30 gives -3 where rounding down
// would give -4.
TEST(ConvertZone, WholeHoursTruncatedTowardZero)
{
    struct Case {
        const char* tz;
        int hours;
    } cases[] = {{"MSK-3", 3}, {"UTC0", 0}, {"EST5", -5}, {"IST-5:30", 5}, {"NST3:30", -3}};
    for (const Case& c : cases) {
        ZoneGuard zone(c.tz);
        FixedClock conv(kJan15_10utc);
        EXPECT_EQ(conv.getTimeZone(), c.hours) << c.tz;
        // The local clock uses the same whole hours, so for "IST-5:30" it runs 18000 seconds ahead
        // and not 19800.
        EXPECT_EQ(conv.cur_localtime_get() - conv.cur_unixtime_get(), c.hours * 3600) << c.tz;
    }
}

TEST_F(ConvertDates, ParsesStorageDateTexts)
{
    Convert::DATE_ISO_8601 d{};
    // The text carries no zone; the 3 in the result comes from the process's zone.
    ASSERT_TRUE(conv_.DateISO8601Create(d, "150124", false));
    EXPECT_TRUE(sameDate(d, {15, 1, 2024, 0, 0, 0, 3}));

    // Seven different values, so a failed call that touched even one field would be noticed. The
    // flag and the length must agree: ten characters fail without a time, and six fail with one.
    const Convert::DATE_ISO_8601 before = {1, 2, 3, 4, 5, 6, 7};
    d = before;
    EXPECT_FALSE(conv_.DateISO8601Create(d, "1501241030", false));
    EXPECT_TRUE(sameDate(d, before));
    EXPECT_FALSE(conv_.DateISO8601Create(d, "150124", true));
    EXPECT_TRUE(sameDate(d, before));

    ASSERT_TRUE(conv_.DateISO8601Create(d, "150124103045", true));
    EXPECT_TRUE(sameDate(d, {15, 1, 2024, 10, 30, 45, 3}));
}

TEST_F(ConvertDates, FormatsIsoTexts)
{
    const Convert::DATE_ISO_8601 d = {15, 1, 2024, 10, 30, 45, 3};
    EXPECT_EQ(conv_.DateISO8601Create(&d, Convert::PREC_MS), "2024-01-15T10:30:45.000+03:00");
    EXPECT_EQ(conv_.DateISO8601Create(&d, Convert::PREC_S), "2024-01-15T10:30:45+03:00");
    EXPECT_EQ(conv_.DateISO8601Create(&d, static_cast<Convert::PREC>(7)), "");
    EXPECT_EQ(conv_.DateISO8601Create(nullptr, Convert::PREC_S), "");
    // A negative zone keeps its sign in front of the two-digit hour.
    const Convert::DATE_ISO_8601 west = {15, 1, 2024, 10, 30, 45, -5};
    EXPECT_EQ(conv_.DateISO8601Create(&west, Convert::PREC_S), "2024-01-15T10:30:45-05:00");

    // A short year has 2000 added, so 24 becomes 2024, while 2000 and 2024 count as full years and
    // stay as they are.
    EXPECT_EQ(conv_.intDateTimeToStr(24, 1, 15, 10, 30, 45, 3), "2024-01-15T10:30:45.000+03:00");
    EXPECT_EQ(conv_.intDateTimeToStr(2024, 1, 15, 10, 30, 45, 3), "2024-01-15T10:30:45.000+03:00");
    EXPECT_EQ(conv_.intDateTimeToStr(2000, 1, 15, 10, 30, 45, 3), "2000-01-15T10:30:45.000+03:00");

    EXPECT_EQ(conv_.dateTimeToStr(kJan15_10utc), "2024-01-15T13:00:00.000+03:00");
}

TEST_F(ConvertDates, ParsesIso8601BasicFormWithMinutes)
{
    // The accepted form has minutes but no seconds, which become 0, and the zone is again the
    // process's own. A text in another form gives a record of zeros, including its zone, so a zero
    // day or month marks the failure.
    EXPECT_TRUE(sameDate(conv_.parseISO8601_2004("20240115T1030"), {15, 1, 2024, 10, 30, 0, 3}));
    const Convert::DATE_ISO_8601 zero{};
    for (const char* bad : {"20240115T103000", "2024-01-15T10:30", "", "20240115 1030", "2024011aT1030"})
        EXPECT_TRUE(sameDate(conv_.parseISO8601_2004(bad), zero)) << bad;
}

TEST_F(ConvertDates, IsoDateOfNowHasTheBasicForm)
{
    const std::string s = conv_.getISODate();
    // Just the form is checked, with or without a fraction of a second; the date and time have the
    // basic form, but the offset has a colon.
    EXPECT_TRUE(std::regex_match(s, std::regex("^\\d{8}T\\d{6}(\\.\\d{6})?\\+03:00$"))) << s;
    tm t{};
    t.tm_year = 124;
    t.tm_mon = 0;
    t.tm_mday = 15;
    t.tm_hour = 13;
    EXPECT_TRUE(sameDate(conv_.tmToISODate(t), {15, 1, 2024, 13, 0, 0, 3}));
}

// When ok is false the numbers are not looked at, so the failing cases leave them at 0.
struct TmCase {
    const char* text;
    bool ok;
    int day, month, year, hour, minute, second;  // month 1..12, full year
};

class StringToTm : public ::testing::TestWithParam<TmCase> {
protected:
    ZoneGuard zone_{"MSK-3"};
};

// The length alone picks the layout: 6 is DDMMYY, 8 is DDMMYYYY, 10 is DDMMYYhhmm, 12 is
// DDMMYYYYhhmm and 14 adds the seconds. Twelve digits mean something else to strDateTimeToTimeT
// and DateISO8601Create, which read them as DDMMYYhhmmss.
TEST_P(StringToTm, ReadsByLength)
{
    const TmCase& c = GetParam();
    Convert conv;
    tm t{};
    t.tm_isdst = 0;
    ASSERT_EQ(conv.stringDateTimeToTM(c.text, t), c.ok) << c.text;
    if (!c.ok)
        return;
    EXPECT_EQ(t.tm_mday, c.day);
    EXPECT_EQ(t.tm_mon + 1, c.month);
    EXPECT_EQ(t.tm_year + 1900, c.year);
    EXPECT_EQ(t.tm_hour, c.hour);
    EXPECT_EQ(t.tm_min, c.minute);
    EXPECT_EQ(t.tm_sec, c.second);
}

INSTANTIATE_TEST_SUITE_P(Cases, StringToTm,
                         ::testing::Values(TmCase{"150124", true, 15, 1, 2024, 0, 0, 0},
                                           TmCase{"15012024", true, 15, 1, 2024, 0, 0, 0},
                                           TmCase{"1501241030", true, 15, 1, 2024, 10, 30, 0},
                                           TmCase{"150120241030", true, 15, 1, 2024, 10, 30, 0},
                                           TmCase{"15012024103045", true, 15, 1, 2024, 10, 30, 45},
                                           TmCase{"1501", false, 0, 0, 0, 0, 0, 0},
                                           TmCase{"1501202", false, 0, 0, 0, 0, 0, 0},
                                           TmCase{"", false, 0, 0, 0, 0, 0, 0},
                                           TmCase{"15AB2024", false, 0, 0, 0, 0, 0, 0}));

// The pieces are stored as they are read, so the day is already 15 when "AB" fails as the month.
// After a false answer the caller holds a partly changed tm, unlike with DateISO8601Create, which
// leaves its record alone.
TEST_F(ConvertDates, FailedPieceKeepsTheFieldsAlreadySet)
{
    tm t{};
    t.tm_wday = 4;
    EXPECT_FALSE(conv_.stringDateTimeToTM("15AB2024", t));
    EXPECT_EQ(t.tm_mday, 15);
    EXPECT_EQ(t.tm_wday, 4);
}

// The difference is shifted minus start in seconds, and the limit is inclusive: five minutes give
// 300, which passes with a limit of 300 and fails with 299. A shifted date before the start gives
// -300 and is refused, although that is below the limit.
struct LessCase {
    const char* start;
    const char* shifted;
    int64_t limit;
    bool answer;
    int64_t difference;  // expected when both dates convert; otherwise the untouched value
};

class DateLessSelected : public ::testing::TestWithParam<LessCase> {
protected:
    ZoneGuard zone_{"MSK-3"};
};

TEST_P(DateLessSelected, Window)
{
    const LessCase& c = GetParam();
    Convert conv;
    // A value that no case produces as a real difference, so finding it afterwards shows that a
    // failed conversion did not write to diff.
    int64_t diff = 12345;
    EXPECT_EQ(conv.dateLessSelected(c.start, c.shifted, c.limit, diff), c.answer);
    EXPECT_EQ(diff, c.difference);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DateLessSelected,
    ::testing::Values(LessCase{"15012024100000", "15012024100500", 300, true, 300},
                      LessCase{"15012024100000", "15012024100500", 299, false, 300},
                      LessCase{"15012024100500", "15012024100000", 300, false, -300},
                      // 12 characters: DDMMYYYYhhmm, so year 2410, beyond a 32-bit time
                      LessCase{"150124100000", "15012024100500", 1000000000, false, 12345},
                      LessCase{"1501", "15012024100500", 300, false, 12345},
                      LessCase{"15012024100000", "xx", 300, false, 12345}));

TEST_F(ConvertDates, ConversionsToUnixTime)
{
    // 10:00 UTC is 13:00 local, so taking off 13 hours gives local midnight, which is 21:00 UTC of
    // the day before. The dotted form below is not read and gives 0.
    EXPECT_EQ(conv_.dateToUnix("2024-01-15"), kJan15_10utc - 13 * 3600);
    EXPECT_EQ(conv_.dateToUnix("15.01.2024"), 0);

    time_t out = 0;
    EXPECT_TRUE(conv_.strDateTimeToTimeT("150124103045", out));
    // 10:30:45 local time is 07:30:45 UTC.
    EXPECT_EQ(out, kJan15_10utc - 3 * 3600 + 30 * 60 + 45);
    // One digit short; the next text has the right length but letters in place of the seconds.
    EXPECT_FALSE(conv_.strDateTimeToTimeT("15012410304", out));
    EXPECT_FALSE(conv_.strDateTimeToTimeT("1501241030ab", out));

    tm far{};
    // The year 2410 does not fit a 32-bit time and must be refused instead of wrapping round.
    far.tm_year = 2410 - 1900;
    far.tm_mday = 1;
    EXPECT_FALSE(conv_.tmToTimet(far, out));

    const Convert::DATE_ISO_8601 d = {15, 1, 2024, 10, 0, 0, 9};  // the zone field is not used
    EXPECT_EQ(conv_.dateISO8601toTimeT(d), kJan15_10utc - 3 * 3600);
    EXPECT_EQ(Convert::dateIsoToTimet(d), kJan15_10utc - 3 * 3600);
}

TEST_F(ConvertDates, CompactTexts)
{
    tm t{};
    t.tm_year = 109;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    // The year is cut to two digits, so 109, meaning 2009, is written as 09, and the month counted
    // from 0 is written as 03.
    EXPECT_EQ(Convert::tmToStr(t), "0503090708");
    EXPECT_EQ(conv_.time_str_get(kJan15_10utc), "1501241300");
    // The bytes run year, month, day, hour, minute, while the text starts with the day, so 24, 1,
    // 15 becomes 150124.
    const unsigned char fs[5] = {24, 1, 15, 9, 5};
    EXPECT_EQ(Convert::time_str_create(fs), "1501240905");
    EXPECT_EQ(conv_.getStringCurTime(), "15012024130000");
}

TEST_F(ConvertDates, ClockReadings)
{
    const time_t at = kJan15_10utc + 45;
    // This overload splits the time as UTC and gives hour 10; the one that fills a tm reads the
    // fixed clock in local time and gives 13.
    DateTime dt = conv_.getDateTime(&at);
    EXPECT_EQ(dt.year, 2024);
    EXPECT_EQ(dt.month, 1);
    EXPECT_EQ(dt.day, 15);
    EXPECT_EQ(dt.hour, 10);
    EXPECT_EQ(dt.minute, 0);
    EXPECT_EQ(dt.second, 45);
    dt = conv_.getDateTime(static_cast<const time_t*>(nullptr));
    // None of these fields is expected below zero, so a zero sum stands for all six being zero.
    EXPECT_EQ(dt.year + dt.month + dt.day + dt.hour + dt.minute + dt.second, 0);

    tm local{};
    conv_.getDateTime(local);
    EXPECT_EQ(local.tm_hour, 13);
    EXPECT_EQ(local.tm_mday, 15);

    // True means failure here, the reverse of the parsing methods above.
    EXPECT_TRUE(Convert::cur_unixtime_usec_get(nullptr));
    timeval tv{};
    EXPECT_FALSE(Convert::cur_unixtime_usec_get(&tv));
    // Both sides read the real clock, one after the other, so a second may turn between them;
    // hence the tolerance.
    EXPECT_NEAR(static_cast<double>(tv.tv_sec), static_cast<double>(Convert().cur_unixtime_get()), 2.0);
    EXPECT_LT(tv.tv_usec, 1000000);
}

} // namespace
