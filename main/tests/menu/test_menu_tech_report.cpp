// The technical report: which address goes where by the links' flags, the
// record filled from the configuration, and the scroll screen's lines by the
// report's cases.
#include "EncodeConvertor.h"
#include "screen_lines.h"
#include "tech_report_lines.h"
#include "test_menu_fixture.h"

#include <algorithm>
#include <filesystem>

namespace {

// The Wi-Fi link always answers as joined here, so the record test can expect wifi_connected
// without a wireless interface in the test root.
class WifiJoinedMenu : public Menu {
public:
    Varno_Wifi::WIFI_STATUS getRequestStatusWrapper() override { return Varno_Wifi::WIFI_COMPLETED; }
};

// The interface directory under the test root is removed before and after each test, so "no eth0"
// is the starting state and the links one test writes do not show up in the next.
class MenuTechReportTest : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        std::filesystem::remove_all(LcdRoot().at("/sys/class/net"));
    }
    void TearDown() override
    {
        std::filesystem::remove_all(LcdRoot().at("/sys/class/net"));
        MenuTest::TearDown();
    }
    // The report's lines, "|" between them.
    static std::string screen(Menu& m, const Printer::TechnicalReport& report)
    {
        // The bar is left out while the text is still empty, so an empty first line leaves no
        // trace. An empty line later on shows as two bars in a row, which is how the expected
        // texts below spell a caption without a value.
        std::string text;
        for (const std::string& line : TechReportLines(report, *m.convert, *m.files))
            text += (text.empty() ? "" : "|") + line;
        return text;
    }
    // Whether the lines hold `part` (UTF-8) as whole lines.
    static bool has(const std::string& lines, const std::string& part)
    {
        // Bars are put around both texts, so a match begins and ends on line borders: "Порт:|7777"
        // is not found in a report whose port line is 77770. The part may span several lines,
        // which must then follow each other directly. It is converted first because the report's
        // lines are in CP866.
        return ("|" + lines + "|").find("|" + toCp866(part) + "|") != std::string::npos;
    }
};

}  // namespace

TEST(TechReportAddresses, TheLinksFlagsChooseTheEntries)
{
    // Ethernet takes the first address and, when both links are up, Wi-Fi the second. With Wi-Fi
    // alone a single address is its own, but out of three it still gets the second, 192.168.1.7. A
    // link that is down gets nothing even when the list has an entry.
    const struct {
        bool eth, wifi;
        std::vector<std::string> ips;
        const char* ethIp;
        const char* wifiIp;
    } cases[] = {
        {true, false, {}, "", ""},  // Ethernet up, no address yet
        {true, true, {}, "", ""},
        {true, false, {"10.0.0.5"}, "10.0.0.5", ""},
        {false, true, {"192.168.1.7"}, "", "192.168.1.7"},  // Wi-Fi only
        {true, true, {"10.0.0.5", "192.168.1.7"}, "10.0.0.5", "192.168.1.7"},
        {false, true, {"10.0.0.5", "192.168.1.7", "172.16.0.2"}, "", "192.168.1.7"},
        {false, false, {"10.0.0.5"}, "", ""},
    };
    for (const auto& c : cases) {
        Printer::TechnicalReport r;
        r.eth_connected = c.eth;
        r.wifi_connected = c.wifi;
        Menu::techReportAddresses(r, c.ips);
        // The flags and the list's size name the failing case: "013" is Ethernet down, Wi-Fi up,
        // three addresses.
        EXPECT_EQ(c.ethIp, r.eth_ip) << c.eth << c.wifi << c.ips.size();
        EXPECT_EQ(c.wifiIp, r.wifi_ip) << c.eth << c.wifi << c.ips.size();
    }
}

