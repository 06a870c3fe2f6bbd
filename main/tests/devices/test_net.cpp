// Net against the test root: /etc/netcfg and the network script (the cash
// stand-in), the reset of the Ethernet settings, name resolution, the
// addresses of a network namespace holding only the loopback, and the SMS
// request against smssim in each of its modes, its bounds run out on the
// manual ticks.
#include "EncodeConvertor.h"
#include "net.h"
#include "smssim/server.h"
#include "standins.h"
#include "test_menu_fixture.h"
#include "testsupport/poll.h"

#include <sched.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

namespace {

class NetTest : public MenuTest {
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        LcdRoot().mkdirs("/etc");
        ::unlink(netcfgPath().c_str());
        ::unlink(LcdRoot().at("/Varno/deploy.conf").c_str());
        RemoveTree(LcdRoot().at("/sys/class/net/eth0"));
        standIns.installCash();
        standIns.clearCalls();
        standIns.remove("eth0.link");
        standIns.remove("cash.fail");
    }
    void TearDown() override
    {
        ::unlink(LcdRoot().at("/Varno/deploy.conf").c_str());
        // The root is the test program's: a link left up would be seen by
        // the next test that asks for one.
        RemoveTree(LcdRoot().at("/sys/class/net/eth0"));
        MenuTest::TearDown();
    }
    static std::string netcfgPath() { return LcdRoot().at("/etc/netcfg"); }
    static std::string netcfg() { return ReadWholeFile(netcfgPath()); }
    static void deploy(const std::string& lines) { LcdRoot().writeFile("/Varno/deploy.conf", lines); }

    StandIns standIns{LcdRoot().path()};
};

Net_conf Manual(const std::string& ip, const std::string& mask, const std::string& gw, const std::string& dns1,
                const std::string& dns2)
{
    Net_conf c;
    c.eth_manual = true;
    c.ip_address = ip;
    c.mask = mask;
    c.router = gw;
    c.dns_main = dns1;
    c.dns_add = dns2;
    return c;
}

}  // namespace

TEST_F(NetTest, NetcfgHoldsTheLinesOfTheModeAndTheScriptRunsOnIt)
{
    deploy("dnsDefaultMain=192.0.2.10\ndnsDefaultAdd=192.0.2.11\n");
    const struct {
        Net_conf conf;
        const char* file;
    } cases[] = {
        {Net_conf{}, "MASK=\nIPADDR=\nGW=\n"},
        {Manual("10.1.2.3", "255.255.255.0", "10.1.2.1", "10.1.2.53", "10.1.2.54"),
         "MASK=255.255.255.0\nIPADDR=10.1.2.3\nGW=10.1.2.1\nDNS1=10.1.2.53\nDNS2=10.1.2.54\n"},
        {Manual("10.1.2.3", "", "10.1.2.1", "", "10.1.2.54"), "MASK=\nIPADDR=10.1.2.3\nGW=10.1.2.1\nDNS2=10.1.2.54\n"},
        {Manual("10.1.2.3", "", "10.1.2.1", "10.1.2.53", ""), "MASK=\nIPADDR=10.1.2.3\nGW=10.1.2.1\nDNS1=10.1.2.53\n"},
        {Manual("10.1.2.3", "255.0.0.0", "10.1.2.1", "", ""),
         "MASK=255.0.0.0\nIPADDR=10.1.2.3\nGW=10.1.2.1\nDNS1=192.0.2.10\nDNS2=192.0.2.11\n"},
    };
    LcdRoot().writeFile("/etc/resolv.conf", "nameserver 192.0.2.99\n");
    for (const auto& c : cases) {
        standIns.clearCalls();
        Net_conf copy = c.conf;
        EXPECT_EQ(0, Net::connectEthernetNet(copy));
        EXPECT_EQ(c.file, netcfg());
        EXPECT_EQ(c.file, standIns.get("netcfg.seen")) << "the script ran on the whole file";
        EXPECT_EQ(std::vector<std::string>{"cash eth connect"}, standIns.calls());
        EXPECT_EQ(c.conf.dns_main, copy.dns_main) << "the caller's record keeps its fields";
    }
    EXPECT_NE(0, ::access(LcdRoot().at("/etc/resolv.conf").c_str(), F_OK)) << "the script writes it anew";
    EXPECT_TRUE(logged("/usr/bin/cash exit status 0"));
}

