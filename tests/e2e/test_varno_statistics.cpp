// The statistics document end to end: a running Varno -t with the real
// fiscal core, fnsim, printsim and cabsim (verified TLS, the test CA). The
// statistics thread posts the register's document to the hub's statistics
// service once the menus are built, then every minute while the test server
// runs; its top-level keys in byte order, the Ethernet block only with the
// link up, the storage's four flags in the fiscal stage (the core here is
// registered). The update item by keys beside cabsim's release: the offer,
// the download resumed after a cut, the check, the install by a restart; the
// count of items opened by their number keys.
#include "ami.h"
#include "cabsim/model.h"
#include "md5sum.h"
#include "tar_bytes.h"
#include "varno_cabinet_fixture.h"

namespace {

const char kUuid[] = "5c2e8a41-7d0f-4b93-a1e6-2f9c3b7d8e05";

class VarnoStatistics : public VarnoSale {
protected:
    void prepareRoot() override
    {
        VarnoSale::prepareRoot();
        if (HasFatalFailure())
            return;
        CloudRootLinkUp(root_);
        cabsim_.start(root_);
    }
    void TearDown() override
    {
        VarnoSale::TearDown();
        cabsim_.stop();
    }
    std::vector<std::string> documents() const
    {
        std::vector<std::string> out;
        for (const nlohmann::json& r : cabsim_.requests())
            if (r.value("path", "") == "/orvikat/stats")
                out.push_back(r.value("body", ""));
        return out;
    }

    CabsimRunner cabsim_;
};

const char kRelease[] = "2.31.0";
const char kReleaseFile[] = "updates/varno.tar";

// Beside cabsim with a newer software release on offer; the link comes up
// after the login.
class VarnoUpdate : public VarnoBesideCabsim {
protected:
    void prepareRelease()
    {
        prepareStores();
        if (HasFatalFailure())
            return;
        {
            sqlWrapper db;
            Config cfg;
            cfg.UUID = kUuid;
            ASSERT_EQ(0, db.updateOptimized(0, ::UUID, &cfg));
        }
        // Larger than a cut, so that the download resumes.
        root_.writeFile(std::string("/cabsim/files/") + kReleaseFile,
                        TarBytes({{"Varno/", '5', "", ""}, {"Varno/Varno", '0', "", std::string(64 * 1024, 'x')}}));
        ASSERT_TRUE(cabsim::Model(root_.path()).SetRelease("tarvel", kRelease, kReleaseFile));
        root_.writeFile("/Varno/stat/FastKeyCnt", "7");
    }
    std::string fastKeys() const { return ReadWholeFile(root_.at("/Varno/stat/FastKeyCnt")); }
    std::vector<nlohmann::json> requestsTo(const std::string& path) const
    {
        std::vector<nlohmann::json> out;
        for (const nlohmann::json& r : cabsim_.requests())
            if (r.value("path", "") == path)
                out.push_back(r);
        return out;
    }
    // The statistics documents that tell an update's state, in order.
    std::vector<nlohmann::json> updateDocuments() const
    {
        std::vector<nlohmann::json> out;
        for (const nlohmann::json& r : requestsTo("/orvikat/stats")) {
            nlohmann::json doc = nlohmann::json::parse(r.value("body", "{}"));
            if (doc.at("data").contains("update"))
                out.push_back(std::move(doc));
        }
        return out;
    }
    std::vector<std::string> statuses() const
    {
        std::vector<std::string> out;
        for (const nlohmann::json& doc : updateDocuments())
            out.push_back(doc["data"]["update"].value("status", "") + " " + doc["data"]["update"].value("version", ""));
        return out;
    }
    std::string versions() const
    {
        return SqliteRows(root_.at("/Varno/configDb.db"), "SELECT VARNO_VERSION FROM VERSIONS;");
    }
};

}  // namespace

