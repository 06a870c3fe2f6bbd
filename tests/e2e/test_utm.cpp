// The register's transfers to the alcohol-accounting module, through HTTP to a
// running utmsim: the probe, the cheque post with its answer, the counterpart
// cheque that cancels a sale, and a module that misbehaves.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

#include "EncodeConvertor.h"
#include "https_exchange.h"
#include "logstore/logstore.h"
#include "process.h"
#include "testsupport/log_db.h"
#include "testsupport/testroot.h"
#include "utm.h"
#include "utm_sample_cheque.h"

using EGAIS::Utm::Cheque;

namespace {

// sendBuffer returns these codes as its result. Zero means only that the transfer completed, even
// when the HTTP status was an error such as 500.
constexpr int kCouldntConnect = 7;  // libcurl's codes
constexpr int kTimedOut = 28;

// Each test starts utmsim in a chosen mode and sends to url_. What the module received is read
// from its files under /utm, and what the client logged from the database under /Varno. One root
// serves the whole test, so files and log lines accumulate across restarts within it.
class UtmExchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.mkdirs("/Varno");
        root_.mkdirs("/utm");
        // The level is lowered for the whole process, so TearDown sets it back. Failed transfers
        // must still be stored at this level, since the tests search the log for them.
        setLogLevel_c(LOGSTORE_WARNING);  // no transfer chatter on the console
        flushLogDb_c();
    }
    void TearDown() override { setLogLevel_c(LOGSTORE_INFO); }

    void StartSim(const std::string& mode, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = {"--port", std::to_string(FreePort()), "--dir", root_.at("/utm"), "--mode",
                                         mode};
        args.insert(args.end(), extra.begin(), extra.end());
        ::unlink(root_.at("/utm/port").c_str());
        // The port file was removed just before, because an earlier run in the same directory
        // would leave a complete one and the polling would accept the old port.
        ASSERT_TRUE(sim_.start("utmsim", args, root_.path(), {}, root_.at("/utmsim.out")));
        std::string port;
        // Polls the port file utmsim writes from its process.
        for (int i = 0; i < 300 && port.find('\n') == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The line end marks the number as complete; a read that catches only its first digits
            // keeps polling, for about three seconds in all.
            port = ReadWholeFile(root_.at("/utm/port"));
        }
        ASSERT_NE(port.find('\n'), std::string::npos) << "utmsim did not start";
        url_ = "http://127.0.0.1:" + port.substr(0, port.find('\n'));
    }

    // Every stored log line so far, one per line.
    std::string Log()
    {
        // Lines still waiting to be written would otherwise be missing from the text read back.
        flushLogDb_c();
        return testsupport::LogDbText(root_.at("/Varno/logDb.db"));
    }

    // Builds a sale of two bottles, 349.90 and 599.00, whose barcodes differ only in the last
    // digit. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    static Cheque SaleCheque()
    {
        Cheque cheque = SampleUtmCheque();
        Cheque::Bottle bottle;
        bottle.price = 34990;
        bottle.barcode = std::string(40, '7');
        bottle.ean = "4600000000001";
        bottle.volume = 0.5;
        EXPECT_EQ(cheque.addBottle(bottle, ""), Cheque::OK);
        bottle.price = 59900;
        bottle.barcode = std::string(39, '7') + "1";
        EXPECT_EQ(cheque.addBottle(bottle, ""), Cheque::OK);
        return cheque;
    }

    TestRoot root_;
    ChildProcess sim_;
    std::string url_;
};

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST_F(UtmExchange, ProbeSucceedsOnlyWithStatus200)
{
    struct Case {
        const char* mode;
        bool reachable;
        const char* logged;
    };
    // An answer with a bad status logs that status with curl code 0; a transfer without an answer
    // logs status 0 with the curl code.
    const Case cases[] = {
        {"normal", true, ""},
        {"probe404", false, "[http_code: 404] [curl err code : 0]"},
        {"probe500", false, "[http_code: 500] [curl err code : 0]"},
        {"refuse", false, "[http_code: 0] [curl err code : 7]"},
        {"silent", false, "[http_code: 0] [curl err code : 28]"},  // accepted, never answered
    };
    for (const Case& c : cases) {
        StartSim(c.mode);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(HttpsExchange::checkWebSite(url_, 1), c.reachable) << c.mode;
        // The timeout is one second, so the bound proves that a silent module cannot hold the
        // caller much longer.
        EXPECT_LT(SecondsSince(start), 2.5) << c.mode;
        if (*c.logged) {
            // The log still holds the earlier cases, but each expected text is different, so a
            // match belongs to this mode.
            EXPECT_NE(Log().find(c.logged), std::string::npos) << c.mode << "\n" << Log();
        }
        sim_.stop();
    }
}

