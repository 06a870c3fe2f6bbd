// A pinpad on ROOT/dev/ttyACM0 for answers paxsim does not give: every
// request is acknowledged and answered at once with its own operation code,
// the identifier PX800417, status 1 to the terminal check (field 25 = 26)
// and `status` to the rest, and `text` in field 19 when it is not empty.
// What the library sends after an answer (its ACK, EOT) is read and left.
#pragma once
#include "bankhostsim/serve_thread.h"
#include "paxsim/wire.h"
#include "simcommon/pty_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

class ScriptedPinpad {
public:
    ScriptedPinpad(const std::string& root, std::string text, int status = 1)
        : text_(std::move(text)), status_(status), link_(root + "/dev/ttyACM0")
    {
        std::string name, step;
        EXPECT_TRUE(simcommon::OpenRawPty(master_, slave_, name, step)) << step;
        EXPECT_TRUE(simcommon::LinkDevice(name, link_, step)) << step;
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedPinpad()
    {
        stop_ = true;
        thread_.join();
        ::unlink(link_.c_str());
        bankhostsim::CloseAll({&master_, &slave_});
    }
    ScriptedPinpad(const ScriptedPinpad&) = delete;
    ScriptedPinpad& operator=(const ScriptedPinpad&) = delete;

private:
    void serve()
    {
        std::string rx, unit;
        while (!stop_) {
            struct pollfd p = {master_, POLLIN, 0};
            // The stop flag is looked at between reads.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buf[512];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0)
                rx.append(buf, static_cast<size_t>(n));
            for (paxsim::Unit kind; (kind = paxsim::TakeUnit(rx, unit)) != paxsim::Unit::None;) {
                paxsim::Fields request;
                std::string error;
                if (kind != paxsim::Unit::Stx || !paxsim::ParseStx(unit, request, error))
                    continue;
                const long code = paxsim::FindInt(request, 25, -1);
                paxsim::Fields answer = {{25, std::to_string(code)},
                                         {27, "PX800417"},
                                         {39, std::to_string(code == 26 ? 1 : status_)}};
                if (!text_.empty())
                    answer.push_back({19, text_});
                const std::string reply = std::string(1, static_cast<char>(paxsim::kAck)) + paxsim::BuildStx(answer);
                EXPECT_EQ(::write(master_, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
            }
        }
    }

    std::string text_;
    int status_;
    std::string link_;
    int master_ = -1, slave_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
