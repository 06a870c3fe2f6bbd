// A new register's first start on a running Varno -t beside cabsim: a
// register whose core is not registered (no storage numbers, no registry
// number) waits for its link, asks for a system image release (one on offer
// is taken, with a restart), then asks the cabinet who holds it by its UUID;
// once an account holds it the owner and organisation are stored and a
// handshake and a cash information report follow. Bus and courier editions
// ask again every 300 s for as long as they run. Beside it: the support logs
// of item 43, to the cloud and in hub mode, and the register image sent once
// a shift.
#include "cabsim/model.h"
#include "md5sum.h"
#include "shell_output.h"
#include "tar_bytes.h"
#include "varno_cabinet_fixture.h"
#include "varno_transport_fixture.h"

namespace {

const char kUuid[] = "3e7b1c90-5a2d-4f6e-8b14-c0d9a7e25f63";
const char kOwner[] = "first@cabinet.test";
const char kImagePath[] = "/v2/projects/varno/products/current_image/updates/";

class VarnoFirstStart : public VarnoBesideCabsim {
protected:
    // A register not registered yet: its first start.
    bool fiscal() const override { return false; }
    void prepareNewRegister()
    {
        prepareStores();
        if (HasFatalFailure())
            return;
        sqlWrapper db;
        Config cfg;
        cfg.UUID = kUuid;
        ASSERT_EQ(0, db.updateOptimized(0, ::UUID, &cfg));
        cabsim::Account account;
        account.owner = kOwner;
        account.displayCompany = "ООО \"Первая\"";
        account.displayInn = "7709876543";
        ASSERT_TRUE(cabsim::Model(root_.path()).SetAccount(account));
    }
    // The paths cabsim was asked, in order, of those starting with `prefix`.
    std::vector<std::string> asked(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const nlohmann::json& r : cabsim_.requests()) {
            const std::string path = r.value("path", "");
            if (path.rfind(prefix, 0) == 0)
                out.push_back(path);
        }
        return out;
    }
    size_t whoAmIs() const { return asked("/orvikat/who_am_i/v1").size(); }
    std::string stored(const std::string& columns) const
    {
        return SqliteRows(root_.at("/Varno/configDb.db"), "SELECT " + columns + " FROM CONFIG;");
    }
};

}  // namespace

// The link down, then up; no image release; the cabinet first holds no
// account for the register (asked again 300 s later), then holds it.
TEST_F(VarnoFirstStart, TheRegisterWaitsForItsLinkAndIsBoundByItsUuid)
{
    prepareNewRegister();
    startVarno();
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return VarnoLog(root_).find("IS NETWORK READY STEP") != std::string::npos; }))
        << diagnostics();
    // Two of the wait's 15-s pauses with the link down: nothing is asked.
    for (int i = 0; i < 2; ++i)
        JumpClock(root_, 15);
    ASSERT_TRUE(WaitForVarnoLog(root_, "NET is not Ready")) << diagnostics();
    EXPECT_TRUE(asked(kImagePath).empty());
    EXPECT_EQ(0u, whoAmIs());

    setLink(true);
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return whoAmIs() > 0; }, 60, 5)) << diagnostics()
                                                                              << cabsim_.diagnostics();
    // The image release first: none on offer.
    const std::vector<std::string> order = asked("/");
    const auto image = std::find_if(order.begin(), order.end(),
                                    [](const std::string& p) { return p.rfind(kImagePath, 0) == 0; });
    const auto who = std::find(order.begin(), order.end(), "/orvikat/who_am_i/v1");
    ASSERT_NE(order.end(), image) << cabsim_.diagnostics();
    EXPECT_LT(image - order.begin(), who - order.begin());
    ASSERT_TRUE(WaitForVarnoLog(root_, "WHO AM I REPEAT")) << diagnostics();
    EXPECT_EQ("0|\n", stored("IS_CABINET_ENABLE, CABINET_REG_EMAIL"));

    // Held now: the next question, 300 s on, binds it.
    ASSERT_TRUE(cabsim::Model(root_.path()).HoldByUuid(true, kUuid));
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return whoAmIs() > 1; }, 60, 10)) << diagnostics();
    // The binding stored (the unbound thread's own cash information may
    // have gone before it).
    ASSERT_TRUE(DriveClockUntil(root_, [&] {
        return stored("IS_CABINET_ENABLE").rfind("1", 0) == 0 &&
               !cabsim::Model(root_.path()).State(kUuid).cashInfoReport.empty();
    }, 60)) << diagnostics() << cabsim_.diagnostics();
    EXPECT_EQ(2u, whoAmIs());
    // The register's texts in its code page.
    EXPECT_EQ(std::string("1|") + kOwner + "|" + toCp866("ООО \"Первая\"") + "|7709876543\n",
              stored("IS_CABINET_ENABLE, CABINET_REG_EMAIL, ORGANIZATION_NAME, ORGANIZATION_INN"));
    const cabsim::RegisterState state = cabsim::Model(root_.path()).State(kUuid);
    EXPECT_TRUE(state.bound);
    EXPECT_GE(state.handshakes, 1u);
    // The cabinet thread's own handshake, pending since the start, follows
    // with the register's UUID.
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return cabsim::Model(root_.path()).State(kUuid).handshakes >= 2; }, 60, 5))
        << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "FIRST START THREAD EXIT")) << diagnostics();
    EXPECT_EQ(-1, varno_.exitCode(0));
    // Its statistics before the fiscal stage carry no storage flags.
    size_t documents = 0;
    for (const nlohmann::json& r : cabsim_.requests()) {
        if (r.value("path", "") != "/orvikat/stats")
            continue;
        ++documents;
        const nlohmann::json doc = nlohmann::json::parse(r.value("body", "{}"));
        EXPECT_FALSE(doc.at("data").contains("fn_flags")) << r.dump();
        EXPECT_NE("FISCAL", doc.at("data").at("main_info").value("stage", ""));
    }
    EXPECT_GT(documents, 0u);
}