TEST_F(UtmExchange, ChequeIsKeptByteForByteAndItsCounterpartCancelsIt)
{
    StartSim("normal");
    Cheque cheque = SaleCheque();
    const std::string xml = cheque.getXml();
    std::string answer = "stale";
    ASSERT_EQ(HttpsExchange::sendBuffer(url_ + "/xml", xml, 2, answer), 0);
    EXPECT_EQ(ReadWholeFile(root_.at("/utm/part-1-xml_file-xml_file")), xml);

    ASSERT_TRUE(cheque.parse(answer)) << answer;
    EXPECT_EQ(cheque.url, "https://check.utmsim.test/?id=9999078900001234&dt=1712261530&cn=345");
    EXPECT_EQ(ReadWholeFile(root_.at("/utm/cheques.txt")), "345 2 accepted " + cheque.sign + "\n");

    // The operator changes the cheque in place into its counterpart: number 345 becomes 1000345
    // and 34990 becomes -34990, sent as -349.90.
    ~cheque;
    ASSERT_EQ(HttpsExchange::sendBuffer(url_ + "/xml", cheque.getXml(), 2, answer), 0);
    const std::string counterpart = ReadWholeFile(root_.at("/utm/part-2-xml_file-xml_file"));
    EXPECT_NE(counterpart.find("number=\"1000345\""), std::string::npos) << counterpart;
    EXPECT_NE(counterpart.find("price=\"-349.90\""), std::string::npos) << counterpart;
    EXPECT_NE(counterpart.find("price=\"-599.00\""), std::string::npos) << counterpart;
    // By now the module has rewritten the first entry as cancelled; the 64 characters after that
    // prefix are its signature. parse() below then puts the counterpart's signature into
    // cheque.sign.
    const std::string firstSign = ReadWholeFile(root_.at("/utm/cheques.txt")).substr(std::string("345 2 cancelled ").size(), 64);
    ASSERT_TRUE(cheque.parse(answer));
    EXPECT_EQ(ReadWholeFile(root_.at("/utm/cheques.txt")),
              "345 2 cancelled " + firstSign + "\n1000345 2 accepted " + cheque.sign + "\n");
    // Applied again, the operator undoes itself and restores the original number and price.
    ~cheque;
    EXPECT_EQ(cheque.number, 345u);
    EXPECT_EQ(cheque.bottles[0].price, 34990);
}

TEST_F(UtmExchange, AnswersOfAModuleThatMisbehaves)
{
    struct Case {
        const char* mode;
        std::vector<std::string> extra;
        long timeout;
        int result;
        bool signedAnswer;
        bool urlSet;
    };
    // A completed transfer and an accepted cheque are separate results: an empty signature fails
    // parse() yet still leaves the URL set, while an answer that is not XML gives neither.
    const Case cases[] = {
        {"status500", {}, 2, 0, true, true},  // only the signature decides
        {"empty-sign", {}, 2, 0, false, true},
        {"not-xml", {}, 2, 0, false, false},
        {"slow", {"--delay-ms", "200"}, 2, 0, true, true},
        {"slow", {"--delay-ms", "5000"}, 1, kTimedOut, false, false},
        {"silent", {}, 1, kTimedOut, false, false},
        {"refuse", {}, 1, kCouldntConnect, false, false},
    };
    for (const Case& c : cases) {
        StartSim(c.mode, c.extra);
        // A new cheque for each case, so that a URL from the previous answer cannot satisfy the
        // check.
        Cheque cheque = SaleCheque();
        std::string answer = "stale";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(HttpsExchange::sendBuffer(url_ + "/xml", cheque.getXml(), c.timeout, answer), c.result) << c.mode;
        // For the 5000 ms delay the limit is 1 + 1.5 = 2.5 seconds, so the timeout must have ended
        // the wait, not the late answer.
        EXPECT_LT(SecondsSince(start), c.timeout + 1.5) << c.mode;
        if (c.result != 0) {
            // A failed transfer must not leave the caller's old text in place, where parse() could
            // take it for an answer.
            EXPECT_EQ(answer, "") << c.mode;
        }
        EXPECT_EQ(cheque.parse(answer), c.signedAnswer) << c.mode << ": " << answer;
        EXPECT_EQ(!cheque.url.empty(), c.urlSet) << c.mode << ": " << answer;
        sim_.stop();
    }
    EXPECT_NE(Log().find("sendBuffer Failed [curl err code : 28]"), std::string::npos);
}

TEST_F(UtmExchange, RequestsTheModuleDoesNotUnderstandGet400)
{
    StartSim("normal");
    std::string answer;
    // A body that is no multipart form, posted as one by hand.
    EXPECT_EQ(HttpsExchange::sendBuffer(url_ + "/other", "<Cheque/>", 2, answer), 0);
    EXPECT_EQ(answer, "unknown request");
    // This body arrives as a proper form but is refused for its content. The refusal is still a
    // completed transfer, so the result is 0 and the reason is in the answer.
    EXPECT_EQ(HttpsExchange::sendBuffer(url_ + "/xml", "<Cheque/>", 2, answer), 0);
    EXPECT_NE(answer.find("no declaration"), std::string::npos) << answer;
    EXPECT_FALSE(HttpsExchange::checkWebSite(url_ + "/nothing", 2));
    // Stopped before its output is read, so that the log file is no longer being written.
    sim_.stop();
    const std::string simLog = ReadWholeFile(root_.at("/utmsim.out"));
    EXPECT_NE(simLog.find("utmsim: 400 POST /other not understood"), std::string::npos) << simLog;
    EXPECT_NE(simLog.find("utmsim: 400 cheque refused: no declaration"), std::string::npos) << simLog;
    EXPECT_EQ(ReadWholeFile(root_.at("/utm/cheques.txt")), "");
    EXPECT_NE(Log().find("[http_code: 400]"), std::string::npos);
}
