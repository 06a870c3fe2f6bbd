// Cash documents, free text, barcodes and correction receipts end to end:
// the fiscal core (printing into its -d text file) and the FN simulator as
// programs, the protocol over TCP. The register is formatted by its serial
// number, its registration record is patched and the storage module is
// registered over its socket while the core is stopped; then the shift is
// started.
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

const std::string kCashier = "\x88\xa2\xa0\xad\xae\xa2";  // "Иванов" in CP866
const std::string kChange = "\x90\xa0\xa7\xac\xa5\xad";   // "Размен" in CP866
// The close of a cash document carries the settlement place the register lacks.
const std::vector<std::string> kPlace = {"", "", "", "Shop"};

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

class CashAndCorrection : public Fiscore {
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
        startCoreD();
        ASSERT_EQ(0, command(0x90, {LocalText("%d%m%y"), LocalText("%H%M%S"), "00100000012345"}).error);
        stopCore();
        registerRecord();
        registerFn();
        startCoreD();
        ASSERT_EQ(0, command(0x10, {LocalText("%d%m%y"), LocalText("%H%M%S")}).error);
    }
    std::map<std::string, std::string> env() const override
    {
        auto e = Fiscore::env();
        const char* path = std::getenv("PATH");
        e["PATH"] = root_.at("/bin") + ":" + (path ? path : "");
        return e;
    }
    void startFn()
    {
        ASSERT_TRUE(fnsim_.start("fnsim",
                                 {"--socket", root_.at("/dev/i2c-0"), "--state", root_.at("/fnsim.state"), "--fn",
                                  kFnNumber},
                                 root_.path(), env(), root_.at("/fnsim.log")));
        for (int i = 0; i < 200 && ::access(root_.at("/dev/i2c-0").c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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
    void registerRecord()
    {
        std::string reg = root_.readFile("/solum_memory_files/solum_registration.bin");
        ASSERT_EQ(356u, reg.size());
        reg.replace(15, 16, kRegNumber);
        reg.replace(33, 12, kInn);
        reg[53] = 1;   // general taxation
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
    // The storage's last document number and the TLVs of that document, read
    // with the core stopped.
    uint32_t lastFd()
    {
        FnLink fn(root_.at("/dev/i2c-0"));
        Bytes status;
        EXPECT_EQ(0, fn.exchange(0x30, {}, &status));
        return status.size() >= 30 ? static_cast<uint32_t>(Le(Bytes(status.begin() + 26, status.begin() + 30))) : 0;
    }
    uint16_t archivedType(uint32_t fd, std::vector<Tlv>* tlvs)
    {
        FnLink fn(root_.at("/dev/i2c-0"));
        Bytes answer;
        EXPECT_EQ(0, fn.exchange(0x45, {static_cast<uint8_t>(fd), static_cast<uint8_t>(fd >> 8),
                                        static_cast<uint8_t>(fd >> 16), static_cast<uint8_t>(fd >> 24)},
                                 &answer));
        Bytes bytes;
        for (int i = 0; i < 200; ++i) {
            Bytes one;
            if (fn.exchange(0x46, {}, &one) != 0)
                break;
            bytes.insert(bytes.end(), one.begin(), one.end());
        }
        *tlvs = Parse(bytes);
        return answer.size() >= 2 ? static_cast<uint16_t>(answer[0] | (answer[1] << 8)) : 0;
    }
    std::string paper() const { return root_.readFile("/printer_UTF8.txt"); }
    bool onPaper(const std::string& text) const { return paper().find(text) != std::string::npos; }
    int ext()
    {
        Reply r = command(0x06, {"1"});
        return r.fields.size() >= 2 ? std::stoi(r.fields[1]) : -1;
    }
    // Field n of an information request.
    std::string info(uint8_t code, const std::string& request, size_t n)
    {
        Reply r = command(code, {request});
        return r.fields.size() > n ? r.fields[n] : "?";
    }
    std::string drawer() { return info(0x02, "7", 1); }
};

TEST_F(CashAndCorrection, DepositAndWithdrawalPrintAndCountInTheShift)
{
    ASSERT_EQ(0, command(0x23, {kCashier}).error);
    ASSERT_EQ(0, command(0x30, {"4"}).error);
    ASSERT_EQ(0, command(0x48, {kChange, "300.00"}).error);
    ASSERT_EQ(2u, command(0x31, kPlace).fields.size());
    EXPECT_TRUE(onPaper("ВНЕСЕНИЕ"));
    EXPECT_TRUE(onPaper("Размен"));
    EXPECT_TRUE(onPaper("300.00"));

    ASSERT_EQ(0, command(0x30, {"5"}).error);
    ASSERT_EQ(0, command(0x48, {"", "120.50"}).error);
    ASSERT_EQ(0, command(0x31, kPlace).error);
    EXPECT_TRUE(onPaper("120.50"));
    EXPECT_TRUE(onPaper("179.50"));  // what the drawer holds afterwards

    EXPECT_EQ("179.50", drawer());
    EXPECT_EQ("1", info(0x01, "7", 5));  // deposits
    EXPECT_EQ("1", info(0x01, "7", 6));  // withdrawals
    EXPECT_EQ("300.00", info(0x01, "8", 3));
    EXPECT_EQ("120.50", info(0x01, "8", 4));
}

TEST_F(CashAndCorrection, WithdrawalBeyondTheDrawerChangesNothing)
{
    ASSERT_EQ(0, command(0x23, {kCashier}).error);
    ASSERT_EQ(0, command(0x30, {"4"}).error);
    ASSERT_EQ(0, command(0x48, {"", "300.00"}).error);
    ASSERT_EQ(0, command(0x31, kPlace).error);

    ASSERT_EQ(0, command(0x30, {"5"}).error);
    const std::string before = paper();
    EXPECT_EQ(0x0E, command(0x48, {"", "500.00"}).error);
    EXPECT_EQ(before, paper());
    ASSERT_EQ(0, command(0x31, kPlace).error);
    EXPECT_EQ("300.00", drawer());
    EXPECT_EQ("0.00", info(0x01, "8", 4));
    // An amount outside a cash document.
    ASSERT_EQ(0, command(0x30, {"1"}).error);
    EXPECT_EQ(1, command(0x48, {"", "1.00"}).error);
    EXPECT_EQ(17, ext());
    ASSERT_EQ(0, command(0x31, {}).error);
}

TEST_F(CashAndCorrection, FreeTextAndBarcodeInAServiceDocument)
{
    ASSERT_EQ(0, command(0x30, {"1"}).error);
    ASSERT_EQ(0, command(0x40, {"&Line "}).error);
    ASSERT_EQ(0, command(0x40, {"one"}).error);
    ASSERT_EQ(0, command(0x40, {"Second line", "16"}).error);
    ASSERT_EQ(0, command(0x41, {"", "", "", "8", "https://example.test/check"}).error);
    ASSERT_EQ(0, command(0x41, {"1", "2", "50", "2", "4600000000000"}).error);
    EXPECT_EQ(3, command(0x41, {"", "1", "", "2", "46"}).error);
    EXPECT_EQ(127, ext());
    ASSERT_EQ(0, command(0x40, {"After the codes"}).error);
    ASSERT_EQ(0, command(0x31, {}).error);
    EXPECT_TRUE(onPaper("Line one\n"));
    EXPECT_TRUE(onPaper("Second line"));
    EXPECT_TRUE(onPaper("After the codes"));
    // Text belongs in service documents only.
    ASSERT_EQ(0, command(0x30, {"2", "1", kCashier}).error);
    EXPECT_EQ(1, command(0x40, {"text"}).error);
    EXPECT_EQ(18, ext());
    ASSERT_EQ(0, command(0x32, {}).error);
}

TEST_F(CashAndCorrection, CorrectionReceiptIsStoredAndPrinted)
{
    // Opens the shift itself.
    ASSERT_EQ(0, command(0x58, {kCashier, "100.00", "0", "0", "0", "0", "0", "150324", "N-17", "", "0", "", "", "",
                                "", "", "R-1"})
                     .error);
    EXPECT_TRUE(onPaper("ЧЕК КОРРЕКЦИИ (ПРИХОД)"));
    EXPECT_TRUE(onPaper("ТИП КОРРЕКЦИИ САМОСТОЯТЕЛЬНО"));
    EXPECT_TRUE(onPaper("15.03.24 N-17"));
    EXPECT_TRUE(onPaper("НАЛИЧНЫМИ"));
    EXPECT_TRUE(onPaper("16.67"));
    EXPECT_EQ("1", info(0x01, "18", 1));
    EXPECT_EQ("100.00", info(0x01, "18", 2));
    // Refused while a receipt is open, and nothing more is counted.
    ASSERT_EQ(0, command(0x30, {"2", "1", kCashier}).error);
    EXPECT_EQ(1, command(0x58, {kCashier, "1.00", "0", "0", "0", "0", "0", "150324", "N", "", "0", "", "", "", "",
                                "", ""})
                     .error);
    EXPECT_EQ(9, ext());
    ASSERT_EQ(0, command(0x32, {}).error);
    EXPECT_EQ("1", info(0x01, "18", 1));

    stopCore();
    const uint32_t fd = lastFd();
    ASSERT_GT(fd, 0u);
    std::vector<Tlv> doc;
    EXPECT_EQ(31, archivedType(fd, &doc));  // correction receipt
    ASSERT_NE(nullptr, Find(doc, 1031));
    EXPECT_EQ(10000u, Le(Find(doc, 1031)->value));
    ASSERT_NE(nullptr, Find(doc, 1102));
    EXPECT_EQ(1667u, Le(Find(doc, 1102)->value));
    ASSERT_NE(nullptr, Find(doc, 1173));
    EXPECT_EQ(0u, Le(Find(doc, 1173)->value));
    ASSERT_NE(nullptr, Find(doc, 1174));
    const std::vector<Tlv> basis = Parse(Find(doc, 1174)->value);
    ASSERT_NE(nullptr, Find(basis, 1179));
    EXPECT_EQ("N-17", std::string(Find(basis, 1179)->value.begin(), Find(basis, 1179)->value.end()));
    ASSERT_NE(nullptr, Find(doc, 1192));
    ASSERT_NE(nullptr, Find(doc, 1021));
    EXPECT_EQ(kCashier, std::string(Find(doc, 1021)->value.begin(), Find(doc, 1021)->value.end()));
}

} // namespace
