// The software update flows of the Menu (the query's screens, the offer, the
// download thread's pass with its archive check, the install by restart),
// the return to the kept release, the first start's image update, the
// identity reset, the statistics refresh and the number key count; the
// cloud is a recorder that answers what each test sets.
#include "EncodeConvertor.h"
#include "constants.h"
#include "events_peek.h"
#include "key_text.h"
#include "tar_bytes.h"
#include "test_menu_fixture.h"
#include "update_cloud.h"

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

namespace {

// A path as the register sees it. It has to go through LcdRoot().at() before any file call, which
// gives the path inside the test's own directory.
constexpr const char* kArchive = "/download/varnoUpdate.tar";
constexpr const char* kCs = "/download/cs";
// Has to stay above varno_cur_version: once the running version reaches it, the flows no longer
// offer it and the tests that accept an offer fail.
const std::string kNewer = "2.31.0";

bool Exists(const std::string& boardPath)
{
    // F_OK asks for existence alone, so a directory counts too, and a file without read permission
    // is still found.
    return ::access(LcdRoot().at(boardPath).c_str(), F_OK) == 0;
}

std::string Release()
{
    // A directory member and one regular file, marked by the tar types '5' and '0'. Tests call
    // this again to compare it with the stored file, so it must give the same bytes at each call.
    return TarBytes({{"varno/", '5', "", ""}, {"varno/Varno", '0', "", std::string(3000, 'v')}});
}

// The update server's answer naming one release.
std::string Answer(const std::string& version, const std::string& url, const std::string& md5, long size)
{
    // The doubled braces decide the JSON types: the value of "patches" becomes an array with one
    // object, which holds "version" with "to", and "file" with url, md5 and size. With one pair
    // fewer the array would turn into an object.
    return nlohmann::json{{"status", 0},
                          {"data",
                           {{"patches",
                             {{{"version", {{"to", version}}}, {"file", {{"url", url}, {"md5", md5}, {"size", size}}}}}}}}}
        .dump();
}

// A test calls makeUpdating(), then offer() or fills the cloud by hand, then update() for the
// query and download() for the pass of the download thread. The two are separate calls, so a test
// can look at the state in between.
class MenuUpdateTest : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        // Removes what an earlier test or round may have left. Results are ignored because a
        // missing file is the usual case. rmdir() takes an empty directory only, so the backup
        // directory of the tests must stay without files.
        for (const char* p : {kArchive, kCs, "/flags/flagRevert"})
            ::unlink(LcdRoot().at(p).c_str());
        ::rmdir(LcdRoot().at("/revertBackup").c_str());
        LcdRoot().mkdirs("/download");
        LcdRoot().mkdirs("/flags");
        // Every column, as the start-up leaves the file: the flows read all keys.
        sqlWrapper db;
        Config cfg;
        ASSERT_EQ(0, db.upgradeConfigSchema(cfg, 0));
    }
    Menu& makeUpdating()
    {
        // The Menu is made first and its cloud replaced afterwards. The recorder is shared with
        // the fixture, so a test can set answers and read requests while the Menu uses the same
        // object.
        Menu& m = make();
        cloud = std::make_shared<UpdateCloud>();
        m.cloud = cloud;
        // The clock's synchronisation after a query is another flow's.
        m.timeSync.reset();
        // Set back here because some tests make a Menu for each case of a table, and the count
        // must start from zero for each of them.
        restarts = 0;
        // Counts the restart and returns, which a real one would not. The flow therefore runs on
        // behind it, and tests can look at the state it leaves.
        m.systemCalls.reboot = [this] { ++restarts; };
        return m;
    }
    // The update answer of a good release of `version` and its archive.
    void offer(const std::string& version)
    {
        // Digest and size are computed from the very bytes the cloud hands out, so the offer
        // passes its checks. A test that wants a mismatch sets the archive and the answer
        // separately.
        const std::string bytes = Release();
        cloud->archives = {bytes};
        cloud->updateAnswer = Answer(version, "https://upd.cabinet.test/files/updates/varno.tar",
                                     HttpsExchange::getMd5Sum(bytes), static_cast<long>(bytes.size()));
    }
    int update(bool background, const std::string& keys = "")
    {
        // Keys are pressed before the flow starts and wait for its prompts. In the tests below "E"
        // accepts a question and "C" declines it.
        for (uint8_t k : KeysOfText(keys))
            press(k);
        // The result as the tests use it: 0 when an offer was accepted or there is nothing to
        // offer, 1 when it was declined or the release is already known, -1 when no query was made
        // because a download runs or an archive waits.
        return withClock([&] { return menu->versionUpdate(background); });
    }
    bool download(const std::string& keys = "")
    {
        for (uint8_t k : KeysOfText(keys))
            press(k);
        // True means that the archive was accepted and stored. It says nothing about the
        // installation: the result is also true when the question is declined or an open shift
        // holds the restart back.
        return withClock([&] { return menu->updateDownload(); });
    }
    // The fiscal stage in the configuration the flows read.
    static int storeFiscalStage()
    {
        // The first argument of updateOptimized() gives the direction: 0 writes the fields named
        // by the mask, 1 reads them into the record. Other fields of this fresh Config are not
        // meant to be stored, so the mask names STAGE alone.
        sqlWrapper db;
        Config cfg;
        cfg.STAGE = 2;
        return db.updateOptimized(0, ::STAGE, &cfg);
    }
    // Looks at the queue and leaves the texts in it. A check that a screen was not shown means
    // something only after TakeEvents() or with a new Menu, as older screens would still be found.
    bool shown(const std::string& text) { return EventsPeek::queued(*menu->testApi, text); }
    std::string lastVersion() { return menu->sqlWrapper->getLastUpdVersion(); }
    size_t loadedReports()
    {
        // The cloud records reports of other states too, so the ones with LOADED are counted; the
        // comparison adds 1 for a match and 0 otherwise.
        size_t n = 0;
        for (const auto& s : cloud->sent())
            n += s.status == "LOADED";
        return n;
    }

    std::shared_ptr<UpdateCloud> cloud;
    // Atomic because the reboot call can come from the thread a flow runs on, while the test reads
    // the count from its own.
    std::atomic<int> restarts{0};
};

}  // namespace

