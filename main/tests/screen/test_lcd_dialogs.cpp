// Message and notification dialogs through the real colour display on the
// framebuffer file: each named dialog's event byte for byte, what the screen
// shows (pictures and the drawing layer's records), the held message and the
// countdown on the platform clock, the loader's silence, the cabinet PIN
// screen and the character-frame dialogs.
#include "EncodeConvertor.h"
#include "gfx/gfx.h"
#include "test_lcd_fixture.h"
#include "testsupport/running_ticks.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Arguments to the Lcd are CP866, while events and drawing records are compared as UTF-8. Only
// texts passed in go through this.
std::string Cp(const char* utf8) { return toCp866(utf8); }

// What a call draws through the drawing layer.
std::vector<GfxRecord> Drawn(const std::function<void()>& fn)
{
    // Recording is global to the drawing layer and covers just the time fn runs, so anything to be
    // left out must be drawn before this call.
    gfxRecordStart();
    fn();
    return gfxRecordStop();
}

// Keeps the strings in drawing order. Without the limit on y the clock's digits would get in,
// which would upset the PIN test's search for digits.
std::vector<std::string> Texts(const std::vector<GfxRecord>& recs)
{
    std::vector<std::string> out;
    for (const GfxRecord& r : recs)
        if (r.op == "string" && r.y >= 30)  // below the status bar and its clock
            out.push_back(r.text);
    return out;
}

// Matches a whole drawn string, not a part of one, so a dialog line that was split or cut on its
// way to the screen is not found.
bool HasText(const std::vector<GfxRecord>& recs, const std::string& text)
{
    for (const std::string& t : Texts(recs))
        if (t == text)
            return true;
    return false;
}

// One row of the dialog table. The same lines serve twice: as the text array of the expected event
// and as the strings looked for among the drawn records.
struct DialogCase {
    const char* name;
    std::function<void(Lcd&)> call;
    const char* type;
    std::vector<std::string> lines;  // UTF-8, as the event carries them
};

} // namespace

TEST_F(LcdTest, NamedDialogsDrawTheirNotificationAndSendTheirEvent)
{
    make();
    const char* W = "NOTIFICATION_WARNING";
    const char* I = "NOTIFICATION_INFO";
    // The document counts come with four and with six digits, to show that the number stays on one
    // line with its word at both lengths. Functions that differ only in wording, such as print and
    // write, sit side by side so that a mix-up between them shows.
    const DialogCase cases[] = {
        {"fiscal mode", [](Lcd& l) { l.lcd_draw_fiscal_mode_err(); }, W, {"Не", "фискальный", "режим"}},
        {"pay high", [](Lcd& l) { l.lcd_draw_pay_high(); }, W, {"Превышает", "сумму", "товара"}},
        {"date time", [](Lcd& l) { l.lcd_need_change_date_time(); }, W,
         {"Неверная", "дата.", "Исправьте в", "настройках"}},
        {"fs connect", [](Lcd& l) { l.lcd_draw_fs_connect_error(); }, W, {"Ошибка", "выполнения", "операции"}},
        {"email", [](Lcd& l) { l.lcd_draw_email_error(); }, W, {"Неверный", "формат", "эл. адреса"}},
        {"kkt mode", [](Lcd& l) { l.lcd_draw_kkt_mode_error(); }, W, {"Автономный", "режим"}},
        {"doc unload", [](Lcd& l) { l.lcd_draw_fs_doc_unload_error(); }, W, {"Документ", "не найден"}},
        {"credit disable", [](Lcd& l) { l.lcd_draw_credit_disable(); }, W, {"Оплата", "кредита", "невозможна"}},
        {"spec clc", [](Lcd& l) { l.lcd_draw_spec_clc_disable(); }, W, {"Способ", "расчёта", "невозможен"}},
        {"credit error", [](Lcd& l) { l.lcd_draw_credit_error(); }, W, {"Превышает", "цену товара"}},
        {"price error", [](Lcd& l) { l.lcd_draw_price_error(); }, W, {"Слишком", "большая", "сумма"}},
        {"print 9876", [](Lcd& l) { l.lcd_draw_fs_all_doc_unload_dialog(9876); }, I,
         {"Хотите", "распечатать", "9876 документов", "из ФН?"}},
        {"print 456789", [](Lcd& l) { l.lcd_draw_fs_all_doc_unload_dialog(456789); }, I,
         {"Хотите", "распечатать", "456789 документов", "из ФН?"}},
        {"totals 9876", [](Lcd& l) { l.lcd_draw_fs_res_all_doc_unload_dialog(9876); }, I,
         {"Хотите", "распечатать", "9876 итогов", "из ФН?"}},
        {"totals 456789", [](Lcd& l) { l.lcd_draw_fs_res_all_doc_unload_dialog(456789); }, I,
         {"Хотите", "распечатать", "456789 итогов", "из ФН?"}},
        {"write 456789", [](Lcd& l) { l.lcd_draw_fs_all_doc_bin_dialog(456789); }, I,
         {"Хотите", "записать", "456789 документов", "из ФН?"}},
        {"write 9876", [](Lcd& l) { l.lcd_draw_fs_all_doc_bin_dialog(9876); }, I,
         {"Хотите", "записать", "9876 документов", "из ФН?"}},
    };
    for (const DialogCase& c : cases) {
        lcd->displayClear();  // the renderer redraws only the changed lines of a like screen
        const std::vector<GfxRecord> drawn = Drawn([&] { c.call(*lcd); });
        const std::vector<std::string> got = events();
        // Exactly one event per dialog. events() also empties the queue, so a surplus event would
        // be reported under the name of the case that caused it.
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0], NotificationEvent(c.type, c.lines)) << c.name;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(HasText(drawn, line)) << c.name << ": " << line;
    }
}