// A system image release on offer: the first start keeps the identity in
// IMAGE_CONFIG, takes the release, checks it, writes its checksum, shows
// the restart and restarts through the platform; no binding is asked.
TEST_F(VarnoFirstStart, AnImageReleaseIsTakenKeepingTheIdentityAndRestarts)
{
    prepareNewRegister();
    root_.writeFile("/cabsim/files/images/system.tar",
                    TarBytes({{"usr/", '5', "", ""}, {"usr/bin/tool", '0', "", std::string(30000, 'y')}}));
    ASSERT_TRUE(cabsim::Model(root_.path()).SetRelease("current_image", "5.1.0", "images/system.tar"));
    startVarno();
    setLink(true);
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return varno_.exitCode(0) >= 0; }, 90)) << diagnostics()
                                                                                     << cabsim_.diagnostics();
    EXPECT_EQ(0, varno_.exitCode(0));
    EXPECT_EQ("reboot\n", ReadWholeFile(root_.at("/var/log/register_events")));
    EXPECT_TRUE(eventsHoldAfter(started_, "\"Перезагрузка\"")) << events();
    const std::string md5 = Md5HexOfFile(root_.at("/cabsim/files/images/system.tar"));
    EXPECT_EQ(md5, Md5HexOfFile(root_.at("/download/varnoUpdate.tar")));
    EXPECT_EQ(md5 + "\n", ReadWholeFile(root_.at("/download/cs")));
    const std::string identity = stored("UUID, ARTICLE, KKT_PLANT_NUM");
    EXPECT_EQ(std::string(kUuid), identity.substr(0, identity.find('|')));
    EXPECT_EQ(identity,
              SqliteRows(root_.at("/Varno/configDb.db"), "SELECT UUID, ARTICLE, KKT_PLANT_NUM FROM IMAGE_CONFIG;"));
    EXPECT_EQ(0u, whoAmIs());
}

namespace {

// Item 43 beside cabsim: the log service names a target, the archive goes
// up with its MD5, the log number is shown.
class VarnoSupportLogs : public VarnoBesideCabsim {
protected:
    void prepareSecrets()
    {
        prepareStores();
        if (HasFatalFailure())
            return;
        sqlWrapper db;
        Config cfg;
        cfg.UUID = kUuid;
        cfg.NET_PASS = "wifi-secret-7";
        cfg.CLOUD_PIN = "86420";
        ASSERT_EQ(0, db.updateOptimized(0, ::UUID | ::NET_PASS | ::CLOUD_PIN, &cfg));
    }
    std::vector<nlohmann::json> requestsTo(const std::string& method, const std::string& prefix) const
    {
        std::vector<nlohmann::json> out;
        for (const nlohmann::json& r : cabsim_.requests())
            if (r.value("method", "") == method && r.value("path", "").rfind(prefix, 0) == 0)
                out.push_back(r);
        return out;
    }
    // The item from the logging submenu, through its question, up to the
    // screen that holds `line`, and back.
    void sendLogShowing(const std::string& line)
    {
        ASSERT_TRUE(pressFor("KEY_3", "тех.поддержку?")) << diagnostics();
        const size_t mark = events().size();
        ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();
        ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(mark, line); }, 60))
            << line << diagnostics() << cabsim_.diagnostics();
        shown_ = events().substr(mark);
        ASSERT_TRUE(pressFor("KEY_ENTER", "Отправить")) << diagnostics();
        EXPECT_FALSE(std::filesystem::exists(root_.at("/Varno/logs.tar.gz")));
        EXPECT_FALSE(std::filesystem::exists(root_.at("/Varno/md5log")));
    }
    std::string shown_;  // the events of the last item's result
};

}  // namespace

