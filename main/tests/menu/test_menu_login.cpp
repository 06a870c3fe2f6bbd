// The login dialogue with keys injected through the keyboard stand-in and the
// default accounts of a fresh users database: what each wrong, empty or
// right password shows, which user it leaves current, the bus edition's
// route rule, and a users database that cannot be read.
#include "EncodeConvertor.h"
#include "ami.h"
#include "events_peek.h"
#include "test_menu_fixture.h"

#include <nlohmann/json.hpp>

#include <fstream>

using nlohmann::json;

namespace {

// The distance from '0' indexes the table, so '7' picks KEY_7, and digits may hold nothing but '0'
// to '9'.
std::vector<uint8_t> Keys(const std::string& digits, bool enter)
{
    static const uint8_t kDigit[] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
    std::vector<uint8_t> keys;
    for (char c : digits)
        keys.push_back(kDigit[c - '0']);
    if (enter)
        keys.push_back(KEY_ENTER);
    return keys;
}

// Argument-dependent lookup searches std for two vectors, not this namespace, so the operator has
// to be declared above its uses. The left side is a copy and grows without touching the caller's
// vector.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A password of 4 to 6 digits needs Enter; the seventh digit ends the entry.
std::vector<uint8_t> Pin(const std::string& digits) { return Keys(digits, digits.size() < 7); }

// Goes after a Pin to close the notification that the login brings up; Pin has already added the
// Enter that ends a shorter entry.
const std::vector<uint8_t> kEnter = {KEY_ENTER};

// The notifications of the events as "TYPE:line|line|...", in order.
std::vector<std::string> Notifications(const std::vector<std::string>& events)
{
    std::vector<std::string> out;
    for (const std::string& e : events) {
        // With exceptions off, text that is not JSON comes back as a discarded value and is
        // skipped below instead of throwing.
        const json j = json::parse(e, nullptr, false);
        // The checks run from the outside in: operator[] on a const object needs an existing key,
        // so contains has to come first at each level.
        if (j.is_discarded() || !j.contains("data") || !j["data"].contains("lcdData") ||
            !j["data"]["lcdData"].contains("notificationScreen"))
            continue;
        const json& n = j["data"]["lcdData"]["notificationScreen"];
        // Without a text array the result is just the type and the colon; the lines "a" and "b"
        // give TYPE:a|b.
        std::string text = n.value("type", "") + ":";
        if (n.contains("text") && n["text"].is_array())
            for (size_t i = 0; i < n["text"].size(); ++i)
                text += (i ? "|" : "") + n["text"][i].get<std::string>();
        out.push_back(text);
    }
    return out;
}

// The blank after the last bar is a fourth line holding one space, and the comparison needs it
// exactly.
const std::string kNoUser = "NOTIFICATION_WARNING:Пользователя|с таким паролем|не существует| ";
const std::string kSupport = "NOTIFICATION_WARNING:Чтобы восстановить|пароль обратитесь|в техподдержку| ";

}  // namespace

// Holds the shared steps of a login: makeWithUsers brings up the Menu and the accounts, login
// feeds the keys and runs the dialogue, and notifications collects what was shown since the last
// collection.
class MenuLoginTest : public MenuTest {
protected:
    // A Menu (which binds the PIN dialog to its screen and keypad) with the
    // default accounts of a fresh users database.
    Menu& makeWithUsers()
    {
        Menu& m = make();
        EXPECT_TRUE(Users::instance()->prepareStore());
        return m;
    }
    struct Login {
        // Both flags start as false, so a true in the result was set by authorization.
        bool admin = false;
        bool changed = false;
    };
    // Presses the keys, then logs in while the clock moves.
    Login login(const std::vector<uint8_t>& keys)
    {
        // The keys are queued before the dialogue starts, so the list must hold all it needs to
        // end, including the Enter for each message.
        for (uint8_t k : keys)
            press(k);
        Login r;
        EXPECT_TRUE(withClock([&] { return menu->authorization(r.admin, r.changed); }, 2000));
        return r;
    }
    std::vector<std::string> notifications() { return Notifications(TakeEvents(*menu->testApi)); }
    static std::string admin() { return Users::getDefaultAdministrator().password; }
    static std::string cashier() { return Users::getDefaultCashier().password; }
    static std::string greeting(const Users::User& u)
    {
        // Account names are in CP866 while the events carry UTF-8, hence the conversion before a
        // comparison.
        int err = 0;
        return "NOTIFICATION_USER:" + EncodeConvertor().CP866toUTF8(u.name, &err);
    }
};