TEST_F(LcdTest, ALeadingEmptyLineIsNotDrawn)
{
    make();
    // The two lines are passed directly to get a reference picture, which the named dialog then
    // has to reproduce byte for byte.
    lcd->lcd_draw_info_mess({Cp("Автономный"), Cp("режим")}, NOTIFICATION_WARNING, "");
    const std::vector<uint8_t> twoLines = framebuffer();
    lcd->lcd_draw_fiscal_mode_err();
    // The other dialog must really have changed the screen. Otherwise the last comparison would
    // also hold if the final call had drawn nothing.
    ASSERT_NE(framebuffer(), twoLines);
    lcd->lcd_draw_kkt_mode_error();
    EXPECT_EQ(framebuffer(), twoLines);
}

TEST_F(LcdTest, ErrorKindsShowThePictureOnlyOtherKindsTheirLines)
{
    make();
    struct Case {
        NOTIFICATIONS kind;
        bool linesShown;
    };
    // The first four kinds leave the given lines out of both the picture and the event. The last
    // two show them, without the empty one in the middle.
    const Case cases[] = {{NOTIFICATION_ERROR, false},
                          {NOTIFICATION_ERROR_BY, false},
                          {NOTIFICATION_SHIFT_IS_OVER, false},
                          {NOTIFICATION_PROMO, false},
                          {NOTIFICATION_INFO, true},
                          {NOTIFICATION_OK, true}};
    for (const Case& c : cases) {
        // The call has the same lines and picture path for each kind, so the kind alone decides
        // what is drawn.
        const std::vector<GfxRecord> drawn =
            Drawn([&] { lcd->lcd_draw_info_mess({"Line A", "", "Line B"}, c.kind, "ico/error.png"); });
        EXPECT_EQ(HasText(drawn, "Line A"), c.linesShown) << c.kind;
        EXPECT_EQ(HasText(drawn, "Line B"), c.linesShown) << c.kind;
        const std::vector<std::string> got = events();
        ASSERT_EQ(got.size(), 1u);
        // The event is parsed here instead of compared as text, since only the picture path and
        // the lines matter. For the picture-only kinds the text is null, not an empty array.
        const nlohmann::json n = nlohmann::json::parse(got[0])["data"]["lcdData"]["notificationScreen"];
        EXPECT_EQ(n["img"], "ico/error.png");
        if (c.linesShown)
            EXPECT_EQ(n["text"], nlohmann::json({"Line A", "Line B"}));
        else
            EXPECT_TRUE(n["text"].is_null()) << c.kind;
    }
    // The same error screen whatever the lines were.
    lcd->lcd_draw_info_mess({"x"}, NOTIFICATION_ERROR, "ico/error.png");
    const std::vector<uint8_t> one = framebuffer();
    lcd->lcd_draw_info_mess({"y", "z"}, NOTIFICATION_ERROR, "ico/error.png");
    EXPECT_EQ(framebuffer(), one);
}

