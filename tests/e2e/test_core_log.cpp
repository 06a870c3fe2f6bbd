// The core's log file: the owner's alone (also when an older file was
// readable by others), and at the default level it holds no dump of the
// module's data or of the clients' frames, so a buyer's phone number or
// e-mail address (tag 1008) is not written there in hex.
#include "fiscal_fixture.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {

class CoreLogFile : public FiscalRegister, public ::testing::WithParamInterface<bool> {
protected:
    static std::string Hex(const std::string& text, const char* format)
    {
        std::string out;
        char one[8];
        for (unsigned char c : text) {
            std::snprintf(one, sizeof one, format, c);
            out += one;
        }
        return out;
    }
};

TEST_P(CoreLogFile, IsTheOwnersAloneAndHoldsNoDumpOfABuyersAddress)
{
    if (GetParam()) {
        // A log of an older run is there, readable by all, when the core starts.
        stopCore();
        root_.writeFile("/mordix.log", "line of an older run\n");
        ASSERT_EQ(0, ::chmod(root_.at("/mordix.log").c_str(), 0644));
        startCoreD();
        ASSERT_EQ(0, command(0x10, {LocalText("%d%m%y"), LocalText("%H%M%S")}).error);
    }
    struct stat st;
    ASSERT_EQ(0, ::stat(root_.at("/mordix.log").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    if (GetParam()) {
        EXPECT_EQ(0u, log().rfind("line of an older run", 0));
    }

    const std::string phone = "+79991234567";
    const std::string email = "buyer@example.org";
    for (const std::string& address : {phone, email}) {
        openSale();
        ASSERT_EQ(0, command(0x44, {}).error);
        ASSERT_EQ(0, command(0x47, {"0", "20.00"}).error);
        ASSERT_EQ(0, command(0x31, {"", address, "", "Shop"}).error);
    }
    const std::string text = log();
    EXPECT_NE(std::string::npos, text.find("Command 31")) << "nothing logged at the default level";
    EXPECT_EQ(std::string::npos, text.find("bytes:")) << text;
    for (const std::string& address : {phone, email})
        for (const char* format : {"[%x]", "%02X", "%02x"})
            EXPECT_EQ(std::string::npos, text.find(Hex(address, format))) << address << " as " << format;
}

INSTANTIATE_TEST_SUITE_P(OlderLog, CoreLogFile, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Existing0644" : "None");
                         });

}  // namespace
