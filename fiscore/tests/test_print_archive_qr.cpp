// The QR text of a receipt reprinted from the storage's archive: the tags
// come from the module simulator's own copy of a receipt, so the register's
// number and the user's INN are those the module put there.
#include "print_archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fnsim/model.h"
#include "fnsim/tlv.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& s, size_t width)
{
    Bytes b(s.begin(), s.end());
    b.resize(width, ' ');
    return b;
}

TEST(PrintArchiveQr, ReceiptCopyOfTheModuleNamesTheRegisterAndTheUser)
{
    fnsim::Model m(fnsim::Config{});
    const Bytes morning{24, 5, 17, 9, 0}, noon{24, 5, 17, 12, 0};
    ASSERT_EQ(0, m.Execute(0x02, {0}).code);
    Bytes end = morning;
    for (const Bytes& part : {Text("7700000000", 12), Text("0000000001012345", 20), Bytes{1, 0}})
        end.insert(end.end(), part.begin(), part.end());
    ASSERT_EQ(0, m.Execute(0x03, end).code);
    ASSERT_EQ(0, m.Execute(0x11, morning).code);
    ASSERT_EQ(0, m.Execute(0x12, {}).code);
    ASSERT_EQ(0, m.Execute(0x15, noon).code);
    Bytes close = noon;
    for (uint8_t b : {1, 0xDC, 0x05, 0, 0, 0})
        close.push_back(b);
    ASSERT_EQ(0, m.Execute(0x16, close).code);

    // The receipt as the reprint reads it, tag by tag.
    const Bytes& tlv = m.Find(3)->tlv;
    std::vector<ArchiveTag> tags;
    for (size_t at = 0; at + 4 <= tlv.size();) {
        ArchiveTag t;
        t.tag = static_cast<uint16_t>(tlv[at] | (tlv[at + 1] << 8));
        t.length = static_cast<uint16_t>(tlv[at + 2] | (tlv[at + 3] << 8));
        t.value = tlv.data() + at + 4;
        tags.push_back(t);
        at += 4 + t.length;
    }
    EXPECT_EQ("rn=0000000001012345&inn=7700000000  &i=3",
              PrintArchive_QrText("rn={RN}&inn={INN}&i={DN}", tags.data(), tags.size()));
}

}  // namespace