TEST_F(MenuUpdateTest, AcceptedReleaseIsDownloadedCheckedRecordedAndInstalledByARestart)
{
    {
        // The block closes this database object before the Menu is made. The UUID must be in the
        // file by then, since the report is expected to carry it.
        sqlWrapper db;
        Config cfg;
        cfg.UUID = "reg-1";
        ASSERT_EQ(0, db.updateOptimized(0, ::UUID, &cfg));
    }
    Menu& m = makeUpdating();
    offer(kNewer);
    EXPECT_EQ(0, update(false, "E"));
    EXPECT_TRUE(shown("Доступно"));
    EXPECT_TRUE(shown("обновление"));
    EXPECT_TRUE(EventsPeek::queued(*m.testApi, kNewer));
    EXPECT_EQ(kNewer, m.updateVersion);
    // The query names the running version and goes with the UUID's configuration.
    ASSERT_EQ(1u, cloud->queries().size());
    EXPECT_NE(std::string::npos, cloud->queries()[0].find("/updates/" + varno_cur_version));

    EXPECT_TRUE(download("E"));
    EXPECT_EQ(Release(), ReadWholeFile(LcdRoot().at(kArchive)));
    // The transfer's temporary name must be gone once the final one exists, so a file under the
    // final name is never a partial one here.
    EXPECT_FALSE(Exists(std::string(kArchive) + ".part"));
    // The digest file holds the MD5 text of the archive and a line break, so a comparison with the
    // bare digest would fail.
    EXPECT_EQ(HttpsExchange::getMd5Sum(Release()) + "\n", ReadWholeFile(LcdRoot().at(kCs)));
    EXPECT_EQ(kNewer, lastVersion());
    // Asserted before the first report is read by its index.
    ASSERT_EQ(1u, loadedReports());
    EXPECT_EQ(kNewer, cloud->sent()[0].version);
    EXPECT_EQ("reg-1", cloud->sent()[0].uuid);
    EXPECT_TRUE(shown("установить?"));
    EXPECT_EQ(1, restarts.load());
    // Still 1 after the restart because the counted restart returns; on this state the next query
    // asks to install instead of asking the server.
    EXPECT_EQ(1, m.updateLoaded.load());
}