// The upload and what the archive holds; a store answering 200, a service
// answering nothing; the same item in hub mode posts the archive to the hub.
TEST_F(VarnoSupportLogs, TheLogsReachTheCloudWithoutSecretsAndTheNumberIsShown)
{
    prepareSecrets();
    startVarno();
    loginWithoutShift();
    if (HasFatalFailure())
        return;
    // System (4) > Logging (4) > Send (3).
    ASSERT_TRUE(pressFor("KEY_4", "listScreen")) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_4", "Отправить")) << diagnostics();
    sendLogShowing("\"номер лога\"");
    if (HasFatalFailure())
        return;
    for (const char* line : {"\"Сообщите в\"", "\"поддержку\""})
        EXPECT_NE(std::string::npos, shown_.find(line)) << line;
    const std::vector<nlohmann::json> asks = requestsTo("GET", "/kemo/upload/v1/");
    ASSERT_EQ(1u, asks.size()) << cabsim_.diagnostics();
    const std::string query = asks[0].value("query", "");
    EXPECT_EQ(0u, query.find(std::string("model=Tarvel&uuid=") + kUuid + "&version=" + varno_cur_version)) << query;
    EXPECT_NE("", asks[0].at("headers").value("X-PRODUCT-TOKEN", ""));
    const std::vector<nlohmann::json> puts = requestsTo("PUT", "/files/logs/");
    ASSERT_EQ(1u, puts.size()) << cabsim_.diagnostics();
    const std::string path = puts[0].value("path", "");
    const std::string id = path.substr(12, path.find('.') - 12);
    EXPECT_EQ("/files/logs/" + id + ".tar.gz", path);
    EXPECT_NE(std::string::npos, shown_.find("\"" + id + "\"")) << shown_;
    EXPECT_EQ(0u, puts[0].value("query", "").rfind("_ssuk=", 0)) << puts[0].dump();
    const std::string stored = root_.at("/cabsim/files" + path.substr(6));
    EXPECT_EQ(Md5HexOfFile(stored), puts[0].at("headers").value("ETag", ""));
    EXPECT_EQ("604800", puts[0].at("headers").value("X-Delete-After", ""));

    // The databases and logs, their secret columns blanked; the register's
    // own stores keep theirs.
    root_.mkdirs("/unpacked");
    ASSERT_EQ("unpacked\n",
              ShellOutput("tar xzf '" + stored + "' -C '" + root_.at("/unpacked") + "' && echo unpacked"));
    for (const char* db : {"configDb.db", "usersDb.db", "goodsDb.db"})
        EXPECT_TRUE(std::filesystem::exists(root_.at(std::string("/unpacked/") + db))) << db;
    EXPECT_EQ("|\n", SqliteRows(root_.at("/unpacked/configDb.db"), "SELECT NET_PASS, CLOUD_PIN FROM CONFIG;"));
    EXPECT_EQ("0\n", SqliteRows(root_.at("/unpacked/usersDb.db"), "SELECT COUNT(*) FROM USERS WHERE PASSWORD != '';"));
    EXPECT_EQ("wifi-secret-7|86420\n",
              SqliteRows(root_.at("/Varno/configDb.db"), "SELECT NET_PASS, CLOUD_PIN FROM CONFIG;"));

    // A store answering 200 took nothing: the no-link screen.
    cabsim_.script({{"PUT /files/logs/*", {{"status", 200}, {"body", ""}}}});
    sendLogShowing("\"сервером\"");
    EXPECT_NE(std::string::npos, shown_.find("\"связь с\""));
    // A service answering nothing names no target: an error, no number.
    cabsim_.script({{"GET /kemo/upload/v1/", {{"body", ""}}}});
    sendLogShowing("\"отправки\"");
    EXPECT_EQ(std::string::npos, shown_.find("номер лога"));
    EXPECT_EQ(2u, requestsTo("PUT", "/files/logs/").size());

    // Hub mode: the archive is posted to the hub.
    cabsim_.script(nlohmann::json::object());
    const std::string on = ask({{"tasks",
                                 {{{"command", "HUB_MODE_ON"},
                                   {"task_id", 1},
                                   {"url", "http://127.0.0.1:" + std::to_string(cabsim_.hubPort())}}}}});
    ASSERT_NE(std::string::npos, on.find("OK")) << on;
    sendLogShowing("\"номер лога\"");
    std::vector<nlohmann::json> atHub;
    for (const nlohmann::json& r : cabsim_.requests())
        if (r.value("server", "") == "hub" && r.value("path", "") == "/upload")
            atHub.push_back(r);
    ASSERT_EQ(1u, atHub.size()) << cabsim_.diagnostics();
    EXPECT_EQ("POST", atHub[0].value("method", ""));
    EXPECT_EQ(0u, atHub[0].at("headers").value("Content-Type", "").rfind("multipart/form-data", 0));
    EXPECT_GT(atHub[0].value("body_length", 0), 1000);
    EXPECT_EQ(2u, requestsTo("PUT", "/files/logs/").size());
}

