// The test server's queries: fiscal tags as JSON by their value type, the
// configuration keys and their formats, and the counter groups against the
// scripted fake core (a refused group is left out, never sent as zeros).
#include "EncodeConvertor.h"
#include "bios.h"
#include "config.h"
#include "constants.h"
#include "convert.h"
#include "fcfake/fcfake.h"
#include "logstore/logstore.h"
#include "testsupport/testroot.h"
#include "requisite_samples.h"
#include "varno_test_queries.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using json = nlohmann::json;
using Req = Requisites::Requisite;

// The tests call the query functions directly, without a server or a runner. requisitesJson gets
// hand-built tags, cfgFieldsFill a Config filled in memory, and countersFill a BIOS connected to a
// fake core on loopback. The fake core gives its replies in the order they were pushed, so that
// order must match the groups a task asks for. Texts go in as CP866, as the register holds them,
// and are compared as UTF-8.
std::string cp866(const std::string& utf8)
{
    EncodeConvertor conv;
    int err = 0;
    return conv.UTF8toCP866(utf8, &err);
}

TEST(TestQueries, TagValuesByTheirType)
{
    struct Case {
        Req tag;
        json value;  // null: no "value" key
    };
    Req text;
    text.tag = 1048;
    text.type = Requisites::ASCII;
    // The text ends at the zero byte, so "tail" must not appear in the answer.
    const std::string name = cp866("ООО Ромашка") + std::string(1, '\0') + "tail";
    text.text_value.assign(name.begin(), name.end());
    Req number;
    number.tag = 1038;
    number.type = Requisites::INT32;
    // This is above the largest signed 32-bit number and must not turn negative, although the type
    // is INT32.
    number.int_value = 4000000000LL;
    // As a document read back holds it: the two leading bytes dropped, the
    // length kept.
    Req signRead = BytesTag(1077, Requisites::BYTES, {0xA5, 0x8D, 0x53, 0x7B});
    // Only four bytes are left while cur_len still says 6, so the length cannot be used to find
    // where the number starts.
    signRead.cur_len = 6;
    Req unknown;
    unknown.tag = 9999;
    unknown.type = 0;
    // The fiscal sign is the first four bytes, high byte first, padded to ten digits: 00 00 26 94
    // is 9876. VLN has its low byte first: 10 27 is 0x2710, or 10000. In FVLN the first byte is
    // the number of decimals: 2 with CD 81 01 is 98765, written 987,65. A value below one has no
    // digit before the comma, and with no decimals a 0 follows it. Plain bytes become an array, a
    // single byte a number, and no bytes or an unknown type give no value.
    const Case cases[] = {
        {text, "ООО Ромашка"},
        {number, 4000000000LL},
        {BytesTag(1077, Requisites::BYTES, {0x00, 0x00, 0x26, 0x94, 0xAA, 0xBB}), "0000009876"},
        {BytesTag(1077, Requisites::BYTES, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0}), "4294967295"},
        {signRead, "2777502587"},
        {BytesTag(1023, Requisites::FVLN, {2, 0xCD, 0x81, 0x01}), "987,65"},
        {BytesTag(1023, Requisites::FVLN, {2, 5}), ",05"},
        {BytesTag(1023, Requisites::FVLN, {3, 5}), ",005"},
        {BytesTag(1023, Requisites::FVLN, {0, 7}), "7,0"},
        {BytesTag(1020, Requisites::VLN, {0x10, 0x27}), 10000},
        {BytesTag(1162, Requisites::BYTES, {1, 2, 3}), json::array({1, 2, 3})},
        {BytesTag(1162, Requisites::BYTES, {9}), 9},
        {BytesTag(1162, Requisites::BYTES, {}), nullptr},
        {unknown, nullptr},
    };
    Requisites names;
    Convert convert;
    for (const Case& c : cases) {
        const json out = requisitesJson({c.tag}, names, convert);
        ASSERT_EQ(1u, out.size());
        const json& t = out.at(0);
        EXPECT_EQ(c.tag.tag, t.at("tag"));
        EXPECT_TRUE(t.at("name").is_string());
        if (c.value.is_null()) {
            EXPECT_FALSE(t.contains("value")) << t.dump();
        } else {
            EXPECT_EQ(c.value, t.at("value")) << t.dump();
        }
    }
}

TEST(TestQueries, TagListsNestAndAnEmptyDocumentIsNull)
{
    Req item;
    item.tag = 1059;
    item.type = Requisites::STLV;
    // The nested tags go through the same conversion as the outer ones: 0x64 comes out as 100 and
    // two bytes as an array.
    item.children = {BytesTag(1079, Requisites::VLN, {0x64}), BytesTag(1162, Requisites::BYTES, {1, 2})};
    Req time;
    time.tag = 1012;
    time.type = Requisites::UNIXTIME;
    time.int_value = 0;
    Requisites names;
    Convert convert;
    const json out = requisitesJson({time, item}, names, convert);
    ASSERT_EQ(2u, out.size());
    // Time 0 is a value like any other and not a missing one. The expected text comes from Convert
    // itself, so the test does not depend on the date's layout.
    EXPECT_EQ(convert.dateTimeToStr(0), out[0].at("value"));
    const json& nested = out[1].at("value");
    ASSERT_EQ(2u, nested.size());
    EXPECT_EQ(1079, nested[0].at("tag"));
    EXPECT_EQ(100, nested[0].at("value"));
    EXPECT_EQ(json::array({1, 2}), nested[1].at("value"));
    EXPECT_TRUE(requisitesJson({}, names, convert).is_null());
}

