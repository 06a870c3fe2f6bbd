// The cloud client against cabsim, the cloud stand-in, on verified TLS: the
// program runs beside the test with its root in the test's root, the test
// CA's certificate in the root's CA store and the deployment's settings
// pointing every cloud host at its HTTPS port.
#pragma once
#include "cloud_fixture.h"
#include "paced_clock.h"

#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

class CabsimTest : public CloudTest {
protected:
    // The host names of the cloud under test; "ca2" and "wrongname" as a
    // first label get certificates the register must refuse.
    static constexpr const char* kSite = "cabinet.test";

    void SetUp() override
    {
        CloudTest::SetUp();
        ASSERT_FALSE(pki().empty()) << "the test PKI could not be made";
        root_.writeFile("/etc/ssl/cabinet-ca.pem", ReadWholeFile(pki() + "/ca.pem"));
        const std::string bin = std::string(VARNO_BIN).substr(0, std::string(VARNO_BIN).rfind('/'));
        const std::string program = bin + "/cabsim";
        ASSERT_EQ(0, ::access(program.c_str(), X_OK)) << program << " is not built";
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string dir = root_.path();
            ::execl(program.c_str(), program.c_str(), "--root", dir.c_str(), "--pki", pki().c_str(), "--port", "0",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // cabsim writes its ports file whole once all its ports listen.
        ASSERT_TRUE(PollUntil([this] { return readPorts(); }, 10000, std::chrono::milliseconds(5)));
        deploy(settings(""));
    }
    void TearDown() override
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        CloudTest::TearDown();
    }

    // The deployment's settings for the test hosts, followed by `more`.
    std::string settings(const std::string& more) const
    {
        return "hubName=hub\nhubNameBeta=hubbeta\nupdateName=upd\nupdateNameBeta=updbeta\nsiteServer=" +
               std::string(kSite) + "\ncloudCaStore=/etc/ssl/cabinet-ca.pem\ncloudConnectTo=127.0.0.1:" +
               std::to_string(https_) + "\n" + more;
    }
    // cabsim's answers by endpoint (see sim/cabsim/README.md), written whole.
    void script(const nlohmann::json& https) const
    {
        const std::string tmp = root_.at("/cabsim/script.json.tmp");
        std::ofstream(tmp) << nlohmann::json{{"https", https}}.dump();
        std::rename(tmp.c_str(), root_.at("/cabsim/script.json").c_str());
    }
    // A file of cabsim's file store, under /files/.
    void serve(const std::string& path, const std::string& bytes) const
    {
        const size_t slash = path.rfind('/');
        root_.mkdirs("/cabsim/files/" + path.substr(0, slash));
        root_.writeFile("/cabsim/files/" + path, bytes);
    }
    // Every request cabsim took, oldest first.
    std::vector<nlohmann::json> requests() const
    {
        std::vector<nlohmann::json> out;
        std::ifstream in(root_.at("/cabsim/requests.jsonl"));
        for (std::string line; std::getline(in, line);)
            out.push_back(nlohmann::json::parse(line));
        return out;
    }
    std::string url(const std::string& host, const std::string& path) const
    {
        return "https://" + host + "." + kSite + path;
    }
    int hubPort() const { return hub_; }
    int prodPort() const { return prod_; }

private:
    // Made once per test program, outside every test's root.
    static const std::string& pki()
    {
        static const std::string dir = [] {
            char tmpl[] = "/tmp/cloud-pki-XXXXXX";
            if (!::mkdtemp(tmpl))
                return std::string();
            const std::string d = tmpl;
            const std::string script = std::string(UTM_FIXTURE_DIR) + "/../../../scripts/test_pki.sh";
            const std::string cmd = "'" + script + "' '" + d + "' >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0)
                return std::string();
            static const std::string kept = d;
            std::atexit([] { RemoveTree(kept); });
            return d;
        }();
        return dir;
    }
    bool readPorts()
    {
        std::ifstream in(root_.at("/cabsim/ports"));
        std::string name;
        int port = 0;
        while (in >> name >> port)
            (name == "https" ? https_ : name == "hub" ? hub_ : prod_) = port;
        return https_ > 0 && hub_ > 0 && prod_ > 0;
    }

    pid_t pid_ = -1;
    int https_ = 0, hub_ = 0, prod_ = 0;
};
