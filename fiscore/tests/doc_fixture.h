// A formatted register of type 56 with the FN simulator on its I2C path and
// the printer simulator on its printer line, for the document engine's tests.
// Commands go through the dispatcher over the main channel's command buffer,
// as the main cycle runs them; replies come from the channel's send hook.
// Fiscal() registers the storage module and the register first.
#pragma once
#include "dispatch_harness.h"
#include "doc_positions.h"
#include "heatprint.h"
#include "miscfunc.h"
#include "print_fn_doc.h"

#include "fnsim/simulator.h"
#include "fnsim/tlv.h"
#include "printsim/printsim.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace doctest {

using coretest::Fields;
using coretest::Reply;

inline int64_t Money(const uint8_t* p) { return DocGetMoney(p); }
inline std::string Cp(const char* utf8) { return ToCp866(utf8); }

constexpr const char* kFnNumber = "9999078900001234";

class DocFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.mkdirs("/dev");
        FN_ThreadInit();
        FN_ExchangeReset();
        coretest::ResetCoreState(0x02);  // started, not fiscalised
        InitTaxRates();
        SetNeedSendReqs();

        fnsim::Config fn;
        fn.fnNumber = kFnNumber;
        fn.stateFile = root_.at("/fnsim.state");
        fn_ = std::make_unique<fnsim::Simulator>(fn);
        ASSERT_TRUE(fn_->Start(root_.at("/dev/i2c-0"))) << fn_->error();
        printsim::Options po;
        po.logToStderr = false;
        printer_ = std::make_unique<printsim::PrinterSim>(po);
        ASSERT_TRUE(printer_->start(root_.at("/dev/ttyS10")));
        Heatprint_Init();
        printer_->clearPaper();

        channel_.Attach();
    }
    void TearDown() override
    {
        channel_.Detach();
        DocFunc_Reset();
        if (fn_)
            fn_->Stop();
        FN_ExchangeReset();
        if (printer_)
            printer_->stop();
    }

    // Registers the module (format 1.05, general taxation) and the register.
    void Fiscal()
    {
        uint8_t now[7];
        DateTime_Get(now);
        ASSERT_EQ(0u, FN_StartFisc(2, 0));
        FN_ClearDataBuf();
        FN_SetCommBuf(0x07);
        FN_AddTLVByte(1209, 2);
        ASSERT_EQ(0u, FN_SendDataBuf());
        uint32_t fd = 0, fpd = 0;
        ASSERT_EQ(0u, FN_EndFisc(2, now, "7701234567", "0000000001012345", 1, 0, 0, 0, 0, nullptr, &fd, &fpd));
        std::memcpy(Reg + REGIST_REG_NUMBER, "0000000001012345", 16);
        std::memcpy(Reg + REGIST_INN, "7701234567  ", 12);
        std::memcpy(Reg + REGIST_FN_NUMBER, kFnNumber, 16);
        Reg[REGIST_TAX_SYSTEMS] = 1;
        std::snprintf(RegNo, sizeof RegNo, "%s", "0000000001012345");
        std::snprintf(Inn, sizeof Inn, "%s", "7701234567");
        Reg[REGIST_FFD_VERSION] = 2;
        UpdateRegist();
        Status = 0;
        ASSERT_EQ(0u, FN_GetStatus(nullptr, nullptr, nullptr));
        SetNeedSendReqs();
    }

    Reply Run(uint8_t code, const Fields& fields) { return channel_.Run(code, fields); }
    int Error(uint8_t code, const Fields& fields) { return Run(code, fields).error; }

    // A sale receipt: open, the positions "name|qty|price|rate" given.
    void OpenSale(uint8_t kind = DOC_SALE)
    {
        ASSERT_EQ(0, Error(0x30, {std::to_string(kind), "1", Cp("Иванов")}));
    }
    void Position(const char* name, const char* qty, const char* price, const char* rate = "0")
    {
        ASSERT_EQ(0, Error(0x42, {Cp(name), "", qty, price, rate}));
    }
    std::string Paper() const { return printer_->text(); }
    // The document the storage is forming, once the queued data reached it.
    std::vector<uint8_t> OpenFnDoc()
    {
        FN_GetStatus(nullptr, nullptr, nullptr);
        return fn_->Snapshot().docTlv;
    }
    const fnsim::Document& LastFnDoc()
    {
        snapshot_ = fn_->Snapshot();
        return snapshot_.archive.back();
    }

    TestRoot root_;
    std::unique_ptr<fnsim::Simulator> fn_;
    std::unique_ptr<printsim::PrinterSim> printer_;
    coretest::CommandChannel channel_;
    std::vector<std::string>& replies_ = channel_.replies;
    fnsim::State snapshot_;
};

} // namespace doctest

namespace doctest {

using Tlv = std::pair<uint16_t, std::vector<uint8_t>>;

// The TLVs of a document (or of a compound value), in order.
inline std::vector<Tlv> Tlvs(const std::vector<uint8_t>& bytes)
{
    std::vector<Tlv> out;
    size_t pos = 0;
    while (pos + 4 <= bytes.size()) {
        const uint16_t tag = static_cast<uint16_t>(bytes[pos] | (bytes[pos + 1] << 8));
        const size_t len = static_cast<size_t>(bytes[pos + 2] | (bytes[pos + 3] << 8));
        if (pos + 4 + len > bytes.size())
            break;
        out.emplace_back(tag, std::vector<uint8_t>(bytes.begin() + pos + 4, bytes.begin() + pos + 4 + len));
        pos += 4 + len;
    }
    return out;
}

inline std::vector<std::vector<uint8_t>> TlvValues(const std::vector<uint8_t>& bytes, uint16_t tag)
{
    std::vector<std::vector<uint8_t>> out;
    for (const Tlv& t : Tlvs(bytes))
        if (t.first == tag)
            out.push_back(t.second);
    return out;
}

// A little-endian unsigned value of up to 8 bytes.
inline uint64_t Le(const std::vector<uint8_t>& v)
{
    uint64_t x = 0;
    for (size_t i = v.size(); i-- > 0;)
        x = (x << 8) | v[i];
    return x;
}

inline std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

} // namespace doctest
