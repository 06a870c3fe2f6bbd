// Document engine: open, close, annul, postpone, packet mode and the
// start-up recovery of an interrupted document, run through the dispatcher
// against the FN and printer simulators.
#include "doc_fixture.h"

#include "doc_payments.h"

#include <algorithm>

using namespace doctest;

namespace {

// Lives outside the fixture, so its value would carry over from one test to the next if SetUp did
// not zero it.
int reprints = 0;
// Stands in for the reprint of the last document: it prints nothing and counts the call. Its zero
// lets a resumed close go on to success, as the test of a lost close answer shows.
uint8_t CountReprint()
{
    ++reprints;
    return 0;
}

class Docs : public DocFixture {
protected:
    void SetUp() override
    {
        DocFixture::SetUp();
        reprints = 0;
        // Installed after the base SetUp, so recovery and resumed closes in these tests reach the
        // counter above.
        DocFunc_SetLastDocReprint(CountReprint);
    }
    void TearDown() override
    {
        // The hook is withdrawn before the base fixture is taken down, so the engine does not keep
        // a pointer to this file's function for tests that follow.
        DocFunc_SetLastDocReprint(nullptr);
        DocFixture::TearDown();
    }
    // A paid sale of 1.5 x 10.00 (cash 20.00).
    void PaidSale()
    {
        // Leaves the receipt in the paid phase, ready for 0x31. The total is 1.5 x 10.00 = 15.00,
        // so the 20.00 in cash gives 5.00 change; the amounts expected in the tests below follow
        // from these numbers.
        OpenSale();
        Position("Товар", "1.5", "10.00");
        // A failed ASSERT returns from this helper alone. The calling test goes on, so later
        // failures there may be mere consequences of this one.
        ASSERT_EQ(0, Error(0x44, {}));
        ASSERT_EQ(0, Error(0x47, {"0", "20.00"}));
    }
    uint16_t Nvr16(size_t at) const { return GetLE16(nvr + at); }
    uint32_t Nvr32(size_t at) const { return GetLE32(nvr + at); }
    // A running total, so tests read it beforehand and compare the difference.
    uint32_t Cuts() const { return GetLE32(diagNvr + DIAG_CUTS_TOTAL); }
    // Finds the text anywhere in what was printed since the last clearPaper(); clear the paper
    // first when an earlier print could match. Literals are searched as written here, while reply
    // fields are compared through Cp().
    bool OnPaper(const char* text) const { return Paper().find(text) != std::string::npos; }
    // What a restart keeps: the state files, not the working memory.
    void Restart()
    {
        // The reset comes first, then the saved state is loaded over it. A test that changes
        // docNvr or nvr by hand must save them with UpdateDocNVR() or UpdateNVR() before calling
        // this, or the change is lost as it would be in a real power failure.
        DocFunc_Reset();
        SolumMemory_LoadNVR();
        SolumMemory_LoadDocNvr();
        SolumMemory_LoadLastDocNvr();
    }
};

TEST_F(Docs, SaleReceiptGoesToTheStoragePaperAndCounters)
{
    Fiscal();
    PaidSale();
    // Read before the close, because closing advances the counter: the reply carries this number,
    // while the memory afterwards holds number + 1.
    const uint32_t number = Nvr32(NVR_DOC_NUMBER);
    EXPECT_TRUE(OnPaper("СДАЧА"));
    // Drops the payment's print, so the fiscal line looked for below can come from the close
    // alone.
    printer_->clearPaper();
    const size_t rasters = printer_->rasters().size();
    // The fourth field is the place of settlement. A fiscal receipt needs it: the refusal table
    // further down shows extended code 27 when it is empty.
    Reply r = Run(0x31, {"", "", "", Cp("Магазин")});
    ASSERT_EQ(0, r.error);
    ASSERT_EQ(10u, r.fields.size());
    const fnsim::Document& doc = LastFnDoc();
    EXPECT_EQ(fnsim::kDocReceipt, doc.type);
    EXPECT_EQ(std::to_string(number), r.fields[0]);
    EXPECT_EQ(0u, r.fields[1].find("1."));  // shift 1, then the number within it
    char info[64];
    std::snprintf(info, sizeof info, "ФД %u  ФП %010u", doc.fd, doc.fpd);
    EXPECT_EQ(Cp(info), r.fields[2]);
    EXPECT_EQ(std::to_string(doc.fd), r.fields[3]);
    EXPECT_EQ(std::to_string(doc.fpd), r.fields[4]);
    EXPECT_EQ("1", r.fields[6]);  // the storage's shift
    EXPECT_EQ(36u, r.fields[9].size());

    // The storage's receipt: the position, its totals and the payment.
    EXPECT_EQ(1u, doc.operation);
    // The storage counts in hundredths: 15.00 is 1500. The register's own sums are a hundred times
    // finer, so the same amount is 150000 there.
    EXPECT_EQ(1500u, doc.total);
    const auto items = TlvValues(doc.tlv, 1059);
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(Cp("Товар"), Text(TlvValues(items[0], 1030).at(0)));
    EXPECT_EQ(1500u, Le(TlvValues(items[0], 1043).at(0)));
    // Cash goes to the storage less the change: 20.00 given minus 5.00 returned is 1500, not 2000.
    // The next tag is sent even though its sum is zero; at(0) would throw if it were absent.
    EXPECT_EQ(1500u, Le(TlvValues(doc.tlv, 1031).at(0)));
    EXPECT_EQ(0u, Le(TlvValues(doc.tlv, 1081).at(0)));
    // The tax is contained in the price: 1500 x 20 / 120 = 250. The register's tax counter holds
    // the same 2.50 as 25000.
    EXPECT_EQ(250u, Le(TlvValues(doc.tlv, 1102).at(0)));
    EXPECT_EQ(1u, Le(TlvValues(doc.tlv, 1055).at(0)));
    EXPECT_EQ(Cp("Магазин"), Text(TlvValues(doc.tlv, 1187).at(0)));

    // Paper: the fiscal line and a QR code.
    EXPECT_TRUE(OnPaper(info));
    EXPECT_GT(printer_->rasters().size(), rasters);

    // Shift accounting.
    EXPECT_EQ(1, Nvr16(NVR_SALES_COUNT));
    EXPECT_EQ(1, Nvr16(NVR_SALES_PAY_COUNTS));
    EXPECT_EQ(150000, Money(nvr + NVR_SALES_SUMS));
    // The drawer grows by what stayed in it, 20.00 - 5.00, and so equals the sales sum.
    EXPECT_EQ(150000, Money(nvr + NVR_CASH));
    EXPECT_EQ(25000, Money(nvr + NVR_SALES_TAXES));
    EXPECT_EQ(150000, Money(nvr + NVR_DEPT_SALES));
    EXPECT_EQ(number + 1, Nvr32(NVR_DOC_NUMBER));
    EXPECT_EQ(0, nvr[NVR_DOC_OPEN]);
    EXPECT_EQ(0, GetDocStatus());
    // The last-document record must agree with the storage's archive, since after a lost answer it
    // is where the fiscal number and sign are kept.
    EXPECT_EQ(doc.fd, GetLE32(lastDocNvr + LASTDOC_FD_NUMBER));
    EXPECT_EQ(doc.fpd, GetLE32(lastDocNvr + LASTDOC_FISCAL_SIGN));
    EXPECT_EQ(DOC_SALE, lastDocNvr[LASTDOC_TYPE]);
}

TEST_F(Docs, NonFiscalReceiptUsesNoStorage)
{
    // Without Fiscal() the same sale must leave the storage's archive as it was.
    const size_t archive = fn_->Snapshot().archive.size();
    PaidSale();
    const uint32_t receipt = Nvr32(NVR_RECEIPT_COUNTER);
    Reply r = Run(0x31, {});
    ASSERT_EQ(0, r.error);
    // The reply keeps its ten fields in either mode, so the host can read them by position; the
    // fiscal ones are just empty or "0".
    ASSERT_EQ(10u, r.fields.size());
    EXPECT_EQ("", r.fields[2]);
    EXPECT_EQ("0", r.fields[3]);
    EXPECT_EQ("0", r.fields[4]);
    EXPECT_EQ(archive, fn_->Snapshot().archive.size());
    EXPECT_EQ(receipt + 1, Nvr32(NVR_RECEIPT_COUNTER));
    EXPECT_EQ(1, Nvr16(NVR_SALES_COUNT));
}

// One row of the table: the fields sent with 0x30, the code expected in the answer and the
// extended code expected in StatusErrorExt. The first member is printed when a row fails.
struct OpenRefusal {
    const char* what;
    Fields fields;
    int error;
    int ext;
};

class OpenRefusals : public Docs, public ::testing::WithParamInterface<OpenRefusal> {};

TEST_P(OpenRefusals, LeaveNoDocument)
{
    const OpenRefusal& c = GetParam();
    Fiscal();
    EXPECT_EQ(c.error, Error(0x30, c.fields)) << c.what;
    EXPECT_EQ(c.ext, StatusErrorExt) << c.what;
    // A refused opening must leave no trace in the working state, in the saved flag or in the
    // storage, or the next opening would meet a half-open document.
    EXPECT_EQ(0, GetDocStatus());
    EXPECT_EQ(0, nvr[NVR_DOC_OPEN]);
    EXPECT_EQ(fnsim::kOpenNone, fn_->Snapshot().openDoc);
}

// Several causes share an answer: a tax system out of range (6) and one that is not registered (2)
// both give 3 with extended code 43. A missing mode differs from a wrong one in the main code,
// 0x40 against 3, and not in the extended code.
INSTANTIATE_TEST_SUITE_P(Table, OpenRefusals,
                         ::testing::Values(OpenRefusal{"kind 0", {"0"}, 3, 40},
                                           OpenRefusal{"kind 8", {"8"}, 3, 40},
                                           OpenRefusal{"no mode", {}, 0x40, 40},
                                           OpenRefusal{"department 100", {"2", "100", "Ivanov"}, 3, 41},
                                           OpenRefusal{"no cashier", {"2", "1", ""}, 3, 33},
                                           OpenRefusal{"tax system 6", {"2", "1", "Ivanov", "", "6"}, 3, 43},
                                           OpenRefusal{"unregistered system", {"2", "1", "Ivanov", "", "2"}, 3, 43}));

TEST_F(Docs, OpenRefusedByTheRegistersState)
{
    // Each blocking state is lifted before the next is set, so a refusal can be laid to a single
    // cause. Here it is the receipt already open, which 0x32 then removes.
    OpenSale();
    EXPECT_EQ(1, Error(0x30, {"2", "1", "Ivanov"}));
    EXPECT_EQ(9, StatusErrorExt);
    ASSERT_EQ(0, Error(0x32, {}));
    Status |= 0x01;
    EXPECT_EQ(1, Error(0x30, {"2", "1", "Ivanov"}));
    EXPECT_EQ(1, StatusErrorExt);
    Status &= static_cast<uint16_t>(~0x01);
    FatalStatus = 0x02;
    EXPECT_EQ(0x20, Error(0x30, {"2", "1", "Ivanov"}));
    FatalStatus = 0;
    nvr[NVR_RECOVERY_FLAGS] = 0x01;
    EXPECT_EQ(0x0F, Error(0x30, {"2", "1", "Ivanov"}));
    nvr[NVR_RECOVERY_FLAGS] = 0;
    // Both header lines are blanked; the opening is then refused with extended code 31. This comes
    // last because the header is not restored.
    std::memset(config + CONFIG_HEADER_LINES, 0, 2 * CONFIG_LINE_WIDTH);
    EXPECT_EQ(1, Error(0x30, {"2", "1", "Ivanov"}));
    EXPECT_EQ(31, StatusErrorExt);
}

TEST_F(Docs, ShiftOlderThanADayRefusesReceipts)
{
    // Opening a receipt and annulling it leaves the shift open with no document in the way, so the
    // refusal below can come only from the shift's age.
    OpenSale();
    ASSERT_EQ(0, Error(0x32, {}));
    ASSERT_EQ(1, nvr[NVR_SHIFT_STATE] & 1);
    uint8_t old[7];
    DateTime_Get(old);
    // The shift's start is moved back and the clock stays as it is. The subtraction is done in
    // int, hence the cast back to 16 bits.
    PutLE16(old + 2, static_cast<uint16_t>(GetLE16(old + 2) - 1));
    std::memcpy(nvr + NVR_SHIFT_OPEN_DATE, old, 7);
    EXPECT_EQ(0x0A, Error(0x30, {"2", "1", "Ivanov"}));
}

TEST_F(Docs, CashDocumentReadsItsNumberSecond)
{
    config[CONFIG_DOC_OPTIONS] |= 0x80;  // external numbering
    // For a cash document the second field is the external number; for a sale the same position
    // holds the department.
    ASSERT_EQ(0, Error(0x30, {"4", "77"}));
    EXPECT_EQ(77u, Nvr32(NVR_RECEIPT_COUNTER));
    // The status is the document type plus its phase, so both are checked by one comparison.
    EXPECT_EQ(DOC_CASH_IN + DOC_PHASE_ENTRY, GetDocStatus());
    EXPECT_EQ(1, nvr[NVR_DOC_OPEN]);
    Reply r = Run(0x31, {});
    ASSERT_EQ(0, r.error);
    // A cash document answers with two fields, where a sale answers with ten.
    EXPECT_EQ(2u, r.fields.size());
    EXPECT_EQ(1, Nvr16(NVR_CASH_IN_COUNT));
}

TEST_F(Docs, ServiceDocumentReadsOnlyItsMode)
{
    const uint32_t number = Nvr32(NVR_DOC_NUMBER);
    // Fields after the mode are ignored, not refused.
    ASSERT_EQ(0, Error(0x30, {"1", "junk", "more"}));
    EXPECT_EQ(DOC_SERVICE + DOC_PHASE_ENTRY, GetDocStatus());
    // Unlike a cash document, a service document does not raise the saved open flag, and it is
    // counted at its opening, before 0x31 is sent.
    EXPECT_EQ(0, nvr[NVR_DOC_OPEN]);
    EXPECT_EQ(1, Nvr16(NVR_SERVICE_COUNT));
    Reply r = Run(0x31, {});
    ASSERT_EQ(0, r.error);
    EXPECT_EQ(2u, r.fields.size());
    EXPECT_EQ(0, GetDocStatus());
    EXPECT_EQ(number + 1, Nvr32(NVR_DOC_NUMBER));
}

// The same layout as OpenRefusal, with the fields belonging to 0x31.
struct CloseRefusal {
    const char* what;
    Fields fields;
    int error;
    int ext;
};

class CloseRefusals : public Docs, public ::testing::WithParamInterface<CloseRefusal> {};

TEST_P(CloseRefusals, LeaveTheReceiptOpen)
{
    const CloseRefusal& c = GetParam();
    Fiscal();
    PaidSale();
    EXPECT_EQ(c.error, Error(0x31, c.fields)) << c.what;
    EXPECT_EQ(c.ext, StatusErrorExt) << c.what;
    // The phase must not move: the host can then correct its fields and send the close again
    // without repeating the payment.
    EXPECT_EQ(DOC_SALE + DOC_PHASE_PAID, GetDocStatus());
    EXPECT_EQ(1u, fn_->Snapshot().archive.size() - 1);  // registration and shift only
}

// An address needs text on both sides of the at sign. For the buyer's number both length and
// content count: 11 digits are refused, and so are 10 characters with letters among them, while 10
// and 12 digits pass in the tests below.
INSTANTIATE_TEST_SUITE_P(
    Table, CloseRefusals,
    ::testing::Values(CloseRefusal{"at sign first", {"", "@mail.ru", "", "Shop"}, 3, 58},
                      CloseRefusal{"at sign last", {"", "ivan@", "", "Shop"}, 3, 58},
                      CloseRefusal{"no place", {"", "", "", ""}, 3, 27},
                      CloseRefusal{"bad sender", {"", "", "", "Shop", "no-at-sign"}, 3, 30},
                      CloseRefusal{"inn of 11", {"", "", "", "Shop", "", "", "", "", "", "12345678901"}, 3, 60},
                      CloseRefusal{"inn letters", {"", "", "", "Shop", "", "", "", "", "", "12345678AB"}, 3, 60}));

TEST_F(Docs, BuyerDataGoWithTheReceipt)
{
    Fiscal();
    PaidSale();
    ASSERT_EQ(0, Error(0x31, {"", "ivan@mail.ru", "", "Shop", "", "", "Name", "Value", "Petrov", "1234567890"}));
    const std::vector<uint8_t>& doc = LastFnDoc().tlv;
    EXPECT_EQ("ivan@mail.ru", Text(TlvValues(doc, 1008).at(0)));
    EXPECT_EQ("Petrov", Text(TlvValues(doc, 1227).at(0)));
    // The number is padded with spaces to 12 characters, so a 10-digit one ends in two spaces.
    EXPECT_EQ("1234567890  ", Text(TlvValues(doc, 1228).at(0)));
    // This tag is a container: the name and the value are read from inside it, not from the
    // document's top level.
    const auto extra = TlvValues(doc, 1084);
    ASSERT_EQ(1u, extra.size());
    EXPECT_EQ("Name", Text(TlvValues(extra[0], 1085).at(0)));
    EXPECT_EQ("Value", Text(TlvValues(extra[0], 1086).at(0)));
}

TEST_F(Docs, PhoneIsCleanedToPlusAndDigits)
{
    Fiscal();
    PaidSale();
    // The address field also takes a phone. Spaces, brackets and hyphens are dropped, the leading
    // plus stays.
    ASSERT_EQ(0, Error(0x31, {"", "+7 (912) 345-67-89", "", "Shop"}));
    EXPECT_EQ("+79123456789", Text(TlvValues(LastFnDoc().tlv, 1008).at(0)));
}

TEST_F(Docs, LongCloseDataGoOutInSeveralBatches)
{
    Fiscal();
    PaidSale();
    // Together the texts make 255 + 12 + 64 + 256 + 128 + 12 = 727 bytes before any tag headers. A
    // value cut or lost where one batch ends and the next begins would show in the comparisons
    // below.
    const std::string place(255, 'P');
    const std::string value(256, 'V');
    ASSERT_EQ(0, Error(0x31, {"", "ivan@mail.ru", "", place, "", "", std::string(64, 'N'), value,
                              std::string(128, 'C'), "123456789012"}));
    const std::vector<uint8_t>& doc = LastFnDoc().tlv;
    EXPECT_EQ(place, Text(TlvValues(doc, 1187).at(0)));
    EXPECT_EQ(value, Text(TlvValues(TlvValues(doc, 1084).at(0), 1086).at(0)));
    EXPECT_EQ(std::string(128, 'C'), Text(TlvValues(doc, 1227).at(0)));
}

TEST_F(Docs, ClosingNeedsAPaidReceipt)
{
    // With no document at all the extended code is 8; with a receipt that has a position but no
    // payment it is 14. The main code is 1 in both cases.
    EXPECT_EQ(1, Error(0x31, {}));
    EXPECT_EQ(8, StatusErrorExt);
    OpenSale();
    Position("A", "1", "1.00");
    EXPECT_EQ(1, Error(0x31, {}));
    EXPECT_EQ(14, StatusErrorExt);
}

TEST_F(Docs, CutModeFiveLeavesThePaperUncut)
{
    PaidSale();
    // Taken after the payment, so the difference belongs to the close. The second sale, closed
    // without a mode, adds exactly one cut, which also shows that opening and paying add none.
    const uint32_t cuts = Cuts();
    ASSERT_EQ(0, Error(0x31, {"5"}));
    EXPECT_EQ(cuts, Cuts());
    PaidSale();
    ASSERT_EQ(0, Error(0x31, {}));
    EXPECT_EQ(cuts + 1, Cuts());
}

TEST_F(Docs, ReturnNeedsTheCashInTheDrawer)
{
    OpenSale(DOC_SALE_RETURN);
    Position("A", "1", "10.00");
    ASSERT_EQ(0, Error(0x47, {"0", "10.00"}));
    // The drawer is empty, so 10.00 cannot be paid out. The receipt stays paid, and the same close
    // passes once the control is switched off.
    EXPECT_EQ(0x0E, Error(0x31, {}));
    EXPECT_EQ(DOC_SALE_RETURN + DOC_PHASE_PAID, GetDocStatus());
    config[CONFIG_CASH_OPTIONS] |= 0x01;  // no cash control
    ASSERT_EQ(0, Error(0x31, {}));
    EXPECT_EQ(1, Nvr16(NVR_RETURNS_COUNT));
    // Without the control the cash counter may go below zero: 0 - 10.00 is stored as -100000, so
    // it has to be read as signed.
    EXPECT_EQ(-100000, Money(nvr + NVR_CASH));
}

TEST_F(Docs, AnnulmentCancelsTheStoragesReceiptAndCountsIt)
{
    Fiscal();
    OpenSale();
    Position("A", "1", "10.00");
    Position("B", "1", "5.00");  // still pending
    ASSERT_EQ(0, Error(0x32, {}));
    EXPECT_EQ(0, GetDocStatus());
    EXPECT_EQ(fnsim::kOpenNone, fn_->Snapshot().openDoc);
    EXPECT_EQ(1, Nvr16(NVR_ANNULLED_COUNT));
    // The pending position counts too: 10.00 + 5.00 gives 150000.
    EXPECT_EQ(150000, Money(nvr + NVR_ANNULLED_TOTAL));
    // An annulled receipt leaves no type in the last-document record, so that record does not
    // describe it as a completed document.
    EXPECT_EQ(0, lastDocNvr[LASTDOC_TYPE]);
    EXPECT_TRUE(OnPaper("ЧЕК АННУЛИРОВАН"));
}

TEST_F(Docs, AnnulmentWithoutDocumentSucceedsAndCuts)
{
    const uint32_t cuts = Cuts();
    // Nothing to annul is not an error: the host may send 0x32 without knowing the state. No
    // document is counted, but the paper is still cut.
    EXPECT_EQ(0, Error(0x32, {}));
    EXPECT_EQ(cuts + 1, Cuts());
}

TEST_F(Docs, PostponedReceiptIsCountedApart)
{
    Fiscal();
    OpenSale();
    Position("A", "1", "10.00");
    ASSERT_EQ(0, Error(0x33, {}));
    EXPECT_EQ(0, GetDocStatus());
    EXPECT_EQ(1, Nvr16(NVR_POSTPONED_COUNT));
    // Postponed receipts have their own count and sum. The storage's receipt is cancelled here as
    // well, so nothing remains open there.
    EXPECT_EQ(100000, Money(nvr + NVR_POSTPONED_TOTAL));
    EXPECT_EQ(fnsim::kOpenNone, fn_->Snapshot().openDoc);
    EXPECT_TRUE(OnPaper("ЧЕК ОТЛОЖЕН"));
    // A service document cannot be postponed; it is refused with extended code 16.
    ASSERT_EQ(0, Error(0x30, {"1"}));
    EXPECT_EQ(1, Error(0x33, {}));
    EXPECT_EQ(16, StatusErrorExt);
}

// ---- Packet mode ----

TEST_F(Docs, PacketModeAnswersOnlyFailures)
{
    Fiscal();
    // Packet mode is asked for by adding 16 to the kind: 2 + 16 = 18 is a sale, 1 + 16 = 17 a
    // service document.
    ASSERT_EQ(0, Error(0x30, {"18", "1", "Ivanov"}));  // sale in packet mode
    // Here -1 stands for no answer: the command succeeded and the device kept silent.
    EXPECT_EQ(-1, Error(0x42, {"A", "", "1", "10.00"}));
    EXPECT_EQ(3, Error(0x42, {"B", "", "1", "10.00", "9"}));
    // After a failure every packet command fails without effect.
    EXPECT_EQ(1, Error(0x42, {"C", "", "1", "1.00"}));
    EXPECT_EQ(1, Error(0x44, {}));
    EXPECT_EQ(DOC_SALE + DOC_PHASE_ENTRY, GetDocStatus());
    EXPECT_EQ(48, StatusErrorExt);  // the packet's first refusal stays
    // The close is refused as well, so a packet with a failed command cannot become a receipt with
    // positions missing. Annulment gets the register out of this state.
    EXPECT_EQ(1, Error(0x31, {}));
    ASSERT_EQ(0, Error(0x32, {}));
    // The next document is answered again.
    ASSERT_EQ(0, Error(0x30, {"2", "1", "Ivanov"}));
    EXPECT_EQ(0, Error(0x42, {"A", "", "1", "10.00"}));
}

TEST_F(Docs, WholeReceiptInOnePacket)
{
    Fiscal();
    ASSERT_EQ(0, Error(0x30, {"18", "1", "Ivanov"}));
    EXPECT_EQ(-1, Error(0x42, {"A", "", "1.5", "10.00"}));
    EXPECT_EQ(-1, Error(0x44, {}));
    EXPECT_EQ(-1, Error(0x47, {"0", "20.00"}));
    // The close is answered even in packet mode; its reply tells the host that the whole packet
    // was carried out.
    Reply r = Run(0x31, {"", "", "", "Shop"});
    EXPECT_EQ(0, r.error);
    EXPECT_EQ(10u, r.fields.size());
    // The mode must end with the document. Were it left on, the commands of the next ordinary
    // receipt would go unanswered.
    EXPECT_EQ(0, FnGetDocFormMode());
    EXPECT_EQ(fnsim::kDocReceipt, LastFnDoc().type);
    ASSERT_EQ(0, Error(0x30, {"17"}));  // a service document in packet mode
    ASSERT_EQ(0, Error(0x31, {}));
    EXPECT_EQ(0, Error(0x30, {"2", "1", "Ivanov"}));
    EXPECT_EQ(0, Error(0x42, {"A", "", "1", "10.00"}));
}

// ---- Storage failures at the close ----

TEST_F(Docs, StorageRefusingTheCloseKeepsThePaidReceipt)
{
    Fiscal();
    PaidSale();
    const uint32_t lastFd = fn_->Snapshot().lastFd;
    // The storage's code reaches the host with 0x40 added: 3 becomes 0x43, and likewise 0x02
    // becomes 0x42 and 0x0C becomes 0x4C in the tests below.
    fn_->InjectError(0x16, 0x03);
    EXPECT_EQ(0x43, Error(0x31, {"", "", "", "Shop"}));
    EXPECT_EQ(DOC_SALE + DOC_PHASE_PAID, GetDocStatus());
    EXPECT_NE(0, FatalStatus & 0x40);
    // The storage's last number is saved with the document, so that after a power failure it can
    // be compared with the storage's current one to tell whether the receipt was completed.
    EXPECT_EQ(lastFd, GetLE32(docNvr + DOCNVR_FN_LAST_DOC));
    EXPECT_TRUE(OnPaper("ОШИБКА ФН 3,"));
    EXPECT_TRUE(OnPaper("ОПЕРАЦИЯ ОТМЕНЕНА"));
    EXPECT_EQ(0, Nvr16(NVR_SALES_COUNT));
    // The second close completes it; its closing data went once.
    FatalStatus = 0;
    ASSERT_EQ(0, Error(0x31, {"", "", "", "Shop"}));
    const fnsim::Document& doc = LastFnDoc();
    EXPECT_EQ(fnsim::kDocReceipt, doc.type);
    EXPECT_EQ(1u, TlvValues(doc.tlv, 1031).size());
    EXPECT_EQ(1, Nvr16(NVR_SALES_COUNT));
}

// The storage refused data of the receipt given before the close (the
// payment's, sent on only when the close comes): the receipt cannot be
// completed, whatever the host repeats; annulled, it is made again whole.
TEST_F(Docs, RefusedReceiptDataFailsTheCloseUntilTheReceiptIsAnnulled)
{
    Fiscal();
    PaidSale();
    const uint32_t lastFd = fn_->Snapshot().lastFd;
    // The injected refusal is spent by the first attempt. The second fails because the engine
    // remembers that data of this receipt is missing in the storage.
    fn_->InjectError(0x07, 0x02);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(0x42, Error(0x31, {"", "", "", "Shop"})) << attempt;
        EXPECT_EQ(DOC_SALE + DOC_PHASE_PAID, GetDocStatus());
    }
    EXPECT_TRUE(OnPaper("ОШИБКА ФН 2,"));
    EXPECT_EQ(lastFd, fn_->Snapshot().lastFd);
    EXPECT_EQ(fnsim::kOpenReceipt, fn_->Snapshot().openDoc);
    EXPECT_EQ(0, Nvr16(NVR_SALES_COUNT));