TEST_F(MenuUpdateTest, ArchivesThatFailTheirCheckAreDeletedAndNothingIsInstalled)
{
    Menu& m = makeUpdating();
    const std::string good = Release();
    const std::string md5 = HttpsExchange::getMd5Sum(good);
    const long size = static_cast<long>(good.size());
    const std::string url = "https://upd.cabinet.test/files/updates/varno.tar";
    // The fields of a member are name, type, link target and content. Type '0' is a regular file,
    // '2' a symbolic link and '3' a character device; the cases differ from a good release in just
    // one of these.
    const auto tar = [](std::vector<TarMember> members) { return TarBytes(members); };
    // An empty answer is replaced by one computed from the case's own bytes. Digest and size then
    // match, so the refusal must come from the content of the archive or, with result 255, from
    // the transfer.
    const struct {
        const char* name;
        std::string bytes;
        std::string answer;  // empty: the good release's answer with these bytes' digest
        int downloadResult;
    } cases[] = {
        {"another digest", good, Answer(kNewer, url, std::string(32, 'a'), size), 0},
        {"another size", good, Answer(kNewer, url, md5, size + 512), 0},
        {"more bytes than announced", good + std::string(512, '\0'), Answer(kNewer, url, md5, size), 0},
        {"plain HTTP", good, Answer(kNewer, "http://upd.cabinet.test/files/updates/varno.tar", md5, size), 0},
        {"a failed transfer", good, "", 255},
        {"no tar", std::string(4096, 'z'), "", 0},
        {"an absolute name", tar({{"/etc/passwd", '0', "", "x"}}), "", 0},
        {"a .. step", tar({{"varno/../../bin/sh", '0', "", "x"}}), "", 0},
        {"a device", tar({{"varno/mem", '3', "", ""}}), "", 0},
        {"a link out", tar({{"varno/etc", '2', "/etc", ""}}), "", 0},
    };
    for (const auto& c : cases) {
        cloud->archives = {c.bytes};
        cloud->downloadResult = c.downloadResult;
        cloud->updateAnswer =
            c.answer.empty() ? Answer(kNewer, url, HttpsExchange::getMd5Sum(c.bytes), static_cast<long>(c.bytes.size()))
                             : c.answer;
        // One Menu serves the whole table, so the screens of the case before must go first;
        // otherwise its failure text would satisfy the check for this one.
        TakeEvents(*m.testApi);
        // The same version can be offered again in each round because a refused archive is not
        // recorded. Had it been stored as a tried version, this query would return 1 instead of 0.
        ASSERT_EQ(0, update(false, "E")) << c.name;
        // No key is pressed for the download: a refused archive must not lead to the question
        // whether to install.
        EXPECT_FALSE(download()) << c.name;
        EXPECT_FALSE(Exists(kArchive)) << c.name;
        EXPECT_FALSE(Exists(std::string(kArchive) + ".part")) << c.name;
        EXPECT_FALSE(Exists(kCs)) << c.name;
        EXPECT_EQ("", lastVersion()) << c.name;
        EXPECT_EQ(0u, loadedReports()) << c.name;
        EXPECT_FALSE(shown("установить?")) << c.name;
        EXPECT_TRUE(shown("загрузки")) << c.name;
        EXPECT_EQ(0, restarts.load()) << c.name;
        EXPECT_EQ(0, m.updateLoaded.load()) << c.name;
    }
    // The same run's next accepted update is served too.
    cloud->downloadResult = 0;
    offer(kNewer);
    ASSERT_EQ(0, update(false, "E"));
    // Declining the installation does not undo the download: the archive and the recorded version
    // stay, and only the restart is left out.
    EXPECT_TRUE(download("C"));
    EXPECT_EQ(good, ReadWholeFile(LcdRoot().at(kArchive)));
    EXPECT_EQ(kNewer, lastVersion());
    EXPECT_EQ(0, restarts.load());
}

