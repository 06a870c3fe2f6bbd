// The cloud client's small parts: the sniffer, the reading of "result" and
// the text utilities of the request builders.
#include "cloud_fixture.h"

#include <nlohmann/json.hpp>

TEST_F(CloudTest, SnifferKeepsTheLast101OldestFirstAndAReadEmptiesIt)
{
    HttpsExchange c;
    // While the switch is off a record is dropped, not held back for later, so the read that
    // follows finds nothing.
    c.snifferDataIns("u0", {"off", "off"});
    EXPECT_TRUE(c.snifferDataGet().empty());
    HttpsExchange::jsonSnifferEnable = true;
    // 102 records are one more than the store holds, so u1 is pushed out and the read runs from u2
    // to u102.
    for (int i = 1; i <= 102; ++i)
        c.snifferDataIns("u" + std::to_string(i), {"q" + std::to_string(i), "a" + std::to_string(i)});
    const auto records = c.snifferDataGet();
    ASSERT_EQ(101u, records.size());
    EXPECT_EQ("u2", records.front().first);
    EXPECT_EQ("q2", records.front().second.first);
    EXPECT_EQ("a102", records.back().second.second);
    EXPECT_TRUE(c.snifferDataGet().empty());
}

TEST_F(CloudTest, ResultOfAnAnswer)
{
    HttpsExchange c;
    EXPECT_EQ("OK", c.resultParse("{\"result\":\"OK\",\"data\":{}}"));
    EXPECT_EQ("", c.resultParse("{\"data\":1}"));
    EXPECT_EQ("", c.resultParse("<html>down</html>"));
    EXPECT_TRUE(logged("Data accept failed!"));
    // Text that is no JSON gives an empty result, but valid JSON of the wrong shape throws: a root
    // that is not an object, or a "result" that is not a string. Callers have to expect both
    // outcomes.
    EXPECT_THROW(c.resultParse("[1]"), nlohmann::json::type_error);
    EXPECT_THROW(c.resultParse("{\"result\":5}"), nlohmann::json::type_error);
}

TEST_F(CloudTest, TextUtilitiesOfTheRequestBuilders)
{
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", HttpsExchange::getMd5Sum(""));
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", HttpsExchange::getMd5Sum("abc"));

    using Pieces = std::vector<std::string>;
    // An empty piece between two separators is kept, while a separator at the end adds no piece.
    EXPECT_EQ((Pieces{"a", "", "b"}), HttpsExchange::getSplitStringWithSeparator("a,,b", ','));
    EXPECT_EQ((Pieces{"a", "b"}), HttpsExchange::getSplitStringWithSeparator("a,b,", ','));
    // Checked before the empty input, so that the line found afterwards can only come from that
    // call.
    EXPECT_FALSE(logged("VALUES NOT FOUND!!!"));
    EXPECT_TRUE(HttpsExchange::getSplitStringWithSeparator("", ',').empty());
    EXPECT_TRUE(logged("VALUES NOT FOUND!!!"));

    // The last argument decides the leading comma: 1 for a fragment that follows another member, 0
    // for the first member.
    EXPECT_EQ(",\"codes\":[\"4601\",\"4602\"]", HttpsExchange::getJsonArray("codes", {"4601", "4602"}, 1));
    EXPECT_EQ("\"codes\":[\"4601\"]", HttpsExchange::getJsonArray("codes", {"4601"}, 0));
    // Every value is escaped: the array stays JSON whatever the texts hold.
    const std::string odd = HttpsExchange::getJsonArray("k", {"a\"b", "c\\d", "e\nf"}, 0);
    EXPECT_EQ("\"k\":[\"a\\\"b\",\"c\\\\d\",\"e\\u000af\"]", odd);
    // The fragment is a bare member, so it needs braces around it before it can be parsed.
    EXPECT_EQ((Pieces{"a\"b", "c\\d", "e\nf"}), nlohmann::json::parse("{" + odd + "}").at("k").get<Pieces>());
    EXPECT_FALSE(logged("WRONG REQUEST!!!"));
    // Without values or without a name the whole fragment is empty, the comma included, so nothing
    // stray gets into the request.
    EXPECT_EQ("", HttpsExchange::getJsonArray("codes", {}, 1));
    EXPECT_EQ("", HttpsExchange::getJsonArray("", {"x"}, 1));
    EXPECT_TRUE(logged("WRONG REQUEST!!!"));
}