    ASSERT_EQ(0, Error(0x32, {}));
    EXPECT_EQ(fnsim::kOpenNone, fn_->Snapshot().openDoc);
    EXPECT_EQ(1, Nvr16(NVR_ANNULLED_COUNT));
    PaidSale();
    ASSERT_EQ(0, Error(0x31, {"", "", "", "Shop"}));
    // The annulled receipt used up no fiscal number, and the single position and cashier below
    // show that none of its data leaked into the new one.
    EXPECT_EQ(lastFd + 1, fn_->Snapshot().lastFd);
    EXPECT_EQ(1u, TlvValues(LastFnDoc().tlv, 1059).size());
    EXPECT_EQ(1u, TlvValues(LastFnDoc().tlv, 1021).size());
    EXPECT_EQ(1, Nvr16(NVR_SALES_COUNT));
}

// The storage refused the close's own data (the buyer's address): the close
// answers it, and the repeated close sends the data again, once.
TEST_F(Docs, RefusedCloseDataIsSentAgainByTheRepeatedClose)
{
    Fiscal();
    PaidSale();
    // Without this the refusal could fall on earlier data, and the receipt would then be beyond
    // completion, as in the test above. The tag given below limits the refusal to the address.
    OpenFnDoc();  // the receipt's data so far reached the storage
    fn_->InjectError(0x07, 0x0C, 1008);
    EXPECT_EQ(0x4C, Error(0x31, {"", "ivan@mail.ru", "", "Shop"}));
    EXPECT_EQ(DOC_SALE + DOC_PHASE_PAID, GetDocStatus());
    EXPECT_EQ(1008, FNIncorrectTag);
    ASSERT_EQ(0, Error(0x31, {"", "ivan@mail.ru", "", "Shop"}));
    const std::vector<uint8_t>& doc = LastFnDoc().tlv;
    // The refused address and the payment accepted earlier must each appear once: the repeat sends
    // again what was refused and does not double what was taken.
    EXPECT_EQ(1u, TlvValues(doc, 1008).size());
    EXPECT_EQ(1u, TlvValues(doc, 1031).size());
    EXPECT_EQ(1, Nvr16(NVR_SALES_COUNT));
}