TEST_F(MenuUpdateTest, QueryScreensForNoReleaseNoLinkATriedOneAndTheRunningOne)
{
    // Result 0 covers both an up-to-date register and a missing connection, so the screen is what
    // tells these apart. The over-long case has a link of 10 + 500 = 510 characters and is treated
    // like an answer without a release.
    const struct {
        const char* name;
        int result;
        std::string answer;
        std::string stored;  // the newest VERSIONS row before
        int rc;
        const char* screen;
    } cases[] = {
        {"{} answer", 0, "{}", "", 0, "Актуальная"},
        {"empty answer", 0, "", "", 0, "Актуальная"},
        {"no connection", 255, "", "", 0, "Интернет"},
        {"3.0 is never newer", 0, Answer("3.0", "https://u/a.tar", "aa", 1), "", 0, "Актуальная"},
        {"an over-long field", 0, Answer(kNewer, "https://u/" + std::string(500, 'a'), "aa", 1), "", 0, "Актуальная"},
        {"tried before", 0, Answer(kNewer, "https://u/a.tar", "aa", 1), kNewer, 1, "уже была!"},
        {"the running one", 0, Answer(varno_cur_version, "https://u/a.tar", "aa", 1), varno_cur_version, 1,
         "Установлена"},
    };
    for (const auto& c : cases) {
        Menu& m = makeUpdating();
        if (!c.stored.empty()) {
            // For the running version the row is stored as well, so the two cases with result 1
            // differ in one point: whether the offered version equals the running one.
            ASSERT_TRUE(m.sqlWrapper->storeVersion(c.stored));
        }
        cloud->updateResult = c.result;
        cloud->updateAnswer = c.answer;
        EXPECT_EQ(c.rc, update(false, "E")) << c.name;
        EXPECT_TRUE(shown(c.screen)) << c.name;
        EXPECT_FALSE(shown("Доступно")) << c.name;
        EXPECT_FALSE(m.updateHandedOver) << c.name;
        // Starts the next case with a new database and an empty queue; a stored version would
        // otherwise reach the cases after it. The reference m ends here. The closing SetUp()
        // leaves the fixture ready for the TearDown() the framework calls itself.
        TearDown();
        SetUp();
    }
}

TEST_F(MenuUpdateTest, BusyWaitingAndCloseShiftScreensRefuse)
{
    Menu& m = makeUpdating();
    offer(kNewer);
    {
        // A download runs: the thread holds the mutex.
        std::lock_guard<std::mutex> running(m.updateDownloadMutex);
        // Both the foreground and the background call give up at once while the mutex is held,
        // before any request: the query list is still empty afterwards.
        EXPECT_EQ(-1, withClock([&] { return m.versionUpdate(false); }));
        EXPECT_EQ(-1, withClock([&] { return m.versionUpdate(true); }));
    }
    EXPECT_TRUE(shown("обновления!"));
    EXPECT_TRUE(cloud->queries().empty());

    // An archive waits: the background returns, the foreground asks to
    // install, or tells to close the shift in the fiscal stage.
    m.updateLoaded = 1;
    EXPECT_EQ(-1, update(true));
    // The result is -1 whether the question is declined or accepted, since no query is made in
    // either case. Only the restart count shows which answer was given.
    EXPECT_EQ(-1, update(false, "C"));
    EXPECT_TRUE(shown("установить?"));
    EXPECT_EQ(0, restarts.load());
    EXPECT_EQ(-1, update(false, "E"));
    EXPECT_EQ(1, restarts.load());
    ASSERT_EQ(0, storeFiscalStage());
    m.bios->rus()->shiftOpen = true;
    // Clears the install question of the calls above, so that its absence below belongs to the
    // call with the open shift.
    TakeEvents(*m.testApi);
    EXPECT_EQ(-1, update(false));
    EXPECT_TRUE(shown("для обновления"));
    EXPECT_FALSE(shown("установить?"));
    // Still the one restart from the accepted question above; the call with the open shift adds
    // none.
    EXPECT_EQ(1, restarts.load());
    EXPECT_TRUE(cloud->queries().empty());
}

