// A fiscal core with its FN simulator in a fresh root, and a protocol
// connection to it. Restartable, so tests can check what survives.
#pragma once
#include "fcclient/frame.h"
#include "process.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using fcclient::Reply;

// The pages the printer simulator has kept under the root's /paper whose
// names end with `suffix` (".txt", ".png"), in order.
inline std::vector<std::string> PaperFiles(const TestRoot& root, const char* suffix)
{
    const std::string end = suffix;
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(root.at("/paper").c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0)
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every text page the printer simulator has kept, in order, as one text.
inline std::string PaperText(const TestRoot& root)
{
    std::string text;
    for (const std::string& name : PaperFiles(root, ".txt"))
        text += root.readFile("/paper/" + name);
    return text;
}

class Fiscore : public ::testing::Test {
protected:
    void SetUp() override
    {
        port_ = FreePort();
        agentPort_ = FreePort();
        prepareRoot();
        startAll();
    }
    // Lays out what the board has before the programs start.
    virtual void prepareRoot() {}
    void startAll()
    {
        root_.mkdirs("/dev");
        ASSERT_TRUE(fnsim_.start("fnsim", {"--socket", root_.at("/dev/i2c-0"), "--state", root_.at("/fnsim.state")},
                                 root_.path(), env(), root_.at("/fnsim.log")));
        // Polls for fnsim's socket: fnsim makes it in its own process.
        ASSERT_TRUE(WaitUntil([this] { return ::access(root_.at("/dev/i2c-0").c_str(), F_OK) == 0; }, 5000))
            << "fnsim made no socket";
        startCore();
    }
    void startCore()
    {
        ASSERT_TRUE(proc_.start("fiscore", {}, root_.path(), env()));
        ASSERT_TRUE(conn_.connect("127.0.0.1", static_cast<uint16_t>(port_), 15000)) << "fiscore did not listen";
        // Commands are served (and ENQ answered) from the end of start-up on;
        // polls the log, which the core writes from its own process.
        WaitUntil([this] { return log().find("All Inited OK") != std::string::npos; }, 10000);
        ASSERT_NE(log().find("All Inited OK"), std::string::npos) << "fiscore did not finish its start-up";
    }
    std::string log() const { return ReadWholeFile(root_.path() + "/mordix.log"); }
    virtual std::map<std::string, std::string> env() const
    {
        return {{"REGISTER_ROOT", root_.path()},
                {"FISCORE_PORT", std::to_string(port_)},
                {"FISCORE_AGENT_PORT", std::to_string(agentPort_)}};
    }
    std::string frame(char id, const std::string& code, const std::string& data, int csDelta = 0,
                      const std::string& pw = "TOVK")
    {
        std::string f = fcclient::buildFrameRaw(pw, static_cast<uint8_t>(id), 0, data);
        f.replace(6, 2, code);
        uint8_t x = 0;
        for (size_t i = 1; i + 2 < f.size(); ++i)
            x ^= static_cast<uint8_t>(f[i]);
        x = static_cast<uint8_t>(x + csDelta);
        char cs[3];
        std::snprintf(cs, sizeof cs, "%02X", x);
        f.replace(f.size() - 2, 2, cs);
        return f;
    }
    Reply send(const std::string& bytes, bool expectReply = true, int timeoutMs = 3000)
    {
        EXPECT_TRUE(conn_.sendRaw(bytes));
        Reply r;
        bool got = conn_.readReply(r, expectReply ? timeoutMs : 400);
        EXPECT_EQ(got, expectReply);
        return r;
    }
    // Stops the core only (SIGTERM; the core has no orderly stop) and starts it again.
    void restartCore()
    {
        conn_.close();
        proc_.stop();
        ::unlink((root_.path() + "/mordix.log").c_str());
        startCore();
    }
    Reply command(uint8_t code, const std::vector<std::string>& fields)
    {
        Reply r;
        EXPECT_TRUE(conn_.command(code, fields, r))
            << "no reply to " << int(code) << " (link failure " << int(conn_.lastFailure()) << ")";
        return r;
    }
    TestRoot root_;
    int port_ = 0, agentPort_ = 0;
    ChildProcess fnsim_;
    ChildProcess proc_;
    fcclient::Connection conn_;
};