// The link failed on the storage's answer to the close, after the storage
// completed the receipt: the close stays begun, the receipt cannot be
// annulled, and the next close reprints it from the archive and counts it once.
TEST_F(Docs, LinkLostOnTheClosesAnswerLeavesTheCloseToBeResumed)
{
    Fiscal();
    PaidSale();
    const uint32_t lastFd = fn_->Snapshot().lastFd;
    fn_->InjectShortAnswer(0x16, 2);
    EXPECT_EQ(0x62, Error(0x31, {"", "", "", "Shop"}));
    EXPECT_EQ(lastFd + 1, fn_->Snapshot().lastFd);  // the storage completed it
    // The closing bit records that the storage may already hold the receipt. That is why 0x32 is
    // refused: annulling would drop from the counters a receipt that exists in the archive.
    EXPECT_NE(0, GetDocStatus() & DOC_CLOSING_BIT);
    EXPECT_TRUE(OnPaper(" НЕТ СВЯЗИ С ФН,"));
    EXPECT_EQ(0, Nvr16(NVR_SALES_COUNT));
    EXPECT_EQ(1, Error(0x32, {}));
    EXPECT_EQ(0, Nvr16(NVR_ANNULLED_COUNT));

    ASSERT_EQ(0, Error(0x31, {"", "", "", "Shop"}));
    EXPECT_EQ(1, reprints);
    EXPECT_EQ(0, GetDocStatus());
    // The number has not moved since the first close, so the resumed one made no second document.
    EXPECT_EQ(lastFd + 1, fn_->Snapshot().lastFd);
    EXPECT_EQ(lastFd + 1, GetLE32(lastDocNvr + LASTDOC_FD_NUMBER));
    EXPECT_EQ(1, Nvr16(NVR_SALES_COUNT));
    EXPECT_EQ(150000, Money(nvr + NVR_SALES_SUMS));
}

