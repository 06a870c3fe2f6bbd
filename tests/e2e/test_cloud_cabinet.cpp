// The cabinet binding end to end: a running Varno -t with the real fiscal
// core, fnsim, printsim and cabsim (on verified TLS with the test CA),
// reached through the menus with keys. Item 237 with the PIN cabsim expects
// binds the register (handshake, register/v1, handshake, cash_info_report/v1)
// and stores the owner; another PIN and a link that is down bind nothing;
// item 238 unbinds it.
#include "cabsim/model.h"
#include "cabsim_runner.h"
#include "varno_excise_fixture.h"

#include <sys/stat.h>

namespace {

const char kPin[] = "13579";
const char kOwner[] = "shop@cabinet.test";
// The register's identity, as its first start stored it.
const char kUuid[] = "5f0c7b2e-1d3a-4c9b-8e21-6a7d0f3b9c44";
const std::vector<std::string> kCabinet = {"Настройки", "Кабинет Орвика"};
// The screen of a binding made, the status bar masked (its clock and icons
// follow the clock and the links).
const std::string kBound = std::string(LCD_GOLDEN) + "/cabinet_bound.png";

}  // namespace

// The excise fixture's register brings the menu walk; its module stand-in
// stays idle here.
class CloudCabinet : public VarnoExcise {
protected:
    void prepareRoot() override
    {
        VarnoExcise::prepareRoot();
        // The 2G route commands of the link check, recorded instead of run.
        root_.writeFile("/bin/route", "#!/bin/sh\necho \"route $*\" >> \"$REGISTER_ROOT/route.log\"\n");
        ::chmod(root_.at("/bin/route").c_str(), 0755);
        // Down at the start, whose screens tell it; up once logged in.
        setLink(false);
        cabsim_.start(root_);
        cabsim::Account account;
        account.owner = kOwner;
        ASSERT_TRUE(model().SetAccount(account));
        ASSERT_TRUE(model().SetPin(kPin));
    }
    void TearDown() override
    {
        VarnoExcise::TearDown();
        cabsim_.stop();
    }
    cabsim::Model model() const { return cabsim::Model(root_.path()); }
    void setLink(bool up)
    {
        root_.mkdirs("/sys/class/net/eth0");
        root_.writeFile("/sys/class/net/eth0/carrier", up ? "1\n" : "0\n");
        root_.writeFile("/sys/class/net/eth0/operstate", up ? "up\n" : "down\n");
    }
    // The cabinet exchange's requests, without those of the register's
    // other services that may come at any time (the first start's
    // who-am-I and image release query, the statistics document).
    std::vector<nlohmann::json> cabinetRequests() const
    {
        std::vector<nlohmann::json> kept;
        for (const nlohmann::json& r : cabsim_.requests()) {
            const std::string path = r.value("path", "");
            if (path != "/orvikat/who_am_i/v1" && path != "/orvikat/stats" && path.rfind("/v2/", 0) != 0)
                kept.push_back(r);
        }
        return kept;
    }
    std::vector<std::string> cabinetPaths() const
    {
        std::vector<std::string> paths;
        for (const nlohmann::json& r : cabinetRequests())
            paths.push_back(r.value("path", ""));
        return paths;
    }
    std::string column(const char* name) const
    {
        return SqliteRows(root_.at("/Varno/configDb.db"), std::string("SELECT ") + name + " FROM CONFIG;");
    }
    // Item 237 from the cabinet's list with the PIN; the screen that follows
    // the binding holds `shown`, and with `golden` the framebuffer shows that
    // picture. Back in the cabinet's list after a key.
    void bindWith(const std::string& pin, const std::string& shown, const std::string& golden = "")
    {
        ASSERT_TRUE(openMenu({"Подключить"})) << menuTrail_ << diagnostics();
        for (const char digit : pin)
            ASSERT_TRUE(session_.pressTaken(std::string("KEY_") + digit)) << digit << diagnostics();
        const size_t mark = events().size();
        ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();
        ASSERT_TRUE(waitEvents(mark, shown, 60)) << shown << diagnostics();
        // Polls the framebuffer file, which Varno draws after its event.
        if (!golden.empty()) {
            EXPECT_TRUE(WaitUntil([&] { return screenIs(golden); }, 10000)) << golden;
        }
        ASSERT_TRUE(pressFor("KEY_ENTER", "listScreen")) << diagnostics();
    }
    // The framebuffer against a picture, the status bar masked. With
    // DISPGFX_KEEP_SHOTS set the shot is kept there under the picture's name.
    bool screenIs(const std::string& golden) const
    {
        const std::string shot = root_.at("/screen.png");
        const std::string fbshot = BinPath("fbshot");
        if (std::system(("'" + fbshot + "' --fb '" + root_.at("/dev/fb0") + "' '" + shot + "'").c_str()) != 0)
            return false;
        if (const char* keep = std::getenv("DISPGFX_KEEP_SHOTS"))
            std::filesystem::copy_file(shot, std::string(keep) + "/" + std::filesystem::path(golden).filename().string(),
                                       std::filesystem::copy_options::overwrite_existing);
        return std::system(("'" + fbshot + "' --compare '" + golden + "' '" + shot + "' --mask 0,0,480,30 >/dev/null")
                               .c_str()) == 0;
    }
    std::string diagnostics() const { return VarnoExcise::diagnostics() + cabsim_.diagnostics(); }