TEST_F(LcdTest, FourLineInfoMessageWithoutAPictureDrawsNothing)
{
    make();
    // A null picture pointer stops the call before any drawing or event and leaves only a log
    // entry. An empty path, as in the second call, is a valid way to ask for no picture; its empty
    // lines are dropped, so the event lists "a" and "c".
    const std::vector<GfxRecord> drawn = Drawn([&] { lcd->lcd_draw_info_mess("a", "b", "c", "d", nullptr); });
    EXPECT_TRUE(drawn.empty());
    EXPECT_TRUE(events().empty());
    EXPECT_NE(logText().find("NULL FILE PTR!!!"), std::string::npos);
    lcd->lcd_draw_info_mess("a", "", "c", "", "");
    const std::vector<std::string> got = events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], NotificationEvent("NOTIFICATION_WARNING", {"a", "c"}));
}

TEST_F(LcdTest, CardFarewellNamesTheCardOnlyForKindTwo)
{
    make();
    struct Case {
        unsigned kind;
        const char* third;
    };
    // Kinds 1 and 3 lie on either side of 2 and share the plain wording, which shows that the test
    // is for exactly 2 and not for a range.
    for (const Case& c : {Case{1, "чек"}, Case{2, "чек и карту"}, Case{3, "чек"}}) {
        lcd->msg2userCashless(c.kind);
        const std::vector<std::string> got = events();
        ASSERT_EQ(got.size(), 3u) << c.kind;
        // The order counts: the cashier's notification goes out first, then the two buyer lines.
        EXPECT_EQ(got[0], NotificationEvent("NOTIFICATION_SALE_FINISH", {"Отдайте", "покупателю", c.third}));
        EXPECT_EQ(got[1], StringDrawEvent("DISPLAY_BUYER", "BRIGHT_OFF", 1, 1, "Спасибо"));
        EXPECT_EQ(got[2], StringDrawEvent("DISPLAY_BUYER", "BRIGHT_OFF", 1, 2, "за покупку!"));
    }
}

