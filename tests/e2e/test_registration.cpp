// Registration end to end: the fiscal core (printing into its -d text file)
// and the FN simulator as programs, command 0x60 over TCP on a register
// freshly formatted with its serial number. The storage is asked about its
// registration over its socket while the core is stopped.
#include "fiscore_fixture.h"
#include "fn_link.h"

#include <cstdlib>
#include <ctime>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr const char* kFnNumber = "9999078900004321";
constexpr const char* kInn = "7701234567";

// The number the tax service issues: order, then the CRC of order, taxpayer
// (12, "0"s in front) and serial (20, the same).
std::string RegNumber(const std::string& order, const std::string& inn, const std::string& serial)
{
    const std::string text =
        order + std::string(12 - inn.size(), '0') + inn + std::string(20 - serial.size(), '0') + serial;
    char check[8];
    std::snprintf(check, sizeof check, "%06u",
                  unsigned(Crc16(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
    return order + check;
}

class Registration : public Fiscore {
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
        Reply serial = command(0x90, {LocalText("%d%m%y"), LocalText("%H%M%S"), this->serial()});
        ASSERT_EQ(0, serial.error);
        stopCore();
        startCoreD();
        ASSERT_EQ(0, command(0x10, {LocalText("%d%m%y"), LocalText("%H%M%S")}).error);
    }
    virtual std::string serial() const { return "00100000012345"; }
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
    void startCoreD()
    {
        ASSERT_TRUE(proc_.start("fiscore", {"-d"}, root_.path(), env(), root_.at("/fiscore.out")));
        ASSERT_TRUE(conn_.connect("127.0.0.1", static_cast<uint16_t>(port_), 15000));
        for (int i = 0; i < 2000 && log().find("All Inited OK") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(log().find("All Inited OK"), std::string::npos);
    }
    void stopCore()
    {
        conn_.close();
        proc_.stop();
        ::unlink(root_.at("/mordix.log").c_str());
    }
    std::vector<std::string> fields(const std::string& address = "\x8c\xae\xe1\xaa\xa2\xa0")  // "Москва"
    {
        return {"1", RegNumber("0000000001", kInn, serial()), kInn, "1", "0",
                "\x88\xa2\xa0\xad\xae\xa2",  // "Иванов"
                LocalText("%d%m%y"), LocalText("%H%M%S"), "OOO Romashka", "", address, "", "Shop", "",
                "Taxcom", "7704211201", "kkt@example.com", "www.nalog.gov.ru", "0", "2"};
    }
    // A registration asks the storage for its format version twice, and the
    // link pauses 6 s after each such query.
    Reply registration(const std::vector<std::string>& f)
    {
        Reply r;
        EXPECT_TRUE(conn_.command(0x60, f, r, 30000)) << "no reply to 0x60";
        return r;
    }
    std::string paper() const { return root_.readFile("/printer_UTF8.txt"); }
    bool onPaper(const std::string& text) const { return paper().find(text) != std::string::npos; }
    int ext()
    {
        Reply r = command(0x06, {"1"});
        return r.fields.size() >= 2 ? std::stoi(r.fields[1]) : -1;
    }
    bool fiscal()
    {
        Reply r = command(0x00, {});
        return r.fields.size() >= 2 && (std::stoul(r.fields[1]) & 0x02) == 0;
    }
    // The storage's registrations (0x43 by number), read with the core stopped.
    std::vector<Bytes> registrations()
    {
        FnLink fn(root_.at("/dev/i2c-0"));
        EXPECT_TRUE(fn.ok());
        std::vector<Bytes> out;
        for (uint8_t n = 1; n < 5; ++n) {
            Bytes a;
            if (fn.exchange(0x43, {n}, &a) != 0)
                break;
            out.push_back(a);
        }
        return out;
    }
    // The TLVs of the registration report with the number fd.
    std::string tlvText(uint32_t fd, uint16_t tag)
    {
        FnLink fn(root_.at("/dev/i2c-0"));
        Bytes a;
        EXPECT_EQ(0, fn.exchange(0x45, {static_cast<uint8_t>(fd), static_cast<uint8_t>(fd >> 8),
                                        static_cast<uint8_t>(fd >> 16), static_cast<uint8_t>(fd >> 24)},
                                 &a));
        Bytes tlvs;
        for (int i = 0; i < 200; ++i) {
            Bytes one;
            if (fn.exchange(0x46, {}, &one) != 0)
                break;
            tlvs.insert(tlvs.end(), one.begin(), one.end());
        }
        for (size_t pos = 0; pos + 4 <= tlvs.size();) {
            const uint16_t t = static_cast<uint16_t>(tlvs[pos] | (tlvs[pos + 1] << 8));
            const size_t len = static_cast<size_t>(tlvs[pos + 2] | (tlvs[pos + 3] << 8));
            if (t == tag && pos + 4 + len <= tlvs.size())
                return std::string(tlvs.begin() + static_cast<long>(pos + 4),
                                   tlvs.begin() + static_cast<long>(pos + 4 + len));
            pos += 4 + len;
        }
        return "<none>";
    }
    static uint32_t Le32(const Bytes& a, size_t at)
    {
        return uint32_t(a[at]) | (uint32_t(a[at + 1]) << 8) | (uint32_t(a[at + 2]) << 16) |
               (uint32_t(a[at + 3]) << 24);
    }
};

TEST_F(Registration, FreshRegisterBecomesFiscal)
{
    ASSERT_FALSE(fiscal());
    ASSERT_EQ(0, registration(fields()).error);
    EXPECT_TRUE(fiscal());
    EXPECT_TRUE(onPaper("ОТЧЕТ О РЕГ.")) << paper();
    EXPECT_TRUE(onPaper("РН ККТ " + RegNumber("0000000001", kInn, serial()))) << paper();
    EXPECT_TRUE(onPaper("ИНН ОФД 7704211201")) << paper();

    stopCore();
    std::vector<Bytes> regs = registrations();
    ASSERT_EQ(1u, regs.size());
    EXPECT_EQ(std::string(kInn) + "  ", std::string(regs[0].begin() + 5, regs[0].begin() + 17));
    EXPECT_EQ(RegNumber("0000000001", kInn, serial()), std::string(regs[0].begin() + 17, regs[0].begin() + 33));
    const uint32_t fd = Le32(regs[0], 40);
    EXPECT_EQ("www.nalog.gov.ru", tlvText(fd, 1060));
    EXPECT_EQ("OOO Romashka", tlvText(fd, 1048));
    EXPECT_EQ("00100000012345", tlvText(fd, 1013));

    // Fiscal after a restart as well.
    startCoreD();
    EXPECT_TRUE(fiscal());
}

TEST_F(Registration, WrongCheckDigitsAreRefused)
{
    std::vector<std::string> f = fields();
    f[1] = "0000000001000000";
    EXPECT_EQ(3, registration(f).error);
    EXPECT_EQ(37, ext());
    f[1] = "00000000010";
    EXPECT_EQ(3, registration(f).error);
    EXPECT_EQ(37, ext());
    EXPECT_FALSE(fiscal());
    EXPECT_FALSE(onPaper("ОТЧЕТ О РЕГ."));
    stopCore();
    EXPECT_TRUE(registrations().empty());
}

TEST_F(Registration, AddressOf57CharactersIsStoredWhole)
{
    const std::string address = "123456789012345678901234567890123456789012345678901234567";
    ASSERT_EQ(0, registration(fields(address)).error);
    const std::string reg = root_.readFile("/solum_memory_files/solum_registration.bin");
    EXPECT_EQ(address.substr(44), reg.substr(212, 13));
    stopCore();
    std::vector<Bytes> regs = registrations();
    ASSERT_EQ(1u, regs.size());
    EXPECT_EQ(address, tlvText(Le32(regs[0], 40), 1009));
}

// Type 57 prints the address lines whole in its head.
class Registration57 : public Registration {
protected:
    std::string serial() const override { return "00190000012345"; }
};

TEST_F(Registration57, AddressOf57CharactersIsPrintedWhole)
{
    const std::string address = "123456789012345678901234567890123456789012345678901234567";
    ASSERT_EQ(0, registration(fields(address)).error);
    EXPECT_TRUE(onPaper(address + "\n")) << paper();
}

// Every storage answer takes a while, so that the core can be killed in the
// middle of the storage's registration.
class SlowRegistration : public Registration {
protected:
    std::vector<std::string> fnArgs() const override { return {"--delay-ms", "40"}; }
};

TEST_F(SlowRegistration, KilledRegistrationIsRepeatedAtStart)
{
    ASSERT_TRUE(conn_.sendRaw(fcclient::buildFrame("TOVK", 0x61, 0x60, fields())));
    bool pending = false;
    for (int i = 0; i < 20000 && !pending; ++i) {  // after the 6-s format query
        const std::string nvr = root_.readFile("/solum_memory_files/solum_nvr.bin");
        pending = nvr.size() > 216 && (static_cast<uint8_t>(nvr[216]) & 0x20);
        if (!pending)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(pending) << "the registration never started";
    conn_.close();
    proc_.kill9();
    proc_.stop();
    ::unlink(root_.at("/mordix.log").c_str());
    ASSERT_FALSE(onPaper("ФД ")) << "killed too late: " << paper();

    startCoreD();
    EXPECT_TRUE(onPaper("ОТЧЕТ О РЕГ.")) << paper();
    EXPECT_TRUE(fiscal());
    const std::string nvr = root_.readFile("/solum_memory_files/solum_nvr.bin");
    ASSERT_GT(nvr.size(), 216u);
    EXPECT_EQ(0, static_cast<uint8_t>(nvr[216]) & 0x20);
    stopCore();
    EXPECT_EQ(1u, registrations().size());
}

}  // namespace