TEST_F(MenuTechReportTest, TheRecordIsFilledFromTheConfigurationAndTheLinks)
{
    WifiJoinedMenu& m = make<WifiJoinedMenu>();
    fcfake::FakeCore fake;
    ASSERT_TRUE(fake.start());
    linkToFakeCore(m, fake);
    // The catalogue is made ready but left empty, which the goods_count of 0 below relies on.
    ASSERT_EQ(0, m.goodsNew->makeGoodsDbReady());
    m.config.VARNO_VERSION = "2.30.0";
    m.config.KKT_PLANT_NUM = "0010000042";
    m.config.UUID = "u-42";
    m.config.OFD_NAME = "OFD";
    m.config.OFD_SERVER_PORT = 7777;
    m.config.LOG_TYPE = 6;
    m.config.KKT_MODE = 1;
    m.config.IS_CABINET_ENABLE = true;
    m.config.ROUTER = "10.0.0.1";
    Printer::TechnicalReport r;
    // A marker set beforehand tells a field that was left alone from one that was overwritten with
    // an empty string.
    r.eth_gateway = "kept";
    m.fillTechnicalReportData(r);
    EXPECT_EQ("2.30.0", r.varno_version);
    EXPECT_EQ("0010000042", r.kkt_plant_num);
    EXPECT_EQ("u-42", r.uuid);
    EXPECT_EQ("OFD", r.ofd_name);
    EXPECT_EQ(7777, r.ofd_server_port);
    EXPECT_EQ(6, r.log_level);
    EXPECT_TRUE(r.offline_mode);
    EXPECT_TRUE(r.cabinet_connected);
    // No core answers: not connected, no mode.
    EXPECT_FALSE(r.fn_connected);
    EXPECT_EQ(0, r.fn_state);
    // No eth0 in the root: its fields stay as they were; Wi-Fi has the
    // machine's address when it has one.
    EXPECT_FALSE(r.eth_connected);
    EXPECT_EQ("kept", r.eth_gateway);
    EXPECT_TRUE(r.eth_ip.empty());
    EXPECT_TRUE(r.wifi_connected);
    // This list comes from the machine that runs the test, so its length is not known here. Only
    // membership is checked, because which entry Wi-Fi gets depends on how many there are.
    const std::vector<std::string> ips = Net::getAvailableIPs();
    if (ips.empty())
        EXPECT_TRUE(r.wifi_ip.empty());
    else
        EXPECT_NE(ips.end(), std::find(ips.begin(), ips.end(), r.wifi_ip));
    EXPECT_EQ(0, r.goods_count);
    EXPECT_TRUE(r.pending_reregistration.empty());

    // With eth0 up its gateway and DNS come from the network record.
    LcdRoot().mkdirs("/sys/class/net/eth0");
    LcdRoot().writeFile("/sys/class/net/eth0/carrier", "1\n");
    LcdRoot().writeFile("/sys/class/net/eth0/operstate", "up\n");
    // The same record is filled a second time, so the "kept" marker must now give way to the
    // ROUTER address set above.
    m.fillTechnicalReportData(r);
    EXPECT_TRUE(r.eth_connected);
    EXPECT_EQ("10.0.0.1", r.eth_gateway);
    EXPECT_TRUE(r.eth_dns_main.empty());
}

