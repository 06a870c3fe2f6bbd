// The screen adapter with a real events client: the test server's state
// machine runs, a client connects to its command and events ports, and the
// screens that Lcd draws arrive on the events port byte for byte, while the
// customer display simulator (dispsim --screen) shows the buyer's lines and
// the framebuffer file's picture matches the kept golden one.
#include "EncodeConvertor.h"
#include "MenuTree.h"
#include "lcd.h"
#include "receipt_new.h"
#include "loopback.h"
#include "platform/ticks.h"
#include "process.h"
#include "testsupport/logdb.h"
#include "testsupport/testroot.h"
#include "varno_display.h"
#include "varno_test_api.h"
#include "varno_test_runner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// An events client: the messages of the stream, split at the delimiter.
class EventsClient {
public:
    explicit EventsClient(int fd) : fd_(fd) {}
    ~EventsClient() { ::close(fd_); }
    std::vector<std::string> read(size_t count, int ms = 5000)
    {
        std::vector<std::string> out;
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (out.size() < count && Clock::now() < end) {
            for (size_t at = buf_.find(VARNO_TEST_API::DELIMITER); at != std::string::npos && out.size() < count;
                 at = buf_.find(VARNO_TEST_API::DELIMITER)) {
                out.push_back(buf_.substr(0, at));
                buf_.erase(0, at + 4);
            }
            if (out.size() == count)
                break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char chunk[65536];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            buf_.append(chunk, static_cast<size_t>(n));
        }
        return out;
    }

private:
    int fd_;
    std::string buf_;
};

std::string StringDraw(const char* display, int line, const std::string& text)
{
    return std::string("{\n    \"data\": {\n        \"lcdData\": {\n            \"display\": \"") + display +
           "\",\n            \"string_draw\": {\n                \"bright\": \"BRIGHT_OFF\",\n"
           "                \"start_pos\": 1,\n                \"string_number\": " +
           std::to_string(line) + ",\n                \"text\": \"" + text +
           "\"\n            }\n        }\n    },\n    \"type\": \"LCD\"\n}";
}

class LcdEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        LayOutVarnoDisplay(root_, LCD_ICO_PARENT);
        FreshLogDb(root_.at("/Varno/logDb.db"));
        ASSERT_EQ(::chdir(root_.at("/Varno").c_str()), 0);
        // The server's start-up and shut-down pauses pass at once.
        Platform_TicksSetManual(true);
        port_ = FreePort();
        eventsPort_ = FreePort();
        ::setenv("VARNO_TEST_PORT", std::to_string(port_).c_str(), 1);
        ::setenv("VARNO_EVENTS_PORT", std::to_string(eventsPort_).c_str(), 1);
        server_ = std::make_shared<VARNO_TEST_API>();
        runner_ = std::make_unique<VarnoTestRunner>(server_, [](VarnoTestRunner::KeyAction, uint8_t) {});
        thread_ = std::thread([this] { VarnoTestServer_(*runner_); });
    }
    void TearDown() override
    {
        lcd_.reset();
        events_.reset();
        if (cmd_ >= 0)
            ::close(cmd_);
        server_->shutdown();
        thread_.join();
        dispsim_.stop();
        ::unsetenv("VARNO_TEST_PORT");
        ::unsetenv("VARNO_EVENTS_PORT");
        Platform_TicksSetManual(false);
    }
    // A client on both channels, as an automated test connects.
    void connectClient()
    {
        cmd_ = LoopbackConnect(port_);
        ASSERT_GE(cmd_, 0);
        // Polls the server's thread, which has no start event.
        for (int i = 0; i < 500 && !server_->eventsRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(server_->eventsRunning());
        const int ev = LoopbackConnect(eventsPort_);
        ASSERT_GE(ev, 0);
        events_ = std::make_unique<EventsClient>(ev);
    }
    void startDisplay()
    {
        ASSERT_TRUE(dispsim_.start("dispsim", {"--root", root_.path(), "--screen", root_.at("/buyer.txt")},
                                   root_.path(), {{"REGISTER_ROOT", root_.path()}}, root_.at("/dispsim.out")));
        // Polls for dispsim's device file, made in its process.
        for (int i = 0; i < 500 && !fs::exists(root_.at("/sys/class/tty/ttyACM0/device/uevent")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The two lines the customer display shows, once they equal `want`.
    std::string waitBuyerScreen(const std::string& want)
    {
        std::string got;
        // Polls dispsim's screen file, written in its process.
        for (int i = 0; i < 300; ++i) {
            std::ifstream in(root_.at("/buyer.txt"), std::ios::binary);
            got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (got == want)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return got;
    }

    TestRoot root_;
    int port_ = -1, eventsPort_ = -1, cmd_ = -1;
    std::shared_ptr<VARNO_TEST_API> server_;
    std::unique_ptr<VarnoTestRunner> runner_;
    std::thread thread_;
    std::unique_ptr<EventsClient> events_;
    ChildProcess dispsim_;
    std::unique_ptr<Lcd> lcd_;
};

} // namespace

TEST_F(LcdEvents, GreetingAndDialogsArriveOnTheEventsPortAndOnTheScreens)
{
    startDisplay();
    connectClient();
    lcd_ = std::make_unique<Lcd>(server_);

    // The greeting: two buyer events, and the buyer's two centred lines.
    std::vector<std::string> got = events_->read(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], StringDraw("DISPLAY_BUYER", 1, "Добро"));
    EXPECT_EQ(got[1], StringDraw("DISPLAY_BUYER", 2, "Пожаловать!"));
    const std::string greeting = std::string(7, ' ') + toCp866("Добро") + std::string(8, ' ') + "\n" +
                                 std::string(4, ' ') + toCp866("Пожаловать!") + std::string(5, ' ') + "\n";
    EXPECT_EQ(waitBuyerScreen(greeting), greeting);

    // A warning whose first line is empty.
    lcd_->lcd_draw_kkt_mode_error();
    got = events_->read(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], R"({
    "data": {
        "lcdData": {
            "display": "DISPLAY_CASHIER",
            "notificationScreen": {
                "img": "",
                "text": [
                    "Автономный",
                    "режим"
                ],
                "type": "NOTIFICATION_WARNING"
            }
        }
    },
    "type": "LCD"
})");

    // A 20-character goods name with quotes and a backslash: cut on the
    // frame, whole in the event.
    lcd_->string_draw(Lcd::DISPLAY_CASHIER, 1, 1, Lcd::BRIGHT_OFF, toCp866("Сок \"Яблоко\\груша\" 1л").c_str());
    got = events_->read(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], StringDraw("DISPLAY_CASHIER", 1, R"(Сок \"Яблоко\\груша\" 1л)"));

    // The card farewell: the cashier's screen, then the buyer's thanks.
    lcd_->msg2userCashless(2);
    got = events_->read(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NE(got[0].find("\"чек и карту\""), std::string::npos);
    EXPECT_NE(got[0].find("NOTIFICATION_SALE_FINISH"), std::string::npos);
    EXPECT_EQ(got[1], StringDraw("DISPLAY_BUYER", 1, "Спасибо"));
    EXPECT_EQ(got[2], StringDraw("DISPLAY_BUYER", 2, "за покупку!"));
    const std::string thanks = std::string(6, ' ') + toCp866("Спасибо") + std::string(7, ' ') + "\n" +
                               std::string(4, ' ') + toCp866("за покупку!") + std::string(5, ' ') + "\n";
    EXPECT_EQ(waitBuyerScreen(thanks), thanks);

    // The framebuffer file holds the farewell as the kept picture shows it.
    ExpectGoldenFramebuffer(root_, BinPath("fbshot"), LCD_GOLDEN, "lcd_card_farewell");
}

