// A receipt position (tag 1059) of more than 500 bytes read back through the
// real core: the name at its 128 characters and the additional data of
// command 0x24 at their full lengths (supplier name, phones, agent data), the
// receipt read by the main program's BIOS over requests 15/16 of 0x78 and
// compared byte for byte with what the storage simulator archived.
#include "bios.h"
#include "fcclient/doclib.h"
#include "fcclient/texts.h"
#include "fiscal_fixture.h"
#include "logstore/logstore.h"

namespace {

using namespace fiscal;

class LongPosition : public FiscalRegister {
protected:
    uint8_t agentKinds() const override { return 0x7F; }
    void SetUp() override
    {
        FiscalRegister::SetUp();
        if (HasFatalFailure())
            return;
        root_.mkdirs("/Varno");
        // The document's dump at the default level is some kilobytes of output.
        setLogLevel_c(LOGSTORE_WARNING);
        setCode_CP866_c();
        libSetTimeouts(3000, 60000);
    }
    void TearDown() override { setLogLevel_c(LOGSTORE_INFO); }
};

// A text of n characters that is not one character repeated, so that a piece
// read twice or left out shows.
std::string Text(const std::string& head, size_t n)
{
    std::string s = head;
    for (size_t i = 0; s.size() < n; ++i)
        s += static_cast<char>('A' + i % 26);
    return s.substr(0, n);
}

TEST_F(LongPosition, ReadsBackWholeThroughTheCore)
{
    const std::string name = Text("NAME ", 128);
    const std::string supplier = Text("SUPPLIER ", 200);
    const std::string extra = Text("EXTRA ", 64);
    const std::string unit = Text("UNIT ", 16);
    ASSERT_EQ(0, command(0x30, {"2", "1", kCashier}).error);
    ASSERT_EQ(0, command(0x24, {"4006381333931", extra, unit, "4", "7701234567", "+79990001122,+79990003344",
                                supplier, "", "", "", "", Text("OP ", 24), "+79991112233", "+79994445566"})
                     .error);
    ASSERT_EQ(0, command(0x42, {name, "", "1", "10.00", "0"}).error);
    ASSERT_EQ(0, command(0x47, {"0", "10.00"}).error);
    Reply close = command(0x31, kPlace);
    ASSERT_EQ(0, close.error);
    ASSERT_GT(close.fields.size(), 3u);
    const uint32_t fd = static_cast<uint32_t>(std::stoul(close.fields[3]));

    conn_.close();
    std::vector<uint8_t> bytes;
    std::vector<Requisites::Requisite> reqs;
    int type = 0;
    {
        BIOS bios;
        bios.setIP("127.0.0.1");
        bios.setPort(port_);
        bios.setPass(COUNTRY_RUSSIA);
        bios.setErrors(COUNTRY_RUSSIA);
        ASSERT_TRUE(bios.initConnection());
        auto rus = bios.rus();
        ASSERT_TRUE(rus->getDocSTLV(fd, bytes, type));
        ASSERT_TRUE(rus->getDocSTLV(fd, reqs));
    }
    EXPECT_EQ(3, type);

    const Requisites::Requisite* item = nullptr;
    for (const auto& r : reqs)
        if (r.tag == 1059)
            item = &r;
    ASSERT_NE(nullptr, item);
    std::string readName, readSupplier;
    for (const auto& c : item->children) {
        if (c.tag == 1030)
            readName.assign(c.text_value.begin(), c.text_value.end());
        if (c.tag == 1224)
            for (const auto& s : c.children)
                if (s.tag == 1225)
                    readSupplier.assign(s.text_value.begin(), s.text_value.end());
    }
    EXPECT_EQ(name, readName);
    EXPECT_EQ(supplier, readSupplier);

    stopCore();
    uint16_t archivedType = 0;
    const std::vector<Tlv> doc = archived(fd, &archivedType);
    EXPECT_EQ(3, archivedType);
    const Tlv* position = Find(doc, 1059);
    ASSERT_NE(nullptr, position);
    EXPECT_GT(position->value.size(), 500u);
    // The bytes read through the core are the archived records, whole and in order.
    const std::vector<Tlv> read = Parse(bytes);
    size_t archivedSize = 0;
    for (const Tlv& t : doc)
        archivedSize += 4 + t.value.size();
    EXPECT_EQ(archivedSize, bytes.size());
    ASSERT_EQ(doc.size(), read.size());
    for (size_t i = 0; i < doc.size(); ++i) {
        EXPECT_EQ(doc[i].tag, read[i].tag) << i;
        EXPECT_EQ(doc[i].value, read[i].value) << "tag " << doc[i].tag;
    }
}

}  // namespace
