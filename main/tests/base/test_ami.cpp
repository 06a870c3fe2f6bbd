// The device edition: each list, the ordinary edition, near-miss articles, the
// first article sticking, and the editions' administrator password coming
// from the configuration's settings.
#include "ami.h"
#include "config.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks that the article passed to the first AmI::instance call fixes the edition flags, the
// administrator passwords and the ticket state of one shared object, which lives until
// releaseInstance. While that object exists, a later call returns it whatever article is given, so
// an edition left over from one test would decide the outcome of the next. The fixture therefore
// releases the instance both before and after each test, and a test that needs a second edition
// releases in between.
class Edition : public ::testing::Test {
protected:
    void SetUp() override { AmI::releaseInstance(); }
    void TearDown() override { AmI::releaseInstance(); }
};

TEST_F(Edition, ArticleSelectsTheEdition)
{
    // The other tests index these lists directly, up to _busArticles[1] and _courierArticles[0],
    // so their sizes are pinned before use.
    ASSERT_EQ(AmI::_busArticles.size(), 3u);
    ASSERT_EQ(AmI::_courierArticles.size(), 2u);
    struct Case {
        std::string article;
        bool bus, courier;
    };
    std::vector<Case> cases;
    for (const auto& a : AmI::_busArticles) {
        EXPECT_EQ(a.size(), 13u);
        cases.push_back({a, true, false});
        // The trailing space gives 14 characters and the cut below leaves 12 of the 13, so a match
        // by prefix or after trimming would fail here.
        cases.push_back({a + " ", false, false});
        cases.push_back({a.substr(0, 12), false, false});
    }
    for (const auto& a : AmI::_courierArticles)
        cases.push_back({a, false, true});
    cases.push_back({"", false, false});
    cases.push_back({"4600000000000", false, false});
    for (const Case& c : cases) {
        AmI* ami = AmI::instance(c.article);
        EXPECT_EQ(ami->aBus(), c.bus) << "'" << c.article << "'";
        EXPECT_EQ(ami->aCourier(), c.courier) << "'" << c.article << "'";
        // Without this release, the next case would get the object built for this article.
        AmI::releaseInstance();
    }
}

TEST_F(Edition, FirstArticleSticks)
{
    AmI* first = AmI::instance(AmI::_busArticles[0]);
    AmI* second = AmI::instance(AmI::_courierArticles[0]);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(second->aBus());
    EXPECT_FALSE(second->aCourier());
    EXPECT_FALSE(second->timeSynchronised.load());
}

TEST_F(Edition, AdministratorPasswordComesFromSettings)
{
    {
        AmI* ami = AmI::instance("");
        EXPECT_EQ(ami->busAdminPassword, "5930");
        EXPECT_EQ(ami->courierAdminPassword, "5930");
        // The live object would keep its passwords, so it has to go before the settings can take
        // effect.
        AmI::releaseInstance();
    }
    Config cfg;
    cfg.EDITION_ADMIN_PASSWORD = "1111";
    AmI* ami = AmI::instance(AmI::_busArticles[1], &cfg);
    EXPECT_EQ(ami->busAdminPassword, "1111");
    EXPECT_EQ(ami->courierAdminPassword, "1111");
}

} // namespace

namespace {

TEST_F(Edition, TicketStateStartsClearedAndHoldsItsTariff)
{
    AmI* ami = AmI::instance(AmI::_busArticles[0]);
    EXPECT_FALSE(ami->atp.paperTicket);
    EXPECT_FALSE(ami->atp.electronicPayment);
    EXPECT_TRUE(ami->atp.buyerPhone.empty());
    EXPECT_TRUE(ami->atp.ticketNumberText.empty());
    EXPECT_TRUE(ami->atp.tariff.goods_name.empty());
    EXPECT_EQ(0u, ami->atp.tariff.unit_price);
    EXPECT_EQ(0u, ami->atp.tariff.quantity);
    EXPECT_EQ(0u, ami->atp.tariff.pos_sum_display);
    ami->atp.tariff.goods_name = "Full";
    ami->atp.tariff.unit_price = 4500;
    ami->atp.paperTicket = true;
    // The empty article does not matter here: the live object comes back, with the tariff written
    // through ami.
    EXPECT_EQ("Full", AmI::instance("")->atp.tariff.goods_name);
    EXPECT_EQ(4500u, AmI::instance("")->atp.tariff.unit_price);
    AmI::releaseInstance();
    AmI* fresh = AmI::instance(AmI::_busArticles[0]);
    EXPECT_TRUE(fresh->atp.tariff.goods_name.empty());
    EXPECT_FALSE(fresh->atp.paperTicket);
}

}  // namespace