TEST_F(LcdTest, WhileTheLoaderRunsMessagesReturnAtOnceAndDrawNothing)
{
    make();
    Platform_TicksSetManual(true);  // a hold would wait for ever: no tick moves
    // Puts a known picture on the screen before the loader starts. Its event is thrown away so
    // that the later check for no events sees only the calls made under the loader.
    lcd->lcd_draw_fiscal_mode_err();
    events();
    const std::vector<uint8_t> before = framebuffer();
    lcd->lcd_need_draw_loader();
    EXPECT_TRUE(lcd->loaderActive);
    // The calls run on their own thread so that this one can time them. Two of them take the
    // four-line form and one the list form with a hold of 5 s, which could not end with the clock
    // standing still.
    auto done = std::async(std::launch::async, [&] {
        return Drawn([&] {
            lcd->lcd_draw_mess("a", "b", "c", "d", 5);
            lcd->lcd_draw_force_mess("a", "b", "c", "d", 5);
            lcd->lcd_draw_mess({"a"}, NOTIFICATION_INFO, 5);
            lcd->lcd_draw_info_mess("a", "b", "c", "d", "");
            lcd->lcd_draw_info_mess({"a"}, NOTIFICATION_INFO, "");
            lcd->lcd_draw_pay_high();
        });
    });
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    // get() may be called only once on this future; it hands over the records made on the other
    // thread, which must be empty.
    EXPECT_TRUE(done.get().empty());
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(framebuffer(), before);

    lcd->lcd_stop_draw_loader();
    EXPECT_FALSE(lcd->loaderActive);
    EXPECT_TRUE(lcd->loaderStop);
    // A hold of 0 seconds, because the ticks are still frozen. The single event shows that
    // messages get through again once the loader has stopped.
    lcd->lcd_draw_mess("a", "b", "c", "d", 0);
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(LcdTest, AHeldMessageKeepsEveryOtherDrawingOutForItsHold)
{
    make();
    // The hold is measured on the platform clock, so something has to move the ticks while the
    // threads wait.
    RunningTicks ticks;
    ticks.start();
    const uint32_t start = Platform_Ticks();
    std::thread holder([&] { lcd->lcd_draw_mess("A", "B", "C", "D", 3); });
    // The second thread is started only after this wait, so that the held message is sure to be
    // the first of the two.
    ASSERT_TRUE(probe->waitQueued(1));
    // Written by the second thread and read here after its join. It is stamped after the drawing
    // call returns, so it includes the time spent waiting for the hold to end.
    std::atomic<uint32_t> secondDrawn{0};
    std::thread second([&] {
        lcd->lcd_draw_pay_high();
        secondDrawn = Platform_Ticks();
    });
    holder.join();
    const uint32_t held = Platform_Ticks();
    second.join();
    // The ticks may stop only after both joins; a hold still running would otherwise never see its
    // end.
    ticks.stop();
    // One tick is 10 ms, so the hold of 3 s is 300 ticks.
    EXPECT_GE(held - start, 300u);
    EXPECT_GE(secondDrawn - start, 300u);
    // The ticks run five times faster than real time and the two drawings
    // count too (much more so under emulation): only a loose upper bound.
    EXPECT_LT(secondDrawn - start, 1500u);
    const std::vector<std::string> got = events();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], NotificationEvent("NOTIFICATION_WARNING", {"A", "B", "C", "D"}));
    EXPECT_EQ(got[1], NotificationEvent("NOTIFICATION_WARNING", {"Превышает", "сумму", "товара"}));
}

namespace {
// Stamps each four-line held message with the platform clock.
class StampingLcd : public Lcd {
public:
    using Lcd::Lcd;
    using Lcd::lcd_draw_mess;
    // Overrides the virtual four-line form, so calls that Lcd makes to it internally land here as
    // well. The base class then does the real drawing and sends the event.
    void lcd_draw_mess(std::string l1, std::string l2, std::string l3, std::string l4,
                       unsigned short seconds) override
    {
        // Stamped before the drawing, so the distance between two stamps covers one drawing and
        // the pause after it.
        stamps.emplace_back(Platform_Ticks(), l4);
        holds.push_back(seconds);
        Lcd::lcd_draw_mess(l1, l2, l3, l4, seconds);
    }
    // Tick and fourth line of each call, the line still in CP866. Entry i here belongs to entry i
    // in holds.
    std::vector<std::pair<uint32_t, std::string>> stamps;
    std::vector<unsigned short> holds;
};
} // namespace

