// The library's whole operation against a terminal in memory (the fake
// line in place of `pos`'s serial port), with a bank host on loopback, in
// one working directory per test program (the logger is set up once per
// process, in the directory of the first operation).
#pragma once
#include "bankterm_internal.h"
#include "fake_port.h"

#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

// A host on 127.0.0.1 that takes one connection, records what it reads and
// answers the first read with `answer`.
class LoopbackHost {
public:
    explicit LoopbackHost(std::string answer);
    ~LoopbackHost();
    uint16_t port() const { return port_; }
    std::string received();

private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::string answer_;
    std::string received_;
    std::thread thread_;
};

class BankTermDialogue : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void allowLoopback() { root_.writeFile("/Varno/deploy.conf", "bankHostAllow=127.0.0.1\n"); }
    // Runs one operation; the terminal answers the request with `messages`.
    std::string run(const std::string& request, const std::vector<std::string>& messages, size_t pack = 0);
    // The library's messages to the terminal after the request.
    std::vector<std::string> replies() const;
    std::string logSinceStart() const;

    TestRoot root_;
    FakePort::Shared line_;
    size_t logStart_ = 0;
    std::string (*resolve_host_)(const std::string&) = nullptr;
};

std::string Msg(const std::string& method, const std::string& params = "", const std::string& id = "5");