TEST_F(MenuUpdateTest, FiscalStageWithAnOpenShiftKeepsTheDownloadWaiting)
{
    Menu& m = makeUpdating();
    ASSERT_EQ(0, storeFiscalStage());
    m.bios->rus()->shiftOpen = true;
    offer(kNewer);
    ASSERT_EQ(0, update(false, "E"));
    // The Enter is pressed although no install question may come: it must not start the
    // installation while the shift is open. The pass still counts as successful, because the
    // archive is stored and waits.
    EXPECT_TRUE(download("E"));
    EXPECT_TRUE(shown("для обновления"));
    EXPECT_FALSE(shown("установить?"));
    EXPECT_EQ(0, restarts.load());
    EXPECT_TRUE(Exists(kArchive));
    EXPECT_EQ(1, m.updateLoaded.load());
}

TEST_F(MenuUpdateTest, BackgroundOfferIsTakenByEnterAndDeclinedByCancelOrThirtySeconds)
{
    const struct {
        const char* name;
        int key;  // -1: none
        int rc;
    } cases[] = {{"Enter", KEY_ENTER, 0}, {"cancel", KEY_CANCEL, 1}, {"no key", -1, 1}};
    for (const auto& c : cases) {
        Menu& m = makeUpdating();
        offer(kNewer);
        // Runs on a thread of its own, as the test has to act while the offer is on the screen.
        // The thread's id is kept for finish().
        auto f = AsyncTracked(flowTid_, [&] { return m.versionUpdate(true); });
        // The key is set only after the offer is up, so it answers this question and cannot be
        // used up earlier.
        ASSERT_TRUE(EventsPeek::waitQueued(*m.testApi, "Доступно")) << c.name;
        // The keypad's reader records the key pressed while its input is locked.
        if (c.key >= 0)
            m.keypad->setCurrentKey(c.key);
        // Measured from the moment the offer was seen. Without a key the flow must hold for at
        // least 3000 ticks, the thirty seconds of the test's name, and finish() gets twice that as
        // its limit.
        const uint32_t from = Platform_Ticks();
        EXPECT_EQ(c.rc, finish(f, 6000, &flowTid_)) << c.name;
        EXPECT_EQ(c.rc == 0, m.updateHandedOver) << c.name;
        if (c.key < 0) {
            EXPECT_GE(Platform_Ticks() - from, 3000u) << c.name;
        }
        TearDown();
        SetUp();
    }
}

