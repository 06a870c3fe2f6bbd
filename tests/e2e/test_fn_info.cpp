// Command 0x78 over TCP on a registered register with its storage simulator:
// identity, counters and exchange state, archive documents and their TLVs as
// hexadecimal digits; and the archive reading's hold of the relay lock, which
// a client that stops after request 15 must not leave behind (the OFD
// server's receipts would never reach the storage).
#include "fcclient/regnumber.h"
#include "fiscal_fixture.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <functional>

namespace {

using namespace fiscal;

Bytes FromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

class FnInfoE2e : public FiscalRegister {
protected:
    // Registers the module: the link's waits after its format queries are jumped over.
    bool jumpsFormatPauses() const override { return true; }
    std::string field(const Reply& r, size_t i) const { return r.fields.size() > i ? r.fields[i] : "?"; }
    bool waitFor(const std::function<bool()>& done, int ms)
    {
        // Polls what the core and fnsim write from their processes.
        for (int i = 0; i < ms / 20 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done();
    }
    // The TLVs of document fd read with requests 15 and 16.
    std::vector<Tlv> readTlvs(uint32_t fd, std::string* type)
    {
        Reply start = command(0x78, {"15", std::to_string(fd)});
        EXPECT_EQ(0, start.error);
        *type = field(start, 1);
        const size_t length = static_cast<size_t>(std::stoul(field(start, 2) == "?" ? "0" : field(start, 2)));
        Bytes all;
        for (int i = 0; i < 100 && all.size() < length; ++i) {
            Reply piece = command(0x78, {"16"});
            EXPECT_EQ(0, piece.error);
            if (piece.error != 0)
                break;
            Bytes b = FromHex(field(piece, 0));
            all.insert(all.end(), b.begin(), b.end());
        }
        EXPECT_EQ(length, all.size());
        return Parse(all);
    }
};

TEST_F(FnInfoE2e, IdentityCountersAndExchangeState)
{
    sale();
    Reply r = command(0x78, {"1"});
    ASSERT_EQ(0, r.error);
    EXPECT_EQ((std::vector<std::string>{"1", kFnNumber}), r.fields);

    // Registration 1, shift opening 2, the sale 3.
    EXPECT_EQ("3", info(0x78, "3", 1));
    r = command(0x78, {"6"});
    ASSERT_EQ(0, r.error);
    EXPECT_EQ("1", field(r, 2));  // the shift is open
    EXPECT_EQ("1", field(r, 3));  // one receipt in it

    r = command(0x78, {"7"});
    ASSERT_EQ(0, r.error);
    EXPECT_EQ("3", field(r, 2));  // nothing has reached an OFD yet
    EXPECT_EQ("1", field(r, 3));

    // The simulator's version answers are slow to come: allow for them.
    ASSERT_TRUE(conn_.command(0x78, {"14"}, r, 15000));
    ASSERT_EQ(0, r.error);
    EXPECT_EQ("2", field(r, 3));  // the registered format 1.05
    EXPECT_EQ("001", field(r, 4));

    EXPECT_EQ(3, command(0x78, {"0"}).error);
    EXPECT_EQ(3, command(0x78, {"150"}).error);
}

TEST_F(FnInfoE2e, ArchiveDocumentsAsHexTlv)
{
    sale();
    std::string type;
    const std::vector<Tlv> tlvs = readTlvs(3, &type);
    EXPECT_EQ("3", type);
    const Tlv* total = Find(tlvs, 1020);
    ASSERT_NE(nullptr, total);
    EXPECT_EQ(1500u, Le(total->value));
    const Tlv* number = Find(tlvs, 1040);
    ASSERT_NE(nullptr, number);
    EXPECT_EQ(3u, Le(number->value));

    // The short archive record: not confirmed, the data, the type.
    Reply r = command(0x78, {"11", "3"});
    ASSERT_EQ(0, r.error);
    ASSERT_EQ(3u, r.fields.size());
    EXPECT_EQ("0", r.fields[0]);
    EXPECT_EQ("3", r.fields[2]);
    const Bytes data = FromHex(r.fields[1]);
    ASSERT_GE(data.size(), 19u);
    EXPECT_EQ(3u, Le(Bytes(data.begin() + 5, data.begin() + 9)));  // document number
    EXPECT_EQ(1u, data[13]);                                       // sale
    EXPECT_EQ(1500u, Le(Bytes(data.begin() + 14, data.begin() + 19)));

    // A document the storage does not hold: its "no data" answer.
    EXPECT_EQ(0x48, command(0x78, {"15", "99"}).error);
}

// The storage's copy of every document after the registration names the
// user (1018) and the register (1037), as the registration report does.
TEST_F(FnInfoE2e, EveryDocumentCopyNamesTheUserAndTheRegister)
{
    sale();
    ASSERT_EQ(0, command(0x58, {kCashier, "100.00", "0", "0", "0", "0", "0", "150324", "N-17", "", "0", "", "", "",
                                "", "", "R-1"})
                     .error);
    ASSERT_EQ(0, command(0x21, {kCashier}).error);
    const struct {
        uint32_t fd;
        const char* type;
    } documents[] = {{1, "1"}, {2, "2"}, {3, "3"}, {4, "31"}, {5, "5"}};
    for (const auto& d : documents) {
        std::string type;
        const std::vector<Tlv> tlvs = readTlvs(d.fd, &type);
        EXPECT_EQ(d.type, type) << "FD " << d.fd;
        const Tlv* inn = Find(tlvs, 1018);
        const Tlv* regNumber = Find(tlvs, 1037);
        ASSERT_NE(nullptr, inn) << "FD " << d.fd;
        ASSERT_NE(nullptr, regNumber) << "FD " << d.fd;
        EXPECT_EQ(kInn, std::string(inn->value.begin(), inn->value.end())) << "FD " << d.fd;
        EXPECT_EQ(std::string(kRegNumber) + "    ", std::string(regNumber->value.begin(), regNumber->value.end()))
            << "FD " << d.fd;
    }
}

TEST_F(FnInfoE2e, RegistrationReportByNumberAndTheLastOne)
{
    Reply r = command(0x78, {"20", "0"});
    ASSERT_EQ(0, r.error);
    EXPECT_EQ((std::vector<std::string>{"20", "1"}), r.fields);
    r = command(0x78, {"21"});
    ASSERT_EQ(0, r.error);
    const std::vector<Tlv> first = Parse(FromHex(field(r, 0)));
    ASSERT_EQ(1u, first.size());
    r = command(0x78, {"19"});
    ASSERT_EQ(0, r.error);
    EXPECT_EQ("1", field(r, 1));  // registration is document 1
}

// A register registered over the protocol, then re-registered: the last
// registration report is the re-registration, type 11, also when asked with 0.
class FnInfoReRegistered : public FnInfoE2e {
protected:
    bool fiscal() const override { return false; }
    void registerAs(const std::string& kind, const std::string& place)
    {
        const std::string number = fcclient::RegistrationNumber("0000000001", "7701234567", serial());
        Reply r;
        ASSERT_TRUE(conn_.command(0x60,
                                  {kind, number, "7701234567", "1", "0", kCashier, LocalText("%d%m%y"),
                                   LocalText("%H%M%S"), "Romashka", "", "Moscow", "", place, "", "TestOFD",
                                   "7701234560", "kkt@example.com", "www.nalog.gov.ru", "0"},
                                  r, 60000));
        ASSERT_EQ(0, r.error) << ext();
    }
};

TEST_F(FnInfoReRegistered, LastReportIsTheReRegistration)
{
    registerAs("1", "Shop");
    EXPECT_EQ((std::vector<std::string>{"20", "1"}), command(0x78, {"20", "0"}).fields);
    registerAs("0", "Market");
    const struct {
        const char* asked;
        const char* type;
    } cases[] = {{"0", "11"}, {"1", "1"}, {"2", "11"}};
    for (const auto& c : cases) {
        Reply r = command(0x78, {"20", c.asked});
        ASSERT_EQ(0, r.error) << c.asked;
        EXPECT_EQ((std::vector<std::string>{"20", c.type}), r.fields) << c.asked;
    }
    // The report started is the second one: document 2.
    Reply start = command(0x78, {"20", "0"});
    ASSERT_EQ(0, start.error);
    Bytes report;
    for (int i = 0; i < 100; ++i) {
        Reply piece = command(0x78, {"21"});
        if (piece.error != 0)
            break;
        const Bytes b = FromHex(field(piece, 0));
        report.insert(report.end(), b.begin(), b.end());
    }
    const std::vector<Tlv> tlvs = Parse(report);
    const Tlv* number = Find(tlvs, 1040);
    ASSERT_NE(nullptr, number);
    EXPECT_EQ(2u, Le(number->value));
}

// With an OFD server: the register's queued documents go out as soon as it is named.
class FnInfoRelay : public FnInfoE2e {
protected:
    void prepareRoot() override
    {
        root_.mkdirs("/ofd");
        ofdPort_ = FreePort();
        ASSERT_TRUE(ofdsim_.start("ofdsim", {"--port", std::to_string(ofdPort_), "--dir", root_.at("/ofd"), "--mode", "answer"},
                                  root_.path(), env(), root_.at("/ofdsim.out")));
    }
    void pointAtTheServer()
    {
        ASSERT_EQ(0, command(0x12, {"77", "0", "127.0.0.1"}).error);
        ASSERT_EQ(0, command(0x12, {"78", "0", std::to_string(ofdPort_)}).error);
    }
    size_t written() const
    {
        const std::string l = log();
        size_t n = 0;
        for (size_t at = l.find("OFD receipt written"); at != std::string::npos;
             at = l.find("OFD receipt written", at + 1))
            ++n;
        return n;
    }
    bool answerArrived() const { return log().find("read data from OFD server") != std::string::npos; }
    int ofdPort_ = 0;
    ChildProcess ofdsim_;
};

TEST_F(FnInfoRelay, ArchiveReadingHoldsTheServersAnswersUntilAnotherRequest)
{
    ASSERT_EQ(0, command(0x78, {"15", "1"}).error);
    pointAtTheServer();
    ASSERT_TRUE(waitFor([this] { return answerArrived(); }, 10000)) << log();
    // Held: no receipt is written within the time the core takes to write one.
    EXPECT_FALSE(waitFor([this] { return written() != 0; }, 500));
    EXPECT_EQ(0u, written()) << "the answer was queued during the archive reading";
    // Request 16 keeps the hold, any other request ends it.
    EXPECT_EQ(0, command(0x78, {"16"}).error);
    EXPECT_FALSE(waitFor([this] { return written() != 0; }, 300));
    EXPECT_EQ(0u, written());
    EXPECT_EQ(0, command(0x78, {"1"}).error);
    EXPECT_TRUE(waitFor([this] { return written() >= 1; }, 5000)) << log();
}

TEST_F(FnInfoRelay, ClientStoppingAfterRequest15DoesNotKeepTheRelayLock)
{
    ASSERT_EQ(0, command(0x78, {"15", "1"}).error);
    pointAtTheServer();
    ASSERT_TRUE(waitFor([this] { return answerArrived(); }, 10000)) << log();
    EXPECT_FALSE(waitFor([this] { return written() != 0; }, 300));
    EXPECT_EQ(0u, written());

    // The client goes away without another request.
    conn_.close();
    EXPECT_TRUE(waitFor([this] { return written() == 1; }, 5000)) << log();
    ASSERT_TRUE(conn_.connect("127.0.0.1", static_cast<uint16_t>(port_), 5000));
    EXPECT_EQ("1", info(0x78, "1", 0));
}

// A module whose exchange-state answers stop after 7 bytes: the callers that
// read no further go on; a request that reports fields past them fails as a
// failed exchange, with the log naming the command and both lengths.
class FnInfoShortAnswer : public FnInfoE2e {
protected:
    std::vector<std::string> fnArgs() const override { return {"--short-answer", "0x20:7:100000"}; }
    uint8_t workModes() const override { return 0x02; }  // autonomous: no OFD link asking
};

TEST_F(FnInfoShortAnswer, FieldsPastTheAnswersEndNeverReachTheReply)
{
    Reply r = command(0x78, {"7"});
    EXPECT_EQ(98, r.error);
    EXPECT_TRUE(r.fields.empty());
    EXPECT_NE(std::string::npos, log().find("answer to command 20 (exchange state) holds 7 bytes, its fields need 13"))
        << log();
    // The module is sound otherwise: its number still comes.
    r = command(0x78, {"1"});
    ASSERT_EQ(0, r.error);
    EXPECT_EQ((std::vector<std::string>{"1", kFnNumber}), r.fields);
}

}  // namespace
