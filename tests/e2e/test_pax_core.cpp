// The PAX pinpad's slip on a Menu against the real core and printsim: the
// text from its first marker on printed as one or two copies, nothing before
// that marker, nothing at all without it.
#include "fiscore_fixture.h"
#include "menu.h"
#include "menu_core.h"
#include "printer.h"
#include "testsupport/poll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

namespace {

using PaxCore = MenuOnCore;

}  // namespace

TEST_F(PaxCore, TheSlipPrintsFromItsFirstMarkerOnAndAStraySecondMarkerBeforeItIsIgnored)
{
    const struct {
        const char* slip;
        int result;
        const char* printed;  // words on paper, in order
        const char* absent;   // a word that must not be
    } cases[] = {
        {"HEADA0xDF^^CLIENTA\n0xDA^^CASHIERA", 1, "CLIENTA CASHIERA", "HEADA"},
        {"0xDF^^ALONEB", 1, "ALONEB", nullptr},
        {"0xDA^^STRAYC0xDF^^FIRSTC0xDA^^SECONDC", 1, "FIRSTC SECONDC", "STRAYC"},
        {"NOFIRSTD0xDA^^SECONDD", 0, "", "SECONDD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, RunMenuFlow([&] { return menu_->print_slip(c.slip); })) << c.slip;
    // printsim keeps a page at the long feed that ends a document: a service
    // message ends the slips'.
    menu_->printer->message_print("ENDE");
    std::string paper;
    PollUntil([&] { return (paper = PaperText(root_)).find("ENDE") != std::string::npos; }, 10000,
              std::chrono::milliseconds(20));
    ASSERT_NE(std::string::npos, paper.find("ENDE")) << paper;
    size_t from = 0;
    for (const auto& c : cases) {
        std::string words = c.printed;
        for (size_t at = 0; at < words.size();) {
            const size_t end = std::min(words.find(' ', at), words.size());
            const std::string word = words.substr(at, end - at);
            const size_t found = paper.find(word, from);
            EXPECT_NE(std::string::npos, found) << word << " after " << from << "\n" << paper;
            if (found != std::string::npos)
                from = found + word.size();
            at = end + 1;
        }
        if (c.absent) {
            EXPECT_EQ(std::string::npos, paper.find(c.absent)) << c.slip << "\n" << paper;
        }
    }
    EXPECT_EQ(std::string::npos, paper.find("0xD")) << "a marker printed\n" << paper;
}
