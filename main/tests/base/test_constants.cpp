// Shared configuration constants: the composite masks hold exactly their
// members, and the texts are those the other modules and the cloud expect.
#include "EncodeConvertor.h"
#include "constants.h"

#include <gtest/gtest.h>

#include <typeinfo>
#include <vector>

namespace {

// Unfolds the shared masks into lists of their set flags and compares these with literal numbers,
// so a missing flag and a surplus one both show up. The flags come out in ascending order, and the
// expected lists must be written in that order too. The large blocks are checked by count and by a
// few chosen flags, and the shared texts are compared literally.
std::vector<int> flagsOf(const DYNAMIC_MASK& m)
{
    std::vector<int> out;
    for (int i = 0; i < m.size; ++i)
        if (m.mask[i])
            out.push_back(i);
    return out;
}

// Takes samples from two separate numberings: the configuration keys and the counters both start
// at 0, so CONFIG_VER and CASH_ON_TOP have the same flag. A mask therefore has meaning only
// together with the kind of record it is used on.
TEST(Constants, EveryKeyAndCounterMaskHasItsOwnFlag)
{
    const DYNAMIC_MASK* keys[] = {&CONFIG_VER, &KKT_MODE, &ARTICLE, &FS_NUMBERS_TABLE, &TAX_SYSTEMS,
                                  &OFD_SERVER_IP, &STAGE, &SORT_TARIF};
    // Paired with keys by position, so both lists must change together.
    const int keyIndex[] = {0, 1, 7, 20, 29, 43, 70, 105};
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i) {
        EXPECT_EQ(keys[i]->size, MASK_FLAGS);
        // The braces make a vector with the index as its one element; parentheses would make one
        // of that length.
        EXPECT_EQ(flagsOf(*keys[i]), std::vector<int>{keyIndex[i]});
    }
    const DYNAMIC_MASK* counters[] = {&CASH_ON_TOP, &CASH_IN_FINAL, &CASH, &CARD, &CURR_SHIFT_NUM};
    const int counterIndex[] = {0, 11, 22, 23, 38};
    for (size_t i = 0; i < sizeof counters / sizeof counters[0]; ++i) {
        EXPECT_EQ(counters[i]->size, MASK_FLAGS);
        EXPECT_EQ(flagsOf(*counters[i]), std::vector<int>{counterIndex[i]});
    }
}

TEST(Constants, CompositeMasks)
{
    struct Case {
        const char* name;
        // A reference, so the shared constant itself is examined.
        const DYNAMIC_MASK& mask;
        std::vector<int> flags;
    } cases[] = {
        {"SETTINGS_AGENTS_MASK", SETTINGS_AGENTS_MASK, {45, 46}},
        {"CABINET_CONNECT_MASK", CABINET_CONNECT_MASK, {5, 8, 48}},
        {"SETTINGS_TAXS_MASK", SETTINGS_TAXS_MASK, {29, 30}},
        {"ETHERNET_SETTINGS_MASK", ETHERNET_SETTINGS_MASK, {9, 10, 11, 12, 60, 61, 62}},
        {"WI_FI_SETTINGS_MASK", WI_FI_SETTINGS_MASK, {13, 14, 15, 16, 17}},
        {"RECEIPT_CORRECTION_MASK", RECEIPT_CORRECTION_MASK, {29}},
        {"SETTINGS_ID_OFD_FS_DAMAGED", SETTINGS_ID_OFD_FS_DAMAGED, {3, 4, 44}},
        {"FS_REPLACE_MASK", FS_REPLACE_MASK, {3}},
        {"FS_CONFIG_MASK", FS_CONFIG_MASK, {19, 20, 70}},
        {"FABRICATION_MASK", FABRICATION_MASK, {7, 8, 28}},
        {"OFD_SETTINGS", OFD_SETTINGS, {37, 38, 39, 40, 41, 42, 43}},
        {"FIELDS_TO_CABINET", FIELDS_TO_CABINET, {11, 22, 23}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.mask.size, MASK_FLAGS) << c.name;
        EXPECT_EQ(flagsOf(c.mask), c.flags) << c.name;
    }
}

