// The marking export against a scripted fake core, for what fnsim does not
// hold (a document of 64 KiB), and the stick's move of one file.
#include "crpt_file.h"
#include "fcfake/fcfake.h"
#include "fcclient/fclib.h"
#include "flashMounter.h"
#include "test_menu_fixture.h"
#include "crpt_packet.h"

#include <filesystem>

namespace {

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

std::string Hex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        // The high half of the byte goes first, so 0x5A becomes "5A". The fake core's replies
        // carry TLVs as such text.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A TLV of `size` bytes in all (tag and length included).
std::vector<uint8_t> Tlv(uint16_t tag, size_t size)
{
    // The tag and the length take four bytes, so the value is that much shorter. A size below 4
    // would wrap around.
    return crptfile::Entry(tag, std::vector<uint8_t>(size - 4, 0x5A));
}

// Replies are queued before the export runs, and the export then reads them from the fake through
// the linked menu. They share one command code, so only their order tells them apart:
// scriptStart() has to come before scriptDocument().
class CrptExportFcfake : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        // If the fake does not start, the fatal failure leaves SetUp and GoogleTest skips the test
        // body, but TearDown still runs.
        ASSERT_TRUE(fake.start());
        Menu& m = make();
        linkToFakeCore(m, fake);
    }
    void TearDown() override
    {
        libSetTimeouts(3000, 30000);
        // The menu is linked to the fake, so it goes before the fake stops; the base fixture is
        // taken down last, in reverse of SetUp.
        menu.reset();
        fake.stop();
        MenuTest::TearDown();
    }
    // The registration report (document `reg`) of one TLV and the last
    // document's number, as the core gives them.
    void scriptStart(uint32_t reg, uint32_t last)
    {
        fake.push(0x78, {0, {"19", std::to_string(reg), "12345", "010125", "120000"}});
        fake.push(0x78, {0, {"20", "1"}});
        fake.push(0x78, {0, {Hex(regTlv)}});
        // This reply without fields follows the report's only TLV; the next one already belongs to
        // the question about the last document.
        fake.push(0x78, {0x48, {}});
        fake.push(0x78, {0, {"3", std::to_string(last)}});
    }
    // The next document read: a receipt of these TLVs.
    void scriptDocument(const std::vector<std::vector<uint8_t>>& tlvs)
    {
        // The announced length counts whole TLVs, with their tags and lengths, and goes out as
        // decimal text, so 65536 reaches the export unwrapped.
        size_t length = 0;
        for (const auto& t : tlvs)
            length += t.size();
        fake.push(0x78, {0, {"15", "3", std::to_string(length)}});
        for (const auto& t : tlvs)
            fake.push(0x78, {0, {Hex(t)}});
    }
    // The registration report (document 1), then document 2 of these TLVs.
    void script(const std::vector<std::vector<uint8_t>>& docTlvs)
    {
        scriptStart(1, 2);
        scriptDocument(docTlvs);
    }

    fcfake::FakeCore fake;
    const std::vector<uint8_t> regTlv = crptfile::Entry(1018, {'1', '2'});
};

}  // namespace