// The storage answers the close as a document it no longer holds: when it
// took that very close before (the request reached it twice), the receipt
// is completed on the core's side with the storage's fiscal data, once;
// when it still holds the receipt, the refusal stands.
TEST_F(Docs, CloseTheStorageHadTakenAlreadyIsCompletedWithItsFiscalData)
{
    struct Case {
        bool taken;  // the storage completed the receipt before it refused
        int error;
    } cases[] = {{true, 0}, {false, 0x42}};
    Fiscal();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.taken);
        PaidSale();
        // Read anew for each case, because the first one advances both the storage's number and
        // the sales counter.
        const uint32_t lastFd = fn_->Snapshot().lastFd;
        const uint16_t sales = Nvr16(NVR_SALES_COUNT);
        if (c.taken)
            fn_->InjectRepeat(0x16);
        else
            fn_->InjectError(0x16, 0x02);
        Reply r = Run(0x31, {"", "", "", "Shop"});
        EXPECT_EQ(c.error, r.error);
        if (c.taken) {
            ASSERT_EQ(10u, r.fields.size());
            const fnsim::Document& doc = LastFnDoc();
            EXPECT_EQ(lastFd + 1, doc.fd);
            EXPECT_EQ(std::to_string(doc.fd), r.fields[3]);
            EXPECT_EQ(std::to_string(doc.fpd), r.fields[4]);
            EXPECT_EQ(doc.fd, GetLE32(lastDocNvr + LASTDOC_FD_NUMBER));
            EXPECT_EQ(doc.fpd, GetLE32(lastDocNvr + LASTDOC_FISCAL_SIGN));
            // The counter already points to the next receipt, hence one more than the number in
            // the archive.
            EXPECT_EQ(doc.receipt + 1u, Nvr32(NVR_RECEIPT_COUNTER));
            EXPECT_EQ(0, GetDocStatus());
            EXPECT_EQ(sales + 1, Nvr16(NVR_SALES_COUNT));
            EXPECT_TRUE(OnPaper(("ФД " + std::to_string(doc.fd)).c_str()));
            // This counts as an ordinary close: no fatal state is raised, and the receipt is
            // printed directly and not through the reprint hook.
            EXPECT_EQ(0, FatalStatus);
            EXPECT_EQ(0, reprints);
        } else {
            EXPECT_EQ(lastFd, fn_->Snapshot().lastFd);
            EXPECT_EQ(fnsim::kOpenReceipt, fn_->Snapshot().openDoc);
            EXPECT_EQ(DOC_SALE + DOC_PHASE_PAID, GetDocStatus());
            EXPECT_EQ(sales, Nvr16(NVR_SALES_COUNT));
            // Clears the refused receipt away, so that the sale after the loop can open.
            ASSERT_EQ(0, Error(0x32, {}));
        }
    }
    // The next receipt is made as usual.
    const uint32_t lastFd = fn_->Snapshot().lastFd;
    PaidSale();
    ASSERT_EQ(0, Error(0x31, {"", "", "", "Shop"}));
    EXPECT_EQ(lastFd + 1, fn_->Snapshot().lastFd);
}