TEST_F(MenuUpdateTest, ReturnToTheKeptReleaseNeedsItsBackupALoginAndNoFlagYet)
{
    // Writes both version fields in one call by joining their masks; it runs in each round because
    // SetUp() has made a new database.
    const auto store = [](const std::string& running, const std::string& kept) {
        sqlWrapper db;
        Config cfg;
        cfg.VARNO_VERSION = running;
        cfg.REVERT_VER = kept;
        return db.updateOptimized(0, ::VARNO_VERSION | ::REVERT_VER, &cfg);
    };
    // login and restart are the expected outcome, the other fields the starting state. The first
    // three cases fail before the login; the last one passes it and fails at the flag, which shows
    // the order of the steps.
    const struct {
        const char* name;
        std::string kept;
        bool backup;
        bool flagBefore;
        bool login;
        bool restart;
    } cases[] = {
        {"no kept version", "", true, false, false, false},
        {"the kept one is running", varno_cur_version, true, false, false, false},
        {"no backup", "2.29.4", false, false, false, false},
        {"all there", "2.29.4", true, false, true, true},
        {"the flag is there already", "2.29.4", true, true, true, false},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(0, store(varno_cur_version, c.kept));
        if (c.backup)
            LcdRoot().mkdirs("/revertBackup");
        if (c.flagBefore)
            LcdRoot().writeFile("/flags/flagRevert", "0");
        Menu& m = makeUpdating();
        bool loggedIn = false;
        // The assignment inside the return both records that the login was asked for and answers
        // that it succeeded.
        m.peripheryCalls.authorization = [&](bool&, bool&) { return loggedIn = true; };
        press(KEY_ENTER);
        EXPECT_EQ(0, withClock([&] { return m.versionRevert(); }, 3000)) << c.name;
        EXPECT_EQ(c.login, loggedIn) << c.name;
        EXPECT_EQ(c.restart ? 1 : 0, restarts.load()) << c.name;
        // The refusal screen and the login exclude each other: it is expected exactly in the cases
        // that never get as far as the login.
        EXPECT_EQ(!c.login, shown("предыдущей")) << c.name;
        if (c.restart) {
            EXPECT_EQ("1", ReadWholeFile(LcdRoot().at("/flags/flagRevert"))) << c.name;
            EXPECT_TRUE(shown("версию " + c.kept)) << c.name;
        }
        if (c.flagBefore) {
            // A flag file that is already there makes the writing of the flag fail. The failure is
            // logged and the restart left out, although the login has succeeded.
            EXPECT_TRUE(logged("Error while write 1 in flagRevert file")) << c.name;
        }
        TearDown();
        SetUp();
    }
}

TEST_F(MenuUpdateTest, ImageUpdateKeepsTheIdentityAndRestartsOnlyForARelease)
{
    const auto identity = [] {
        sqlWrapper db;
        Config cfg;
        // getImageTable() returns true when the table cannot be read, so "none" stands for a
        // missing table and not for empty fields.
        const bool failed = db.getImageTable(cfg);
        return failed ? std::string("none") : cfg.UUID + "|" + cfg.ARTICLE + "|" + cfg.KKT_PLANT_NUM;
    };
    {
        Menu& m = makeUpdating();
        cloud->updateAnswer = "{}";
        // An answer without a release ends the operation with 0 and leaves no trace: no identity
        // table, no digest file, no restart.
        EXPECT_EQ(0, withClock([&] { return m.image_update(); }));
        EXPECT_EQ("none", identity());
        EXPECT_FALSE(Exists(kCs));
        EXPECT_EQ(0, restarts.load());
        EXPECT_FALSE(shown("Загрузка"));
        ASSERT_EQ(1u, cloud->queries().size());
        EXPECT_NE(std::string::npos, cloud->queries()[0].find("current_image"));
    }
    TearDown();
    SetUp();
    Menu& m = makeUpdating();
    // Set in the Menu's working record and not in the database, so the saved identity is shown to
    // come from that record.
    m.config.UUID = "uuid-7";
    m.config.ARTICLE = "A-100";
    m.config.KKT_PLANT_NUM = "0000000042";
    offer(kNewer);
    // The restart does not come back on a register; here it does, and the
    // operation says so and gives the keypad back.
    EXPECT_EQ(1, withClock([&] { return m.image_update(); }));
    EXPECT_EQ(1, restarts.load());
    EXPECT_EQ("uuid-7|A-100|0000000042", identity());
    EXPECT_EQ(HttpsExchange::getMd5Sum(Release()) + "\n", ReadWholeFile(LcdRoot().at(kCs)));
    EXPECT_EQ(Release(), ReadWholeFile(LcdRoot().at(kArchive)));
    EXPECT_TRUE(shown("Перезагрузка"));
    // Taking the lock shows that the operation has released it even on the way where the restart
    // came back. It is given up at once, so the test leaves it free.
    EXPECT_TRUE(m.registrationMutex.try_lock());
    m.registrationMutex.unlock();
    EXPECT_TRUE(logged("the restart failed"));
}

