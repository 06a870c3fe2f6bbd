// The JSON holder: what a fresh object holds, the kind names, the reader of
// the cabinet's answers (kinds 1 to 4) and the escaping text builders.
#include "filesvo.h"
#include "json.h"
#include "net.h"
#include "testsupport/logdb.h"
#include "testsupport/testroot.h"

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Covers the JSON holder from three sides: the tables and services a new object carries, the
// reader that turns an answer text into a caller's record, and the static builders that assemble
// JSON text. For the reader, the return code says whether the text was accepted, while the verdict
// or data arrive through a pointer whose type depends on the kind. Records are therefore filled
// with recognizable values before a call, such as this constant, so that "not written" can be told
// from a written result. The builders are checked by exact text and by parsing their output again
// with a separate library.
constexpr int UNTOUCHED = 4242;

TEST(JsonHolder, FreshObjectHoldsItsNamesTagsAndServices)
{
    const JSON json;
    EXPECT_EQ("MONEY_IN", json.moneyIn);
    EXPECT_EQ("MONEY_OUT", json.moneyOut);
    EXPECT_NE(nullptr, json.files);
    EXPECT_NE(nullptr, json.net);
    EXPECT_NE(nullptr, json.convert);

    ASSERT_EQ(2u, json.purchaseDocumentCodes.size());
    EXPECT_EQ(JSON::UNKNOWN_ERROR, json.purchaseDocumentCodes.at("UNKNOWN ERROR"));
    EXPECT_EQ(JSON::E_EMPTY_DEVICE_POOL, json.purchaseDocumentCodes.at("E_EMPTY_DEVICE_POOL"));
    // Keys match exactly: the text is spelled with a space, and the spelling with an underscore is
    // not found.
    EXPECT_EQ(0u, json.purchaseDocumentCodes.count("UNKNOWN_ERROR"));

    // The sizes complete the lists below: 11 shared tags plus 9 make 20, and 11 plus 10 make 21.
    // Together they fix the exact contents of both sets, so a new tag needs a change here as well.
    EXPECT_EQ(20u, json.positionTags.size());
    EXPECT_EQ(21u, json.purchaseTags.size());
    // The cast lets the lists below stay plain numbers.
    const auto in = [](const std::set<JSON::EX_TAGS>& set, int tag) {
        return set.count(static_cast<JSON::EX_TAGS>(tag)) == 1;
    };
    for (int tag : {1005, 1016, 1026, 1044, 1057, 1073, 1074, 1075, 1171, 1225, 1226}) {
        EXPECT_TRUE(in(json.positionTags, tag)) << tag;
        EXPECT_TRUE(in(json.purchaseTags, tag)) << tag;
    }
    for (int tag : {1214, 777, 1212, 1030, 1229, 1230, 1231, 1162, 1191}) {
        EXPECT_TRUE(in(json.positionTags, tag)) << tag;
        EXPECT_FALSE(in(json.purchaseTags, tag)) << tag;
    }
    for (int tag : {1215, 1227, 1228, 1085, 1086, 1192, 1187, 1021, 1203, 1036}) {
        EXPECT_FALSE(in(json.positionTags, tag)) << tag;
        EXPECT_TRUE(in(json.purchaseTags, tag)) << tag;
    }
}

TEST(JsonHolder, EveryKindNameIsItsOwnName)
{
// Pairs the spelling of a member with its address, so a constant holding another kind's text shows
// up as a mismatch.
#define KIND_NAME(c) {#c, &JSON::c}
    const std::pair<const char*, const std::string*> names[] = {
        KIND_NAME(SALE),          KIND_NAME(REFUND),       KIND_NAME(OUTFLOW),
        KIND_NAME(OUTFLOW_REFUND), KIND_NAME(SALE_ANNUL),   KIND_NAME(REFUND_ANNUL),
        KIND_NAME(CASH),          KIND_NAME(CASHLESS),     KIND_NAME(PREPAID),
        KIND_NAME(CREDIT),        KIND_NAME(CONSIDERATION), KIND_NAME(OPEN_SHIFT),
        KIND_NAME(CLOSE_SHIFT),   KIND_NAME(REGISTRATION), KIND_NAME(CHANGE_PARAMETERS),
        KIND_NAME(CHANGE_PARAMETERS_AND_FN), KIND_NAME(CLOSE_FN),
    };
#undef KIND_NAME
    // Adding or removing a row means changing this count too.
    EXPECT_EQ(17u, sizeof names / sizeof names[0]);
    for (const auto& n : names)
        EXPECT_EQ(n.first, *n.second);
}

