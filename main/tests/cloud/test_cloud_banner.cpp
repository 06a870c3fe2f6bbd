// The banner download against cabsim on verified TLS: resumed with Range
// from the bytes held, HTTPS only, bounded in size and time.
#include "cabsim_fixture.h"

#include <string>

namespace {

// Serves generated pictures from the simulated cloud and checks the client's banner download by
// its result, the bytes left on disk and the requests that arrived. The filler follows the byte's
// offset, so a piece resumed at a wrong place would normally break the comparison. Both tests
// bring eth0 up before the client is made.
std::string Picture(size_t n)
{
    std::string bytes("\x89PNG\r\n\x1a\n", 8);
    while (bytes.size() < n)
        bytes += static_cast<char>('a' + bytes.size() % 26);
    return bytes;
}

TEST_F(CabsimTest, ABannerCutTwiceResumesTwiceFromTheBytesHeld)
{
    link("eth0", "1", "up");
    const std::string picture = Picture(5000);
    serve("promo/banner.png", picture);
    // The first two answers break off after 1000 bytes each, so the client holds 1000 and then
    // 2000 bytes, and the third supplies the remaining 3000.
    script({{"/files/promo/*", nlohmann::json::array({{{"cut", 1000}}, {{"cut", 1000}}, nlohmann::json::object()})}});
    HttpsExchange c;
    ASSERT_TRUE(c.uploadModifyBanner("/Varno/banner.part", url("hub", "/files/promo/banner.png")));
    EXPECT_EQ(picture, ReadWholeFile(root_.at("/Varno/banner.part")));
    const std::vector<nlohmann::json> got = requests();
    ASSERT_EQ(3u, got.size());
    EXPECT_FALSE(got[0].at("headers").contains("Range"));
    EXPECT_EQ(0u, got[1].at("headers").value("Range", "").find("bytes=1000-"));
    EXPECT_EQ(0u, got[2].at("headers").value("Range", "").find("bytes=2000-"));
}

TEST_F(CabsimTest, ABannerOverPlainHttpBeyondItsBoundOrStalledIsRefused)
{
    link("eth0", "1", "up");
    HttpsExchange::stallSeconds = 1;
    serve("promo/big.png", Picture(1024 * 1024 + 1));
    serve("promo/slow.png", Picture(100));
    script({{"/files/promo/slow.png", {{"stall", true}, {"stall_after", 10}}}});
    HttpsExchange c;
    EXPECT_FALSE(c.uploadModifyBanner("/Varno/b.part", "http://127.0.0.1:" + std::to_string(prodPort()) + "/mac"));
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(c.uploadModifyBanner("/Varno/b.part", url("hub", "/files/promo/big.png")));
    EXPECT_FALSE(c.uploadModifyBanner("/Varno/b.part", url("hub", "/files/promo/slow.png")));
    // The limit is a static member, so it is set back here; otherwise later tests would run with
    // the limit of one second.
    HttpsExchange::stallSeconds = 60;
}

}  // namespace