namespace {

const char kPassphrase[] = "test-phrase-9";

// The register image: a shift opened by keys in the fiscal stage sends it
// once to the cloud's store of its storage number.
class VarnoImageUpload : public VarnoBesideCabsim {
protected:
    void prepareRegister()
    {
        prepareStores();
        if (HasFatalFailure())
            return;
        sqlWrapper db;
        Config cfg;
        cfg.UUID = kUuid;
        ASSERT_EQ(0, db.updateOptimized(0, ::UUID, &cfg));
        root_.writeFile("/Varno/deploy.conf",
                        ReadWholeFile(root_.at("/Varno/deploy.conf")) + "imagePassphrase=" + kPassphrase + "\n");
        // The board's zone: a link into the zone directory.
        root_.mkdirs("/etc");
        ::unlink(root_.at("/etc/localtime").c_str());
        ASSERT_EQ(0, ::symlink("/usr/share/zoneinfo/Europe/Moscow", root_.at("/etc/localtime").c_str()));
    }
    std::vector<nlohmann::json> puts(const std::string& prefix) const
    {
        std::vector<nlohmann::json> out;
        for (const nlohmann::json& r : cabsim_.requests())
            if (r.value("method", "") == "PUT" && r.value("path", "").rfind(prefix, 0) == 0)
                out.push_back(r);
        return out;
    }
    // Shift (1) > open (1) from the main menu, up to the sale screen it
    // opens, and back to the menu.
    void openShiftByKeys()
    {
        ASSERT_TRUE(pressFor("KEY_1", "Открыть смену")) << diagnostics();
        // The date confirmed.
        ASSERT_TRUE(pressFor("KEY_1", "Продолжить?")) << diagnostics();
        const size_t mark = events().size();
        press("KEY_ENTER");
        ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(mark, "NOTIFICATION_SALE_ENTER_SUM"); }))
            << events().substr(mark) << diagnostics();
        ASSERT_TRUE(pressFor("KEY_CANCEL", "listScreen")) << diagnostics();
    }
};

}  // namespace

