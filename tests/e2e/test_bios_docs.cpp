// The main program's registration, settings and document reading through
// BIOS against the real core, its storage simulator and printsim. Receipts
// are made over the fixture's own protocol connection before BIOS connects
// (the core serves one client at a time).
#include "bios.h"
#include "config.h"
#include "crpt_packet.h"
#include "fcclient/doclib.h"
#include "fcclient/regnumber.h"
#include "fcclient/texts.h"
#include "bios_fixture.h"
#include "logstore/logstore.h"
#include "testsupport/logdb.h"

#include <dirent.h>
#include <cstring>
#include <memory>

namespace {

using namespace fiscal;

// Helpers for tests in which two clients take turns on one core: the fixture's conn_ makes
// receipts, BIOS reads them back. A test closes one before the other talks to the core.
class BiosDocsE2e : public BiosRegister {
protected:
    // Registers the module: the link's waits after its format queries are jumped over.
    bool jumpsFormatPauses() const override { return true; }
    // Stops the core (BIOS's connection goes with it) and starts it again on
    // the fixture's connection, the working day started.
    void restartOnFixture()
    {
        // The old core must be gone before the new one starts. The working day is started last,
        // over conn_, because the receipts that follow need it.
        stopCore();
        startCoreD();
        ASSERT_EQ(0, command(0x10, {LocalText("%d%m%y"), LocalText("%H%M%S")}).error);
    }
    // logged() searches the whole text, so a match may come from any earlier step of the same
    // test. Look for a text that no earlier step could have written.
    std::string logText() { return FlushedLogDbText(root_.at("/Varno/logDb.db")); }
    bool logged(const std::string& text) { return logText().find(text) != std::string::npos; }
    // Lines of the core's log holding the text.
    size_t count(const std::string& text) const
    {
        // One copy of the log is searched to its end, so what the core writes meanwhile cannot
        // disturb the count.
        const std::string l = log();
        size_t n = 0;
        // Occurrences are counted, not lines: two on one line make 2. The step of one character
        // also counts overlaps, so "aa" in "aaa" gives 2.
        for (size_t p = l.find(text); p != std::string::npos; p = l.find(text, p + 1))
            ++n;
        return n;
    }
    // The core logs a command after its reply has gone out.
    bool waitCount(const std::string& text, size_t n) const
    {
        // Polls the core's log, written from its process.
        for (int i = 0; i < 500 && count(text) < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Counted once more after the loop, so that text which came during the last pause still
        // passes. The pauses add up to 500 x 10 ms, about 5 seconds.
        return count(text) >= n;
    }
    // Every page printsim wrote.
    std::string allPaper() const
    {
        return PaperText(root_);
    }
    // The archived document's bytes, read from the storage with the core stopped.
    Bytes archivedBytes(uint32_t fd, uint16_t* type)
    {
        // Puts the parsed entries back into one flat run of bytes, so that a document from the
        // storage can be compared with what BIOS returned. `type` is filled on the way, so check
        // it after this call.
        Bytes out;
        for (const Tlv& t : archived(fd, type)) {
            // Each entry starts with its tag and its length, two bytes each, low byte first: tag
            // 1037 (0x040D) with a value of 20 bytes gives 0D 04 14 00.
            const Bytes head = {static_cast<uint8_t>(t.tag), static_cast<uint8_t>(t.tag >> 8),
                                static_cast<uint8_t>(t.value.size()), static_cast<uint8_t>(t.value.size() >> 8)};
            out.insert(out.end(), head.begin(), head.end());
            out.insert(out.end(), t.value.begin(), t.value.end());
        }
        return out;
    }
};

// Tests that register the module themselves, so their first report is expected to be document 1.
class BiosRegistration : public BiosDocsE2e {
protected:
    bool fiscal() const override { return false; }
    // Type 1 is used for the first registration and type 0 for a repeated one. The name and the
    // address go in two halves that are joined with nothing between them, so the space belongs to
    // one of the halves: "Romashka" and " Ltd" read back as "Romashka Ltd".
    BIOS::RUS::registrationStruct registration(uint8_t type) const
    {
        BIOS::RUS::registrationStruct r;
        r.type = type;
        // The number is made from the INN and the serial number. The INN here must be the one set
        // in r.INN below, or the two no longer belong together.
        r.regNumber = fcclient::RegistrationNumber("0000000001", "7701234567", serial());
        r.INN = "7701234567";
        r.systemTax = 3;
        r.rej = 0;
        r.cashierName = "Ivanov";
        r.userName1 = "Romashka";
        r.userName2 = " Ltd";
        r.addressSettle1 = "Moscow, ";
        r.addressSettle2 = "Tverskaya 1";
        r.placeSettle = "Shop";
        r.automatNumber = "";
        r.OFDName = "TestOFD";
        r.OFD_INN = "7701234560";
        r.senderEMAIL = "kkt@example.com";
        r.FNS_Site = "www.nalog.gov.ru";
        return r;
    }
};

// The same registration is followed through BIOS's getters, the settings, the printed paper and at
// last the storage itself, and all must agree.
TEST_F(BiosRegistration, RegistersAndReadsTheRegistrationBack)
{
    connectBios();
    auto rus = bios_->rus();
    // Before the registration the organisation's lines can be changed.
    ASSERT_TRUE(rus->setENVDRegData("Lutik", "Tula"));
    std::string name, address;
    ASSERT_TRUE(rus->getOrganizationName(name));
    EXPECT_EQ("Lutik", name);

    ASSERT_TRUE(rus->registerKKT_BIOS(registration(1)));
    // Three calls report the same document, one of them with the number as an int, so their
    // results are checked against each other.
    uint32_t fd = 0, sign = 0, fd2 = 0, sign2 = 0;
    int fdNumber = 0;
    std::string date;
    ASSERT_TRUE(rus->getLastRegInfo(fd, sign));
    ASSERT_TRUE(rus->getFDandFPDofReg(fd2, sign2));
    ASSERT_TRUE(rus->getNumFDofReg(fdNumber));
    ASSERT_TRUE(rus->getDateOfReg(date));
    EXPECT_EQ(1u, fd);
    EXPECT_EQ(fd, fd2);
    EXPECT_EQ(sign, sign2);
    EXPECT_EQ(static_cast<int>(fd), fdNumber);

    std::vector<uint8_t> stlv;
    int regType = 0;
    ASSERT_TRUE(rus->getSTLVofReg(stlv, regType));
    EXPECT_EQ(1, regType);

    // The storage's state is read by the receipts' state reader; here the
    // register is known to be fiscal.
    rus->fiscalMode = true;
    Config cfg;
    // Preset to 0 so that the STAGE of 2 expected below can come only from getSettingsFromSolum.
    cfg.STAGE = 0;
    cfg.BSO = 0;
    ASSERT_TRUE(rus->getSettingsFromSolum(cfg));
    EXPECT_EQ("7701234567", cfg.ORGANIZATION_INN);
    EXPECT_EQ(registration(1).regNumber, cfg.KKT_REG_NUM);
    EXPECT_EQ(3, cfg.TAX_SYSTEMS);
    EXPECT_EQ("Romashka Ltd", cfg.ORGANIZATION_NAME);
    EXPECT_EQ("Moscow, Tverskaya 1", cfg.CALCULATION_ADDRESS);
    EXPECT_EQ("Shop", cfg.CALCULATION_PLACE);
    EXPECT_EQ("TestOFD", cfg.OFD_NAME);
    EXPECT_EQ("7701234560  ", cfg.OFD_INN);  // as the core keeps it
    EXPECT_EQ("kkt@example.com", cfg.REC_SENDER_EMAIL);
    EXPECT_EQ(2, cfg.FFD_KKT_VER);
    EXPECT_NE(0, cfg.FFD_FS_VER);
    EXPECT_EQ("001", cfg.KKT_REG_VERSION);
    EXPECT_EQ(2, cfg.STAGE);

    // Registered: the organisation's lines are the registration's now.
    EXPECT_FALSE(rus->setENVDRegData("Lutik", "Tula"));
    EXPECT_TRUE(logged("Не удалось изменить данные Наименование организации!"));
    ASSERT_TRUE(rus->getOrganizationName(name));
    ASSERT_TRUE(rus->getOrganizationAddress(address));
    EXPECT_EQ("Romashka Ltd", name);
    EXPECT_EQ("Moscow, Tverskaya 1", address);

    // Polls printsim's pages: it writes one once the paper has been still.
    WaitUntil([&] { return allPaper().find(registration(1).regNumber) != std::string::npos; }, 10000);
    EXPECT_NE(allPaper().find(registration(1).regNumber), std::string::npos) << allPaper();

    // Whatever is needed from BIOS must be in hand by now: it is dropped and the core stopped,
    // because archivedBytes reads the storage directly.
    bios_.reset();
    stopCore();
    uint16_t type = 0;
    const Bytes archivedReport = archivedBytes(fd, &type);
    EXPECT_EQ(1, type);
    EXPECT_EQ(archivedReport, stlv);
    const std::vector<Tlv> tlvs = Parse(archivedReport);
    ASSERT_NE(nullptr, Find(tlvs, 1037));
    // Found at position 0 means that the stored value starts with the number; it may be longer, as
    // with padding.
    EXPECT_EQ(0u, std::string(Find(tlvs, 1037)->value.begin(), Find(tlvs, 1037)->value.end())
                      .find(registration(1).regNumber));
    ASSERT_NE(nullptr, Find(tlvs, 1040));
    EXPECT_EQ(fd, Le(Find(tlvs, 1040)->value));
    ASSERT_NE(nullptr, Find(tlvs, 1077));
    // Of the six bytes the last four are the sign, high byte first, unlike the low-first numbers
    // read with Le: bytes 2 to 5 of 12 34 56 78 give 0x12345678.
    const Bytes& fp = Find(tlvs, 1077)->value;
    ASSERT_EQ(6u, fp.size());
    EXPECT_EQ(sign, static_cast<uint32_t>(fp[2] << 24 | fp[3] << 16 | fp[4] << 8 | fp[5]));
    ASSERT_NE(nullptr, Find(tlvs, 1012));
    const time_t when = static_cast<time_t>(Le(Find(tlvs, 1012)->value));
    struct tm t;
    // gmtime_r applies no time zone, so the stored seconds are taken as the register's own clock
    // time. BIOS's date has to start with the same day, hour and minute; what follows the minutes
    // is not compared.
    gmtime_r(&when, &t);
    char text[32];
    std::strftime(text, sizeof text, "%d%m%y %H%M", &t);
    EXPECT_EQ(0u, date.find(text)) << date << " / " << text;
}

TEST_F(BiosRegistration, RefusedRegistrationLeavesTheRegisterUnregistered)
{
    connectBios();
    auto rus = bios_->rus();
    BIOS::RUS::registrationStruct r = registration(1);
    // Replaces the six characters from position 10 with others that are sure to differ: 123456
    // becomes 000000, and 000000 becomes 000001.
    r.regNumber.replace(10, 6, r.regNumber.substr(10, 6) == "000000" ? "000001" : "000000");
    EXPECT_FALSE(rus->registerKKT_BIOS(r));
    EXPECT_EQ(0x03, fbErrorSnapshot().errCode);
    EXPECT_TRUE(logged("REGISTER KKT BIOS ERROR!!!"));
    ExErrorInfo ex;
    ASSERT_EQ(0, libGetExErrorInfo(1, ex));
    EXPECT_EQ(37, ex.code);
    // Both start at 7, so the 0 expected in fd shows that the failed call cleared it.
    uint32_t fd = 7, sign = 7;
    EXPECT_FALSE(rus->getLastRegInfo(fd, sign));
    EXPECT_EQ(0u, fd);
}

TEST_F(BiosRegistration, ReRegistrationReportHasType11)
{
    connectBios();
    auto rus = bios_->rus();
    ASSERT_TRUE(rus->registerKKT_BIOS(registration(1)));
    // A second registration needs the first one before it. Its report is the next document, 2, and
    // has type 11 both through BIOS and in the storage.
    BIOS::RUS::registrationStruct again = registration(0);
    again.placeSettle = "Market";
    ASSERT_TRUE(rus->registerKKT_BIOS(again));
    uint32_t fd = 0, sign = 0;
    ASSERT_TRUE(rus->getLastRegInfo(fd, sign));
    EXPECT_EQ(2u, fd);
    std::vector<uint8_t> stlv;
    int regType = 0;
    ASSERT_TRUE(rus->getSTLVofReg(stlv, regType));
    EXPECT_EQ(11, regType);

    bios_.reset();
    stopCore();
    uint16_t type = 0;
    EXPECT_EQ(archivedBytes(fd, &type), stlv);
    EXPECT_EQ(11, type);
}

TEST_F(BiosDocsE2e, WorkingSettings)
{
    connectBios();
    auto rus = bios_->rus();
    // Refused values send nothing: the next write is the core's next setting line.
    const std::string write = fcclient::CommandText(0x12);
    // Taken before the refused calls, so that a write from any of them would show in the count.
    const size_t before = count(write);
    EXPECT_FALSE(rus->setCalcMask(256));
    EXPECT_TRUE(logged("Кривая маска(0..255) = '256'"));
    // The longest address that passes BIOS's own check; one more character is refused there.
    const std::string longest(64, 'a');
    // Both ends of the port range are refused.
    for (unsigned port : {0u, 65535u})
        EXPECT_FALSE(rus->setOFDSettings("127.0.0.1", port)) << port;
    EXPECT_TRUE(logged("Некорректный порт ОФД =  65535"));
    EXPECT_FALSE(rus->setOFDSettings(longest + "a", 7777));
    EXPECT_FALSE(rus->setOFDSettings("", 7777));
    EXPECT_TRUE(logged("Некорректный адрес ОФД = ''"));
    ASSERT_TRUE(rus->setCalcMask(255));
    ASSERT_TRUE(waitCount(write, before + 1));
    // waitCount is content with more, so the exact number is checked here. If the count was 3
    // before, it must be 4 now; a single refused value that was sent would make it 5.
    EXPECT_EQ(before + 1, count(write));
    int mask = -1;
    ASSERT_TRUE(rus->getCalcMask(mask));
    EXPECT_EQ(255, mask);

    // 64 characters pass the checks and reach the core, whose 0x12 takes
    // at most 44 characters for this setting.
    EXPECT_FALSE(rus->setOFDSettings(longest, 7777));
    EXPECT_EQ(0x03, fbErrorSnapshot().errCode);
    ASSERT_TRUE(waitCount(write, before + 2));
    // Exactly 44 characters, the longest address the core accepts.
    const std::string host = "ofd-test-server.example.invalid.local.lan444";
    ASSERT_TRUE(rus->setOFDSettings(host, 7777));

    // setAutoOpenShift must add its bit and keep the mode already set: 0x01 with 0x20 gives 0x21.
    ASSERT_EQ(0, rus->setPurchaseMode(0x01));
    ASSERT_EQ(0, rus->setAutoOpenShift());
    int mode = 0;
    ASSERT_EQ(0, rus->getPurchaseMode(mode));
    EXPECT_EQ(0x21, mode);

    // The same for the printer: setPrinterExNotPrint turns 0x05 into 0x85 by adding 0x80, and
    // setPrinterExPrint takes that bit away again.
    ASSERT_EQ(0, rus->setPrinterMode(0x05));
    ASSERT_EQ(0, rus->setPrinterExNotPrint());
    ASSERT_EQ(0, rus->getPrinterMode(mode));
    EXPECT_EQ(0x85, mode);
    ASSERT_EQ(0, rus->setPrinterExPrint());
    ASSERT_EQ(0, rus->getPrinterMode(mode));
    EXPECT_EQ(0x05, mode);

    // A fiscal register refuses the organisation's lines.
    std::string name;
    ASSERT_TRUE(rus->getOrganizationName(name));
    EXPECT_FALSE(rus->setENVDRegData("Lutik", "Tula"));
    std::string after;
    ASSERT_TRUE(rus->getOrganizationName(after));
    EXPECT_EQ(name, after);

    // After a restart the values can come only from what the core saved. conn_ is closed to make
    // room for BIOS, whose next call has to connect anew, as its old connection went with the
    // core.
    restartOnFixture();
    conn_.close();
    std::string address;
    int port = 0;
    ASSERT_TRUE(rus->getOFDSettings(address, port));
    EXPECT_EQ(host, address);
    EXPECT_EQ(7777, port);
    ASSERT_TRUE(rus->getCalcMask(mask));
    EXPECT_EQ(255, mask);
}

TEST_F(BiosDocsE2e, OfdStatus)
{
    root_.mkdirs("/ofd");
    ChildProcess ofdsim;
    // Port 0 leaves the choice of port to the simulator, which writes it to a file; the test waits
    // for that file before reading it.
    ASSERT_TRUE(ofdsim.start("ofdsim", {"--port", "0", "--dir", root_.at("/ofd")}, root_.path(), env(),
                             root_.at("/ofdsim.out")));
    ASSERT_TRUE(WaitForPath(root_.at("/ofd/port"), 5000));
    const int ofdPort = std::stoi(root_.readFile("/ofd/port"));

    connectBios();
    auto rus = bios_->rus();
    int status = -1;
    ASSERT_TRUE(rus->getOFDStatus(status));
    EXPECT_EQ(0, status);
    EXPECT_TRUE(logged("ОФД не настроен"));

    // Nothing is expected to listen on a port from FreePort, so the OFD is set up but out of
    // reach: status 2, not 0.
    ASSERT_TRUE(rus->setOFDSettings("127.0.0.1", static_cast<unsigned>(FreePort())));
    ASSERT_TRUE(rus->getOFDStatus(status));
    EXPECT_EQ(2, status);
    EXPECT_TRUE(logged("ОФД не доступен"));

    ASSERT_TRUE(rus->setOFDSettings("127.0.0.1", static_cast<unsigned>(ofdPort)));
    // The sale goes over the fixture's connection, hence the restart. It gives the core something
    // to exchange with the OFD, and the status is asked only after that exchange shows in the log.
    restartOnFixture();
    sale();
    // Polls the core's log for its exchange with the OFD, written from its process.
    for (int i = 0; i < 500 && log().find("read data from OFD server") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    conn_.close();
    ASSERT_TRUE(rus->getOFDStatus(status));
    EXPECT_EQ(1, status);
    EXPECT_TRUE(logged("ОФД доступен"));
}

// One receipt is read in three forms: flat bytes, a tree of requisites and the binary unload. The
// flat bytes are compared with the storage at the end.
TEST_F(BiosDocsE2e, ReceiptReadBackAsBytesTreeAndBinary)
{
    sale();
    connectBios();
    auto rus = bios_->rus();
    std::vector<uint8_t> bytes;
    int type = 0;
    ASSERT_TRUE(rus->getDocSTLV(3u, bytes, type));
    EXPECT_EQ(3, type);

    std::vector<Requisites::Requisite> reqs;
    ASSERT_TRUE(rus->getDocSTLV(3, reqs)) << logText();
    // Points into reqs, which must not change while item is in use. With several 1059 entries the
    // last one would be taken.
    const Requisites::Requisite* item = nullptr;
    for (const auto& r : reqs)
        if (r.tag == 1059)
            item = &r;
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(rus->requisites.req_name_search(1059), item->name);
    std::vector<uint16_t> tags;
    for (const auto& c : item->children)
        tags.push_back(c.tag);
    for (uint16_t tag : {1030, 1079, 1023, 1199})
        EXPECT_NE(std::find(tags.begin(), tags.end(), tag), tags.end()) << tag;
    // This loop alone would pass if there were no 1030 at all; the search for the tags above rules
    // that out.
    for (const auto& c : item->children) {
        if (c.tag == 1030) {
            EXPECT_EQ(kGoods, std::string(c.text_value.begin(), c.text_value.end()));
        }
    }

    std::vector<uint8_t> doc;
    // Starts as true, so that the false expected below must have been written by the call.
    bool confirmed = true;
    int binType = 0;
    ASSERT_TRUE(rus->fiscalDocBinUnload(3, doc, confirmed, binType));
    EXPECT_EQ(3, binType);
    EXPECT_FALSE(confirmed);
    ASSERT_GE(doc.size(), 9u);
    // The document number is in bytes 5 to 8, low byte first: 03 00 00 00 is 3. The size check
    // above keeps the read within the document.
    EXPECT_EQ(3u, Le(Bytes(doc.begin() + 5, doc.begin() + 9)));

    // The journal of this board keeps nothing: the core's code, a terminated buffer.
    char text[64];
    // Filled with 'z' so that the '\0' expected in front can come only from the call. It is filled
    // again before the second call, as the first has already left a terminator.
    std::memset(text, 'z', sizeof text);
    EXPECT_FALSE(bios_->getDocFromFN(3, text, sizeof text));
    EXPECT_EQ('\0', text[0]);
    EXPECT_EQ(0x02, fbErrorSnapshot().errCode);
    // With the journal on, its "not found".
    ASSERT_TRUE(rus->setCalcMask(32));
    std::memset(text, 'z', sizeof text);
    EXPECT_FALSE(bios_->getDocFromFN(3, text, sizeof text));
    EXPECT_EQ('\0', text[0]);
    const FbErrorState e = fbErrorSnapshot();
    // The code may be recorded as an error or as a warning, and wasErr tells which of the two
    // fields holds it.
    EXPECT_EQ(0x10, e.wasErr ? e.errCode : e.warnCode);

    bios_.reset();
    stopCore();
    uint16_t archivedType = 0;
    EXPECT_EQ(archivedBytes(3, &archivedType), bytes);
    EXPECT_EQ(3, archivedType);
}

// The marking export packet filled as the export fills it: documents from
// the last down to 1 (the registration report skipped), then the
// registration report. The file, read back field by field, holds the
// registration report and documents 1 to L in that order, each entry equal
// to the storage's own document.
TEST_F(BiosDocsE2e, MarkingExportPacketHoldsTheStoragesDocumentsInFileOrder)
{
    for (int i = 0; i < 3; ++i)
        sale();
    connectBios();
    auto rus = bios_->rus();
    uint32_t reg = 0, sign = 0;
    ASSERT_TRUE(rus->getLastRegInfo(reg, sign));
    std::vector<uint8_t> regEntry;
    int regType = 0;
    ASSERT_TRUE(rus->getSTLVofReg(regEntry, regType));
    // The size is taken before the header goes in, so the header holds the length of the body
    // alone. A body of 300 bytes becomes an entry of 304, and addFd is given that whole size.
    ASSERT_TRUE(rus->addSTLVheader(regEntry, static_cast<uint16_t>(regType), static_cast<uint16_t>(regEntry.size())));
    ASSERT_TRUE(rus->last_fd_num_ask());
    const uint32_t last = rus->getLastFdNum();
    ASSERT_GE(last, reg + 3);

    CrptPacket packet;
    // n is unsigned, but the loop ends when it reaches 0, before it could wrap around.
    for (uint32_t n = last; n >= 1; --n) {
        if (n == reg)
            continue;
        std::vector<uint8_t> doc;
        int type = 0;
        ASSERT_TRUE(rus->getDocSTLV(n, doc, type)) << n;
        ASSERT_TRUE(rus->addSTLVheader(doc, static_cast<uint16_t>(type), static_cast<uint16_t>(doc.size())));
        ASSERT_TRUE(packet.addFd(doc.data(), n, static_cast<uint32_t>(doc.size())));
    }
    ASSERT_TRUE(packet.addFd(regEntry.data(), reg, static_cast<uint32_t>(regEntry.size())));
    const std::vector<uint8_t> file = packet.getCRPTpacket();
    EXPECT_EQ(1u, packet.getMinFD());
    EXPECT_EQ(last, packet.getMaxFD());
    bios_.reset();
    stopCore();

    // The order expected in the file, the reverse of the order of adding. With reg 1 and last 5 it
    // is 1, 2, 3, 4, 5; with reg 2 and last 4 it would be 2, 1, 3, 4.
    std::vector<uint32_t> order{reg};
    for (uint32_t n = 1; n <= last; ++n)
        if (n != reg)
            order.push_back(n);
    ASSERT_GE(file.size(), 12u);
    EXPECT_EQ(std::string("CRPT"), std::string(file.begin(), file.begin() + 4));
    const uint32_t count = static_cast<uint32_t>(Le(Bytes(file.begin() + 4, file.begin() + 8)));
    ASSERT_EQ(order.size(), count);
    // After the four letters and the count comes a table of 4-byte offsets, counted from the end
    // of that table. With 5 documents the data starts at 8 + 20 = 28, so an offset of 0 means byte
    // 28.
    const size_t data = 8 + 4 * size_t(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = data + static_cast<size_t>(Le(Bytes(file.begin() + 8 + 4 * i, file.begin() + 12 + 4 * i)));
        // Checked before the entry's header is read, and again with its length before the body is.
        // The last four bytes of the file belong to no entry.
        ASSERT_LE(at + 4, file.size() - 4);
        const uint16_t type = static_cast<uint16_t>(file[at] | file[at + 1] << 8);
        const size_t len = static_cast<size_t>(file[at + 2] | file[at + 3] << 8);
        ASSERT_LE(at + 4 + len, file.size() - 4);
        uint16_t archivedType = 0;
        // archivedBytes gives the body without the 4-byte header, so the body is compared here and
        // the type from the header separately below.
        EXPECT_EQ(archivedBytes(order[i], &archivedType), Bytes(file.begin() + at + 4, file.begin() + at + 4 + len))
            << "document " << order[i];
        EXPECT_EQ(archivedType, type) << "document " << order[i];
    }
}

}  // namespace
