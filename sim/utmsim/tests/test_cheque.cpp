// utmsim's own reading of cheque documents and its signature.
#include "utmsim/server.h"

#include <gtest/gtest.h>

using namespace utmsim;

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// The tag is left open so that a case can add an attribute, close it as empty or put bottles
// inside.
const std::string kHead =
    "<Cheque inn=\"1\" kpp=\"2\" address=\"a\" name=\"n\" kassa=\"k\" shift=\"3\" number=\"1000004\" datetime=\"d\"";
// Meets every rule for a bottle: two digits after the point in the price, four in the volume, and
// a minus sign allowed.
const std::string kBottle = "<Bottle price=\"-1.50\" barcode=\"m\" ean=\"e\" volume=\"0.5000\" />";

}  // namespace

TEST(UtmsimCheque, DocumentsAcceptedAndRefused)
{
    struct Case {
        std::string xml;
        bool accepted;
        size_t bottles;
    };
    // A cheque without bottles is accepted. The refused rows each break one rule, such as "1.5"
    // for a price or "0.5" for a volume, which have too few digits after the point.
    const Case cases[] = {
        {kDecl + kHead + ">" + kBottle + kBottle + "</Cheque>", true, 2},
        {kDecl + kHead + " />", true, 0},
        {kHead + " />", false, 0},                                                       // no declaration
        {kDecl + "<Check />", false, 0},                                                  // another root
        {kDecl + "<Cheque inn=\"1\" />", false, 0},                                       // attributes missing
        {kDecl + kHead + " extra=\"x\" />", false, 0},                                    // one attribute too many
        {kDecl + kHead + "><Bottle price=\"1.5\" barcode=\"m\" ean=\"e\" volume=\"0.5000\" /></Cheque>", false, 0},
        {kDecl + kHead + "><Bottle price=\"1.50\" barcode=\"\" ean=\"e\" volume=\"0.5000\" /></Cheque>", false, 0},
        {kDecl + kHead + "><Bottle price=\"1.50\" barcode=\"m\" ean=\"e\" volume=\"0.5\" /></Cheque>", false, 0},
        {kDecl + kHead + "><Other /></Cheque>", false, 0},
        {"not xml <", false, 0},
    };
    // Both objects are made anew for each case, because ParseCheque does not clear the reason on
    // success and an old one would fail the next accepted case.
    for (const Case& c : cases) {
        Cheque cheque;
        std::string reason;
        EXPECT_EQ(ParseCheque(c.xml, cheque, reason), c.accepted) << c.xml;
        EXPECT_EQ(reason.empty(), c.accepted) << c.xml;
        if (c.accepted) {
            EXPECT_EQ(cheque.number, 1000004u);
            EXPECT_EQ(cheque.bottles.size(), c.bottles);
        }
    }
}

TEST(UtmsimCheque, SignatureIsAKeyedDigestOfTheDocument)
{
    const std::string doc = kDecl + kHead + " />";
    EXPECT_EQ(Sign("k", doc), Sign("k", doc));
    // SHA-256 gives 32 bytes, and each is written as two hex digits.
    EXPECT_EQ(Sign("k", doc).size(), 64u);
    EXPECT_NE(Sign("k", doc), Sign("other", doc));
    // The bytes are signed, not the parsed content, so even one space after the root element must
    // change the result.
    EXPECT_NE(Sign("k", doc), Sign("k", doc + " "));
}

TEST(UtmsimCheque, Modes)
{
    Mode mode = Mode::Normal;
    // Checks that the names are known, not which mode each one gives.
    for (const char* name : {"normal", "empty-sign", "not-xml", "status500", "probe404", "probe500", "refuse",
                             "silent", "slow"})
        EXPECT_TRUE(ModeFromText(name, mode)) << name;
    EXPECT_FALSE(ModeFromText("loud", mode));
}