TEST_F(CrptExportFcfake, ADocumentTooLongForItsLengthFieldEndsTheExport)
{
    const struct {
        size_t length;
        bool taken;
    } cases[] = {{65535, true}, {65536, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<std::vector<uint8_t>> tlvs(15, Tlv(1059, 4096));
        // Fifteen TLVs of 4096 bytes make 61440, so the last one has 4095 bytes for 65535 and 4096
        // for 65536. One byte decides whether the document still fits a 16-bit length.
        tlvs.push_back(Tlv(1059, c.length - 15 * 4096));
        script(tlvs);
        // Drops the events shown so far, so that the text gathered below comes from this export
        // alone.
        TakeEvents(*menu->testApi);
        EXPECT_EQ(c.taken, withClock([&] { return menu->createCRPTPacket(); }));
        std::string shown;
        for (const std::string& e : TakeEvents(*menu->testApi))
            shown += e + "\n";
        // The message must appear when the export fails and must be absent when it succeeds.
        EXPECT_EQ(!c.taken, Has(shown, "\"формировании\"")) << shown;
        if (c.taken) {
            std::vector<uint8_t> content;
            for (const auto& t : tlvs)
                content.insert(content.end(), t.begin(), t.end());
            // The file holds the registration report as entry 1 and the receipt as entry 3, with
            // the receipt's TLVs joined into one value.
            EXPECT_EQ(crptfile::File({crptfile::Entry(1, regTlv), crptfile::Entry(3, content)}),
                      menu->crptPacket.getCRPTpacket());
        } else {
            // The registration report was already read when the document failed, and the case
            // before left a full packet in the same menu. Neither may remain.
            EXPECT_TRUE(menu->crptPacket.empty());
        }
    }
}

namespace {

// A stick mounted at /mnt/usb of the root.
class MountedStick : public FlashMounter {
public:
    // Sets the inherited state directly, so nothing is really mounted; false gives a stick that is
    // neither mounted nor writable.
    explicit MountedStick(bool there = true)
    {
        mounted = there;
        writable = there;
        mountDir = "/mnt/usb/";
    }
};

}  // namespace

TEST_F(CrptExportFcfake, TheRegistrationReportStandsFirstAloneOrAsTheLastDocument)
{
    const std::vector<uint8_t> receipt = Tlv(1059, 40);
    // The file name ends with the lowest and highest document number. With no document the range
    // is empty, which gives 4294967295 and 0 although the report is in the file. With the report
    // as document 2 of 2, only one other document is read, and the range is 1 to 2.
    const struct {
        const char* name;
        uint32_t reg, last;
        size_t documents;  // read after the registration report
        const char* file;
    } cases[] = {
        {"no document yet", 1, 0, 0, "Arc_9999078900001234_4294967295_0.crpt"},
        {"the registration report is the last", 2, 2, 1, "Arc_9999078900001234_1_2.crpt"},
    };
    const TestRoot& root = LcdRoot();
    MountedStick stick;
    menu->usbStick = &stick;
    menu->config.FS_NUMBER = "9999078900001234";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root.at("/mnt"));
        root.mkdirs("/mnt/usb");
        scriptStart(c.reg, c.last);
        // The report is expected first even where its number is the highest.
        std::vector<std::vector<uint8_t>> entries = {crptfile::Entry(1, regTlv)};
        for (size_t i = 0; i < c.documents; ++i) {
            scriptDocument({receipt});
            entries.push_back(crptfile::Entry(3, receipt));
        }
        ASSERT_TRUE(withClock([&] { return menu->createCRPTPacket(); }));
        ASSERT_TRUE(withClock([&] { return menu->saveCRPTPacket("/Varno/"); }));
        EXPECT_EQ(crptfile::File(entries), crptfile::Bytes(root.readFile(std::string("/mnt/usb/") + c.file)));
        // Saving moves the file, so no local copy may be left once it is on the stick.
        EXPECT_FALSE(std::filesystem::exists(root.at(std::string("/Varno/") + c.file)));
    }
    // The stick is local to this test while the menu lives until TearDown, so the pointer is taken
    // back here.
    menu->usbStick = nullptr;
}

TEST(FlashMounterMove, MovesOnePlainNameIntoTheStickAndNothingElse)
{
    const TestRoot& root = LcdRoot();
    // The root is shared with the test above, and the checks for an empty stick need a fresh
    // directory.
    std::filesystem::remove_all(root.at("/mnt"));
    root.mkdirs("/mnt/usb");
    root.mkdirs("/Varno/out");
    const auto local = [&](const std::string& name) { return root.at("/Varno/out/" + name); };

    // Refused: no stick, and every name that is not a plain file name.
    root.writeFile("/Varno/out/a.crpt", "new");
    // The local file exists, so the missing stick is the only reason left to refuse.
    EXPECT_FALSE(MountedStick(false).moveFileInFlash("/Varno/out/", "a.crpt"));
    MountedStick stick;
    for (const char* name : {"", ".", "..", "../a.crpt", "x/a.crpt", "/a.crpt"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(stick.moveFileInFlash("/Varno/out/", name));
    }
    // This is where "../a.crpt" would have landed, one level above the stick.
    EXPECT_FALSE(std::filesystem::exists(root.at("/mnt/a.crpt")));
    EXPECT_TRUE(std::filesystem::is_empty(root.at("/mnt/usb")));
    // A missing file moves nothing.
    EXPECT_FALSE(stick.moveFileInFlash("/Varno/out/", "missing.crpt"));
    EXPECT_TRUE(std::filesystem::is_empty(root.at("/mnt/usb")));

    // An older file of the name is replaced; the local one goes.
    root.writeFile("/mnt/usb/a.crpt", "older and longer");
    ASSERT_TRUE(stick.moveFileInFlash("/Varno/out/", "a.crpt"));
    // The new text is shorter than the old one, so a file overwritten without being cut would
    // still show the old ending.
    EXPECT_EQ("new", root.readFile("/mnt/usb/a.crpt"));
    EXPECT_FALSE(std::filesystem::exists(local("a.crpt")));
    // No partial file may stay beside the finished one.
    EXPECT_FALSE(std::filesystem::exists(root.at("/mnt/usb/a.crpt.part")));
}