TEST_F(MenuTechReportTest, TheScreenFollowsTheReportsCases)
{
    Menu& m = make();
    LcdRoot().mkdirs("/sys/class/net/eth0");
    LcdRoot().mkdirs("/sys/class/net/wlan0");
    // One address is well formed and the other is not: the first must appear under its caption,
    // while the second must drop the "Wlan MAC:" caption as well.
    LcdRoot().writeFile("/sys/class/net/eth0/address", "02:00:5e:10:00:01");
    LcdRoot().writeFile("/sys/class/net/wlan0/address", "not a mac");
    Printer::TechnicalReport r;
    r.kkt_plant_num = "0010000042";
    r.uuid = "u-42";
    r.fn_number = "9999078900001234";
    r.fn_connected = true;
    r.fn_state = 2;
    r.offline_mode = true;  // the screen says non-autonomous all the same
    r.ofd_server_port = 7777;
    r.cabinet_connected = true;
    // This placeholder counts as no e-mail: the expected text has "Ethernet:" right after the
    // cabinet's state, with no "Email:" line between them.
    r.cabinet_email = "<emptyCabinetRegEmail>";
    r.eth_connected = true;  // no address, no gateway, one DNS
    r.eth_dns_add = "8.8.4.4";
    r.wifi_connected = true;
    r.wifi_ip = "192.168.1.7";
    r.goods_count = -1;
    std::string lines = screen(m, r);
    EXPECT_TRUE(has(lines, "ФН:|9999078900001234|Статус ФН:|ФИСКАЛЬНЫЙ РЕЖИМ ФН|Режим работы ККТ:|неавтономный"))
        << lines;
    EXPECT_TRUE(has(lines, "Порт:|7777")) << lines;
    EXPECT_TRUE(has(lines, "Подключение к Кабинету Орвика:|подключен|Ethernet:")) << lines;
    // An empty address keeps its caption and an empty line, whereas the empty gateway and main DNS
    // leave no lines at all.
    EXPECT_TRUE(has(lines, "Ethernet:|подключен|Настройка:|автоматическая|Ip адрес:||DNS альтернативный:|8.8.4.4|WiFi:"))
        << lines;
    EXPECT_TRUE(has(lines, "WiFi:|подключен|Ip адрес:|192.168.1.7")) << lines;
    EXPECT_TRUE(has(lines, "Количество товаров:|-1|Ethernet MAC:|02:00:5e:10:00:01|UUID:|u-42")) << lines;
    EXPECT_FALSE(has(lines, "Wlan MAC:")) << lines;

    // A lost storage, a cabinet with its e-mail, both links down, no UUID.
    r.fn_connected = false;
    r.cabinet_email = "owner@example.org";
    r.eth_connected = false;
    r.wifi_connected = false;
    r.uuid.clear();
    // The record is reused, so fn_state is still 2. The lost link wins over it: the status line
    // reports the break, and the cabinet's heading follows at once without the register's mode.
    lines = screen(m, r);
    EXPECT_TRUE(has(lines, "Статус ФН:|ОБРЫВ СВЯЗИ С ФН|Подключение к Кабинету Орвика:|подключен|Email:|owner@example.org"))
        << lines;
    EXPECT_TRUE(has(lines, "Ethernet:|не подключен|WiFi:|не подключен")) << lines;
    // The closing bar asks for an empty line after the caption, so "UUID:" stays on the screen
    // even without a value.
    EXPECT_TRUE(has(lines, "UUID:|")) << lines;

    // A number that is no storage's; a storage ready for fiscalization.
    const struct {
        std::string number;
        uint8_t state;
        const char* shown;
    } storages[] = {
        {"", 1, "Версия ПО:|2.30|ФН НЕ ПОДКЛЮЧЕН"},
        {"9999078900001234", 1, "Статус ФН:|ФН ГОТОВ К ФИСКАЛИЗАЦИИ|Подключение к Кабинету Орвика:"},
        {"9999078900001234", 4, "Статус ФН:|ПОСТФИСКАЛЬНЫЙ РЕЖИМ ФН|Подключение к Кабинету Орвика:"},
        {"9999078900001234", 0, "Статус ФН:|Подключение к Кабинету Орвика:"},
    };
    r.cabinet_connected = false;
    r.software_version = "2.30";
    // An empty number reads as no storage connected although fn_connected is true. States 1 and 4
    // each have their own text, and state 0 has none, so the cabinet's heading comes directly
    // after "Статус ФН:".
    for (const auto& s : storages) {
        r.fn_number = s.number;
        r.fn_connected = true;
        r.fn_state = s.state;
        lines = screen(m, r);
        EXPECT_TRUE(has(lines, s.shown)) << lines;
        EXPECT_TRUE(has(lines, "Подключение к Кабинету Орвика:|не подключен")) << lines;
    }
}

TEST_F(MenuTechReportTest, TheScreenShowsTheLinesFromTheTopUntilEnter)
{
    Menu& m = make();
    Printer::TechnicalReport r;
    r.start_time = "01.12.2026 09:00:00";
    // Both keys are queued before the screen opens: the first scrolls by one line and the second
    // ends the call, which returns it.
    press(KEY_ARROW_DOWN);
    press(KEY_ENTER);
    EXPECT_EQ(KEY_ENTER, withClock([&] { return m.screenTechnicalReport(r); }));
    const std::vector<std::string> shown = ScrollScreenLines(TakeEvents(*m.testApi));
    ASSERT_GE(shown.size(), 2u);
    // A search limited to position 0 is a prefix test: 0 means the screen begins with this
    // caption, any other result means it does not.
    EXPECT_EQ(0u, shown.front().rfind("Дата и время:|", 0)) << shown.front();
    // One line down: the date's value on top, the start time below it.
    EXPECT_NE(0u, shown[1].rfind("Дата и время:|", 0)) << shown[1];
    EXPECT_NE(std::string::npos, shown[1].find("|Время запуска:|01.12.2026 09:00:00|")) << shown[1];
}
