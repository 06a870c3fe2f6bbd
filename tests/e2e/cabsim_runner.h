// cabsim, the cloud stand-in, as a program beside a running Varno: started
// on free ports with the test PKI, and the register's deployment settings
// and CA store pointing every cloud host at its HTTPS port.
#pragma once
#include "cabsim/server.h"
#include "cabsim/test_pki.h"
#include "process.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

class CabsimRunner {
public:
    // cabsim under `root` with `extra` options; `deployMore` follows the
    // settings of the test hosts in /Varno/deploy.conf.
    void start(const TestRoot& root, const std::vector<std::string>& extra = {}, const std::string& deployMore = "")
    {
        root_ = &root;
        const std::string pki = std::string(REGISTER_BIN_DIR) + "/../test-pki";
        std::string error;
        ASSERT_TRUE(cabsim::TestPki(std::string(REGISTER_SOURCE_DIR) + "/scripts/test_pki.sh", pki, error)) << error;
        std::vector<std::string> args = {"--root", root.path(), "--pki", pki};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(process_.start("cabsim", args, root.path(), {}, root.at("/cabsim.out")));
        // Polls the ports file that cabsim writes once it listens.
        ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(root.at("/cabsim/ports")).find("prod ") != std::string::npos; },
                              10000))
            << ReadWholeFile(root.at("/cabsim.out"));
        ASSERT_EQ(3, std::sscanf(ReadWholeFile(root.at("/cabsim/ports")).c_str(), "https %u\nhub %u\nprod %u", &https_,
                                 &hub_, &prod_));
        // The CA store is a board path, inside the root.
        root.writeFile("/etc/ssl/cabinet-test-ca.pem", ReadWholeFile(pki + "/ca.pem"));
        root.writeFile("/Varno/deploy.conf", "cloudConnectTo=127.0.0.1:" + std::to_string(https_) +
                                                 "\ncloudCaStore=/etc/ssl/cabinet-test-ca.pem\nsiteServer=cabinet.test\n"
                                                 "updateSiteServer=cabinet.test\nhubName=hub\nhubNameBeta=hub-beta\n"
                                                 "updateName=update\nupdateNameBeta=update-beta\n" +
                                                 deployMore);
        ::chmod(root.at("/Varno/deploy.conf").c_str(), 0600);
    }
    void stop() { process_.stop(); }
    // cabsim's scripted answers of its HTTPS port (see sim/cabsim/README.md),
    // written whole; an empty object hands every endpoint back to the model.
    void script(const nlohmann::json& https) const
    {
        const std::string tmp = root_->at("/cabsim/script.json.tmp");
        root_->writeFile("/cabsim/script.json.tmp", nlohmann::json{{"https", https}}.dump());
        std::rename(tmp.c_str(), root_->at("/cabsim/script.json").c_str());
    }
    // What cabsim has been asked so far.
    std::vector<nlohmann::json> requests() const
    {
        std::vector<nlohmann::json> lines;
        for (const std::string& line : cabsim::RecordedRequests(root_->path()))
            lines.push_back(nlohmann::json::parse(line));
        return lines;
    }
    std::string diagnostics() const
    {
        return ReadWholeFile(root_->at("/cabsim.out")) + ReadWholeFile(root_->at("/cabsim/requests.jsonl"));
    }
    unsigned prodPort() const { return prod_; }
    unsigned hubPort() const { return hub_; }

private:
    const TestRoot* root_ = nullptr;
    ChildProcess process_;
    unsigned https_ = 0, hub_ = 0, prod_ = 0;
};

// The root's Ethernet link up, and the link check's route commands sent to
// a stand-in in the root's /bin (never the host's routes).
inline void CloudRootLinkUp(const TestRoot& root)
{
    root.writeFile("/bin/route", "#!/bin/sh\nexit 0\n");
    ::chmod(root.at("/bin/route").c_str(), 0755);
    root.mkdirs("/sys/class/net/eth0");
    root.writeFile("/sys/class/net/eth0/carrier", "1\n");
    root.writeFile("/sys/class/net/eth0/operstate", "up\n");
}

// For a Menu in the test's process: the Ethernet link of the root up, and
// the link check's route commands sent to a stand-in in the root's /bin,
// first on PATH until stop (never the host's routes).
class CloudLinkStandIn {
public:
    void start(const TestRoot& root)
    {
        const char* path = std::getenv("PATH");
        savedPath_ = path ? path : "/usr/bin:/bin";
        CloudRootLinkUp(root);
        ::setenv("PATH", (root.at("/bin") + ":" + savedPath_).c_str(), 1);
    }
    void stop()
    {
        if (!savedPath_.empty())
            ::setenv("PATH", savedPath_.c_str(), 1);
        savedPath_.clear();
    }
    ~CloudLinkStandIn() { stop(); }

private:
    std::string savedPath_;
};