TEST_F(MenuLoginTest, TheCashierLogsInWithThePinKeptInMemoryOnly)
{
    Menu& m = makeWithUsers();
    Users::User petrov(toCp866("Петров"), "555111", "", "17", Users::RIGHTS_CASHIER);
    ASSERT_TRUE(Users::instance()->setUser(petrov, true));
    // Raised by hand so that the check below proves the login lowered it.
    m.authRequired = true;
    const Login r = login(Pin("555111") + kEnter);
    EXPECT_FALSE(r.admin);
    EXPECT_TRUE(r.changed);
    EXPECT_FALSE(m.authRequired);
    EXPECT_EQ(toCp866("Петров"), m.user.name);
    EXPECT_EQ("555111", m.user.password);  // the typed text, not the stored digest
    // A refused login leaves id 0, so another value means that an account was taken.
    EXPECT_NE(0u, m.user.id);
    EXPECT_EQ(m.user.name, m.printer->fiscal_data.cashier_name);
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_USER:Петров"}), notifications());
    const std::string log = logText();
    EXPECT_NE(std::string::npos, log.find("Authorised user: Петров"));
    EXPECT_NE(std::string::npos, log.find("\t isAdmin = FALSE\n\t isUserChanged = TRUE"));
    // The PIN must stay out of the log although the user record in memory holds it.
    EXPECT_EQ(std::string::npos, log.find("555111"));
}

TEST_F(MenuLoginTest, EveryThirdWrongPinInARowShowsTheSupportHint)
{
    Menu& m = makeWithUsers();
    // The refusals count up: 1111 and 2222 get the plain warning, 3333 is the third and gets the
    // hint, and 4444 gets the plain warning again. The Enter after each Pin closes its message.
    const Login r = login(Pin("1111") + kEnter + Pin("2222") + kEnter + Pin("3333") + kEnter + Pin("4444") + kEnter +
                          Pin(admin()) + kEnter);
    EXPECT_TRUE(r.admin);
    EXPECT_EQ(Users::getDefaultAdministrator().name, m.user.name);
    EXPECT_EQ((std::vector<std::string>{kNoUser, kNoUser, kSupport, kNoUser, greeting(Users::getDefaultAdministrator())}),
              notifications());
    EXPECT_NE(std::string::npos, logText().find("\t isAdmin = TRUE\n\t isUserChanged = TRUE"));
}

TEST_F(MenuLoginTest, EnterOrCancelOnAShortEntryAsksAgainWithoutAMessage)
{
    Menu& m = makeWithUsers();
    // Before the right PIN come an Enter on nothing, the digits 12 with Enter, a Cancel, and
    // another Enter on nothing.
    const Login r = login(std::vector<uint8_t>{KEY_ENTER, KEY_1, KEY_2, KEY_ENTER, KEY_CANCEL, KEY_ENTER} +
                          Pin(admin()) + kEnter);
    EXPECT_TRUE(r.admin);
    EXPECT_EQ((std::vector<std::string>{greeting(Users::getDefaultAdministrator())}), notifications());
    // The 1 and 2 typed earlier must not run into the accepted PIN.
    EXPECT_EQ(admin(), m.user.password);
}

TEST_F(MenuLoginTest, UserChangedOnlyWhenAnotherAccountLogsIn)
{
    Menu& m = makeWithUsers();
    // The rows build on each other: changed is judged against the user left by the row before, so
    // their order matters.
    const struct {
        std::string pin;
        bool admin, changed;
    } steps[] = {
        {cashier(), false, true},  // nobody was logged in
        {cashier(), false, false},
        {admin(), true, true},
        {admin(), true, false},
        {cashier(), false, true},
    };
    for (const auto& s : steps) {
        m.authRequired = true;
        const Login r = login(Pin(s.pin) + kEnter);
        EXPECT_EQ(s.admin, r.admin) << s.pin;
        EXPECT_EQ(s.changed, r.changed) << s.pin;
        EXPECT_FALSE(m.authRequired);
    }
}