// A close whose storage answer was lost marks the storage as failed until
// the close is resumed: once the receipt is settled with the storage, the
// next receipt opens.
TEST_F(Docs, ResumedCloseLiftsTheFatalStateOfItsLostAnswer)
{
    Fiscal();
    PaidSale();
    fn_->InjectShortAnswer(0x16, 2);
    EXPECT_EQ(0x62, Error(0x31, {"", "", "", "Shop"}));
    EXPECT_NE(0, FatalStatus & 0x40);
    // Refused on two grounds at this point, the open receipt and the fatal bit; the resumed close
    // has to remove both for the last opening to pass.
    EXPECT_NE(0, Error(0x30, {"2", "1", "Ivanov"})) << "the receipt is still to be closed";
    ASSERT_EQ(0, Error(0x31, {"", "", "", "Shop"}));
    EXPECT_EQ(0, FatalStatus & 0x40);
    EXPECT_EQ(0, Error(0x30, {"2", "1", "Ivanov"}));
}

TEST_F(Docs, NoLinkToTheStorageIsPrinted)
{
    // Code 0x61 prints the same line as the 0x62 of a lost close answer.
    PrintErrFN(0x61);
    EXPECT_TRUE(OnPaper(" НЕТ СВЯЗИ С ФН,"));
}