TEST_F(VarnoStatistics, TheDocumentGoesAtTheStartAndThenEveryMinute)
{
    prepareStores();
    {
        sqlWrapper db;
        Config cfg;
        cfg.UUID = kUuid;
        ASSERT_EQ(0, db.updateOptimized(0, ::UUID, &cfg));
    }
    startVarno();
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return !documents().empty(); })) << diagnostics()
                                                                                 << cabsim_.diagnostics();
    const std::string body = documents()[0];
    const nlohmann::json doc = nlohmann::json::parse(body);
    EXPECT_EQ(kUuid, doc.at("uuid"));
    size_t at = 0;
    for (const char* key : {"data", "kkt_model", "kkt_readable_model", "model", "readable_model", "uuid", "version"}) {
        const size_t next = body.find("\n    \"" + std::string(key) + "\"");
        ASSERT_NE(std::string::npos, next) << key << ": " << body;
        EXPECT_LE(at, next) << key;
        at = next;
    }
    const nlohmann::json& data = doc.at("data");
    EXPECT_TRUE(data.contains("eth"));
    EXPECT_FALSE(data.contains("wlan"));
    ASSERT_TRUE(data.contains("fn_flags")) << body;
    for (const char* flag : {"immediate_replacement", "resources_exhastion", "mem_overflow", "critical_fn_err"})
        EXPECT_TRUE(data.at("fn_flags").at(flag).is_boolean()) << flag;
    EXPECT_EQ("FISCAL", data.at("main_info").at("stage"));
    EXPECT_FALSE(data.contains("update"));
    ASSERT_TRUE(data.at("net_ip").is_array());
    ASSERT_EQ(1u, data.at("net_ip").size());
    EXPECT_TRUE(data.at("net_ip")[0].is_array());
    // With the test server the next one comes a minute later.
    const size_t first = documents().size();
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return documents().size() > first; }, 60, 5)) << cabsim_.diagnostics();
}

TEST_F(VarnoUpdate, TheOfferedReleaseIsDownloadedResumedCheckedAndInstalledOnceTheShiftIsClosed)
{
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);  // an open shift, as at work
    prepareRelease();
    // The first transfer of the archive is cut short; the next one resumes.
    cabsim_.script({{"/files/updates/*", {{{"cut", 20000}}, nlohmann::json::object()}}});
    startVarno();
    loginIntoMenu();
    if (HasFatalFailure())
        return;
    setLink(true);
    // System (4), through the test server's keypad, then the software
    // version (5) and its update (1): each item opened by its number key
    // counts.
    const size_t menu = events().size();
    session_.send({{"tasks",
                    {{{"command", "KEYPAD_ACTION"},
                      {"task_id", 1},
                      {"data", {{"action", "KEY_DOWN"}, {"key1", Keyboard_KeyCode("KEY_4")}}}}}}});
    ASSERT_TRUE(session_.keyThen(menu, "KEY_4", "listScreen")) << diagnostics();
    EXPECT_EQ("8", fastKeys());
    ASSERT_TRUE(pressFor("KEY_5", "Обновление ПО")) << diagnostics();
    EXPECT_EQ("9", fastKeys());
    const size_t asked = events().size();
    press("KEY_1");
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(asked, "NOTIFICATION_UPDATE_AVAILABLE"); }))
        << diagnostics() << cabsim_.diagnostics();
    for (const char* line : {"\"Доступно\"", "\"обновление\"", "\"2.31.0\""})
        EXPECT_TRUE(eventsHoldAfter(asked, line)) << line;
    // The status bar (link, cloud, clock) masked: its icons follow the threads.
    ExpectVarnoScreenSettles(root_, "update_available", "0,0,480,30");
    EXPECT_EQ(1u, requestsTo("/v2/projects/varno/products/tarvel/updates/" + varno_cur_version).size())
        << cabsim_.diagnostics();

    // Enter hands the release to the download thread; with the shift open
    // the archive waits for its close.
    const size_t accepted = events().size();
    ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(accepted, "\"для обновления\""); }, 60))
        << diagnostics() << cabsim_.diagnostics();
    EXPECT_FALSE(eventsHoldAfter(accepted, "установить?"));
    const std::vector<nlohmann::json> gets = requestsTo(std::string("/files/") + kReleaseFile);
    ASSERT_EQ(2u, gets.size()) << cabsim_.diagnostics();
    EXPECT_FALSE(gets[0].at("headers").contains("Range"));
    EXPECT_EQ(0u, gets[1].at("headers").value("Range", "").rfind("bytes=20000-", 0)) << gets[1].dump();
    const std::string archive = root_.at("/download/varnoUpdate.tar");
    const std::string md5 = Md5HexOfFile(root_.at(std::string("/cabsim/files/") + kReleaseFile));
    EXPECT_EQ(md5, Md5HexOfFile(archive));
    EXPECT_FALSE(std::filesystem::exists(archive + ".part"));
    EXPECT_EQ(md5 + "\n", ReadWholeFile(root_.at("/download/cs")));
    EXPECT_EQ(std::string(kRelease) + "\n", versions());
    ASSERT_TRUE(WaitUntil([&] { return !statuses().empty(); }, 20000)) << cabsim_.diagnostics();
    EXPECT_EQ(std::vector<std::string>{std::string("LOADED ") + kRelease}, statuses());
    // The count goes in the document.
    EXPECT_EQ(10, updateDocuments().at(0).at("data").value("fast_key_menu_cnt", 0));
    // The item asks for the close again, once the thread's screen has timed
    // out (its wait takes every key meanwhile; its end is a time-out event).
    const size_t closeShown = events().rfind("\"для обновления\"");
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(closeShown, "{\"keyPress\":30}"); }, 30))
        << diagnostics();
    const size_t again = events().size();
    ASSERT_TRUE(pressFor("KEY_1", "\"для обновления\"")) << diagnostics();
    EXPECT_FALSE(eventsHoldAfter(again, "установить?"));

    // The next start finds the archive waiting and says so.
    varno_.kill();
    startVarno();
    ASSERT_TRUE(startUpTo("\"для обновления\"")) << diagnostics();
    varno_.kill();

    // The shift closed: the item offers the install, Enter restarts.
    ASSERT_TRUE(conn_.connect("127.0.0.1", static_cast<uint16_t>(port_), 15000));
    ASSERT_EQ(0, command(0x21, {fiscal::kCashier}).error);
    setLink(false);
    startVarno();
    loginWithoutShift();
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(eventsHoldAfter(started_, "\"для обновления\""));
    ASSERT_TRUE(pressFor("KEY_4", "listScreen")) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_5", "Обновление ПО")) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_1", "установить?")) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_ENTER", "через")) << diagnostics();
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return varno_.exitCode(0) >= 0; }, 60)) << diagnostics();
    EXPECT_EQ(0, varno_.exitCode(0));
    EXPECT_EQ("reboot\n", ReadWholeFile(root_.at("/var/log/register_events")));
    // The archive in place was installed, not fetched again.
    EXPECT_EQ(2u, requestsTo(std::string("/files/") + kReleaseFile).size());
}