// Kinds 1 and 3, 4 and the others: what comes back and what the int record
// holds afterwards (UNTOUCHED when the reader must not write it).
TEST(JsonParser, ResultsAndVerdicts)
{
    // The reader logs the answers it reads, so the root and its directory are set up before the
    // first call.
    TestRoot root;
    root.mkdirs("/Varno");
    struct Case {
        int kind;
        std::string text;
        // The reader's return code; the next field is what it leaves behind the pointer.
        int result;
        int record;
    };
    // 2000 tasks, each with a "result" of its own, come before the top-level one. Only the
    // top-level one may decide, so the verdict is 2 and not the 0 of the nested "OK".
    const std::string big = [] {
        std::string t = "{\"data\": {\"tasks\": [";
        for (int i = 0; i < 2000; ++i)
            t += std::string(i ? "," : "") + "{\"result\": \"OK\", \"task_id\": " + std::to_string(i) + "}";
        return t + "]}, \"result\": \"NEED_HANDSHAKE\"}";
    }();
    // A return of 250 means the text is no complete JSON, 6 that valid JSON carries an HTML page,
    // 175 that it has at most 8 bytes, 0 that it was accepted. Broken text is sorted out first, so
    // an empty text gives 250, not 175. Kind 1 maps exact words to 0..5 and anything else to -1.
    // Kind 3 takes a whole number, also from a string such as "12"; an unreadable, missing or too
    // large one gives 0, the same as a real 0. Kinds 0 and 9 accept the text and write nothing.
    const Case cases[] = {
        {1, "", 250, UNTOUCHED},
        {1, "result: OK, not JSON", 250, UNTOUCHED},
        {1, "<html><body>502 Bad Gateway</body></html>", 250, UNTOUCHED},
        {1, "{\"result\": \"OK\"", 250, UNTOUCHED},
        {1, "{\"result\": \"OK\", \"page\": \"<html>502</html>\"}", 6, UNTOUCHED},
        {1, "{}", 175, UNTOUCHED},
        {1, "{\"a\": 1}", 175, UNTOUCHED},  // 8 bytes
        {1, "{\"a\": 12}", 0, -1},          // 9 bytes
        {1, "{\"result\": \"OK\"}", 0, 0},
        {1, "{\"result\": \"NEED_REGISTERED\"}", 0, 1},
        {1, "{\"result\": \"NEED_HANDSHAKE\"}", 0, 2},
        {1, "{\"result\": \"NEED_UPDATE\"}", 0, 3},
        {1, "{\"result\": \"USER_FAILURE\"}", 0, 4},
        {1, "{\"result\": \"REQUEST_FAILURE\"}", 0, 5},
        {1, "{\"result\": \"ok\"}", 0, -1},
        {1, "{\"result\": \"OK \"}", 0, -1},
        {1, "{\"result\": 0, \"x\": 1}", 0, -1},
        {1, "{\"result\": {\"OK\": \"OK\"}}", 0, -1},
        {1, "{\"data\": {\"result\": \"OK\"}}", 0, -1},
        {1, "[{\"result\": \"OK\"}, 1]", 0, -1},
        {1, "\"a text, not an object\"", 0, -1},
        {1, "{\"data\": [{\"result\": \"OK\"}], \"result\": \"USER_FAILURE\"}", 0, 4},
        // A repeated key: the first one counts, as in a property tree.
        {1, "{\"result\": \"NEED_UPDATE\", \"result\": \"OK\"}", 0, 3},
        {1, big, 0, 2},
        {3, "{\"status\": 7}", 0, 7},
        {3, "{\"status\": -3}", 0, -3},
        {3, "{\"status\": \"12\"}", 0, 12},
        {3, "{\"status\": \"busy\"}", 0, 0},
        {3, "{\"status\": 1.5}", 0, 0},
        {3, "{\"status\": true}", 0, 0},
        {3, "{\"status\": 99999999999}", 0, 0},
        {3, "{\"state\": 5}", 0, 0},
        {3, "{\"status\": 1", 250, UNTOUCHED},
        {9, "{\"result\": \"OK\"}", 0, UNTOUCHED},
        {0, "{\"result\": \"OK\"}", 0, UNTOUCHED},
    };
    // One reader serves all rows, so anything kept from an earlier answer would show in a later
    // one.
    JSON json;
    for (const Case& c : cases) {
        int record = UNTOUCHED;
        // Only the first 80 characters go into the message, which keeps the large answer out of a
        // failure report.
        EXPECT_EQ(c.result, json.jsonParser(c.kind, c.text, &record)) << c.kind << " " << c.text.substr(0, 80);
        EXPECT_EQ(c.record, record) << c.kind << " " << c.text.substr(0, 80);
    }
    // The text is a good one, so the -1 is due to the null record alone.
    for (int kind = 1; kind <= 4; ++kind)
        EXPECT_EQ(-1, json.jsonParser(kind, "{\"result\": \"OK\"}", nullptr)) << kind;
}