// ---- Start-up recovery ----

TEST_F(Docs, OpenReceiptIsAnnulledAtPowerUp)
{
    Fiscal();
    OpenSale();
    Position("A", "1", "10.00");
    ASSERT_EQ(0, Error(0x44, {}));
    Restart();
    printer_->clearPaper();
    // Called directly, in the place start-up would call it. The paper was cleared after the
    // restart, so both lines come from the recovery.
    AnnulDocPw();
    EXPECT_EQ(0, GetDocStatus());
    EXPECT_EQ(fnsim::kOpenNone, fn_->Snapshot().openDoc);
    EXPECT_EQ(1, Nvr16(NVR_ANNULLED_COUNT));
    EXPECT_EQ(100000, Money(nvr + NVR_ANNULLED_TOTAL));
    EXPECT_TRUE(OnPaper("ЧЕК АННУЛИРОВАН"));
    EXPECT_TRUE(OnPaper("ПРИ ВКЛЮЧЕНИИ ЭЛЕКТРОПИТАНИЯ"));
}

TEST_F(Docs, PowerAnnulmentMayGoUncounted)
{
    // This option leaves the annulment itself in force and only keeps it out of the counters.
    config[CONFIG_CASH_OPTIONS] |= 0x02;
    OpenSale();
    Position("A", "1", "10.00");
    ASSERT_EQ(0, Error(0x44, {}));
    Restart();
    AnnulDocPw();
    EXPECT_EQ(0, GetDocStatus());
    EXPECT_EQ(0, Nvr16(NVR_ANNULLED_COUNT));
}