    CabsimRunner cabsim_;
};

TEST_F(CloudCabinet, ThePinTheCabinetExpectsBindsTheRegisterAndUnbindingFreesIt)
{
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
    {
        sqlWrapper db;
        ASSERT_EQ(0, db.createConfigDb());
        Config cfg;
        cfg.UUID = kUuid;
        ASSERT_EQ(0, db.updateOptimized(0, ::UUID, &cfg));
    }
    startVarno();
    loginIntoMenu();
    ASSERT_TRUE(openMenu(kCabinet)) << menuTrail_ << diagnostics();

    // The link down: no exchange at all.
    bindWith(kPin, "\"Интернет\"");
    EXPECT_NE(std::string::npos, events().rfind("\"отсутствует\""));
    EXPECT_TRUE(cabinetRequests().empty());
    setLink(true);
    // The cabinet thread of the unbound register makes its own exchanges
    // first: its handshake, tried again 30 s after the one the link
    // refused, and the cash information once; then it asks nothing.
    ASSERT_TRUE(DriveClockUntil(root_, [&] {
        const std::vector<std::string> p = cabinetPaths();
        return std::find(p.begin(), p.end(), "/orvikat/cash_info_report/v1") != p.end();
    })) << diagnostics();
    const std::vector<nlohmann::json> own = cabinetRequests();
    ASSERT_EQ(2u, own.size()) << diagnostics();
    EXPECT_EQ("/orvikat/handshake/v2", own[0].value("path", ""));

    // Another PIN: the cabinet's refusal, nothing bound.
    bindWith("24680", "\"Неверный\"");
    EXPECT_NE(std::string::npos, events().rfind("\"код\""));
    const std::vector<nlohmann::json> all = cabinetRequests();
    const std::vector<nlohmann::json> refused(all.begin() + static_cast<long>(own.size()), all.end());
    ASSERT_EQ(2u, refused.size()) << diagnostics();
    EXPECT_EQ("/orvikat/handshake/v2", refused[0].value("path", ""));
    EXPECT_EQ("/orvikat/register/v1", refused[1].value("path", ""));
    const std::string uuid = nlohmann::json::parse(refused[0].value("body", "{}")).value("uuid", "");
    ASSERT_EQ(kUuid, uuid);
    EXPECT_FALSE(model().State(uuid).bound);
    EXPECT_EQ("0\n", column("IS_CABINET_ENABLE"));

    // Binding answers the register cannot read bind nothing and leave the
    // keys and the goods as they were.
    const std::string goods = SqliteRows(root_.at("/Varno/goodsDb.db"), "SELECT COUNT(*) FROM GOODS;");
    const nlohmann::json bad[] = {
        {{"html", true}},
        {{"body", "{}"}},
        {{"body", "[\"owner\"]"}},
        {{"body", R"({"result":"OK","data":{"owner":"x@cabinet.test","kkt_name":7}})"}},
        {{"body", R"({"result":"OK","data":{"owner":null}})"}},
    };
    for (const nlohmann::json& answer : bad) {
        cabsim_.script({{"POST /orvikat/register/v1", answer}});
        bindWith(kPin, "\"ОШИБКА\"");
        EXPECT_EQ("0\n", column("IS_CABINET_ENABLE")) << answer.dump();
        EXPECT_EQ("\n", column("CABINET_REG_EMAIL")) << answer.dump();
        EXPECT_EQ(goods, SqliteRows(root_.at("/Varno/goodsDb.db"), "SELECT COUNT(*) FROM GOODS;")) << answer.dump();
    }
    cabsim_.script(nlohmann::json::object());

    // The PIN set: bound, the owner stored, the cash information sent.
    const size_t before = cabinetRequests().size();
    bindWith(kPin, "\"подключена\"", kBound);
    const std::string shown = events();
    EXPECT_NE(std::string::npos, shown.rfind("\"Касса\""));
    EXPECT_NE(std::string::npos, shown.rfind("\"успешно\""));
    const std::vector<std::string> paths = cabinetPaths();
    ASSERT_GE(paths.size(), before + 4) << diagnostics();
    EXPECT_EQ((std::vector<std::string>{"/orvikat/handshake/v2", "/orvikat/register/v1", "/orvikat/handshake/v2",
                                        "/orvikat/cash_info_report/v1"}),
              std::vector<std::string>(paths.begin() + static_cast<long>(before),
                                       paths.begin() + static_cast<long>(before) + 4))
        << diagnostics();
    // Then only the cabinet thread's poll of the register now bound.
    for (size_t i = before + 4; i < paths.size(); ++i)
        EXPECT_EQ("/orvikat/poll/v3", paths[i]) << i;
    const nlohmann::json registered = cabinetRequests()[before + 1];
    EXPECT_EQ(kPin, nlohmann::json::parse(registered.value("body", "{}")).at("data").value("pin", ""));
    const cabsim::RegisterState state = model().State(uuid);
    EXPECT_TRUE(state.bound);
    EXPECT_EQ(kOwner, state.owner);
    EXPECT_NE("", state.cashInfoReport);
    EXPECT_EQ("1\n", column("IS_CABINET_ENABLE"));
    EXPECT_EQ(std::string(kOwner) + "\n", column("CABINET_REG_EMAIL"));
    // The PIN never reaches the register's log.
    EXPECT_EQ(std::string::npos, VarnoLog(root_).find(kPin));

    // Item 238: asked first, then unbound in the cabinet.
    ASSERT_TRUE(openMenu({"Отключить"})) << menuTrail_ << diagnostics();
    const size_t mark = events().size();
    ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();
    ASSERT_TRUE(waitEvents(mark, "\"отключена\"", 60)) << diagnostics();
    EXPECT_FALSE(model().State(uuid).bound);
    EXPECT_EQ("/orvikat/unregister/v1", cabinetPaths().back());
    EXPECT_EQ("0\n", column("IS_CABINET_ENABLE"));
}