TEST_F(LcdEvents, AScreenDrawnWithoutAnEventsClientIsNeverBlockedOrSent)
{
    // No display simulator, no client: construction and dialogs still return.
    const auto start = Clock::now();
    lcd_ = std::make_unique<Lcd>(server_);
    lcd_->lcd_draw_fiscal_mode_err();
    lcd_->lcd_draw_buyer_mess("a", "b");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    // A client that connects afterwards sees only what is drawn from then on.
    connectClient();
    lcd_->lcd_draw_fs_all_doc_bin_dialog(456789);
    const std::vector<std::string> got = events_->read(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("\"456789 документов\""), std::string::npos);
    EXPECT_NE(got[0].find("\"записать\""), std::string::npos);
}

// Each family of screens (menu and choice lists, text page, input, date and time,
// sale, payment) reaches a real events client as its own kind of LCD event,
// in the order drawn, with its texts in UTF-8.
TEST_F(LcdEvents, ListInputSaleAndPaymentScreensArriveOnTheEventsPort)
{
    startDisplay();
    connectClient();
    lcd_ = std::make_unique<Lcd>(server_);
    ASSERT_EQ(events_->read(2).size(), 2u);  // the greeting

    std::vector<MenuItemData> menu;
    for (const char* name : {"1.Продажа", "2.Возврат", "3.Отчёты"})
        menu.emplace_back(toCp866(name), "", true);
    ASSERT_EQ(lcd_->lcd_draw_menu(menu, 2), 0);
    std::vector<Lcd::item_selection> choice{{toCp866("1.Наличные"), 1}, {toCp866("2.Карта"), 0}};
    ASSERT_EQ(lcd_->lcd_draw_check_list(choice, 1), 0);
    uint64_t scroll = 0;
    ASSERT_EQ(lcd_->scrollScreen({toCp866("Строка 1"), toCp866("Строка 2")}, scroll, Lcd::scrollScreenParam_t{}),
              Lcd::SCROLL_OK);
    lcd_->lcd_draw_fs_doc_unload_dialog(17, "5");
    ASSERT_EQ(lcd_->lcd_draw_date_update(9, "1412262240", Lcd::TIME_EDIT), 0);
    Receipt_new receipt;
    Position_new bread;
    bread.goods_name = toCp866("Хлеб");
    bread.measure = toCp866("шт");
    bread.quantity = 2;
    bread.total_pos_sum = 9000;
    receipt.positions.push_back(bread);
    receipt.TOTAL_SUM_DISPLAY = 9000;
    uint16_t first = 0, last = 0;
    ASSERT_TRUE(lcd_->drawSalesList(receipt, 1, first, last, ""));
    lcd_->lcd_draw_payment_screen(150050, "2000");

    struct Want {
        const char* kind;
        const char* text;  // a UTF-8 text the event carries
    };
    const Want want[] = {{"listScreen", "2.Возврат"},          {"listScreen", "2.Карта"},
                         {"scrollScreen", "Строка 2"},         {"inputScreen", "Введите номер документа"},
                         {"dateTimeScreen", "14.12.26"},       {"salesListScreen", "Хлеб"},
                         {"inputScreen", "Сумма от покупателя:"}};
    const std::vector<std::string> got = events_->read(std::size(want));
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(want[i].kind);
        const nlohmann::json event = nlohmann::json::parse(got[i]);
        EXPECT_EQ(event["type"], "LCD");
        EXPECT_TRUE(event["data"]["lcdData"].contains(want[i].kind)) << got[i];
        EXPECT_NE(got[i].find(want[i].text), std::string::npos) << got[i];
    }
    // The payment screen also tells the buyer what to pay.
    const std::string buyer = toCp866("Оплата наличными");
    std::string screen;
    // Polls dispsim's screen file, written in its process.
    for (int i = 0; i < 300 && screen.find(buyer) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(root_.at("/buyer.txt"), std::ios::binary);
        screen.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(screen.find(buyer), std::string::npos);
    EXPECT_NE(screen.find("1500.50"), std::string::npos) << screen;
}
