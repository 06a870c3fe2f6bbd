// The fiscal tag dictionary: table shape and order, first-row lookups over
// duplicate tags, preset lengths, byte-exact CP866 names, document names and
// records that own their values.
#include "EncodeConvertor.h"
#include "requisites.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using Req = Requisites::Requisite;

// Checks the Requisites dictionary, in which a tag leads to a row with its name, type and lengths.
// Each test gets a freshly built dict; rows() shows its table and row() picks a row by position,
// which is how the tests tell apart rows that share a tag. req_search() copies a row into the
// caller's record, which can then be given a value and children, while req_name_search() returns
// just the name. The later tests treat such records as independent values and check that copying
// or clearing one leaves another intact.
class RequisitesTest : public ::testing::Test {
protected:
    Requisites dict;
    const std::vector<Req>& rows() const { return dict.table(); }
    // row(1) is rows()[0]. Zero is not valid: no - 1 wraps to a huge size_t and at() throws.
    const Req& row(size_t no) const { return rows().at(no - 1); }  // rows counted from 1
};

TEST_F(RequisitesTest, TablesHoldEveryRowInOrder)
{
    ASSERT_EQ(rows().size(), 121u);
    ASSERT_EQ(dict.namesTable().size(), 121u);
    std::set<uint16_t> tags;
    for (size_t i = 0; i < rows().size(); ++i) {
        // The names table runs parallel to the main one, so the same index must give the same tag
        // and name in both.
        EXPECT_EQ(dict.namesTable()[i].tag, rows()[i].tag) << i;
        EXPECT_EQ(dict.namesTable()[i].name, rows()[i].name) << i;
        tags.insert(rows()[i].tag);
        // Rows are templates: they describe a tag and carry no value until a caller fills in its
        // own copy.
        EXPECT_EQ(rows()[i].int_value, 0);
        EXPECT_TRUE(rows()[i].text_value.empty() && rows()[i].bytes_value.empty() && rows()[i].children.empty());
    }
    // 121 rows with 109 distinct tags leave 12 surplus rows. The duplicate test below lists 12
    // tags, so each of them has exactly two rows.
    EXPECT_EQ(tags.size(), 109u);
    EXPECT_EQ(row(1).tag, 1000);
    EXPECT_EQ(row(81).tag, 2);
    EXPECT_EQ(row(81).type, Requisites::INT16);
    EXPECT_EQ(row(121).tag, 1008);
}

TEST_F(RequisitesTest, SecondTableInitStillHolds121Rows)
{
    // A repeated init must replace the rows. Appending would leave 242 and put every tag in twice.
    dict.req_table_init();
    dict.req_names_table_init();
    EXPECT_EQ(rows().size(), 121u);
    EXPECT_EQ(dict.namesTable().size(), 121u);
    Requisites copy = dict;  // a copy holds both tables
    EXPECT_EQ(copy.table().size(), 121u);
    EXPECT_EQ(copy.req_name_search(1084), dict.req_name_search(1084));
}

// Every tag with more than one row, with the row that must win.
TEST_F(RequisitesTest, LookupsTakeTheFirstRowOfADuplicateTag)
{
    // Pairs of a tag and the position, counted from 1, of the row a look-up must return. Changing
    // the order of rows that share a tag would change the result.
    const std::pair<uint16_t, size_t> cases[] = {
        {1036, 31}, {1038, 73}, {1040, 70}, {1060, 63}, {1077, 72},  {1084, 10},
        {1104, 103}, {1117, 18}, {1162, 4}, {1229, 5}, {1230, 6}, {1231, 7},
    };
    for (const auto& c : cases) {
        // A new record for each tag, so a field that req_search() failed to fill cannot pass on a
        // value left from the previous one.
        Req r;
        ASSERT_EQ(dict.req_search(c.first, &r), 0) << c.first;
        const Req& want = row(c.second);
        EXPECT_EQ(r.name, want.name) << c.first;
        EXPECT_EQ(r.max_len, want.max_len) << c.first;
        EXPECT_EQ(r.len_fix, want.len_fix) << c.first;
        EXPECT_EQ(r.type, want.type) << c.first;
        EXPECT_EQ(r.cur_len, want.cur_len) << c.first;
        EXPECT_EQ(dict.req_name_search(c.first), want.name) << c.first;
    }
    Req kt;
    ASSERT_EQ(dict.req_search(1162, &kt), 0);
    EXPECT_EQ(kt.name, "\x8A\x92");  // CP866 "КТ"
    EXPECT_EQ(kt.len_fix, 0);
    EXPECT_EQ(kt.max_len, 32);
    EXPECT_EQ(kt.type, Requisites::BYTES);
    EXPECT_EQ(kt.cur_len, 0);
}

TEST_F(RequisitesTest, CurrentLengthPresetToTheMaximumOnListedRows)
{
    // Row positions, not tags: 12 listed singly and 33 from the ranges below, 45 in all. A row
    // outside the set must start at 0 whatever its maximum; row 4, tag 1162, has max_len 32 but
    // cur_len 0.
    std::set<size_t> preset = {3, 20, 21, 22, 25, 26, 29, 30, 56, 110, 111, 114};
    for (size_t n = 10; n <= 16; ++n) preset.insert(n);
    for (size_t n = 35; n <= 39; ++n) preset.insert(n);
    for (size_t n = 41; n <= 46; ++n) preset.insert(n);
    for (size_t n = 73; n <= 78; ++n) preset.insert(n);
    for (size_t n = 81; n <= 89; ++n) preset.insert(n);
    for (size_t n = 1; n <= 121; ++n)
        EXPECT_EQ(row(n).cur_len, preset.count(n) ? row(n).max_len : 0) << "row " << n;
}

