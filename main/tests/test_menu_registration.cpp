// The cloud-facing registration services of a Menu while the cloud client
// is a placeholder: they answer "no connection" at once and lose nothing;
// the cabinet PIN is entered with the keypad's secret entry on.
#include "test_menu_fixture.h"

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

// Each test makes a Menu and calls its cabinet methods directly. cabinet_passwd_get blocks until a
// key ends the entry, so it runs on a second thread while the test thread presses keys and
// advances the platform ticks. The registration and report calls return by themselves, so they are
// made in line and judged by result, log and the report file.
TEST_F(MenuTest, TheCabinetPinIsFiveDigitsEnteredAsASecret)
{
    Menu& m = make();
    // In the second case ENTER after two digits does not end the entry, DELETE takes back the 3,
    // and 7 and 8 come after the fifth digit and are dropped, which leaves 12456. Cancel gives 0
    // and empties the string that held "x".
    struct Case {
        std::vector<uint8_t> keys;
        int result;
        const char* pin;
    } cases[] = {
        {{KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_ENTER}, KEY_ENTER, "12345"},
        {{KEY_1, KEY_2, KEY_ENTER, KEY_3, KEY_DELETE, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_ENTER}, KEY_ENTER,
         "12456"},
        {{KEY_1, KEY_2, KEY_CANCEL}, 0, ""},
    };
    for (const Case& c : cases) {
        std::string pin = "x";
        auto run = std::async(std::launch::async, [&] { return m.cabinet_passwd_get(pin); });
        bool secret = false;
        // Keys wait until the flag is seen on; the wait is limited to 500 rounds of at least 2 ms.
        for (int i = 0; i < 500 && !secret; ++i) {
            secret = m.keypad->secretEntry();
            Platform_TicksAdvance(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(secret);  // on while the PIN is typed
        for (uint8_t k : c.keys)
            press(k);
        for (int t = 0; t < 2000 && run.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready; ++t)
            Platform_TicksAdvance(1);
        ASSERT_EQ(std::future_status::ready, run.wait_for(std::chrono::seconds(1)));
        EXPECT_EQ(c.result, run.get());
        EXPECT_EQ(c.pin, pin);
        EXPECT_FALSE(m.keypad->secretEntry());  // switched back
    }
    EXPECT_FALSE(logged("12345"));
}

TEST_F(MenuTest, CabinetRequestsAnswerNoConnectionAndThePendingReportStays)
{
    Menu& m = make();
    EXPECT_EQ(255, m.registerInCabinet("00000", false));
    EXPECT_EQ(255, m.registerInCabinet("12345", true));
    EXPECT_TRUE(m.cabinetMutex.try_lock());  // released
    m.cabinetMutex.unlock();
    EXPECT_EQ(nullptr, m.loaderRunner);

    const std::string path = LcdRoot().at("/Varno/ex_reg_rep");
    std::ofstream(path) << "{\"report\":1}";
    EXPECT_FALSE(m.regRep(JSON::REG_REPORT_PENDING));
    EXPECT_TRUE(logged("regRep Need send previous registration report"));
    std::ifstream in(path);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("{\"report\":1}", kept);
    EXPECT_FALSE(m.regRep(static_cast<JSON::REG_REPORT_TYPE>(3)));
    EXPECT_TRUE(logged("regRep Unknown registration report type!!!"));
    ::unlink(path.c_str());
}