TEST(JsonParser, RegistrationInfoIsReadIntoAFreshRecord)
{
    TestRoot root;
    root.mkdirs("/Varno");
    JSON json;
    JSONKKTRegInfo info;
    // Values other than zero go into three fields first, so that the reset by the reader can be
    // seen.
    std::strcpy(info.inn, "7700000000");
    info.ofdServerPort = 7777;
    info.result = 3;
    // An INN outside "shop_info" is none: the record comes back zeroed.
    EXPECT_EQ(0, json.jsonParser(4, "{\"result\": \"OK\", \"data\": {\"inn\": \"7700000000\"}}", &info));
    EXPECT_EQ(0, info.inn[0]);
    EXPECT_EQ(0, info.ofdServerPort);
    EXPECT_EQ(0, info.result);
    // A refused text leaves it as it was.
    std::strcpy(info.inn, "7700000000");
    EXPECT_EQ(175, json.jsonParser(4, "{}", &info));
    EXPECT_STREQ("7700000000", info.inn);
}

// Builds one entry of the "patches" array. The arguments are inserted without escaping, so they
// must hold no quotes or backslashes. The size of 1024 is not taken over by the reader: accepted
// answers are expected to leave the record's size at 0.
std::string patch(const std::string& version, const std::string& url, const std::string& md5)
{
    return "{\"file\": {\"url\": \"" + url + "\", \"md5\": \"" + md5 + "\", \"size\": 1024}, \"version\": {\"to\": \"" +
           version + "\"}}";
}

// A record with every compared field set to something no case below delivers, so an untouched
// record differs from a zeroed or a newly read one.
JSONUpdate filled()
{
    JSONUpdate u;
    std::strcpy(u.version, "old");
    std::strcpy(u.url, "https://old");
    std::strcpy(u.md5, "0123");
    u.status = 5;
    u.size = 77;
    return u;
}

// Checks all five fields at once. The label names the case, since the failing line is the same for
// every caller.
void expectUpdate(const JSONUpdate& u, const char* version, const char* url, const char* md5, int status, int size,
                  const std::string& label)
{
    EXPECT_STREQ(version, u.version) << label;
    EXPECT_STREQ(url, u.url) << label;
    EXPECT_STREQ(md5, u.md5) << label;
    EXPECT_EQ(status, u.status) << label;
    EXPECT_EQ(size, u.size) << label;
}