TEST_F(RequisitesTest, NamesAreByteExactCp866)
{
    const std::pair<uint16_t, const char*> cases[] = {
        {1084, "ДОП. РЕКВИЗИТ ПОЛЬЗ."},
        {1226, "ИНН поставщика"},
        {1196, "QR - код"},
        {1195, "ЭЛ.АДР.ОТПРАВИТЕЛЯ"},
        {1179, "НОМЕР ДОКУМЕНТА ОСНОВАНИЯ ДЛЯ КОРРЕКЦИИ"},
        {2, "Отчёт об открытии смены"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dict.req_name_search(c.first), toCp866(c.second)) << c.first;
    // "АДРЕС РАСЧЁТОВ": Ё is 0xF0 in CP866.
    EXPECT_EQ(dict.req_name_search(1009), "\x80\x84\x90\x85\x91 \x90\x80\x91\x97\xF0\x92\x8E\x82");
    EXPECT_EQ(dict.req_name_search(999), "");
}

TEST_F(RequisitesTest, UnknownTagLeavesTheRecord)
{
    Req r;
    r.name = "kept";
    r.text_value = {1, 2};
    // A miss returns 1 and writes nothing, so a caller that ignores the result would go on using
    // the record's old contents.
    EXPECT_EQ(dict.req_search(999, &r), 1);
    EXPECT_EQ(r.name, "kept");
    EXPECT_EQ(r.text_value, (std::vector<uint8_t>{1, 2}));
    // Tag 1000 exists, so the 1 here comes from the null record, which is refused rather than
    // written through.
    EXPECT_EQ(dict.req_search(1000, nullptr), 1);
}

TEST_F(RequisitesTest, StlvTest)
{
    // 1059 is a container and 1030 is not; the value semantics test below nests a 1030 record
    // inside a 1059 one.
    const std::pair<uint16_t, bool> cases[] = {
        {1059, true}, {1084, true}, {1206, true}, {1174, true}, {1030, false}, {7, false}, {1000, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dict.isReqSTLV(c.first), c.second) << c.first;
}

TEST_F(RequisitesTest, DocumentNames)
{
    const std::pair<uint16_t, const char*> cases[] = {
        {0, ""},
        {8, ""},
        {41, "БЛАНК СТРОГОЙ ОТЧЁТНОСТИ КОРРЕКЦИИ"},
        {1, "ОТЧЁТ О РЕГИСТРАЦИИ"},
        {6, "ОТЧЁТ О ЗКРЫТИИ ФИСКАЛЬНОГО НАКОПИТЕЛЯ"},
        {21, "ОТЧЁТ О ТЕКУЩЕМ СОСТОЯНИИ РАСЧЁТОВ"},
        {65535, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dict.doc_name_search(c.first), toCp866(c.second)) << c.first;
}

TEST_F(RequisitesTest, TagInList)
{
    const std::vector<uint16_t> tags = {1000, 1162, 2};
    const std::vector<uint16_t> none;
    EXPECT_TRUE(dict.IsTagExist(&tags, 1162));
    EXPECT_TRUE(dict.IsTagExist(&tags, 2));
    EXPECT_FALSE(dict.IsTagExist(&tags, 1059));
    EXPECT_FALSE(dict.IsTagExist(&none, 1000));
    // A null list is accepted and counts as one without the tag.
    EXPECT_FALSE(dict.IsTagExist(nullptr, 1000));
}

// A record owns its value bytes and children: a copy changes independently,
// and clearing one leaves the other.
TEST_F(RequisitesTest, RecordsHaveValueSemantics)
{
    Req item;
    ASSERT_EQ(dict.req_search(1030, &item), 0);
    item.text_value = {'a', 'b'};
    item.cur_len = 2;
    Req stlv;
    ASSERT_EQ(dict.req_search(1059, &stlv), 0);
    stlv.bytes_value = {0x13, 0x04, 0x02, 0x00};
    stlv.children.push_back(item);

    // The copy must reach down through the children. If storage were shared, the two writes below
    // would show up in stlv as 0xFF and 'z'.
    Req copy = stlv;
    copy.bytes_value[0] = 0xFF;
    copy.children[0].text_value[0] = 'z';
    EXPECT_EQ(stlv.bytes_value[0], 0x13);
    EXPECT_EQ(stlv.children[0].text_value[0], 'a');

    // Clearing resets the descriptive fields too, tag, type and max_len included, so the record
    // must be looked up again before it is reused.
    EXPECT_EQ(dict.req_clear(copy), 0);
    EXPECT_TRUE(copy.name.empty() && copy.children.empty() && copy.bytes_value.empty() && copy.text_value.empty());
    EXPECT_EQ(copy.tag, 0);
    EXPECT_EQ(copy.type, 0);
    EXPECT_EQ(copy.max_len, 0);
    EXPECT_EQ(stlv.children.size(), 1u);
    EXPECT_EQ(stlv.bytes_value.size(), 4u);

    // A name record built from a full record takes over its tag and name, here the same name the
    // look-up gives for 1059.
    Requisites::REQ_NAME n(stlv);
    EXPECT_EQ(n.tag, 1059);
    EXPECT_EQ(n.name, dict.req_name_search(1059));
}

TEST_F(RequisitesTest, DumpsWalkEveryRow)
{
    // The printed text is not compared. The test shows that both dumps run through and leave the
    // row count unchanged.
    EXPECT_EQ(dict.req_list_display(), 0);
    dict.req_names_table_show();
    EXPECT_EQ(rows().size(), 121u);
}

} // namespace