TEST_F(LcdTest, ExternalRegistrationCountsDownFiveFramesEightHundredMillisecondsApart)
{
    auto stamping = std::make_unique<StampingLcd>(api);
    // The reference stays valid after the move below: only the ownership passes to the fixture,
    // the object stays where it is.
    StampingLcd& l = *stamping;
    lcd = std::move(stamping);
    // Drops the events sent during construction, so that the countdown's own five start at index
    // 0.
    events();
    // The ticks move only while this thread sleeps in the code's waits.
    const int self = CurrentThreadId();
    const auto asleep = [self] { return ThreadAsleep(self); };
    RunningTicks ticks;
    ticks.start(5, asleep);
    const uint32_t start = Platform_Ticks();
    l.lcd_draw_external_registration();
    const uint32_t end = Platform_Ticks();
    ticks.stop();
    ASSERT_EQ(l.stamps.size(), 5u);
    // Frame i shows 5 - i seconds, from "5 сек" down to "1 сек".
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(l.stamps[i].second, std::to_string(5 - i) + Cp(" сек"));
        // The frames ask for no hold of their own; the pause between them is made by the countdown
        // itself.
        EXPECT_EQ(l.holds[i], 0);
        if (i > 0) {
            // 800 ms are 80 ticks of 10 ms.
            EXPECT_GE(l.stamps[i].first - l.stamps[i - 1].first, 80u);
            EXPECT_LT(l.stamps[i].first - l.stamps[i - 1].first, 400u);  // and one drawing
        }
    }
    // Five pauses of 80 ticks make 400, so the last frame is also followed by a pause before the
    // call returns.
    EXPECT_GE(end - start, 400u);
    const std::vector<std::string> got = events();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], NotificationEvent("NOTIFICATION_WARNING", {"Регистрация", "из", "Кабинет Орвика", "5 сек"}));
    EXPECT_EQ(got[4], NotificationEvent("NOTIFICATION_WARNING", {"Регистрация", "из", "Кабинет Орвика", "1 сек"}));

    // The e-mail screen: a held message of 5 s through the same slot.
    l.stamps.clear();
    l.holds.clear();
    ticks.start(5, asleep);
    l.lcd_draw_external_registration_email("owner@example.com");
    ticks.stop();
    ASSERT_EQ(l.holds.size(), 1u);
    EXPECT_EQ(l.holds[0], 5);
    EXPECT_EQ(events()[0], NotificationEvent("NOTIFICATION_WARNING", {"Подключен к", "Кабинет Орвика", "owner@example.com"}));
}

TEST_F(LcdTest, CabinetPinScreenShowsTheDigitsTypedSoFar)
{
    make();
    const std::vector<GfxRecord> empty = Drawn([&] { lcd->cabPswdGet(""); });
    EXPECT_TRUE(HasText(empty, "Введите пин-код"));
    EXPECT_TRUE(HasText(empty, "из кабинета"));
    // With nothing typed yet, no digit may appear below the status bar.
    for (const std::string& t : Texts(empty))
        EXPECT_EQ(t.find_first_of("0123456789"), std::string::npos) << t;
    const std::vector<GfxRecord> typed = Drawn([&] { lcd->cabPswdGet("12"); });
    bool digitsShown = false;
    // One string with either digit is enough, so the check does not depend on whether the digits
    // are drawn together or one by one.
    for (const std::string& t : Texts(typed))
        digitsShown = digitsShown || t.find_first_of("12") != std::string::npos;
    EXPECT_TRUE(digitsShown);
    // No event for the cabinet screen.
    EXPECT_TRUE(events().empty());
}

