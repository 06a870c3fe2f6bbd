// A root for the cloud client's tests: its log database, the deployment's
// settings file, the kernel's interface files of the links and stand-in
// programs first on PATH.
#pragma once
#include "https_exchange.h"
#include "log_root_test.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

class CloudTest : public LogRootTest {
protected:
    void SetUp() override
    {
        LogRootTest::SetUp();
        const char* path = std::getenv("PATH");
        savedPath_ = path ? path : "/usr/bin:/bin";
        root_.mkdirs("/bin");
        ::setenv("PATH", (root_.at("/bin") + ":" + savedPath_).c_str(), 1);
        // A link check may steer the 2G route: never the host's.
        standIn("route");
    }
    void TearDown() override
    {
        ::setenv("PATH", savedPath_.c_str(), 1);
        HttpsExchange::jsonSnifferEnable = false;
        HttpsExchange::stallSeconds = 60;
        LogRootTest::TearDown();
    }
    void deploy(const std::string& text) const { root_.writeFile("/Varno/deploy.conf", text); }
    // An interface's carrier and operational state; an empty text leaves
    // that file out.
    void link(const std::string& iface, const std::string& carrier, const std::string& operstate = "") const
    {
        root_.mkdirs("/sys/class/net/" + iface);
        if (!carrier.empty())
            root_.writeFile("/sys/class/net/" + iface + "/carrier", carrier + "\n");
        if (!operstate.empty())
            root_.writeFile("/sys/class/net/" + iface + "/operstate", operstate + "\n");
    }
    // A program on PATH that appends its arguments to /calls/NAME and ends
    // with `status`.
    void standIn(const std::string& name, int status = 0) const
    {
        root_.mkdirs("/calls");
        const std::string file = root_.at("/bin/" + name);
        root_.writeFile("/bin/" + name, "#!/bin/sh\necho \"$@\" >> '" + root_.at("/calls/" + name) +
                                            "'\nexit " + std::to_string(status) + "\n");
        ::chmod(file.c_str(), 0755);
    }
    std::string calls(const std::string& name) const
    {
        return ReadWholeFile(root_.at("/calls/" + name));
    }

private:
    std::string savedPath_;
};