// Items 239 and 189 of a bound register: each asks the cabinet once with the
// register's identifier and says that the request went out; a refused
// request says that it failed.
TEST_F(CloudCabinet, TheReloadItemsAskTheCabinetAndSayWhetherTheRequestWent)
{
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
    {
        sqlWrapper db;
        ASSERT_EQ(0, db.createConfigDb());
        Config cfg;
        cfg.UUID = kUuid;
        ASSERT_EQ(0, db.updateOptimized(0, ::UUID, &cfg));
        // The alcohol sale on: the minimum prices' item shows.
        cfg.SALE_ALCOHOL = true;
        ASSERT_EQ(0, db.updateOptimized(0, ::SALE_ALCOHOL, &cfg));
    }
    startVarno();
    loginIntoMenu();
    ASSERT_TRUE(openMenu(kCabinet)) << menuTrail_ << diagnostics();
    setLink(true);
    bindWith(kPin, "\"подключена\"");
    if (HasFatalFailure())
        return;

    const auto asked = [&](const std::string& path) {
        std::vector<std::string> uuids;
        for (const nlohmann::json& r : cabsim_.requests())
            if (r.value("path", "") == path)
                uuids.push_back(nlohmann::json::parse(r.value("body", "{}")).value("uuid", ""));
        return uuids;
    };
    // The item run (the walk's last Enter); its message holds `lines` and
    // ends by itself after its 3 s, back in the list.
    const auto run = [&](const std::string& item, const std::vector<std::string>& lines) {
        const size_t mark = events().size();
        ASSERT_TRUE(openMenu({item})) << menuTrail_ << diagnostics();
        ASSERT_TRUE(waitEvents(mark, "\"" + lines.back() + "\"", 60)) << item << diagnostics();
        const std::string shown = events().substr(mark);
        size_t at = 0;
        for (const std::string& l : lines) {
            at = shown.find("\"" + l + "\"", at);
            EXPECT_NE(std::string::npos, at) << item << ": " << l;
        }
        const size_t ended = events().size();
        ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(ended, "listScreen"); }, 30)) << diagnostics();
    };

    const std::string reload = "/orvikat/reload_products/v1";
    run("Загрузить товары", {"Запрос", "успешно", "отправлен"});
    EXPECT_EQ(std::vector<std::string>{kUuid}, asked(reload)) << diagnostics();
    cabsim_.script({{"POST " + reload, {{"status", 500}, {"body", "{\"result\": \"REQUEST_FAILURE\"}"}}}});
    run("Загрузить товары", {"Ошибка", "отправки", "запроса"});
    cabsim_.script(nlohmann::json::object());
    EXPECT_EQ(2u, asked(reload).size());
    // The link down: nothing goes out, the same warning.
    setLink(false);
    run("Загрузить товары", {"Ошибка", "отправки", "запроса"});
    EXPECT_EQ(2u, asked(reload).size());
    setLink(true);

    // The minimum prices' item, under the trade rules' alcohol list.
    ASSERT_TRUE(pressFor("KEY_CANCEL", "listScreen")) << diagnostics();
    ASSERT_TRUE(openMenu({"Правила торговли", "ЕГАИС"})) << menuTrail_ << diagnostics();
    run("Загрузить МРЦ", {"Запрос", "успешно", "отправлен"});
    EXPECT_EQ(std::vector<std::string>{kUuid}, asked("/orvikat/request_mrp_tables/v1")) << diagnostics();
}