// A value that is no dotted IPv4 address (typed, or stored from an image or
// the cloud) never reaches the file: the old file and the script stay.
TEST_F(NetTest, AValueThatIsNoIpv4AddressIsRefusedBeforeTheFileIsTouched)
{
    const std::string old = "MASK=\nIPADDR=\nGW=\n";
    LcdRoot().writeFile("/etc/netcfg", old);
    const char* bad[] = {"10.1.2", "10.1.2.3.4", "256.1.2.3", "10.1.2.3\nDNS1=6.6.6.6", "10.1.2.3 ", " 10.1.2.3",
                         "a.b.c.d", "10..2.3", "0x0a.1.2.3", "-1.2.3.4"};
    for (const char* value : bad) {
        for (std::string Net_conf::*field : {&Net_conf::ip_address, &Net_conf::mask, &Net_conf::router,
                                              &Net_conf::dns_main, &Net_conf::dns_add}) {
            Net_conf c = Manual("10.1.2.3", "255.255.255.0", "10.1.2.1", "10.1.2.53", "10.1.2.54");
            c.*field = value;
            EXPECT_EQ(-1, Net::connectEthernetNet(c)) << value;
        }
        EXPECT_FALSE(Net::isNetcfgValue(value)) << value;
    }
    // Default servers of the settings are held to the same rule.
    deploy("dnsDefaultMain=192.0.2.1O\n");
    EXPECT_EQ(-1, Net::connectEthernetNet(Manual("10.1.2.3", "", "10.1.2.1", "", "")));
    EXPECT_EQ(old, netcfg());
    EXPECT_TRUE(standIns.calls().empty());
    for (const char* good : {"", "0.0.0.0", "255.255.255.255", "192.168.1.10"})
        EXPECT_TRUE(Net::isNetcfgValue(good)) << good;
}

TEST_F(NetTest, ResetEmptiesTheStaticEthernetSettingsOfKindOneOnly)
{
    const Net_conf manual = Manual("10.1.2.3", "255.0.0.0", "10.1.2.1", "10.1.2.53", "10.1.2.54");
    Config cfg;
    cfg.IP_ADDRESS = "10.1.2.3";
    cfg.MASK = "255.0.0.0";
    cfg.ROUTER = "10.1.2.1";
    cfg.DNS_MAIN = "10.1.2.53";
    cfg.DNS_ADD = "10.1.2.54";
    cfg.ETH_UP = true;

    Net_conf conf = manual;
    EXPECT_EQ(0, Net::NetCfgReset(&conf, &cfg, 2));
    EXPECT_EQ(manual.ip_address + manual.dns_add, conf.ip_address + conf.dns_add);
    EXPECT_TRUE(conf.eth_manual);
    EXPECT_EQ("10.1.2.1", cfg.ROUTER);

    EXPECT_EQ(-1, Net::NetCfgReset(&conf, &cfg, 3));
    EXPECT_TRUE(logged("UNKNOWN NET!"));
    EXPECT_TRUE(conf.eth_manual);

    EXPECT_EQ(0, Net::NetCfgReset(&conf, &cfg, 1));
    EXPECT_FALSE(conf.eth_manual);
    EXPECT_EQ("", conf.ip_address + conf.mask + conf.router + conf.dns_main + conf.dns_add);
    EXPECT_EQ("", cfg.IP_ADDRESS + cfg.MASK + cfg.ROUTER + cfg.DNS_MAIN + cfg.DNS_ADD);
    EXPECT_TRUE(cfg.ETH_UP) << "only the addresses go";
}

TEST_F(NetTest, HostNamesResolveToDottedIpv4OrLeaveTheAddressAsItWas)
{
    std::string ip = "old";
    EXPECT_EQ(0, Net::getHostByName("127.0.0.1", ip));
    EXPECT_EQ("127.0.0.1", ip);
    ip = "old";
    EXPECT_EQ(1, Net::getHostByName("no-such-host.invalid", ip));
    EXPECT_EQ("old", ip);
    EXPECT_TRUE(logged("ERROR, no such host"));
}

TEST_F(NetTest, EthernetStatusAnswersThroughTheLinkReader)
{
    struct Up : Net {
        bool ethIsReady() override { return true; }
    } up;
    EXPECT_TRUE(up.getEthernetStatus());
    Net real;
    EXPECT_FALSE(real.getEthernetStatus()) << "no eth0 under the root";
    LcdRoot().mkdirs("/sys/class/net/eth0");
    LcdRoot().writeFile("/sys/class/net/eth0/carrier", "1\n");
    LcdRoot().writeFile("/sys/class/net/eth0/operstate", "unknown\n");
    EXPECT_TRUE(real.getEthernetStatus());
}

// Only the loopback in a namespace of its own: nothing to list. The
// namespace belongs to one thread and goes with it.
TEST_F(NetTest, OnlyTheLoopbackGivesNoAddresses)
{
    int error = 0;
    std::vector<std::string> ips = {"not asked"};
    std::thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            error = errno;
            return;
        }
        ips = Net::getAvailableIPs();
    }).join();
    if (error != 0)
        GTEST_SKIP() << "no network namespace here: " << std::strerror(error);
    EXPECT_TRUE(ips.empty()) << ips.front();
    for (const std::string& ip : Net::getAvailableIPs())
        EXPECT_NE("127.0.0.1", ip);
}

