// The configuration record: defaults, clearing, the masked copy between two
// records and the backup of configDb.db on real files.
#include "config.h"
#include "constants.h"
#include "filesvo.h"
#include "sqlWrapper.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>

namespace {

// Gives every key of the record a value that differs from the default.
void fillDistinct(Config& c)
{
    // Keys run from 0 to 105. Apart from flags, the value depends just on the type and index, so
    // two records filled here hold equal values and one can serve as the expected copy of the
    // other.
    for (int i = 0; i < 106; ++i) {
        ConfigFieldRef f = c.field(i);
        switch (f.type) {
        case ConfigFieldType::I32: *static_cast<int32_t*>(f.ptr) = 1000 + i; break;
        // The highest index gives 100 + 105 = 205, which still fits in a byte.
        case ConfigFieldType::U8: *static_cast<uint8_t*>(f.ptr) = static_cast<uint8_t>(100 + i); break;
        // A flag has no third value, so it is inverted; a second call on the same record would
        // bring the default back.
        case ConfigFieldType::FLAG: *static_cast<bool*>(f.ptr) = !*static_cast<bool*>(f.ptr); break;
        case ConfigFieldType::U16: *static_cast<uint16_t*>(f.ptr) = static_cast<uint16_t>(2); break;
        case ConfigFieldType::LONG: *static_cast<long*>(f.ptr) = -5000 - i; break;
        // Above 2147483647, so a trip through a signed 32-bit number would not go unnoticed; the
        // U64 value below is likewise too wide for 32 bits.
        case ConfigFieldType::U32: *static_cast<uint32_t*>(f.ptr) = 3000000000u + static_cast<uint32_t>(i); break;
        case ConfigFieldType::U64: *static_cast<uint64_t*>(f.ptr) = 9000000000000ull + static_cast<uint64_t>(i); break;
        case ConfigFieldType::I64: *static_cast<int64_t*>(f.ptr) = 2; break;
        case ConfigFieldType::TEXT: *static_cast<std::string*>(f.ptr) = "k'" + std::to_string(i); break;
        // The ten bytes get no terminator, so the field has to be compared by length and not as a
        // C string. The remainder keeps the letter between 'a' and 't'.
        case ConfigFieldType::OPTIONS: std::memset(f.ptr, 'a' + i % 20, 10); break;
        case ConfigFieldType::LIST:
            *static_cast<std::vector<std::string>*>(f.ptr) = {"9999078900001234", "9999078900005678"};
            break;
        }
    }
}

// Compares one key of two records by value. The type is taken from the first record alone, as the
// index fixes it for both. The index must name an existing key: field gives a null pointer for -1,
// and the pointers are read here without a check.
bool sameKey(Config& a, Config& b, int i)
{
    ConfigFieldRef x = a.field(i), y = b.field(i);
    switch (x.type) {
    case ConfigFieldType::I32: return *static_cast<int32_t*>(x.ptr) == *static_cast<int32_t*>(y.ptr);
    case ConfigFieldType::U8: return *static_cast<uint8_t*>(x.ptr) == *static_cast<uint8_t*>(y.ptr);
    case ConfigFieldType::FLAG: return *static_cast<bool*>(x.ptr) == *static_cast<bool*>(y.ptr);
    case ConfigFieldType::U16: return *static_cast<uint16_t*>(x.ptr) == *static_cast<uint16_t*>(y.ptr);
    case ConfigFieldType::LONG: return *static_cast<long*>(x.ptr) == *static_cast<long*>(y.ptr);
    case ConfigFieldType::U32: return *static_cast<uint32_t*>(x.ptr) == *static_cast<uint32_t*>(y.ptr);
    case ConfigFieldType::U64: return *static_cast<uint64_t*>(x.ptr) == *static_cast<uint64_t*>(y.ptr);
    case ConfigFieldType::I64: return *static_cast<int64_t*>(x.ptr) == *static_cast<int64_t*>(y.ptr);
    case ConfigFieldType::TEXT: return *static_cast<std::string*>(x.ptr) == *static_cast<std::string*>(y.ptr);
    case ConfigFieldType::OPTIONS: return std::memcmp(x.ptr, y.ptr, CONFIG_OPTIONS_SIZE) == 0;
    case ConfigFieldType::LIST:
        return *static_cast<std::vector<std::string>*>(x.ptr) == *static_cast<std::vector<std::string>*>(y.ptr);
    }
    // Reached when the type has no case above; a new field type then fails the tests instead of
    // passing unseen.
    return false;
}

TEST(ConfigRecord, KeyNamesFollowTheMasks)
{
    Config c;
    EXPECT_STREQ(Config::keyName(0), "CONFIG_VER");
    EXPECT_STREQ(Config::keyName(63), "AUTO_CASH_OUT");
    EXPECT_STREQ(Config::keyName(105), "SORT_TARIF");
    // 106 is one past the last key. A bad index is answered with null, by keyName here and by
    // field below.
    EXPECT_EQ(Config::keyName(106), nullptr);
    EXPECT_EQ(c.field(-1).ptr, nullptr);
    // The pointer must lead into the record itself, since fillDistinct writes through it.
    EXPECT_EQ(c.field(45).ptr, static_cast<void*>(&c.AGENT_MASK));
    EXPECT_EQ(c.field(20).ptr, static_cast<void*>(&c.FS_NUMBERS_TABLE));
}

TEST(ConfigRecord, NewRecordDefaults)
{
    Config c;
    EXPECT_EQ(c.LOG_TYPE, 3);
    EXPECT_EQ(c.NDS_FREE_PRICE, 6);
    EXPECT_EQ(c.INTERNET_RECIEPT, 1);
    EXPECT_EQ(c.INC_POS, 1);
    EXPECT_TRUE(c.ENTER_WEIGHT);
    EXPECT_TRUE(c.FREE_PRICE_SALE);
    EXPECT_EQ(c.FREE_PRICE_SALE_MAX_SUM, 100000u);
    EXPECT_EQ(c.UTM_TIMEOUT, 60);
    EXPECT_EQ(c.ALC_SALE_HR_START, 10);
    EXPECT_EQ(c.ALC_SALE_HR_FINISH, 22);
    EXPECT_FALSE(c.CLOUD_GOODS);
    EXPECT_FALSE(c.REC_SENDER_EMAIL.empty());
    // Every other key 0 or empty.
    const int nonZero[] = {47, 51, 71, 81, 103, 90, 91, 98, 101, 102, 80};
    // The skipped indexes are the keys with a non-zero default. A key that gains such a default
    // must be added to nonZero, or this loop fails on it.
    for (int i = 0; i < 106; ++i) {
        if (std::find(std::begin(nonZero), std::end(nonZero), i) != std::end(nonZero))
            continue;
        ConfigFieldRef f = c.field(i);
        switch (f.type) {
        case ConfigFieldType::TEXT: EXPECT_TRUE(static_cast<std::string*>(f.ptr)->empty()) << i; break;
        case ConfigFieldType::LIST: EXPECT_TRUE(static_cast<std::vector<std::string>*>(f.ptr)->empty()) << i; break;
        case ConfigFieldType::OPTIONS:
            // A zero first byte already makes the text empty; the bytes after it are not checked.
            EXPECT_EQ(static_cast<char*>(f.ptr)[0], 0) << i;
            break;
        default: {
            // Numbers are compared bytewise with zeros, in the width of their type, so that memcmp
            // does not run into the neighbouring member: 1 byte for U8, 4 for I32, 8 for U64.
            // Strings and lists have their own cases because an empty object need not be all zero
            // bytes.
            std::string zero(8, '\0');
            size_t w = f.type == ConfigFieldType::U8 || f.type == ConfigFieldType::FLAG ? 1
                       : f.type == ConfigFieldType::U16                                  ? 2
                       : f.type == ConfigFieldType::I32 || f.type == ConfigFieldType::U32 ? 4
                       : f.type == ConfigFieldType::LONG                                  ? sizeof(long)
                                                                                          : 8;
            EXPECT_EQ(std::memcmp(f.ptr, zero.data(), w), 0) << i;
        }
        }
    }
}

// Clears a fully filled record and compares it with a twin filled in the same way. The keys fall
// into three groups: some return to their non-zero defaults, some become empty or zero, and those
// in keptKeys hold their values.
TEST(ConfigRecord, ClearKeepsTheLaterUseKeys)
{
    Config c;
    fillDistinct(c);
    Config kept;
    fillDistinct(kept);
    ASSERT_EQ(config_clear(&c), 0);
    // The default is false and fillDistinct turned it to true, so true here means that clearing
    // left it alone.
    EXPECT_TRUE(c.CLOUD_GOODS);
    EXPECT_EQ(c.LOG_TYPE, 3);
    EXPECT_EQ(c.NDS_FREE_PRICE, 6);
    EXPECT_EQ(c.INTERNET_RECIEPT, 1);
    EXPECT_EQ(c.INC_POS, 1);
    EXPECT_TRUE(c.ORGANIZATION_INN.empty());
    EXPECT_TRUE(c.FS_NUMBERS_TABLE.empty());
    EXPECT_EQ(c.SCALE_OPTIONS[0], 0);
    EXPECT_EQ(c.IMAGE_SHIFT, 0u);
    const int keptKeys[] = {94, 78, 80, 70, 85, 87, 88, 89, 90, 91, 92, 93, 95, 96, 97, 98, 99, 100, 101, 102, 103};
    for (int i : keptKeys)
        EXPECT_TRUE(sameKey(c, kept, i)) << Config::keyName(i);
    EXPECT_EQ(config_clear(nullptr), -1);
}

// Tests each key in both directions: a selected one must equal the source, and an unselected one
// must still equal a new record. With the mask for 25 and 27, key 26 is thus compared with
// untouched, so copying too much fails as surely as copying too little.
TEST(ConfigRecord, MaskedCopy)
{
    struct Case {
        const char* name;
        DYNAMIC_MASK mask;
        std::vector<int> keys;  // empty: all 106
    };
    // The last mask is built with NO_INDEX in place of a flag and still expects a full copy: a
    // mask that selects nothing counts as all keys. Callers that build a mask step by step must
    // allow for this.
    const Case cases[] = {
        {"inn", ORGANIZATION_INN, {25}},
        {"inn+regnum", ORGANIZATION_INN | KKT_REG_NUM, {25, 27}},
        {"all", ALL_FIELDS, {}},
        {"empty", DYNAMIC_MASK(120, DYNAMIC_MASK::NO_INDEX), {}},
    };
    for (const Case& tc : cases) {
        Config src, dst, untouched;
        fillDistinct(src);
        // These two members have no key, so fillDistinct does not reach them and they are set by
        // hand.
        src.FFD_FS_VER = 7;
        src.FS_VALIDITY = 300;
        DYNAMIC_MASK m = tc.mask;
        ASSERT_EQ(FilesVO::cfg_data_copy(&dst, &src, m), 0) << tc.name;
        for (int i = 0; i < 106; ++i) {
            bool selected = tc.keys.empty() || std::find(tc.keys.begin(), tc.keys.end(), i) != tc.keys.end();
            EXPECT_TRUE(sameKey(dst, selected ? src : untouched, i)) << tc.name << " key " << i;
        }
        // Members without a key never move.
        EXPECT_EQ(dst.FFD_FS_VER, 0) << tc.name;
        EXPECT_EQ(dst.FS_VALIDITY, 0) << tc.name;
    }
    Config a;
    DYNAMIC_MASK m = ALL_FIELDS;
    EXPECT_EQ(FilesVO::cfg_data_copy(nullptr, &a, m), -1);
    EXPECT_EQ(FilesVO::cfg_data_copy(&a, nullptr, m), -1);
}

// Gives each test its own root with the /Varno directory in place. The helpers open the database
// in a local object, so none of theirs stays open while a test copies, deletes or replaces the
// file.
class ConfigBackup : public ::testing::Test {
protected:
    void SetUp() override { root_.mkdirs("/Varno"); }
    // Creates the database if its size is below 1, else changes the existing one, so a second call
    // with another number alters the same file. A failed ASSERT leaves just this helper, not the
    // calling test.
    void makeDb(const std::string& inn)
    {
        sqlWrapper db;
        if (db.sizeConfigDb() < 1) {
            ASSERT_EQ(db.createConfigDb(), 0);
        }
        Config c;
        c.ORGANIZATION_INN = inn;
        // A first argument of 0 writes the masked keys from the record; readInn passes 1 to fill
        // the record from the database.
        ASSERT_EQ(db.updateOptimized(0, ORGANIZATION_INN, &c), 0);
    }
    std::string readInn()
    {
        sqlWrapper db;
        // The new record starts with an empty number, so a non-empty result must have come from
        // the database.
        Config c;
        EXPECT_EQ(db.updateOptimized(1, ORGANIZATION_INN, &c), 0);
        return c.ORGANIZATION_INN;
    }
    static mode_t modeOf(const std::string& p)
    {
        // Zeroed first, so a failed stat yields mode 0, which matches neither 0600 nor 0700.
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    }
    TestRoot root_;
};

TEST_F(ConfigBackup, NoBackupDirectoryMeansNoBackup)
{
    EXPECT_FALSE(isBackupConfigExist());
    root_.mkdirs("/Varno/Backup");
    root_.writeFile("/Varno/Backup/configDb.db", "");
    EXPECT_FALSE(isBackupConfigExist());  // an empty file is not a usable backup
}

TEST_F(ConfigBackup, BackupAndRestoreOnRealFiles)
{
    makeDb("7700000001");
    ASSERT_TRUE(createBackupConfig());
    EXPECT_TRUE(isBackupConfigExist());
    EXPECT_EQ(modeOf(configBackupPath()), 0600u);
    EXPECT_EQ(modeOf(root_.at("/Varno/Backup")), 0700u);
    // A non-zero answer from access means that there is no file of this name after the backup.
    EXPECT_NE(::access(root_.at("/Varno/Backup/configDb1.db").c_str(), F_OK), 0);

    // The live database now differs from the backup, so the restore has something to undo.
    makeDb("7700000002");
    EXPECT_EQ(readInn(), "7700000002");
    ASSERT_TRUE(restoreConfig());
    EXPECT_EQ(readInn(), "7700000001");
    EXPECT_EQ(modeOf(configDbPath()), 0600u);

    // The replaced database is kept beside it.
    int kept = 0;
    // The dot at the end of the prefix keeps configDb.db itself out of the count; just names with
    // a further suffix match.
    DIR* d = ::opendir(root_.at("/Varno").c_str());
    while (dirent* e = ::readdir(d))
        if (std::string(e->d_name).rfind("configDb.db.", 0) == 0)
            ++kept;
    ::closedir(d);
    EXPECT_EQ(kept, 1);
}

TEST_F(ConfigBackup, FailedCopyKeepsThePreviousBackup)
{
    makeDb("7700000001");
    ASSERT_TRUE(createBackupConfig());
    // With its source gone the copy must fail, and the earlier backup has to survive that. The
    // restore below also shows that no current database is needed for it to work.
    ASSERT_EQ(::unlink(configDbPath().c_str()), 0);
    EXPECT_FALSE(createBackupConfig());
    EXPECT_TRUE(isBackupConfigExist());
    ASSERT_TRUE(restoreConfig());
    EXPECT_EQ(readInn(), "7700000001");
}

}  // namespace