TEST(Constants, FlagCountsOfTheLargeBlocks)
{
    // The masks are wider than the key list: 120 flags against 106 keys, so the flags from 106 on
    // have no key behind them.
    EXPECT_EQ(flagsOf(ALL_FIELDS).size(), 120u);
    EXPECT_EQ(flagsOf(ALL).size(), 120u);
    // One flag fewer than ALL_FIELDS, and the next line shows that it is 105, the flag of
    // SORT_TARIF.
    EXPECT_EQ(flagsOf(ALL_FIELDS_PREV).size(), 119u);
    EXPECT_FALSE(ALL_FIELDS_PREV.isSet(105));
    EXPECT_EQ(flagsOf(CONFIG_FIELDS).size(), 85u);
    EXPECT_EQ(flagsOf(REG_KKT_MASK).size(), 22u);
    EXPECT_EQ(flagsOf(CLOUD_REG_KKT).size(), 13u);
}

// The 85 flags counted for CONFIG_FIELDS and the 21 masks listed here add up to the 106 keys. A
// new key has to go on one side or the other, and the numbers in both tests follow it.
TEST(Constants, KeysFilledFromTheFiscalCoreAreOutsideTheDatabaseBlock)
{
    const DYNAMIC_MASK* outside[] = {&KKT_MODE, &KKT_REG_VERSION, &FS_NUMBER, &KKT_REG_NUM, &ENCRYPTION_SIGN,
                                     &EXCISABLE_SIGN, &CLC_SERVICE_SIGN, &GAMBLING_SIGN, &LOTTERY_SIGN,
                                     &PAYING_AGENT_SIGN, &OFD_CHOOSE, &OFD_INN, &OFD_SERVER_ADDRESS, &OFD_NAME,
                                     &OFD_SERVER_PORT, &OFD_SERVER_IP, &FFD_KKT_VER, &BSO, &KKT_SIGNS,
                                     &ADD_KKT_SIGNS, &AUTO_PRINTER_NUM};
    EXPECT_EQ(sizeof outside / sizeof outside[0], 21u);
    // The intersection must be empty. The message names the first flag of the mask, so each mask
    // listed needs at least one.
    for (const DYNAMIC_MASK* m : outside)
        EXPECT_TRUE(flagsOf(CONFIG_FIELDS & *m).empty()) << flagsOf(*m)[0];
    EXPECT_TRUE(CONFIG_FIELDS.isSet(0));
    EXPECT_TRUE(CONFIG_FIELDS.isSet(105));
    // The block ends with the last key and does not reach into the flags without one.
    EXPECT_FALSE(CONFIG_FIELDS.isSet(106));
}

TEST(Constants, Texts)
{
    // The command line test expects the same number from the -v option, so both change together.
    EXPECT_EQ(varno_cur_version, "2.30.0");
    EXPECT_EQ(kkt_reg_version, "001");
    EXPECT_EQ(VERSION_FOR_STAT, "100.6.1.3");
    EXPECT_EQ(TIMESTAMP_FILE, "timestamp");
    EXPECT_EQ(modelName, "Tarvel");
    EXPECT_EQ(upModelName, "TARVEL");
    EXPECT_EQ(product, "tarvel");
    EXPECT_EQ(GOOD_TYPE_COUNTABLE, "COUNTABLE");
    EXPECT_EQ(GOOD_TYPE_MILK, "MILK");
    // The standard does not fix this hash and lets it differ between runs of a program, so it is
    // compared with a computed value and not with a literal.
    EXPECT_EQ(INT_HASH_CODE, typeid(int).hash_code());
    // "Интернет магазин" in CP866.
    EXPECT_EQ(DEFAULT_EXTERNAL_CASHIER_NAME,
              "\x88\xAD\xE2\xA5\xE0\xAD\xA5\xE2 \xAC\xA0\xA3\xA0\xA7\xA8\xAD");
}

} // namespace
