// Receipts end to end: the fiscal core (printing into its -d text file) and
// the FN simulator as programs, the protocol over TCP. A register that is
// fiscalised gets its registration record and a registered storage module
// before it starts: the record is patched in the state files and the module
// is registered over its socket while the core is stopped (the core and the
// test never talk to the module at the same time).
#include "fiscore_fixture.h"
#include "fn_link.h"

#include <cstdlib>
#include <ctime>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr const char* kFnNumber = "9999078900001234";
constexpr const char* kRegNumber = "0000000001012345";
constexpr const char* kInn = "7701234567  ";

// CP866 of the texts the tests send and look for in the storage.
const std::string kGoods = "\x92\xae\xa2\xa0\xe0";  // "Товар"
const std::string kCashier = "\x88\xa2\xa0\xad\xae\xa2";  // "Иванов"

struct Tlv {
    uint16_t tag;
    Bytes value;
};

std::vector<Tlv> Parse(const Bytes& bytes)
{
    std::vector<Tlv> out;
    size_t pos = 0;
    while (pos + 4 <= bytes.size()) {
        const uint16_t tag = static_cast<uint16_t>(bytes[pos] | (bytes[pos + 1] << 8));
        const size_t len = static_cast<size_t>(bytes[pos + 2] | (bytes[pos + 3] << 8));
        if (pos + 4 + len > bytes.size())
            break;
        out.push_back({tag, Bytes(bytes.begin() + static_cast<long>(pos + 4),
                                  bytes.begin() + static_cast<long>(pos + 4 + len))});
        pos += 4 + len;
    }
    return out;
}

const Tlv* Find(const std::vector<Tlv>& tlvs, uint16_t tag)
{
    for (const Tlv& t : tlvs)
        if (t.tag == tag)
            return &t;
    return nullptr;
}

uint64_t Le(const Bytes& v)
{
    uint64_t x = 0;
    for (size_t i = v.size(); i-- > 0;)
        x = (x << 8) | v[i];
    return x;
}