TEST_F(LcdTest, CharacterFrameDialogsWriteTheFrameAndTheirStringEvents)
{
    make();
    // Line and column count from 1, as in string_draw. The text is UTF-8, as the event carries it,
    // and is converted for the check of the frame.
    struct Text {
        int line;
        int col;
        const char* text;
    };
    struct Case {
        const char* name;
        std::function<void(Lcd&)> call;
        std::vector<Text> texts;
        // True where the dialog tries to load a bitmap. The test has no such file, so the attempt
        // shows as a "not found" entry in the log, and the texts must be drawn all the same.
        bool picture;
    };
    const Case cases[] = {
        {"insert", [](Lcd& l) { l.user_insert_complite(); }, {{1, 8, "Пользо-"}, {2, 8, "ватель"}, {3, 8, "добавлен"}}, true},
        {"edit", [](Lcd& l) { l.user_edit_complite(); }, {{1, 8, "Пользо-"}, {2, 8, "ватель"}, {3, 8, "изменён"}}, true},
        {"delete?", [](Lcd& l) { l.user_delete_dialog(); }, {{1, 8, "Удалить"}, {2, 8, "пользо-"}, {3, 7, "вателя?"}}, true},
        {"deleted", [](Lcd& l) { l.user_delete_complite(); }, {{1, 8, "Пользо-"}, {2, 8, "ватель"}, {3, 8, "удалён"}}, true},
        {"password", [](Lcd& l) { l.user_passwd_unable(); }, {{2, 8, "Пароль"}, {3, 8, "занят"}}, true},
        {"current", [](Lcd& l) { l.user_delete_unable(); }, {{1, 8, "Текущий"}, {2, 8, "пользо-"}, {3, 8, "ватель"}}, true},
        {"goods", [](Lcd& l) { l.goodsDb_clear(); }, {{1, 10, "База"}, {2, 9, "товаров"}, {3, 10, "пуста"}}, true},
        {"host", [](Lcd& l) { l.invalid_host(); }, {{2, 7, "Адрес ОФД"}, {3, 6, "не найден!"}}, true},
        {"plug", [](Lcd& l) { l.lcd_draw_item_action_plug(Cp("Отчёт")); },
         {{1, 1, "Действие для "}, {2, 1, "пункта меню"}, {4, 1, "Отчёт"}}, false},
    };
    for (const Case& c : cases) {
        // The fill is neither blank nor zero, so a line that was not cleared can be recognised
        // further down.
        std::fill(lcd->cashierBuf.begin(), lcd->cashierBuf.end(), 0x5A);
        // Set by hand to show that each of these dialogs switches the loader flag off.
        lcd->loaderActive = true;
        // The log keeps growing over the cases. Searching from this position keeps an earlier
        // case's missing picture from counting for this one.
        const size_t logBefore = logText().size();
        c.call(*lcd);
        EXPECT_FALSE(lcd->loaderActive) << c.name;
        const std::vector<std::string> got = events();
        ASSERT_EQ(got.size(), c.texts.size()) << c.name;
        // Five entries so that the line numbers 1 to 4 can be used as indexes directly; entry 0
        // stays unused.
        std::vector<bool> written(5, false);
        for (size_t i = 0; i < c.texts.size(); ++i) {
            const Text& t = c.texts[i];
            EXPECT_EQ(got[i], StringDrawEvent("DISPLAY_CASHIER", "BRIGHT_OFF", t.col, t.line, t.text)) << c.name;
            written[size_t(t.line)] = true;
            // The text's first character at its column, blanks before it.
            const std::string cp = Cp(t.text);
            for (unsigned r = 0; r < 16; ++r) {
                EXPECT_EQ(lcd->cashierBuf[(t.line - 1) * 256 + 16 * r + (t.col - 1)],
                          lcd->font[16 * static_cast<unsigned char>(cp[0]) + r])
                    << c.name;
            }
        }
        // Lines without a text were cleared.
        for (int line = 1; line <= 4; ++line) {
            if (!written[size_t(line)]) {
                EXPECT_EQ(lcd->cashierBuf[size_t(line - 1) * 256], 0) << c.name << " line " << line;
            }
        }
        const bool logged = logText().find("Error:: Bmp file not found!", logBefore) != std::string::npos;
        EXPECT_EQ(logged, c.picture) << c.name;
    }
}

TEST_F(LcdTest, GoldenPicturesOfTheWarningQuestionHeldMessageAndFarewell)
{
    make();
    struct Case {
        const char* name;
        std::function<void(Lcd&)> call;
    };
    // The names tell expectGolden which stored picture to compare with. The held message has a
    // hold of 0 seconds, so it returns without the clock having to run.
    const Case cases[] = {
        {"lcd_warning", [](Lcd& l) { l.lcd_draw_fiscal_mode_err(); }},
        {"lcd_info_question", [](Lcd& l) { l.lcd_draw_fs_all_doc_unload_dialog(456789); }},
        {"lcd_held_message", [](Lcd& l) { l.lcd_draw_mess(Cp("Смена"), Cp("превысила"), Cp("24 часа"), Cp("Закройте"), 0); }},
        {"lcd_card_farewell", [](Lcd& l) { l.msg2userCashless(2); }},
    };
    for (const Case& c : cases) {
        c.call(*lcd);
        // The farewell sends three events and the others one, hence at least one. The call also
        // empties the queue before the next case.
        ASSERT_EQ(events().size() >= 1, true) << c.name;
        expectGolden(c.name);
    }
}
