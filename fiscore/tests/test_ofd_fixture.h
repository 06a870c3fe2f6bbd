// A fiscal register and its storage module (the FN simulator in-process on
// the root's /dev/i2c-0) for the OFD relay and link tests: formatted state
// records, fiscal status, the tick source under test control, and helpers
// that put messages in the module's queue and build the OFD's answers.
#pragma once
#include "dispatch_harness.h"
#include "network_linux.h"
#include "ofd_relay.h"

#include "fnsim/container.h"
#include "fnsim/simulator.h"
#include "fnsim/tlv.h"
#include "platform/ticks.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ofdtest {

using Bytes = std::vector<uint8_t>;
constexpr char kFn[] = "9999078900006666";

inline void Date7(uint8_t* d, int day, int hour)
{
    const uint8_t v[7] = {static_cast<uint8_t>(day), 5, 2024 & 0xFF, 2024 >> 8, static_cast<uint8_t>(hour), 0, 0};
    std::memcpy(d, v, sizeof v);
}

class OfdCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.mkdirs("/dev");
        root_.mkdirs("/solum_memory_files");
        Platform_TicksSetManual(true);
        FN_ThreadInit();
        FN_ExchangeReset();
        fnsim::Config c;
        c.fnNumber = kFn;
        sim_ = std::make_unique<fnsim::Simulator>(c);
        ASSERT_TRUE(sim_->Start(root_.at("/dev/i2c-0"))) << sim_->error();
        coretest::ResetCoreState(0);  // fiscal
        Reg[REGIST_FFD_VERSION] = 2;
        CurrCmdToExec = 0;
        IncomingCmdStep = 0;
        CommandBuffer_Clear();
        ConfirmationTimer = 0;
        channel_.Attach();
    }
    void TearDown() override
    {
        channel_.Detach();
        if (sim_)
            sim_->Stop();
        FN_ExchangeReset();
        CommandBuffer_Clear();
        OFDRelay_CancelAsk();
        ConfirmationTimer = 0;
        is_cmd_active = 0;
        Status = 0x02;
        Platform_TicksSetManual(false);
    }
    // A registration report and a shift opening: two messages for the OFD.
    void RegisterAndOpenShift()
    {
        uint8_t date[7];
        Date7(date, 17, 9);
        ASSERT_EQ(0u, FN_StartFisc(2, 0));
        FN_ClearDataBuf();
        FN_SetCommBuf(0x07);
        ASSERT_EQ(0u, FN_AddTLVByte(1209, 2));
        ASSERT_EQ(0u, FN_SendDataBuf());
        uint32_t fd = 0, fpd = 0;
        ASSERT_EQ(0u, FN_EndFisc(2, date, "7701234567", "0000000001012345", 1, 0, 0, 0, 0, nullptr, &fd, &fpd));
        ASSERT_EQ(0u, FN_StartShift(0, date));
        uint16_t shift = 0;
        ASSERT_EQ(0u, FN_EndShift(2, 0, &shift, &fd, &fpd, nullptr));
        ASSERT_EQ(0u, FN_GetStatus(nullptr, nullptr, nullptr));
        ASSERT_EQ(2u, Queued());
    }
    size_t Queued() const { return sim_->Snapshot().ofdQueue.size(); }
    Bytes MessageOf(uint32_t fd) const
    {
        const fnsim::State s = sim_->Snapshot();
        for (const fnsim::Document& d : s.archive)
            if (d.fd == fd)
                return fnsim::BuildContainer(d.type, kFn, d.fd, d.tlv, fnsim::KeyOfModule(kFn));
        return {};
    }
    // The OFD's receipt for a document, and the whole answer around it.
    static Bytes Receipt(uint32_t fd, const std::string& fn = kFn)
    {
        Bytes tlv;
        fnsim::TlvAddU32(tlv, 1040, fd);
        return fnsim::BuildContainer(fnsim::kDocOfdReceipt, fn, fd, tlv, fnsim::KeyOfModule("OFD"));
    }
    static Bytes Answer(const Bytes& receipt, size_t announced = SIZE_MAX)
    {
        if (announced == SIZE_MAX)
            announced = receipt.size();
        Bytes a;
        for (uint8_t b : {0x2A, 0x08, 0x41, 0x0A, 0x81, 0xA2, 0x01, 0x05})
            a.push_back(b);
        for (size_t i = 0; i < 16; ++i)
            a.push_back(static_cast<uint8_t>(kFn[i]));
        a.push_back(static_cast<uint8_t>(announced));
        a.push_back(static_cast<uint8_t>(announced >> 8));
        for (uint8_t b : {0x14, 0x00, 0x00, 0x00})
            a.push_back(b);
        for (uint8_t b : receipt)
            a.push_back(b);
        return a;
    }
    // Runs one command through the dispatcher as the main cycle would.
    void Run(uint8_t code, const std::string& data = "") { channel_.Dispatch(code, data); }
    // Code and error digits of reply i, then its data.
    std::string ReplyHead(size_t i) const { return replies_.at(i).substr(2, 4); }
    std::string ReplyData(size_t i) const
    {
        const std::string& r = replies_.at(i);
        size_t end = r.find('\x03', 6);
        return r.substr(6, end == std::string::npos ? std::string::npos : end - 6);
    }

    TestRoot root_;
    std::unique_ptr<fnsim::Simulator> sim_;
    coretest::CommandChannel channel_;
    std::vector<std::string>& replies_ = channel_.replies;
};

}  // namespace ofdtest