class SmsTest : public NetTest {
protected:
    void gatewayFor(const smssim::Server& server)
    {
        deploy("smsGatewayHost=127.0.0.1\nsmsGatewayPort=" + std::to_string(server.port()) + "\n");
    }
    // A simulator in the mode, taking any Host, made the gateway.
    std::unique_ptr<smssim::Server> gatewayIn(smssim::Mode mode)
    {
        smssim::Config config;
        config.host = "";
        config.mode = mode;
        auto server = std::make_unique<smssim::Server>(config);
        EXPECT_TRUE(server->Start()) << server->error();
        gatewayFor(*server);
        return server;
    }
    int send(const std::string& phones, const std::string& text)
    {
        Net net;
        return net.sendSMSreq(phones, text);
    }
};

TEST_F(SmsTest, TheMessageReachesTheGatewayEncodedAndA200GivesZero)
{
    smssim::Config config;
    config.host = "127.0.0.1";
    smssim::Server server(config);
    ASSERT_TRUE(server.Start()) << server.error();
    gatewayFor(server);
    const std::string text = toCp866("Чек №7 на 12.50 руб.\nСпасибо!") + "&psw=x%";
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, send("+79001234567", text));
    const std::string out = testing::internal::GetCapturedStdout();
    const auto messages = server.messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ("trebolk", messages[0].login);
    EXPECT_EQ("vanoq482", messages[0].password);
    EXPECT_EQ("+79001234567", messages[0].phones);
    EXPECT_EQ(text, messages[0].text);
    EXPECT_EQ("127.0.0.1", messages[0].host);
    EXPECT_EQ(0u, messages[0].requestLine.find("GET /sys/send.php?login=trebolk&psw=vanoq482&phones=%2B79001234567&mes="));
    // The headers, a blank line and the body reach standard output.
    EXPECT_NE(std::string::npos, out.find("Connection: close\n\nOK - 1 SMS")) << out;
    EXPECT_FALSE(logged("vanoq482"));
}

TEST_F(SmsTest, EveryAnswerButA200ReadToItsEndGivesOne)
{
    const struct {
        smssim::Mode mode;
        const char* name;
    } cases[] = {
        {smssim::Mode::Status400, "400"},          {smssim::Mode::Status500, "500"},
        {smssim::Mode::NotHttp, "not HTTP"},       {smssim::Mode::Close, "closed unanswered"},
        {smssim::Mode::LongStatus, "long status"}, {smssim::Mode::LongHeader, "long header"},
    };
    for (const auto& c : cases) {
        const auto server = gatewayIn(c.mode);
        EXPECT_EQ(1, send("+79001234567", "t")) << c.name;
        EXPECT_EQ(1u, server->messages().size()) << c.name;
    }
    deploy("smsGatewayPort=1\n");  // the placeholder host under .invalid
    EXPECT_EQ(1, send("+79001234567", "t"));
    EXPECT_TRUE(logged("ERROR, no such host"));
}

// A gateway that never answers ends at the bound of one read (10 s), one
// whose body has no end at the bound of the exchange (30 s), both on ticks.
TEST_F(SmsTest, ASilentOrEndlessGatewayEndsWhenItsBoundRunsOut)
{
    const struct {
        smssim::Mode mode;
        uint32_t least;
        uint32_t most;
    } cases[] = {
        {smssim::Mode::Silent, 1000, 2000},  // below the exchange's bound: the read's ended it
        {smssim::Mode::Endless, 3000, 4000},
    };
    for (const auto& c : cases) {
        const auto server = gatewayIn(c.mode);
        testing::internal::CaptureStdout();
        const uint32_t start = Platform_Ticks();
        auto f = std::async(std::launch::async, [&] { return send("+79001234567", "t"); });
        // The ticks stand still until the gateway holds the request, so the
        // bounds count from the same tick as `start`.
        ASSERT_TRUE(PollUntil([&] { return server->messages().size() == 1; }, 10000));
        // The request polls its socket in slices of 50 ms and looks at the
        // ticks between them: moved 2 a millisecond, they run past a bound
        // by a little only.
        while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
               Platform_Ticks() - start < 5000)
            Platform_TicksAdvance(2);
        ASSERT_EQ(std::future_status::ready, f.wait_for(std::chrono::seconds(5)));
        EXPECT_EQ(1, f.get());
        testing::internal::GetCapturedStdout();
        const uint32_t took = Platform_Ticks() - start;
        EXPECT_GE(took, c.least);
        EXPECT_LE(took, c.most);
    }
}
