// The pass phrase store: rows keyed by the BSSID's hash, values as typed,
// the file and its directory closed to other users.
#include "platform/murmur2.h"
#include "testsupport/testroot.h"
#include "wlanctl/lib_varno_wifi_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Checks the pass phrase store against a real SQLite file under a temporary root. Each fixture
// test gets /Varno, since the store makes only the wifi directory below it, and reaches the store
// through store(), which creates the object on first use. Because that object is shared by the
// whole process, TearDown() releases it so that the next test sets up its own file.
class WifiStore : public ::testing::Test {
protected:
    void SetUp() override { root_.mkdirs("/Varno"); }
    void TearDown() override { Varno_Wifi_DB::releaseInstance(); }
    Varno_Wifi_DB* store() { return Varno_Wifi_DB::instance(); }
    mode_t mode(const std::string& boardPath)
    {
        struct stat st {};
        EXPECT_EQ(::stat(root_.at(boardPath).c_str(), &st), 0) << boardPath;
        return st.st_mode & 07777;
    }
    TestRoot root_;
};

TEST_F(WifiStore, FirstUseCreatesTheDirectoryAndAnEmptyTableClosedToOthers)
{
    ASSERT_NE(store(), nullptr);
    // Others may read the directory, but group and others must not have write permission. The file
    // itself is limited to its owner.
    EXPECT_EQ(mode("/Varno/wifi") & 0022, 0u);
    EXPECT_EQ(mode("/Varno/wifi/wifiDB.db"), 0600u);
    EXPECT_EQ(store()->getPassword("00:11:22:33:44:55"), "");
    EXPECT_TRUE(store()->clearDB());
}

TEST_F(WifiStore, ASecondPassPhraseForTheSameAccessPointReplacesTheFirst)
{
    EXPECT_TRUE(store()->savePassword("00:11:22:33:44:55", "first-pass"));
    EXPECT_TRUE(store()->savePassword("00:11:22:33:44:55", "second-pass"));
    EXPECT_TRUE(store()->savePassword("66:77:88:99:aa:bb", "other"));
    EXPECT_EQ(store()->getPassword("00:11:22:33:44:55"), "second-pass");
    EXPECT_EQ(store()->getPassword("66:77:88:99:aa:bb"), "other");
    EXPECT_EQ(store()->getPassword("00:11:22:33:44:56"), "");
}

TEST_F(WifiStore, PassPhrasesAreStoredAsTyped)
{
    // The length 10 is needed for the phrase with a NUL: 3 bytes, the NUL and 6 more. Without it
    // the string would end at "nul".
    const std::vector<std::string> phrases = {
        "it's \"quoted\"; yes", "x'); DROP TABLE PWD_LOCKER; --", "пароль wifi", std::string("nul\0inside", 10), "",
    };
    for (size_t i = 0; i < phrases.size(); ++i) {
        std::string bssid = "00:00:00:00:00:0" + std::to_string(i);
        ASSERT_TRUE(store()->savePassword(bssid, phrases[i]));
    }
    for (size_t i = 0; i < phrases.size(); ++i)
        EXPECT_EQ(store()->getPassword("00:00:00:00:00:0" + std::to_string(i)), phrases[i]) << i;
}

TEST_F(WifiStore, ClearDeletesEveryRowAndTheStoreComesBackAfterARelease)
{
    ASSERT_TRUE(store()->savePassword("00:11:22:33:44:55", "secret99"));
    // The next store() call builds a new object on the same file, and its table creation leaves
    // existing rows alone.
    Varno_Wifi_DB::releaseInstance();
    EXPECT_EQ(store()->getPassword("00:11:22:33:44:55"), "secret99");  // the file outlives the store
    EXPECT_TRUE(store()->clearDB());
    EXPECT_EQ(store()->getPassword("00:11:22:33:44:55"), "");
    // Clearing an already empty table still counts as success.
    EXPECT_TRUE(store()->clearDB());
}

// Rows written by earlier firmware stay readable only while the key is the
// same 32-bit MurmurHash2 of the BSSID text with the same seed.
TEST_F(WifiStore, RowsAreKeyedByTheMurmurHashOfTheBssidText)
{
    const std::string bssid = "c8:3a:35:0e:12:f0";
    ASSERT_TRUE(store()->savePassword(bssid, "secret99"));
    sqlite3* db = nullptr;
    // Reads the file over a separate connection. The query does not call hash(), so nothing has to
    // be registered here.
    ASSERT_EQ(sqlite3_open(root_.at("/Varno/wifi/wifiDB.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT BSSID_HASH, PWD FROM PWD_LOCKER;", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(st, 0),
              static_cast<sqlite3_int64>(platform::MurmurHash2(bssid.data(), bssid.size(), 0xc70f6907u)));
    // A hash of 0x80000000 or more would turn negative if it were widened as a signed 32-bit
    // value, and would no longer match its row.
    EXPECT_GE(sqlite3_column_int64(st, 0), 0);  // widened without sign
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), "secret99");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST(WifiStoreWithoutDirectory, EveryOperationFailsQuietly)
{
    TestRoot root;  // no /Varno: the work directory cannot be made
    // Creating the directory fails inside the constructor, yet instance() still returns an object.
    // Each call then tries to open the file again and reports its own failure.
    Varno_Wifi_DB* store = Varno_Wifi_DB::instance();
    EXPECT_FALSE(store->savePassword("00:11:22:33:44:55", "secret99"));
    EXPECT_EQ(store->getPassword("00:11:22:33:44:55"), "");
    EXPECT_FALSE(store->clearDB());
    // There is no fixture here to release the shared object, so the test does it itself.
    Varno_Wifi_DB::releaseInstance();
}

} // namespace
