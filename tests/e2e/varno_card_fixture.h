// A running Varno that takes card payments: the sale fixture with the
// terminal mode stored, the way to the card screen, the slip store and the
// archive's cashless sum; paxsim as the PAX pinpad unless a test's register
// has none.
#pragma once
#include "pax_requests.h"
#include "paxsim/paxsim.h"
#include "varno_excise_fixture.h"

#include <memory>
#include <string>
#include <vector>

// The pinpad's approved operations as "operation amount", in order.
inline std::vector<std::string> PaxOperations(const paxsim::PaxSim& sim)
{
    std::vector<std::string> out;
    for (const paxsim::JournalEntry& e : sim.journal())
        out.push_back(std::to_string(e.operation) + " " + std::to_string(e.amount));
    return out;
}

// The excise fixture for its menu walk; its alcohol module is not used.
class VarnoPax : public VarnoExcise {
protected:
    // The pinpad's options; false for a register without one.
    virtual bool configurePax(paxsim::Options& o) const
    {
        o.device = "ttyPos0";
        return true;
    }
    void prepareRoot() override
    {
        VarnoExcise::prepareRoot();
        paxsim::Options o;
        o.logToStderr = false;
        if (!configurePax(o))
            return;
        pax_ = std::make_unique<paxsim::PaxSim>(o);
        std::string error;
        ASSERT_TRUE(pax_->Start(root_.path(), &error)) << error;
    }
    void TearDown() override
    {
        VarnoExcise::TearDown();
        pax_.reset();
    }
    // The sale's stores with the terminal mode stored beside them.
    void prepareStores(int terminalMode)
    {
        VarnoSale::prepareStores();
        ASSERT_EQ("", SqliteRows(root_.at("/Varno/configDb.db"),
                                 "UPDATE CONFIG SET TERMINAL_MODE=" + std::to_string(terminalMode) + ";"));
    }
    // The shift open (the second one with `secondShift`), the stores with
    // `terminalMode`, Varno up to its sale screen.
    void startInSale(int terminalMode, bool secondShift = false)
    {
        ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
        if (secondShift) {
            ASSERT_EQ(0, command(0x21, {fiscal::kCashier}).error);
            ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
        }
        prepareStores(terminalMode);
        startVarno();
        loginIntoSale();
    }
    // From the receipt's lines through the payment list's cashless entry.
    void toCardScreen()
    {
        ASSERT_TRUE(pressFor("KEY_ENTER", "1. Наличными")) << diagnostics();
        ASSERT_TRUE(pressFor("KEY_2", "NOTIFICATION_SALE_CONFIRM")) << diagnostics();
    }
    // Varno and the core stopped, the TLVs of the receipt numbered `fd` (a
    // query's row), whose cashless sum must be the sale's 185,50.
    std::vector<fiscal::Tlv> paidByCardInTheArchive(const std::string& fd)
    {
        varno_.kill();
        stopCore();
        const std::vector<fiscal::Tlv> tlvs = archived(static_cast<uint32_t>(std::stoul(fd)));
        const fiscal::Tlv* cashless = fiscal::Find(tlvs, 1081);
        EXPECT_EQ(18550u, cashless ? fiscal::Le(cashless->value) : 0u) << "the cashless sum";
        return tlvs;
    }
    std::string slips(const std::string& query) const { return SqliteRows(root_.at("/Varno/slips.db"), query); }
    // What the terminal recorded, for a failure's message.
    virtual std::string terminalRecords() const
    {
        if (!pax_)
            return "no pinpad\n";
        std::string out = ::testing::PrintToString(pax_->findings()) + "\n";
        for (const paxsim::LineRecord& r : pax_->records())
            out += std::to_string(r.seq) + (r.in ? " in " : " out ") + std::to_string(r.bytes.size()) + "\n";
        return out;
    }

    // The requests as their operation code (field 25), with the amount
    // (field 0) when there is one.
    std::vector<std::string> requested() const
    {
        std::vector<std::string> out;
        if (!pax_)
            return out;
        for (const paxsim::Fields& fields : PaxRequests(*pax_)) {
            const std::string* amount = paxsim::Find(fields, 0);
            out.push_back(std::to_string(paxsim::FindInt(fields, 25, -1)) + (amount ? " " + *amount : ""));
        }
        return out;
    }

    // The receipt's two lines paid by card: the card screen's Enter, then
    // until `saved` receipts are stored (`mark`: the events' size before
    // that Enter).
    void sellByCard(size_t saved, size_t& mark)
    {
        addTwoLines();
        ASSERT_FALSE(HasFatalFailure());
        toCardScreen();
        ASSERT_FALSE(HasFatalFailure());
        mark = events().size();
        press("KEY_ENTER");
        ASSERT_TRUE(DriveClockUntil(root_, [&] { return waitLogCount("Save receipts in data base OK!", saved); }))
            << diagnostics() << terminalRecords();
    }
    // From the sale screen to the return of a sale with its line of 150,00.
    void toReturnOfTheSale()
    {
        ASSERT_TRUE(pressFor("KEY_CANCEL", "listScreen")) << diagnostics();
        ASSERT_TRUE(openMenu({"Расход и Возврат", "Возврат", "Возврат прихода"})) << menuTrail_;
        ASSERT_TRUE(waitEvents(started_, "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();
        returnLine();
    }
    void returnLine()
    {
        typeSum({{"KEY_1", "1"}, {"KEY_5", "15"}, {"KEY_0", "150"}});
        ASSERT_TRUE(pressFor("KEY_ENTER", "salesListScreen")) << diagnostics();
    }
    // The digits of a reference number, each seen in the entry before the
    // next; this entry's keys come without their own key events.
    void typeReference(const std::string& digits)
    {
        for (size_t i = 0; i < digits.size(); ++i) {
            const size_t from = events().size();
            press(std::string("KEY_") + digits[i]);
            ASSERT_TRUE(waitEvents(from, "\"inputValue\":\"" + digits.substr(0, i + 1) + "\"")) << digits[i];
        }
    }
    // The return's card screen, its Enter, the number and the Enter that
    // ends it (`mark` the events' size before that Enter).
    void refundWith(const std::string& digits, size_t& mark)
    {
        toCardScreen();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(pressFor("KEY_ENTER", "ссылки")) << diagnostics();
        typeReference(digits);
        ASSERT_FALSE(HasFatalFailure());
        mark = events().size();
        press("KEY_ENTER");
    }
    // Varno and the core stopped, the storage's archive holds no receipt.
    void expectNoReceiptInTheArchive()
    {
        varno_.kill();
        stopCore();
        const uint32_t last = lastFd();
        for (uint32_t fd = 1; fd <= last; ++fd) {
            uint16_t type = 0;
            archived(fd, &type);
            EXPECT_NE(3, type) << "a receipt as document " << fd;
        }
    }

    std::unique_ptr<paxsim::PaxSim> pax_;
};
