// Cloud account reports through a running fiscal core over TCP: the flag
// stored by 0xA8 is read back by 0xA9, also after the core restarts, and the
// identity reports carry the same UUID.
#include "fiscore_fixture.h"

#include <ctime>

namespace {

class KabinetCore : public Fiscore {
protected:
    void assignSerial(const std::string& serial)
    {
        time_t now = ::time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        char date[16], time[16];
        std::strftime(date, sizeof date, "%d%m%y", &local);
        std::strftime(time, sizeof time, "%H%M%S", &local);
        ASSERT_EQ(command(0x90, {date, time, serial}).error, 0);
    }
};

TEST_F(KabinetCore, FlagSurvivesARestart)
{
    EXPECT_EQ(command(0xA9, {}).fields, (std::vector<std::string>{"0"}));
    ASSERT_EQ(command(0xA8, {"513"}).error, 0);
    EXPECT_EQ(command(0xA9, {}).fields, (std::vector<std::string>{"513"}));
    restartCore();
    EXPECT_EQ(command(0xA9, {}).fields, (std::vector<std::string>{"513"}));
    EXPECT_NE(command(0xA8, {"70000"}).error, 0);
    EXPECT_EQ(command(0xA9, {}).fields, (std::vector<std::string>{"513"}));
}

TEST_F(KabinetCore, ReportsShareTheUuid)
{
    assignSerial("00100000012345XYZ");
    Reply info = command(0xA6, {});
    ASSERT_EQ(info.error, 0);
    ASSERT_EQ(info.fields.size(), 22u);
    Reply reg = command(0xA7, {});
    ASSERT_EQ(reg.error, 0);
    ASSERT_EQ(reg.fields.size(), 3u);
    EXPECT_EQ(info.fields[0].size(), 36u);
    EXPECT_EQ(info.fields[0], reg.fields[0]);
    EXPECT_EQ(info.fields[4], "00100000012345");
    EXPECT_EQ(reg.fields[1], "SOLUM_K1");  // serial of type 56
    EXPECT_EQ(info.fields[8], "1.05");
    EXPECT_EQ(info.fields[21], "570.12.4");
    restartCore();
    EXPECT_EQ(command(0xA7, {}).fields.at(0), reg.fields[0]);
}

}  // namespace