TEST_F(Docs, ServiceDocumentIsClosedAtPowerUp)
{
    ASSERT_EQ(0, Error(0x30, {"1"}));
    Restart();
    AnnulDocPw();
    EXPECT_EQ(0, GetDocStatus());
    AnnulDocPw();  // nothing open: nothing happens
    EXPECT_EQ(0, GetDocStatus());
}

// The power failed after the storage completed the receipt and before it was
// printed: the receipt is printed again and counted once.
TEST_F(Docs, ReceiptCompletedByTheStorageIsReprintedAndCountedOnce)
{
    Fiscal();
    PaidSale();
    // The closing bit is saved first, as by a close that has begun. FN_EndTicket is then called
    // directly, past the document engine, so the storage completes the receipt while nothing is
    // printed or counted.
    docNvr[DOCNVR_STATE] |= DOC_CLOSING_BIT;
    UpdateDocNVR();
    uint8_t now[7];
    DateTime_Get(now);
    uint16_t receipt = 0;
    uint32_t fd = 0, fpd = 0;
    ASSERT_EQ(0u, FN_EndTicket(now, 1, docNvr + DOCNVR_TOTAL, &receipt, &fd, &fpd));
    Restart();
    printer_->clearPaper();
    AnnulDocPw();
    EXPECT_TRUE(OnPaper("СБОЙ ПРИ ПЕЧАТИ"));
    EXPECT_TRUE(OnPaper("ЧЕК НЕДЕЙСТВИТЕЛЕН"));
    EXPECT_EQ(1, reprints);
    EXPECT_EQ(0, GetDocStatus());
    EXPECT_EQ(1, Nvr16(NVR_SALES_COUNT));
    EXPECT_EQ(150000, Money(nvr + NVR_SALES_SUMS));
    // The engine never received these values, since the answer went to the test's own variables;
    // the recovery had to read them back from the storage.
    EXPECT_EQ(fd, GetLE32(lastDocNvr + LASTDOC_FD_NUMBER));
    EXPECT_EQ(fpd, GetLE32(lastDocNvr + LASTDOC_FISCAL_SIGN));
    // A second start must find nothing to do, which shows that the recovery saved the cleared
    // record and not just the working copy.
    Restart();
    AnnulDocPw();
    EXPECT_EQ(1, Nvr16(NVR_SALES_COUNT));
    EXPECT_EQ(1, reprints);
}