// A release whose MD5 differs from the answer's is deleted after its
// download and shown as failed; the background offer of the same run, once
// the answer is right, is accepted by Enter and downloaded. The return to
// the kept release: refused once its backup is gone, failing with its flag
// already set, else the flag written and the restart recorded.
TEST_F(VarnoUpdate, ARefusedArchiveLeavesNothingAndTheReturnToTheKeptReleaseRestarts)
{
    prepareRelease();
    ASSERT_TRUE(cabsim::Model(root_.path()).SetRelease("tarvel", kRelease, kReleaseFile,
                                                       "0123456789abcdef0123456789abcdef"));
    startVarno();
    loginWithoutShift();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(pressFor("KEY_4", "listScreen")) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_5", "Обновление ПО")) << diagnostics();
    const size_t asked = events().size();
    press("KEY_1");
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(asked, "NOTIFICATION_UPDATE_AVAILABLE"); }))
        << diagnostics() << cabsim_.diagnostics();
    const size_t accepted = events().size();
    ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(accepted, "\"загрузки\""); }, 60))
        << diagnostics() << cabsim_.diagnostics();
    EXPECT_FALSE(std::filesystem::exists(root_.at("/download/varnoUpdate.tar")));
    EXPECT_FALSE(std::filesystem::exists(root_.at("/download/varnoUpdate.tar.part")));
    EXPECT_FALSE(std::filesystem::exists(root_.at("/download/cs")));
    EXPECT_EQ(std::string::npos, versions().find(kRelease));
    EXPECT_TRUE(statuses().empty());
    EXPECT_EQ(1u, requestsTo(std::string("/files/") + kReleaseFile).size());
    EXPECT_FALSE(eventsHoldAfter(accepted, "установить?"));

    // The answer right now; ten minutes after the start the background offer
    // comes (the keypad held, Enter read as the current key).
    ASSERT_TRUE(cabsim::Model(root_.path()).SetRelease("tarvel", kRelease, kReleaseFile));
    const size_t failed = events().size();
    ASSERT_TRUE(DriveClockUntil(
        root_, [&] { return eventsHoldAfter(failed, "NOTIFICATION_UPDATE_AVAILABLE"); }, 90))
        << diagnostics();
    press("KEY_ENTER");
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(failed, "установить?"); }, 60))
        << diagnostics() << cabsim_.diagnostics();
    EXPECT_TRUE(std::filesystem::exists(root_.at("/download/varnoUpdate.tar")));
    EXPECT_EQ(std::string(kRelease) + "\n", versions());
    ASSERT_TRUE(WaitUntil([&] { return !statuses().empty(); }, 20000)) << cabsim_.diagnostics();
    EXPECT_EQ(2u, requestsTo(std::string("/files/") + kReleaseFile).size());

    // The next start keeps a release to return to.
    varno_.kill();
    {
        sqlWrapper db;
        Config cfg;
        cfg.REVERT_VER = "2.29.4";
        ASSERT_EQ(0, db.updateOptimized(0, ::REVERT_VER, &cfg));
    }
    root_.mkdirs("/revertBackup");
    setLink(false);
    startVarno();
    loginWithoutShift();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(pressFor("KEY_4", "listScreen")) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_5", "К пред. версии")) << diagnostics();
    // The backup gone meanwhile: the item (2) says so, asking nothing.
    std::filesystem::remove(root_.at("/revertBackup"));
    const size_t returning = events().size();
    ASSERT_TRUE(pressFor("KEY_2", "\"бэкап\"")) << diagnostics();
    for (const char* line : {"\"Отсутствует\"", "\"предыдущей\"", "\"версии!\""})
        EXPECT_TRUE(eventsHoldAfter(returning, line)) << line;
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return events().rfind("К пред. версии") > events().rfind("бэкап"); }, 30))
        << diagnostics();
    EXPECT_FALSE(eventsHoldAfter(returning, "INPUT_PASSWORD"));

    root_.mkdirs("/revertBackup");
    const auto toQuestion = [&] {
        ASSERT_TRUE(pressFor("KEY_2", "INPUT_PASSWORD")) << diagnostics();
        typeAdministratorPassword();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(pressFor("KEY_ENTER", "Восстановить")) << diagnostics();
        EXPECT_NE(std::string::npos, events().rfind("версию ПО 2.29.4?"));
    };
    // The flag already there: the error, no restart.
    root_.writeFile("/flags/flagRevert", "0");
    toQuestion();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(pressFor("KEY_ENTER", "К пред. версии")) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "Error while write 1 in flagRevert file")) << diagnostics();
    EXPECT_EQ("0", ReadWholeFile(root_.at("/flags/flagRevert")));
    EXPECT_EQ(-1, varno_.exitCode(0));

    ::unlink(root_.at("/flags/flagRevert").c_str());
    toQuestion();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(pressFor("KEY_ENTER", "\"Идет процесс\"")) << diagnostics();
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return varno_.exitCode(0) >= 0; }, 60)) << diagnostics();
    EXPECT_EQ(0, varno_.exitCode(0));
    EXPECT_EQ("1", ReadWholeFile(root_.at("/flags/flagRevert")).substr(0, 1));
    EXPECT_EQ("reboot\n", ReadWholeFile(root_.at("/var/log/register_events")));
}