// The wake-up comes once the shift is open (it came before the opening, so
// the image of a shift opened by keys never went).
TEST_F(VarnoImageUpload, AShiftOpenedByKeysSendsTheImage)
{
    prepareRegister();
    startVarno();
    loginWithoutShift();
    if (HasFatalFailure())
        return;
    openShiftByKeys();
    if (HasFatalFailure())
        return;
    const std::string configs = "/v2/projects/varno/products/tarvel/configs";
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return !puts("/files/images/").empty(); }, 60))
        << diagnostics() << cabsim_.diagnostics();
    const std::vector<nlohmann::json> asked = puts(configs);
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ(std::string("uuid=") + kUuid + "&fn_number=" + fiscal::kFnNumber, asked[0].value("query", ""));
    const std::vector<nlohmann::json> sent = puts("/files/images/");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(std::string("/files/images/") + fiscal::kFnNumber + ".enc", sent[0].value("path", ""));
    EXPECT_EQ(0u, sent[0].value("query", "").rfind("_ssuk=", 0));
    ASSERT_TRUE(DriveClockUntil(root_, [&] {
        return SqliteRows(root_.at("/Varno/configDb.db"), "SELECT IMAGE_SHIFT FROM CONFIG;") == "1\n";
    }, 30)) << diagnostics();

    // The stored file, read by openssl with the setting's pass phrase:
    // exactly the four members.
    const std::string image = root_.at(std::string("/cabsim/files/images/") + fiscal::kFnNumber + ".enc");
    ::setenv("IMAGE_TEST_PASS", kPassphrase, 1);
    const std::string members =
        ShellOutput("openssl enc -d -aes-256-cbc -md sha256 -pass env:IMAGE_TEST_PASS -in '" + image + "' | tar tf -");
    ::unsetenv("IMAGE_TEST_PASS");
    std::vector<std::string> top;
    std::istringstream in(members);
    for (std::string line; std::getline(in, line);)
        top.push_back(line);
    EXPECT_NE(top.end(), std::find(top.begin(), top.end(), "Varno/configDb.db")) << members;
    EXPECT_NE(top.end(), std::find(top.begin(), top.end(), "Varno/timestamp")) << members;
    EXPECT_NE(top.end(), std::find(top.begin(), top.end(), "etc/localtime")) << members;
    for (const std::string& m : top)
        EXPECT_TRUE(m == "Varno/configDb.db" || m == "Varno/timestamp" || m == "etc/localtime" ||
                    m.rfind("solum_memory_files/", 0) == 0)
            << m;
    EXPECT_EQ(std::string::npos, VarnoLog(root_).find(kPassphrase));
    // The shift sent is kept with its storage.
    EXPECT_EQ(std::string(fiscal::kFnNumber) + "\n", ReadWholeFile(root_.at("/Varno/imageShiftFs")));
    EXPECT_EQ(1u, puts("/files/images/").size());
}

namespace {

// The transport editions beside cabsim, their link up.
class VarnoTransportBinding : public VarnoTransport {
protected:
    void prepareRoot() override
    {
        VarnoTransport::prepareRoot();
        if (HasFatalFailure())
            return;
        CloudRootLinkUp(root_);
        cabsim_.start(root_);
    }
    void TearDown() override
    {
        VarnoTransport::TearDown();
        cabsim_.stop();
    }
    size_t whoAmIs() const
    {
        size_t n = 0;
        for (const nlohmann::json& r : cabsim_.requests())
            n += r.value("path", "") == "/orvikat/who_am_i/v1" ? 1 : 0;
        return n;
    }

    CabsimRunner cabsim_;
};

}  // namespace

// A bound bus or courier register asks who holds it at its first start and
// again every 300 s of the clock, storing the owner each time.
TEST_F(VarnoTransportBinding, BusAndCourierEditionsAskAgainEveryFiveMinutes)
{
    prepareTransportStores(AmI::_busArticles.front());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(cabsim::Model(root_.path()).HoldByUuid(true, kUuid));
    for (const std::string& article : {AmI::_busArticles.front(), AmI::_courierArticles.front()}) {
        SCOPED_TRACE(article);
        ASSERT_EQ("", SqliteRows(root_.at("/Varno/configDb.db"),
                                 "UPDATE CONFIG SET ARTICLE=?, UUID=?, CABINET_REG_EMAIL='';", {article, kUuid}));
        const size_t before = whoAmIs();
        const size_t sleeps = countOf(VarnoLog(root_), "-----SLEEP 300 SEC STEP-----");
        startVarno();
        // Second steps while the program starts: its link to the core
        // waits on the clock too.
        ASSERT_TRUE(DriveClockUntil(root_, [&] { return whoAmIs() > before; }))
            << diagnostics() << cabsim_.diagnostics();
        ASSERT_TRUE(DriveClockUntil(root_, [&] {
            return SqliteRows(root_.at("/Varno/configDb.db"), "SELECT CABINET_REG_EMAIL FROM CONFIG;") ==
                   "owner@cabinet.test\n";
        }, 30)) << diagnostics();
        // Bound, and still asked: twice more, 300 s apart.
        for (size_t n = 2; n <= 3; ++n)
            ASSERT_TRUE(DriveClockUntil(root_, [&] { return whoAmIs() >= before + n; }, 60, 10))
                << n << diagnostics();
        EXPECT_TRUE(waitLogCount("-----SLEEP 300 SEC STEP-----", sleeps + 2));
        EXPECT_EQ(-1, varno_.exitCode(0));
        varno_.kill();
    }
}
