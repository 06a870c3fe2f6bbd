// The register's screen for the main program's screen benchmarks: an Lcd
// on the scratch root's framebuffer with the test server running and a
// client reading every event. One per process, shared by every benchmark
// (the renderer starts once).
#pragma once
#include "lcd.h"
#include "loopback.h"
#include "scratch_root.h"
#include "varno_test_api.h"
#include "varno_test_runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lcdbench {

// The register's screen with the test server running and a client reading
// every event; made once per process (the renderer starts once).
class Bench {
public:
    static Bench& get()
    {
        static Bench bench;
        return bench;
    }
    bool ok() const { return ok_; }
    Lcd& lcd() { return *lcd_; }

private:
    Bench()
    {
        root_ = MakeScratchRoot("varno-lcd-bench");
        if (root_.empty() || ::chdir(LCD_ICO_PARENT) != 0)
            return;
        const int port = LoopbackFreePort(), eventsPort = LoopbackFreePort();
        ::setenv("VARNO_TEST_PORT", std::to_string(port).c_str(), 1);
        ::setenv("VARNO_EVENTS_PORT", std::to_string(eventsPort).c_str(), 1);
        server_ = std::make_shared<VARNO_TEST_API>();
        runner_ = std::make_unique<VarnoTestRunner>(server_, nullptr);
        serverThread_ = std::thread([this] { VarnoTestServer_(*runner_); });
        cmd_ = LoopbackConnect(port);
        for (int i = 0; i < 500 && !server_->eventsRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        events_ = LoopbackConnect(eventsPort);
        if (cmd_ < 0 || events_ < 0)
            return;
        reader_ = std::thread([this] {
            char chunk[65536];
            while (!stop_) {
                pollfd p{events_, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0 && ::recv(events_, chunk, sizeof chunk, 0) <= 0)
                    break;
            }
        });
        lcd_ = std::make_unique<Lcd>(server_);
        ok_ = true;
    }
    ~Bench()
    {
        lcd_.reset();
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
        if (server_)
            server_->shutdown();
        if (serverThread_.joinable())
            serverThread_.join();
        for (int fd : {cmd_, events_})
            if (fd >= 0)
                ::close(fd);
        RemoveScratchRoot(root_);
    }

    bool ok_ = false;
    std::string root_;
    std::shared_ptr<VARNO_TEST_API> server_;
    std::unique_ptr<VarnoTestRunner> runner_;
    std::thread serverThread_, reader_;
    std::atomic<bool> stop_{false};
    int cmd_ = -1, events_ = -1;
    std::unique_ptr<Lcd> lcd_;
};

inline double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

} // namespace lcdbench