// The background offer ten minutes after the start: Cancel, or no key for
// its 30 s, declines it (nothing fetched, the keys the menu's again); a bus
// edition never makes it.
TEST_F(VarnoUpdate, TheBackgroundOfferIsDeclinedByCancelOrItsTimeAndNeverMadeOnABus)
{
    prepareRelease();
    const std::string archive = std::string("/files/") + kReleaseFile;
    const struct {
        const char* what;
        const char* key;  // none: the offer's time runs out
    } declines[] = {{"cancel", "KEY_CANCEL"}, {"no key", nullptr}};
    for (const auto& d : declines) {
        SCOPED_TRACE(d.what);
        setLink(false);
        startVarno();
        loginWithoutShift();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(started_, "NOTIFICATION_UPDATE_AVAILABLE"); },
                                    90))
            << diagnostics();
        // The keypad held, the key read as the current one.
        if (d.key)
            press(d.key);
        else
            JumpClock(root_, 31);
        // The menu takes keys again once the offer is gone: System (4).
        const size_t offered = events().size();
        auto lastPress = std::chrono::steady_clock::now() - std::chrono::seconds(10);
        ASSERT_TRUE(DriveClockUntil(root_, [&] {
            if (eventsHoldAfter(offered, "Выключить кассу"))
                return true;
            if (std::chrono::steady_clock::now() - lastPress > std::chrono::seconds(3)) {
                press("KEY_4");
                lastPress = std::chrono::steady_clock::now();
            }
            return false;
        }, 60)) << diagnostics();
        EXPECT_TRUE(requestsTo(archive).empty());
        EXPECT_FALSE(std::filesystem::exists(root_.at("/download/varnoUpdate.tar")));
        EXPECT_FALSE(eventsHoldAfter(started_, "установить?"));
        EXPECT_EQ(std::string::npos, versions().find(kRelease));
        varno_.kill();
    }

    // A bus edition: eleven statistics minutes go by without an offer.
    ASSERT_EQ("", SqliteRows(root_.at("/Varno/configDb.db"), "UPDATE CONFIG SET ARTICLE=?;", {AmI::_busArticles.front()}));
    const std::string query = "/v2/projects/varno/products/tarvel/updates/" + varno_cur_version;
    const size_t queries = requestsTo(query).size();
    setLink(true);
    startVarno();
    const size_t before = requestsTo("/orvikat/stats").size();
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return requestsTo("/orvikat/stats").size() >= before + 11; }, 120, 5))
        << diagnostics() << cabsim_.diagnostics();
    EXPECT_FALSE(eventsHoldAfter(started_, "NOTIFICATION_UPDATE_AVAILABLE"));
    EXPECT_EQ(queries, requestsTo(query).size());
}