TEST_F(MenuUpdateTest, IdentityResetRebuildsTheConfigurationKeepingOnlyTheIdentity)
{
    {
        sqlWrapper db;
        Config cfg;
        cfg.UUID = "uuid-9";
        cfg.ARTICLE = "A-9";
        cfg.KKT_PLANT_NUM = "0000000009";
        cfg.ORGANIZATION_INN = "7700000000";
        ASSERT_EQ(0, db.updateOptimized(0, ::UUID | ::ARTICLE | ::KKT_PLANT_NUM | ::ORGANIZATION_INN, &cfg));
    }
    Menu& m = makeUpdating();
    // The INN is the control: it is stored beside the three identity fields and is the one that
    // must be gone after the reset.
    const DYNAMIC_MASK keys = ::UUID | ::ARTICLE | ::KKT_PLANT_NUM | ::ORGANIZATION_INN;
    Config cfg;
    ASSERT_EQ(0, m.sqlWrapper->updateOptimized(1, keys, &cfg));
    ASSERT_TRUE(m.imageConfigReset(cfg));
    // A second database object reads the result, so the check rests on what was stored and not on
    // anything the Menu's own object may hold.
    sqlWrapper db;
    Config after;
    ASSERT_EQ(0, db.updateOptimized(1, keys, &after));
    EXPECT_EQ("uuid-9", after.UUID);
    EXPECT_EQ("A-9", after.ARTICLE);
    EXPECT_EQ("0000000009", after.KKT_PLANT_NUM);
    EXPECT_EQ("", after.ORGANIZATION_INN);
    EXPECT_TRUE(db.getImageTable(after));  // dropped again
    // The copy made first holds the configuration as it was.
    Config copy;
    // The copy is a separate database file, so it is opened with SQLite directly.
    sqlite3* h = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(LcdRoot().at("/Varno/tmp_configDb_2.db").c_str(), &h));
    std::string inn;
    // The callback gets inn through its first argument and returns 0 to let the query go on; a
    // NULL column is turned into an empty text. The result code is not looked at: if the query
    // fails, inn stays empty and the last check fails.
    sqlite3_exec(
        h, "SELECT ORGANIZATION_INN FROM CONFIG;",
        [](void* out, int, char** v, char**) {
            *static_cast<std::string*>(out) = v[0] ? v[0] : "";
            return 0;
        },
        &inn, nullptr);
    sqlite3_close(h);
    EXPECT_EQ("7700000000", inn);
}

TEST_F(MenuUpdateTest, StatisticsGoFromTheWorkingRecordWithTheUpdateState)
{
    Menu& m = makeUpdating();
    // Changed in the working record after the Menu was made and never stored, so the report can
    // have this UUID only from there.
    m.config.UUID = "reg-3";
    m.sendStatistics({"INSTALLED", "2.30.0"});
    ASSERT_EQ(1u, cloud->sent().size());
    EXPECT_EQ("INSTALLED", cloud->sent()[0].status);
    EXPECT_EQ("2.30.0", cloud->sent()[0].version);
    EXPECT_EQ("reg-3", cloud->sent()[0].uuid);
}

TEST_F(MenuUpdateTest, NumberKeyCountGrowsOnlyInAnExistingFile)
{
    Menu& m = makeUpdating();
    // The directory is made but not the file, so the first call cannot fail for want of a
    // directory: the file stays absent because the count does not create it.
    LcdRoot().mkdirs("/Varno/stat");
    const std::string file = LcdRoot().at("/Varno/stat/FastKeyCnt");
    ::unlink(file.c_str());
    m.fastKeyCntInc();
    EXPECT_FALSE(Exists("/Varno/stat/FastKeyCnt"));
    LcdRoot().writeFile("/Varno/stat/FastKeyCnt", "7");
    m.fastKeyCntInc();
    // The count is kept as decimal text without a line break, so "7" becomes exactly "8".
    EXPECT_EQ("8", ReadWholeFile(file));
}
