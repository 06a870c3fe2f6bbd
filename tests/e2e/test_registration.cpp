// Registration end to end: the fiscal core (printing into its -d text file)
// and the FN simulator as programs, command 0x60 over TCP on a register
// freshly formatted with its serial number. The storage is asked about its
// registration over its socket while the core is stopped.
#include "fiscal_fixture.h"

#include <cstdlib>
#include <ctime>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr const char* kInn = "7701234567";

class Registration : public FiscalRegister {
protected:
    // Registers the module: the link's waits after its format queries are jumped over.
    bool jumpsFormatPauses() const override { return true; }
    // A fresh register, formatted but not registered.
    bool fiscal() const override { return false; }
    std::vector<std::string> fields(const std::string& address = "\x8c\xae\xe1\xaa\xa2\xa0")  // "Москва"
    {
        return {"1", fiscal::IssuedRegNumber("0000000001", kInn, serial()), kInn, "1", "0",
                "\x88\xa2\xa0\xad\xae\xa2",  // "Иванов"
                LocalText("%d%m%y"), LocalText("%H%M%S"), "OOO Romashka", "", address, "", "Shop", "",
                "TestOFD", "7701234560", "kkt@example.com", "www.nalog.gov.ru", "0", "2"};
    }
    // A registration asks the storage for its format version twice, and the
    // link pauses 6 s after each such query.
    Reply registration(const std::vector<std::string>& f)
    {
        Reply r;
        EXPECT_TRUE(conn_.command(0x60, f, r, 30000)) << "no reply to 0x60";
        return r;
    }
    bool isFiscal()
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
        const std::vector<fiscal::Tlv> tlvs = archived(fd);
        const fiscal::Tlv* t = fiscal::Find(tlvs, tag);
        return t ? std::string(t->value.begin(), t->value.end()) : "<none>";
    }
    static uint32_t Le32(const Bytes& a, size_t at)
    {
        return uint32_t(a[at]) | (uint32_t(a[at + 1]) << 8) | (uint32_t(a[at + 2]) << 16) |
               (uint32_t(a[at + 3]) << 24);
    }
};

TEST_F(Registration, FreshRegisterBecomesFiscal)
{
    ASSERT_FALSE(isFiscal());
    ASSERT_EQ(0, registration(fields()).error);
    EXPECT_TRUE(isFiscal());
    EXPECT_TRUE(onPaper("ОТЧЕТ О РЕГ.")) << paper();
    EXPECT_TRUE(onPaper("РН ККТ " + fiscal::IssuedRegNumber("0000000001", kInn, serial()))) << paper();
    EXPECT_TRUE(onPaper("ИНН ОФД 7701234560")) << paper();

    stopCore();
    std::vector<Bytes> regs = registrations();
    ASSERT_EQ(1u, regs.size());
    EXPECT_EQ(std::string(kInn) + "  ", std::string(regs[0].begin() + 5, regs[0].begin() + 17));
    EXPECT_EQ(fiscal::IssuedRegNumber("0000000001", kInn, serial()), std::string(regs[0].begin() + 17, regs[0].begin() + 33));
    const uint32_t fd = Le32(regs[0], 40);
    EXPECT_EQ("www.nalog.gov.ru", tlvText(fd, 1060));
    EXPECT_EQ("OOO Romashka", tlvText(fd, 1048));
    EXPECT_EQ("00100000012345", tlvText(fd, 1013));

    // Fiscal after a restart as well.
    startCoreD();
    EXPECT_TRUE(isFiscal());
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
    EXPECT_FALSE(isFiscal());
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

// A plant number shorter than the serial's field, given space-padded as the
// factory's zeroing gives it: the number issued for the plant number is
// taken, the document names it without the spaces.
class ShortSerialRegistration : public Registration {
protected:
    std::string serial() const override { return "0010000042    "; }
};

TEST_F(ShortSerialRegistration, TheNumberIssuedForTheShortSerialIsTaken)
{
    std::vector<std::string> f = fields();
    f[1] = fiscal::IssuedRegNumber("0000000001", kInn, "0010000042");
    ASSERT_EQ(0, registration(f).error) << ext();
    EXPECT_TRUE(isFiscal());
    stopCore();
    std::vector<Bytes> regs = registrations();
    ASSERT_EQ(1u, regs.size());
    EXPECT_EQ("0010000042", tlvText(Le32(regs[0], 40), 1013));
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
    // Polls the state file the core writes from its process.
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
    EXPECT_TRUE(isFiscal());
    const std::string nvr = root_.readFile("/solum_memory_files/solum_nvr.bin");
    ASSERT_GT(nvr.size(), 216u);
    EXPECT_EQ(0, static_cast<uint8_t>(nvr[216]) & 0x20);
    stopCore();
    EXPECT_EQ(1u, registrations().size());
}

}  // namespace