// The power failed after the close began and before the storage answered:
// the recovery completes the receipt in the storage.
TEST_F(Docs, ReceiptLeftOpenInTheStorageIsCompletedAtPowerUp)
{
    Fiscal();
    PaidSale();
    docNvr[DOCNVR_STATE] |= DOC_CLOSING_BIT;
    UpdateDocNVR();
    // The same saved bit as in the test above, but the storage has not been asked to close. The
    // recovery has to tell the two apart by the storage's state; here it adds one document to the
    // archive.
    const size_t archive = fn_->Snapshot().archive.size();
    Restart();
    AnnulDocPw();
    const fnsim::State st = fn_->Snapshot();
    ASSERT_EQ(archive + 1, st.archive.size());
    EXPECT_EQ(fnsim::kDocReceipt, st.archive.back().type);
    EXPECT_EQ(1500u, st.archive.back().total);
    EXPECT_EQ(st.archive.back().fpd, GetLE32(lastDocNvr + LASTDOC_FISCAL_SIGN));
    EXPECT_EQ(1, Nvr16(NVR_SALES_COUNT));
    EXPECT_EQ(0, GetDocStatus());
}

// The storage failed the close (0x43) and the power went before the host
// decided: the storage's document count tells that it completed the receipt.
TEST_F(Docs, SavedStorageNumberTellsTheReceiptWasCompleted)
{
    Fiscal();
    PaidSale();
    // The closing bit is not set here, so the saved number is the only trace. If it was N and the
    // storage now stands at N + 1, the receipt was completed and must be counted, not annulled.
    PutLE32(docNvr + DOCNVR_FN_LAST_DOC, fn_->Snapshot().lastFd);
    UpdateDocNVR();
    uint8_t now[7];
    DateTime_Get(now);
    uint16_t receipt = 0;
    uint32_t fd = 0, fpd = 0;
    ASSERT_EQ(0u, FN_EndTicket(now, 1, docNvr + DOCNVR_TOTAL, &receipt, &fd, &fpd));
    Restart();
    AnnulDocPw();
    EXPECT_EQ(1, reprints);
    EXPECT_EQ(1, Nvr16(NVR_SALES_COUNT));
    EXPECT_EQ(0, Nvr16(NVR_ANNULLED_COUNT));
    EXPECT_EQ(fpd, GetLE32(lastDocNvr + LASTDOC_FISCAL_SIGN));
}

// The power failed between the counters' save and the document record's
// clearing: the counters hold the receipt, and only the record is cleared.
TEST_F(Docs, DocumentEndedBeforeThePowerFailureIsNotCountedAgain)
{
    PaidSale();
    const uint32_t next = Nvr32(NVR_DOC_NUMBER) + 1;
    // In an ended document this field holds the complement of the next document number instead of
    // the storage's number. With document 7 just ended, next is 8 and the field holds 0xFFFFFFF7.
    PutLE32(docNvr + DOCNVR_FN_LAST_DOC, ~next);
    UpdateDocNVR();
    // The counters are saved as already advanced, with the sale in them. Recovery must see that
    // they match the mark and leave both the number and the count alone.
    PutLE32(nvr + NVR_DOC_NUMBER, next);
    PutLE16(nvr + NVR_SALES_COUNT, 1);
    UpdateNVR();
    Restart();
    AnnulDocPw();
    EXPECT_EQ(0, GetDocStatus());
    EXPECT_EQ(1, Nvr16(NVR_SALES_COUNT));
    EXPECT_EQ(0, Nvr16(NVR_ANNULLED_COUNT));
    EXPECT_EQ(next, Nvr32(NVR_DOC_NUMBER));
}

} // namespace