TEST(JsonParser, UpdateAnswers)
{
    TestRoot root;
    root.mkdirs("/Varno");
    // The directory has to exist before the log database is made in it, and the database before
    // the reader writes its messages.
    FreshLogDb(root.at("/Varno/logDb.db"));
    const std::string v19(19, '9'), u399 = "https://" + std::string(391, 'u'), m79(79, 'f');
    struct Case {
        const char* label;
        std::string text;
        // A return of 0 does not mean there is an update: a status of 1 also gives 0 and leaves
        // the record alone, and an answer without patches gives 0 with a zeroed record.
        int result;
        // Expected record; null version: the prefilled record stays.
        const char* version;
        std::string url;
        std::string md5;
    };
    // The last patch wins, yet each one is checked: a digest too long in the first of two refuses
    // the whole answer, and nothing of the valid second one reaches the record. Pointers taken
    // from v19 stay good because that string outlives the table.
    const Case cases[] = {
        {"two patches, the last wins",
         "{\"status\": 0, \"data\": {\"patches\": [" + patch("3.1.0", "https://u/a.tar", "aa") + ", " +
             patch("3.2.0", "https://u/b.tar", "bb") + "]}}",
         0, "3.2.0", "https://u/b.tar", "bb"},
        {"status 1 leaves the record", "{\"status\": 1, \"data\": {\"patches\": [" + patch("3.2.0", "u", "m") + "]}}",
         0, nullptr, "", ""},
        {"no status counts as 0", "{\"data\": {\"patches\": [" + patch("3.2.0", "u", "m") + "]}}", 0, "3.2.0", "u",
         "m"},
        {"no patches: a zeroed record", "{\"status\": 0, \"data\": {}}", 0, "", "", ""},
        {"missing keys give empty texts", "{\"data\": {\"patches\": [{\"version\": {\"to\": \"4.0.0\"}}]}}", 0,
         "4.0.0", "", ""},
        {"texts as long as their fields allow", "{\"data\": {\"patches\": [" + patch(v19, u399, m79) + "]}}", 0,
         v19.c_str(), u399, m79},
        {"a version too long", "{\"data\": {\"patches\": [" + patch(v19 + "9", "u", "m") + "]}}", 170, nullptr, "",
         ""},
        {"an address too long", "{\"data\": {\"patches\": [" + patch("1", u399 + "u", "m") + "]}}", 170, nullptr, "",
         ""},
        {"a digest too long, in the first of two patches",
         "{\"data\": {\"patches\": [" + patch("1", "u", m79 + "f") + ", " + patch("2", "u", "m") + "]}}", 170,
         nullptr, "", ""},
        {"{} means no update", "{}", 175, nullptr, "", ""},
        {"an error page", "{\"status\": 0, \"msg\": \"<html>\"}", 6, nullptr, "", ""},
    };
    JSON json;
    for (const Case& c : cases) {
        // Prefilled anew for each case, so no case sees what the one before it wrote.
        JSONUpdate u = filled();
        EXPECT_EQ(c.result, json.jsonParser(2, c.text, &u)) << c.label;
        // Without an expected version, all the old values must still be there; otherwise status
        // and size must both be 0.
        if (c.version == nullptr)
            expectUpdate(u, "old", "https://old", "0123", 5, 77, c.label);
        else
            expectUpdate(u, c.version, c.url.c_str(), c.md5.c_str(), 0, 0, c.label);
    }
    // The log is read once after the loop. The message looked for belongs to the case with 79 + 1
    // digest bytes and gives both lengths.
    const std::string log = FlushedLogDbText(root.at("/Varno/logDb.db"));
    EXPECT_NE(std::string::npos, log.find("jsonParser md5 of 80 bytes does not fit its 79")) << log;
}