class Receipts : public Fiscore {
protected:
    void SetUp() override
    {
        port_ = FreePort();
        agentPort_ = FreePort();
        root_.mkdirs("/bin");
        root_.writeFile("/bin/hwclock", "#!/bin/sh\necho \"$@\" >> \"$REGISTER_ROOT/hwclock.log\"\n");
        ::chmod(root_.at("/bin/hwclock").c_str(), 0755);
        root_.mkdirs("/dev");
        startFn();
        // First start: the serial number formats the state records.
        startCoreD();
        Reply serial = command(0x90, {LocalText("%d%m%y"), LocalText("%H%M%S"), "00100000012345"});
        ASSERT_EQ(0, serial.error);
        stopCore();
        if (fiscal()) {
            registerRecord();
            registerFn();
        }
        startCoreD();
        ASSERT_EQ(0, command(0x10, {LocalText("%d%m%y"), LocalText("%H%M%S")}).error);
    }
    virtual bool fiscal() const { return true; }
    virtual std::vector<std::string> fnArgs() const { return {}; }
    std::map<std::string, std::string> env() const override
    {
        auto e = Fiscore::env();
        const char* path = std::getenv("PATH");
        e["PATH"] = root_.at("/bin") + ":" + (path ? path : "");
        return e;
    }
    void startFn()
    {
        std::vector<std::string> args = {"--socket", root_.at("/dev/i2c-0"), "--state", root_.at("/fnsim.state"),
                                         "--fn", kFnNumber};
        for (const std::string& a : fnArgs())
            args.push_back(a);
        ASSERT_TRUE(fnsim_.start("fnsim", args, root_.path(), env(), root_.at("/fnsim.log")));
        for (int i = 0; i < 200 && ::access(root_.at("/dev/i2c-0").c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The core printing into its text file; its standard output (the
    // printer library's lines) is kept.
    void startCoreD()
    {
        ASSERT_TRUE(proc_.start("fiscore", {"-d"}, root_.path(), env(), root_.at("/fiscore.out")));
        ASSERT_TRUE(conn_.connect("127.0.0.1", static_cast<uint16_t>(port_), 15000));
        for (int i = 0; i < 1000 && log().find("All Inited OK") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(log().find("All Inited OK"), std::string::npos);
    }
    void stopCore()
    {
        conn_.close();
        proc_.stop();
        ::unlink(root_.at("/mordix.log").c_str());
    }
    void killCore()
    {
        conn_.close();
        proc_.kill9();
        proc_.stop();
        ::unlink(root_.at("/mordix.log").c_str());
    }
    void registerRecord()
    {
        std::string reg = root_.readFile("/solum_memory_files/solum_registration.bin");
        ASSERT_EQ(356u, reg.size());
        reg.replace(15, 16, kRegNumber);
        reg.replace(33, 12, kInn);
        reg[53] = 1;  // general taxation
        reg[170] = 2;  // format 1.05
        reg.replace(171, 16, kFnNumber);
        uint8_t sum = 0x35;
        for (size_t i = 0; i + 1 < reg.size(); ++i)
            sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(reg[i]));
        reg.back() = static_cast<char>(sum);
        root_.writeFile("/solum_memory_files/solum_registration.bin", reg);
    }
    void registerFn()
    {
        FnLink fn(root_.at("/dev/i2c-0"));
        ASSERT_TRUE(fn.ok());
        ASSERT_EQ(0, fn.exchange(0x02, {0}));
        ASSERT_EQ(0, fn.exchange(0x07, {0xB9, 0x04, 0x01, 0x00, 0x02}));  // 1209: format 1.05
        time_t now = ::time(nullptr);
        struct tm t;
        localtime_r(&now, &t);
        Bytes end = {static_cast<uint8_t>(t.tm_year - 100), static_cast<uint8_t>(t.tm_mon + 1),
                     static_cast<uint8_t>(t.tm_mday), static_cast<uint8_t>(t.tm_hour),
                     static_cast<uint8_t>(t.tm_min)};
        end.insert(end.end(), kInn, kInn + 12);
        const std::string number = std::string(kRegNumber) + "    ";
        end.insert(end.end(), number.begin(), number.end());
        end.push_back(1);
        end.push_back(0);
        ASSERT_EQ(0, fn.exchange(0x03, end));
    }
    // The TLVs of an archived document, read with the core stopped.
    std::vector<Tlv> archived(uint32_t fd)
    {
        FnLink fn(root_.at("/dev/i2c-0"));
        EXPECT_TRUE(fn.ok());
        Bytes answer;
        EXPECT_EQ(0, fn.exchange(0x45, {static_cast<uint8_t>(fd), static_cast<uint8_t>(fd >> 8),
                                        static_cast<uint8_t>(fd >> 16), static_cast<uint8_t>(fd >> 24)},
                                 &answer));
        Bytes tlvs;
        for (int i = 0; i < 200; ++i) {
            Bytes one;
            if (fn.exchange(0x46, {}, &one) != 0)
                break;
            tlvs.insert(tlvs.end(), one.begin(), one.end());
        }
        return Parse(tlvs);
    }
    std::string paper() const { return root_.readFile("/printer_UTF8.txt"); }
    bool onPaper(const std::string& text) const { return paper().find(text) != std::string::npos; }
    int ext()
    {
        Reply r = command(0x06, {"1"});
        return r.fields.size() >= 2 ? std::stoi(r.fields[1]) : -1;
    }
    uint16_t salesCount()
    {
        Reply r = command(0x01, {"7"});
        return r.fields.size() >= 2 ? static_cast<uint16_t>(std::stoul(r.fields[1])) : 0xFFFF;
    }
    void sale(const std::string& kind = "2")
    {
        ASSERT_EQ(0, command(0x30, {kind, "1", kCashier}).error);
        ASSERT_EQ(0, command(0x42, {kGoods, "", "1.5", "10.00", "0"}).error);
    }
    void packet(uint8_t code, const std::vector<std::string>& fields)
    {
        ASSERT_TRUE(conn_.sendRaw(fcclient::buildFrame("TOVK", ++packetId_, code, fields)));
    }
    uint8_t packetId_ = 0x60;
};

class NonFiscalReceipts : public Receipts {
protected:
    bool fiscal() const override { return false; }
};

// Every read of the storage module takes a while, so that the core can be
// stopped between the module's close of a receipt and its printing.
class SlowStorage : public Receipts {
protected:
    std::vector<std::string> fnArgs() const override { return {"--delay-ms", "50"}; }
};

TEST_F(Receipts, SaleIsSignedPrintedAndArchived)
{
    ASSERT_EQ(0, command(0x23, {kCashier}).error);
    sale();
    ASSERT_EQ(0, command(0x44, {}).error);
    ASSERT_EQ(0, command(0x47, {"0", "20.00"}).error);
    Reply close = command(0x31, {"", "", "", "Shop"});
    ASSERT_EQ(0, close.error);
    ASSERT_EQ(10u, close.fields.size());
    const uint32_t fd = static_cast<uint32_t>(std::stoul(close.fields[3]));
    const uint32_t fpd = static_cast<uint32_t>(std::stoul(close.fields[4]));
    EXPECT_GT(fd, 0u);
    EXPECT_GT(fpd, 0u);
    char line[64];
    std::snprintf(line, sizeof line, "\x94\x84 %u  \x94\x8f %010u", fd, fpd);  // "ФД ..  ФП .." in CP866
    EXPECT_EQ(line, close.fields[2]);

    const std::string p = paper();
    EXPECT_NE(std::string::npos, p.find("Товар"));
    const size_t change = p.find("СДАЧА");
    ASSERT_NE(std::string::npos, change);
    EXPECT_NE(std::string::npos, p.find("5.00", change));
    std::snprintf(line, sizeof line, "ФД %u  ФП %010u", fd, fpd);
    EXPECT_NE(std::string::npos, p.find(line));
    EXPECT_EQ(1, salesCount());
    // The printer library reports the QR code it does not draw into the text
    // file on its buffered standard output: more printing pushes it out.
    bool qr = false;
    for (int i = 0; i < 40 && !qr; ++i) {
        qr = root_.readFile("/fiscore.out").find("Skip print QR-code") != std::string::npos;
        if (!qr) {
            ASSERT_EQ(0, command(0x30, {"1"}).error);
            ASSERT_EQ(0, command(0x31, {}).error);
        }
    }
    EXPECT_TRUE(qr);

    stopCore();
    const std::vector<Tlv> doc = archived(fd);
    const Tlv* item = Find(doc, 1059);
    ASSERT_NE(nullptr, item);
    const std::vector<Tlv> members = Parse(item->value);
    ASSERT_NE(nullptr, Find(members, 1030));
    EXPECT_EQ(kGoods, std::string(Find(members, 1030)->value.begin(), Find(members, 1030)->value.end()));
    EXPECT_EQ((Bytes{0x01, 0x0F}), Find(members, 1023)->value);
    EXPECT_EQ(1000u, Le(Find(members, 1079)->value));
    EXPECT_EQ(1500u, Le(Find(members, 1043)->value));
    ASSERT_NE(nullptr, Find(doc, 1031));
    EXPECT_EQ(1500u, Le(Find(doc, 1031)->value));
    ASSERT_NE(nullptr, Find(doc, 1020));
    EXPECT_EQ(1500u, Le(Find(doc, 1020)->value));
    EXPECT_EQ(1u, Le(Find(doc, 1054)->value));
}

TEST_F(Receipts, RefusalsChangeNothing)
{
    // A return paying out more cash than the drawer holds, under cash control.
    sale("3");
    ASSERT_EQ(0, command(0x47, {"0", "15.00"}).error);
    EXPECT_EQ(0x0E, command(0x31, {"", "", "", "Shop"}).error);
    EXPECT_EQ("67", command(0x00, {}).fields.at(2));  // still paid and open (0x43)
    ASSERT_EQ(0, command(0x32, {}).error);

    sale();
    ASSERT_EQ(0, command(0x44, {}).error);
    EXPECT_EQ(3, command(0x45, {"1", "", "1.00"}).error);  // a discount of a rouble or more
    EXPECT_EQ(124, ext());
    ASSERT_EQ(0, command(0x52, {"15.00"}).error);
    EXPECT_EQ(3, command(0x47, {"1", "15.01"}).error);  // non-cash beyond the total
    EXPECT_EQ(56, ext());
    ASSERT_EQ(0, command(0x52, {"15.00"}).error);
    ASSERT_EQ(0, command(0x47, {"1", "15.00"}).error);
    ASSERT_EQ(0, command(0x31, {"", "", "", "Shop"}).error);
    EXPECT_EQ(1, salesCount());
}

TEST_F(Receipts, WholeReceiptInOnePacket)
{
    ASSERT_EQ(0, command(0x30, {"18", "1", kCashier}).error);
    packet(0x42, {kGoods, "", "1.5", "10.00", "0"});
    packet(0x44, {});
    packet(0x47, {"0", "20.00"});
    Reply close = command(0x31, {"", "", "", "Shop"});
    ASSERT_EQ(0, close.error);
    EXPECT_EQ(10u, close.fields.size());
    EXPECT_EQ(1, salesCount());
    // The next document's commands are answered again.
    ASSERT_EQ(0, command(0x30, {"2", "1", kCashier}).error);
    EXPECT_EQ(0, command(0x42, {kGoods, "", "1", "1.00", "0"}).error);
}

TEST_F(Receipts, OpenReceiptIsAnnulledAtStartUp)
{
    sale();
    killCore();
    startCoreD();
    EXPECT_EQ("0", command(0x00, {}).fields.at(2));
    EXPECT_TRUE(onPaper("ЧЕК АННУЛИРОВАН"));
    EXPECT_TRUE(onPaper("ПРИ ВКЛЮЧЕНИИ ЭЛЕКТРОПИТАНИЯ"));
    ASSERT_EQ(0, command(0x10, {LocalText("%d%m%y"), LocalText("%H%M%S")}).error);
    sale();  // the storage's receipt was cancelled: a new one opens
    ASSERT_EQ(0, command(0x47, {"0", "15.00"}).error);
    ASSERT_EQ(0, command(0x31, {"", "", "", "Shop"}).error);
}

TEST_F(SlowStorage, ReceiptCutOffBeforeItsPrintIsPrintedAgainAndCountedOnce)
{
    sale();
    ASSERT_EQ(0, command(0x47, {"0", "20.00"}).error);
    ASSERT_TRUE(conn_.sendRaw(fcclient::buildFrame("TOVK", 0x70, 0x31, {"", "", "", "Shop"})));
    bool closed = false;
    for (int i = 0; i < 3000 && !closed; ++i) {
        closed = log().find("receipt completed in the storage") != std::string::npos;
        if (!closed)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(closed);
    killCore();
    EXPECT_EQ(std::string::npos, paper().find("ИТОГ "));  // the closing block was not printed

    startCoreD();
    EXPECT_TRUE(onPaper("СБОЙ ПРИ ПЕЧАТИ"));
    EXPECT_TRUE(onPaper("ЧЕК НЕДЕЙСТВИТЕЛЕН"));
    EXPECT_EQ("0", command(0x00, {}).fields.at(2));
    EXPECT_EQ(1, salesCount());
    killCore();
    startCoreD();
    EXPECT_FALSE(onPaper("СБОЙ ПРИ ПЕЧАТИ"));
    EXPECT_EQ(1, salesCount());
}

TEST_F(NonFiscalReceipts, SaleWorksWithoutTheStorage)
{
    sale();
    ASSERT_EQ(0, command(0x47, {"0", "20.00"}).error);
    Reply close = command(0x31, {});
    ASSERT_EQ(0, close.error);
    ASSERT_EQ(10u, close.fields.size());
    EXPECT_EQ("0", close.fields[3]);
    EXPECT_TRUE(onPaper("СДАЧА"));
    EXPECT_TRUE(onPaper("НЕФИСКАЛЬНЫЙ РЕЖИМ"));
    EXPECT_EQ(1, salesCount());
}

} // namespace