TEST(TestQueries, ConfigurationKeysAndTheirFormats)
{
    // This count has to be changed whenever a key is added or removed.
    EXPECT_EQ(125u, cfgKeyNames().size());
    Config config;
    config.IS_2G_UP = true;
    config.CLOUD_GOODS = false;
    config.NET_PASS = "secret";
    config.CLOUD_PIN = "1234";
    config.FS_NUMBERS_TABLE = {"9999078900001234", "9999078900005678"};
    // The numbers are chosen to show a value being cut: STAGE needs more than 32 bits, UTM_PORT is
    // above the signed 32-bit range, and TERMINAL_MODE must come out as digits and not as a
    // character.
    config.STAGE = 1234567890123LL;
    config.START_TIME = 1767225600;
    config.UTM_PORT = 4000000000u;
    config.TERMINAL_MODE = 250;
    std::snprintf(config.SCALE_OPTIONS, sizeof(config.SCALE_OPTIONS), "%s", "9600,8N1");
    config.ORGANIZATION_NAME = "A\"B";
    struct Case {
        const char* key;
        const char* value;
    };
    // NET_PASS and CLOUD_PIN are set above but come out empty, just like an unknown key. Key names
    // are compared with their case, so "is_2g_up" is unknown. The quote in ORGANIZATION_NAME is
    // left as it is at this level.
    const Case cases[] = {
        {"IS_2G_UP", "1"},
        {"CLOUD_GOODS", "0"},
        {"NET_PASS", ""},
        {"CLOUD_PIN", ""},
        {"FS_NUMBERS_TABLE", "[9999078900001234,9999078900005678]"},
        {"STAGE", "1234567890123"},
        {"START_TIME", "1767225600"},
        {"UTM_PORT", "4000000000"},
        {"TERMINAL_MODE", "250"},
        {"SCALE_OPTIONS", "9600,8N1"},
        {"ORGANIZATION_NAME", "A\"B"},
        {"is_2g_up", ""},
        // The fiscal core's state needs the core: empty without it.
        {"SHIFT_NUM", ""},
        {"LAST_FD_NUM", ""},
    };
    VARNO_TEST_API::CFG_GET_TASK task;
    for (const Case& c : cases)
        task.fields.push_back({c.key, std::string()});
    // The null pointer means that there is no core to ask.
    cfgFieldsFill(config, nullptr, task);
    for (size_t i = 0; i < task.fields.size(); ++i)
        EXPECT_EQ(cases[i].value, task.fields[i].value) << cases[i].key;

    VARNO_TEST_API::CFG_GET_TASK none;
    none.fields.push_back({"FS_NUMBERS_TABLE", std::string()});
    // An empty table is still a list and gives "[]", which sets it apart from an unknown key with
    // its empty text.
    config.FS_NUMBERS_TABLE.clear();
    cfgFieldsFill(config, nullptr, none);
    EXPECT_EQ("[]", none.fields[0].value);
}

class TestQueriesCounters : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.mkdirs("/Varno");
        setCode_CP866_c();
        // Short timeouts keep a failed exchange with the fake core from holding up the test;
        // TearDown sets the longer ones again for the whole process.
        libSetTimeouts(300, 500);
        // The core is started before its port is handed to the BIOS below.
        ASSERT_TRUE(fake_.start());
        bios_.setIP("127.0.0.1");
        bios_.setPort(fake_.port());
        bios_.setPass(COUNTRY_RUSSIA);
        bios_.setErrors(COUNTRY_RUSSIA);
    }
    void TearDown() override { libSetTimeouts(3000, 30000); }
    TestRoot root_;
    fcfake::FakeCore fake_;
    BIOS bios_;
};

TEST_F(TestQueriesCounters, GroupsFromTheCoreAndARefusedOneLeftOut)
{
    // The core echoes the request's number before its values.
    std::vector<std::string> deps = {"13"};
    // With the echoed 13 in front, the sixteen sums run from 1.25 to 16.25. Taking the echo for a
    // sum would shift them all by one, which the check of the last element would show.
    for (int i = 1; i <= 16; ++i)
        deps.push_back(std::to_string(i) + ".25");
    fake_.push(0x01, {0, {"1", "12"}});
    fake_.push(0x01, {0, deps});
    // An error code without values is a refusal; it makes the whole call return false, while the
    // groups already read stay in the task.
    fake_.push(0x01, {0x20, {}});
    VARNO_TEST_API::CONTERS_GET_TASK task;
    task.counters = {"SHIFT_NUM", "DEP_SALE_SUM", "CASH", "SALE_SUMS"};
    EXPECT_FALSE(countersFill(bios_, task));
    ASSERT_TRUE(task.counters_data.is_object()) << task.counters_data.dump();
    EXPECT_EQ(12u, task.counters_data.at("SHIFT_NUM"));
    ASSERT_EQ(16u, task.counters_data.at("DEP_SALE_SUM").size());
    EXPECT_DOUBLE_EQ(16.25, task.counters_data.at("DEP_SALE_SUM").at(15).get<double>());
    EXPECT_FALSE(task.counters_data.contains("SALE_SUMS")) << "zeros are never data";
    EXPECT_FALSE(task.counters_data.contains("CASH"));

    VARNO_TEST_API::CONTERS_GET_TASK entries;
    entries.counters = {"CASH", "NDS_18", "CNT"};
    // Names that yield no data are not a failure: the call returns true and the data stays null,
    // not an empty object.
    EXPECT_TRUE(countersFill(bios_, entries));
    EXPECT_TRUE(entries.counters_data.is_null());
}

}  // namespace