TEST(JsonTextBuilders, MembersValuesAndStructs)
{
    struct Case {
        std::string built;
        const char* text;
    };
    // The last argument says whether the member closes its object; false adds a comma. Doubles
    // come out as quoted text with six decimals, so 0.125 becomes "0.125000", while integers and
    // booleans stay bare. An empty text or struct yields nothing, not even its key or comma.
    // "Milk" passed as a literal must stay text: a char pointer converts to bool more readily than
    // to std::string, so without an overload that takes it the value would come out as true.
    const Case cases[] = {
        {JSON::addToJSON(-12, false), "-12,"},
        {JSON::addToJSON(7, true), "7"},
        {JSON::addToJSON(1.5, false), "\"1.500000\","},
        {JSON::addToJSON("paid", true, false), "\"paid\":true,"},
        {JSON::addToJSON("paid", false, true), "\"paid\":false"},
        {JSON::addToJSON("name", std::string("Milk"), false), "\"name\":\"Milk\","},
        {JSON::addToJSON("name", "Milk", true), "\"name\":\"Milk\""},
        {JSON::addToJSON("name", std::string(), false), ""},
        {JSON::addToJSON("name", "", true), ""},
        {JSON::addToJSON("quote", "say \"hi\"", true), "\"quote\":\"say \\\"hi\\\"\""},
        {JSON::addToJSON("path", "C:\\tmp\\", true), "\"path\":\"C:\\\\tmp\\\\\""},
        {JSON::addToJSON("lines", "a\nb\tc\r\x01", true), "\"lines\":\"a\\nb\\tc\\r\\u0001\""},
        {JSON::addToJSON("a\"b", 1, true), "\"a\\\"b\":1"},
        {JSON::addToJSON("count", -3, false), "\"count\":-3,"},
        {JSON::addToJSON("sum", static_cast<uint64_t>(18446744073709551615ull), true),
         "\"sum\":18446744073709551615"},
        {JSON::addToJSON("price", 0.125, true), "\"price\":\"0.125000\""},
        {JSON::addStructToJSON("\"a\":1", false), "{\"a\":1},"},
        {JSON::addStructToJSON("", false), ""},
        {JSON::addStructToJSON("total", "\"a\":1", true), "\"total\":{\"a\":1}"},
        {JSON::addStructToJSON("total", "", true), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, c.built);
}

TEST(JsonTextBuilders, NoValueBreaksOutOfItsString)
{
    // The first value tries to close its string and add a "result" member. The others bring lone
    // backslashes, a zero byte (hence the explicit length 6), control characters and multi-byte
    // letters.
    const std::vector<std::string> values = {
        "\",\"result\":\"OK", "\\\"", "\\", "end\\", std::string("nul\0in", 6), "\x1f\x7f", "Касса №1 \"Север\"",
    };
    for (const std::string& v : values) {
        // A number closes the object because it is always written. An empty text in last place
        // would vanish and leave the comma before it dangling.
        const std::string text = "{" + JSON::addToJSON("k", v, false) + JSON::addToJSON("n", 1, true) + "}";
        // Checked first with a call that does not throw; the ASSERT then stops the test before
        // parse would throw on bad text.
        ASSERT_TRUE(nlohmann::json::accept(text)) << text;
        const nlohmann::json parsed = nlohmann::json::parse(text);
        // A value that broke out of its string would add a third member.
        EXPECT_EQ(2u, parsed.size()) << text;
        EXPECT_EQ(v, parsed.at("k").get<std::string>()) << text;
    }
}

TEST(JsonTextBuilders, PropertyTreeIsWrittenIndented)
{
    boost::property_tree::ptree tree;
    tree.put("uuid", "abc \"1\"");
    // The dot is a path separator, so this creates "count" inside an object "data".
    tree.put("data.count", 2);
    const std::string text = JSON::as_json_string(tree);
    EXPECT_NE(std::string::npos, text.find("\n    ")) << text;
    const nlohmann::json parsed = nlohmann::json::parse(text);
    EXPECT_EQ("abc \"1\"", parsed.at("uuid").get<std::string>());
    // A property tree stores its values as text, so the number 2 is written and read back as a
    // string.
    EXPECT_EQ("2", parsed.at("data").at("count").get<std::string>());
}

}  // namespace

// The answer reader logs what it read through the cloud log's redaction: a
// secret the cabinet sends back never reaches the log.
TEST(JsonParser, TheAnswerItLogsHasItsSecretsMasked)
{
    TestRoot root;
    root.mkdirs("/Varno");
    FreshLogDb(root.at("/Varno/logDb.db"));
    JSON json;
    // A start value the reader does not produce for kind 1, so the 0 checked below must have been
    // written by it.
    int verdict = -9;
    EXPECT_EQ(0, json.jsonParser(1, "{\"result\": \"OK\", \"pin\": \"4927351\", \"net_pass\": \"wifi-secret\"}", &verdict));
    EXPECT_EQ(0, verdict);
    const std::string log = FlushedLogDbText(root.at("/Varno/logDb.db"));
    // Proves that the answer was logged at all; with an empty log the two searches below would
    // pass without meaning anything.
    EXPECT_NE(std::string::npos, log.find("JSON_String = ")) << log;
    EXPECT_EQ(std::string::npos, log.find("4927351")) << log;
    EXPECT_EQ(std::string::npos, log.find("wifi-secret")) << log;
}
