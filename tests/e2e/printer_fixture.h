// The main program's Printer on the real core with the printer simulator:
// the Printer's link to the core, its PRINTER events, and the documents
// printsim has cut.
#pragma once

#include "fcclient/fclib.h"
#include "fiscal_fixture.h"
#include "printer.h"
#include "testsupport/logdb.h"
#include "varno_test_api.h"

#include <chrono>
#include <memory>
#include <thread>

class PrinterE2e : public PrintedRegister {
protected:
    void SetUp() override
    {
        PrintedRegister::SetUp();
        if (HasFatalFailure())
            return;
        root_.mkdirs("/Varno");
        FreshLogDb(root_.at("/Varno/logDb.db"));
        libSetTimeouts(3000, 60000);
        // The core serves one client at a time: the Printer's link takes over.
        conn_.close();
        libSetIP("127.0.0.1");
        libSetPort(port_);
        libSetPasswd(COUNTRY_RUSSIA);
        server_ = std::make_shared<VARNO_TEST_API>();
        server_->eventsOpen();
        printer_ = std::make_unique<Printer>(server_);
    }
    void TearDown() override { libSetTimeouts(3000, 30000); }

    // The documents printsim has cut, by name.
    std::vector<std::string> documents(const char* suffix) const { return PaperFiles(root_, suffix); }
    // Waits until printsim has cut no new document for a while: the count of
    // pages is all it shows of its work, polled from its own process.
    size_t settled() const
    {
        size_t n = documents(".png").size();
        for (int quiet = 0; quiet < 8;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const size_t now = documents(".png").size();
            quiet = now == n ? quiet + 1 : 0;
            n = now;
        }
        return n;
    }

    std::shared_ptr<VARNO_TEST_API> server_;
    std::unique_ptr<Printer> printer_;
};