TEST_F(MenuLoginTest, OnTheBusEditionACashierNeedsARoute)
{
    ASSERT_FALSE(AmI::_busArticles.empty());
    // Stored before the Menu is made so that it comes up as the bus edition, which the aBus check
    // then confirms.
    storeArticle(AmI::_busArticles.front());
    Menu& m = makeWithUsers();
    ASSERT_TRUE(AmI::instance(m.config.ARTICLE)->aBus());
    m.config.CURRENT_ROUTE.clear();
    // The cashier is refused and the dialogue asks again; the administrator
    // on the same register gets in.
    const Login r = login(Pin(cashier()) + kEnter + Pin(admin()) + kEnter);
    EXPECT_TRUE(r.admin);
    EXPECT_EQ(Users::getDefaultAdministrator().name, m.user.name);
    EXPECT_EQ((std::vector<std::string>{"NOTIFICATION_WARNING:Маршрут| не выбран!",
                                        greeting(Users::getDefaultAdministrator())}),
              notifications());
    // With a route chosen the cashier works.
    m.config.CURRENT_ROUTE = "12";
    // The administrator is still current from the first login, so the cashier counts as a change.
    const Login c = login(Pin(cashier()) + kEnter);
    EXPECT_FALSE(c.admin);
    EXPECT_TRUE(c.changed);
    EXPECT_EQ((std::vector<std::string>{greeting(Users::getDefaultCashier())}), notifications());
}

TEST_F(MenuLoginTest, AnUnreadableUsersDatabaseRefusesEveryPassword)
{
    Menu& m = makeWithUsers();
    // The temporary stream closes at the end of the statement, so the 4096 bytes are in the file
    // before passwd_test looks at it.
    std::ofstream(Users::dbPath(), std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
    EXPECT_FALSE(m.passwd_test(admin()));
    EXPECT_EQ(0u, m.user.id);
    EXPECT_TRUE(m.user.password.empty());

    // The dialogue shows its message and asks again; it admits only once the
    // store can be read again.
    for (uint8_t k : Pin(admin()))
        press(k);
    // authorization asks again after a refusal instead of returning, so it runs on its own thread
    // while this one replaces the store.
    auto dialogue = std::async(std::launch::async, [&] {
        bool isAdmin = false, changed = false;
        return m.authorization(isAdmin, changed);
    });
    // Waiting for the warning makes sure that the first PIN was tried against the unreadable file
    // before the file is replaced.
    ASSERT_TRUE(EventsPeek::waitQueued(*m.testApi, "не существует"));
    EXPECT_TRUE(m.user.name.empty());
    // The spoilt file goes first, so that prepareStore builds a new one with the default accounts.
    ASSERT_EQ(0, ::unlink(Users::dbPath().c_str()));
    ASSERT_TRUE(Users::instance()->prepareStore());
    // The first Enter closes the warning, the PIN logs in, and the last Enter closes the greeting.
    for (uint8_t k : kEnter + Pin(admin()) + kEnter)
        press(k);
    // The dialogue needs moving ticks: a round waits up to 2 ms of real time for the thread and
    // then advances one tick, for 2000 rounds at most.
    for (int t = 0; t < 2000 && dialogue.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready; ++t)
        Platform_TicksAdvance(1);
    ASSERT_EQ(std::future_status::ready, dialogue.wait_for(std::chrono::seconds(5)));
    EXPECT_TRUE(dialogue.get());
    EXPECT_EQ(Users::getDefaultAdministrator().name, m.user.name);
    EXPECT_EQ((std::vector<std::string>{kNoUser, greeting(Users::getDefaultAdministrator())}), notifications());
}

TEST_F(MenuLoginTest, WithoutTheFiscalCoreClientEveryPasswordIsRefused)
{
    Menu& m = makeWithUsers();
    // The PIN belongs to a default account, so the refusal comes from the absent client alone.
    m.bios.reset();
    EXPECT_FALSE(m.passwd_test(cashier()));
    EXPECT_TRUE(m.user.name.empty());
    EXPECT_TRUE(logged("bool Menu::passwd_test(const string&), nullptr!"));
}
