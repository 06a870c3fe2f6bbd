// Electronic journal as the document engine fills it: documents driven
// through the dispatcher leave their records in the journal, in the order
// they were printed, and 0xB1 prints them again from there.
#include "doc_fixture.h"

#include "ej.h"

#include <algorithm>

using namespace doctest;

namespace {

// A journal card in memory; unwritten bytes read 0xFF.
struct MemoryCard {
    // The index is allocated whole and erased, so a slot that was not filled can be told from a
    // written one.
    std::vector<uint8_t> index = std::vector<uint8_t>(EJ_SLOT_COUNT * EJ_SLOT_SIZE, 0xFF);
    std::vector<uint8_t> data;
    // Counts write calls, not bytes; the test with the journal off expects it to stay 0.
    int writes = 0;
};
// Set by SetUp and cleared by TearDown, because the card's callbacks take no context argument.
MemoryCard* g_card = nullptr;

// Gives reads and writes one address mapping. A data address past the end grows the vector, on a
// read too, filling the gap with 0xFF. The pointer is good until the next growth, so callers use
// it at once and ask again for each byte.
uint8_t* cardByte(uint32_t address)
{
    if (address >= EJ_DATA_BASE) {
        const uint32_t d = address - EJ_DATA_BASE;
        if (d >= g_card->data.size())
            g_card->data.resize(d + 1, 0xFF);
        return &g_card->data[d];
    }
    // at() throws for an address outside the index, which makes a wrong address fail the test.
    return &g_card->index.at(address - EJ_INDEX_BASE);
}

uint8_t cardRead(uint32_t address, uint8_t* out, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i)
        out[i] = *cardByte(address + i);
    return 0;
}

uint8_t cardWrite(uint32_t address, const uint8_t* in, uint32_t length)
{
    ++g_card->writes;
    for (uint32_t i = 0; i < length; ++i)
        *cardByte(address + i) = in[i];
    return 0;
}

// Ignores the range and erases the index alone; data bytes stay but no slot points to them any
// more.
uint8_t cardErase(uint32_t, uint32_t)
{
    std::fill(g_card->index.begin(), g_card->index.end(), 0xFF);
    return 0;
}

const EJ_Card kCard = {cardRead, cardWrite, cardErase};

constexpr uint8_t kJournalOn = 0x20;  // configuration byte 14
constexpr uint8_t kPrintDiscount = 0x08;  // configuration byte 12

// One journal record cut out of the data, with its kind byte and checksum still inside bytes, so
// field offsets count from the kind.
struct Record {
    uint8_t kind;
    std::vector<uint8_t> bytes;
};

class JournalWriters : public DocFixture {
protected:
    void SetUp() override
    {
        DocFixture::SetUp();
        // The card pointer comes before EJ_SetCard, since the callbacks use it without a check.
        g_card = &card_;
        EJ_SetCard(&kCard);
        EJ_Reset();
        config[CONFIG_CASH_OPTIONS] |= kJournalOn;
        // The discount line must be printed for its record to be expected in the journal.
        config[CONFIG_REPORT_OPTIONS] |= kPrintDiscount;
    }
    void TearDown() override
    {
        // The callbacks are uninstalled before their card pointer is cleared.
        EJ_SetCard(nullptr);
        EJ_Reset();
        g_card = nullptr;
        config[CONFIG_CASH_OPTIONS] &= static_cast<uint8_t>(~kJournalOn);
        config[CONFIG_REPORT_OPTIONS] &= static_cast<uint8_t>(~kPrintDiscount);
        DocFixture::TearDown();
    }

    // Equals the number of closed documents here, as the tests stay far from the wrap of the slot
    // count.
    uint32_t SlotsUsed() const { return GetLE32(nvr + NVR_EJ_POSITION); }
    uint32_t DocNumber() const { return GetLE32(nvr + NVR_DOC_NUMBER); }
    const uint8_t* Slot(uint32_t n) const { return card_.index.data() + n * EJ_SLOT_SIZE; }

    // The records of the document in slot `n`, each checked for its checksum.
    std::vector<Record> Records(uint32_t n)
    {
        std::vector<Record> out;
        const uint8_t* slot = Slot(n);
        // EXPECT is used here because ASSERT cannot stand in a function that returns a value; a
        // bad slot is reported and the walk goes on.
        EXPECT_EQ(EJ_CalcCRC(slot, EJ_SLOT_SIZE), slot[EJ_SLOT_SIZE - 1]);
        uint32_t at = GetLE32(slot), end = GetLE32(slot + 4);
        // The second condition ends the walk when the slot's end offset lies past the bytes
        // written.
        while (at < end && at < card_.data.size()) {
            const uint8_t kind = card_.data[at];
            const uint32_t length = EJ_RecordLength(kind);
            // A length of 0 means an unknown kind; going on would leave the position unchanged and
            // loop forever. The other test keeps the copy below inside the data.
            if (length == 0 || at + length > card_.data.size()) {
                ADD_FAILURE() << "bad record kind " << int(kind) << " at " << at;
                break;
            }
            Record r{kind, std::vector<uint8_t>(card_.data.begin() + at, card_.data.begin() + at + length)};
            EXPECT_EQ(EJ_CalcCRC(r.bytes.data(), length), r.bytes.back()) << "kind " << int(kind);
            out.push_back(std::move(r));
            at += length;
        }
        // The records must fill the slot's range exactly. This also reports a last record that
        // runs past the end, or data that stops short of it.
        EXPECT_EQ(at, end);
        return out;
    }
    // Reduces the records to their kinds, so that a whole document can be compared with one list.
    static std::vector<uint8_t> Kinds(const std::vector<Record>& records)
    {
        std::vector<uint8_t> kinds;
        for (const Record& r : records)
            kinds.push_back(r.kind);
        return kinds;
    }
    // Text ends at the first zero byte or at the field's width, so a field filled to the last byte
    // needs no terminator.
    static std::string Field(const Record& r, size_t at, size_t width)
    {
        const char* p = reinterpret_cast<const char*>(r.bytes.data() + at);
        return std::string(p, ::strnlen(p, width));
    }
    bool OnPaper(const char* utf8) const { return Paper().find(utf8) != std::string::npos; }

    MemoryCard card_;
};

// Kind bytes of the journal's records.
constexpr uint8_t OPEN = 1, CLOSE = 2, ANNUL = 4, POSITION = 5, DISCOUNT = 6, PAYMENT = 8, SUBTOTAL = 9,
                  TOTAL = 10, CHANGE = 11, CASH_IN_OUT = 12, CASH = 13;

// A fiscal sale with a discount and change: every line printed is in the
// journal, and the reprint shows the receipt again. The 57-mm model prints
// the change as its own line; the others as a payment line.
struct ChangeCase {
    // Device type set while the payment command runs.
    uint8_t device;
    std::vector<uint8_t> kinds;
};

class JournalSale : public JournalWriters, public ::testing::WithParamInterface<ChangeCase> {
};

TEST_P(JournalSale, TheReceiptsRecordsFollowItsLinesAndPrintAgain)
{
    Fiscal();
    // Taken before the document opens; the index slot, the opening record and the reprint must all
    // carry this number.
    const uint32_t counter = DocNumber();
    OpenSale();
    Position("КОФЕ", "2", "50.00");
    Position("ЧАЙ", "1", "20.00");
    ASSERT_EQ(0, Error(0x44, {}));
    ASSERT_EQ(0, Error(0x45, {"1", Cp("СКИДКА"), "0.50"}));
    // Switched for the payment command alone and set back to 56 before the close, so the rest of
    // the receipt is the same in both cases.
    nTypeKKM = GetParam().device;  // only the change line depends on it
    // The positions make 2 x 50.00 + 20.00 = 120.00, less the discount of 0.50 is 119.50. Paying
    // 200.00 gives 80.50 change. In the records these appear times 10000, as 1195000, 2000000 and
    // 805000.
    ASSERT_EQ(0, Error(0x47, {"0", "200.00"}));
    nTypeKKM = 56;
    ASSERT_EQ(0, Error(0x31, {"", "", "", "Shop"}));

    ASSERT_EQ(1u, SlotsUsed());
    EXPECT_EQ(counter, GetLE32(Slot(0) + 8));
    const std::vector<Record> records = Records(0);
    // ASSERT, because the checks below index the records by their place in this list.
    ASSERT_EQ(GetParam().kinds, Kinds(records));

    const Record& open = records.front();
    EXPECT_EQ(DOC_SALE, open.bytes[1]);
    EXPECT_EQ(counter, GetLE32(open.bytes.data() + 12));
    EXPECT_EQ(Cp("Иванов"), Field(open, 23, 65));
    EXPECT_EQ(Cp("КОФЕ"), Field(records[1], 50, 225));
    EXPECT_EQ(1000000, Money(records[1].bytes.data() + 18));  // cost
    EXPECT_EQ(Cp("СКИДКА"), Field(records[4], 4, 39));
    EXPECT_EQ(5000, Money(records[4].bytes.data() + 51));
    EXPECT_EQ(1195000, Money(records[5].bytes.data() + 2));  // total after the discount
    // Money received and the payment itself are two records of the same kind, told apart by their
    // text.
    const Record& received = records[6];
    EXPECT_EQ(Cp("ПОЛУЧЕНО НАЛ."), Field(received, 1, 45));
    EXPECT_EQ(2000000, Money(received.bytes.data() + 67));
    EXPECT_EQ(Cp("НАЛИЧНЫМИ"), Field(records[7], 1, 45));
    EXPECT_EQ(1195000, Money(records[7].bytes.data() + 67));
    const Record& change = records[8];
    // The amount is at byte 2 in a change record but at byte 67 in a payment record, which carries
    // text before it.
    EXPECT_EQ(805000, Money(change.bytes.data() + (change.kind == CHANGE ? 2 : 67)));
    const Record& close = records.back();
    // A position of 0 means the closing text begins with these letters; what follows them is not
    // compared.
    EXPECT_EQ(0u, Field(close, 1, 41).find(Cp("ФД "))) << Field(close, 1, 41);
    // The closing record repeats the seven date bytes kept in docNvr.
    EXPECT_EQ(0, std::memcmp(close.bytes.data() + 50, docNvr + DOCNVR_DATE, 7));

    // The receipt itself shows the same lines, so they must be gone before the reprint is checked.
    printer_->clearPaper();
    ASSERT_EQ(0, Error(0xB1, {std::to_string(counter)}));
    EXPECT_TRUE(OnPaper(("ДОКУМЕНТ ИЗ СКЛ " + std::to_string(counter)).c_str())) << Paper();
    for (const char* line : {"КОФЕ", "ЧАЙ", "СКИДКА", "ПОЛУЧЕНО НАЛ.", "НАЛИЧНЫМИ", "80.50", "ФД "})
        EXPECT_TRUE(OnPaper(line)) << line << "\n" << Paper();
    EXPECT_FALSE(OnPaper("ДОКУМЕНТ НЕ НАЙДЕН"));
}

INSTANTIATE_TEST_SUITE_P(Devices, JournalSale,
                         ::testing::Values(ChangeCase{56, {OPEN, POSITION, POSITION, SUBTOTAL, DISCOUNT, TOTAL,
                                                           PAYMENT, PAYMENT, PAYMENT, CLOSE}},
                                           ChangeCase{57, {OPEN, POSITION, POSITION, SUBTOTAL, DISCOUNT, TOTAL,
                                                           PAYMENT, PAYMENT, CHANGE, CLOSE}}),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) {
                             // Gives the cases readable names, Type56 and Type57.
                             return "Type" + std::to_string(info.param.device);
                         });

TEST_F(JournalWriters, AnAnnulledReceiptEndsWithItsAnnulRecord)
{
    const uint32_t counter = DocNumber();
    OpenSale();
    Position("КОФЕ", "1", "50.00");
    ASSERT_EQ(0, Error(0x32, {}));
    ASSERT_EQ(1u, SlotsUsed());
    EXPECT_EQ(counter, GetLE32(Slot(0) + 8));
    // The annul record takes the place of the closing one: it ends the chain and the document
    // still gets its index slot.
    EXPECT_EQ((std::vector<uint8_t>{OPEN, POSITION, ANNUL}), Kinds(Records(0)));

    printer_->clearPaper();
    ASSERT_EQ(0, Error(0xB1, {std::to_string(counter)}));
    EXPECT_TRUE(OnPaper("КОФЕ")) << Paper();
    EXPECT_TRUE(OnPaper("ЧЕК АННУЛИРОВАН")) << Paper();
}

// Documents printed and not printed: a document opened without printing is
// journalled as a head without body and still gets its closing record.
TEST_F(JournalWriters, EachKindOfDocumentIsJournalledWhetherPrintedOrNot)
{
    // Added to the mode, this bit opens a document without printing. The opening record then
    // carries the type with 0x80 set, and the lines of the body leave no records.
    const uint8_t noPrint = 0x20;
    const struct {
        const char* what;
        uint8_t mode;
        Fields body;  // 0x48 amount, or a position when empty
        uint8_t type;
        std::vector<uint8_t> kinds;
    } cases[] = {
        {"deposit", DOC_CASH_IN, {"", "30.00"}, DOC_CASH_IN, {OPEN, CASH_IN_OUT, TOTAL, CASH, CLOSE}},
        {"deposit, not printed", DOC_CASH_IN | noPrint, {"", "30.00"}, DOC_CASH_IN | 0x80, {OPEN, CLOSE}},
        {"withdrawal", DOC_CASH_OUT, {"", "10.00"}, DOC_CASH_OUT, {OPEN, CASH_IN_OUT, TOTAL, CASH, CLOSE}},
        {"sale, not printed", DOC_SALE | noPrint, {}, DOC_SALE | 0x80, {OPEN, CLOSE}},
        {"service document", DOC_SERVICE, {}, DOC_SERVICE, {OPEN, CLOSE}},
    };
    uint32_t slot = 0;
    // The documents follow each other on one card, so each round also shows that the one before
    // was closed properly and used one slot.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t counter = DocNumber();
        // The service document is opened and closed without a body.
        if (c.mode == DOC_SERVICE) {
            ASSERT_EQ(0, Error(0x30, {"1"}));
        } else if (!c.body.empty()) {
            ASSERT_EQ(0, Error(0x30, {std::to_string(c.mode)}));
            ASSERT_EQ(0, Error(0x48, c.body));
        } else {
            ASSERT_EQ(0, Error(0x30, {std::to_string(c.mode), "1", Cp("Иванов")}));
            Position("КОФЕ", "1", "50.00");
            // The exact price is paid, so no change is due.
            ASSERT_EQ(0, Error(0x47, {"0", "50.00"}));
        }
        ASSERT_EQ(0, Error(0x31, {}));
        ASSERT_EQ(slot + 1, SlotsUsed());
        EXPECT_EQ(counter, GetLE32(Slot(slot) + 8));
        const std::vector<Record> records = Records(slot);
        EXPECT_EQ(c.kinds, Kinds(records));
        // Stops the test before front() would be called on an empty list.
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(c.type, records.front().bytes[1]);
        ++slot;
    }
}

TEST_F(JournalWriters, NothingIsWrittenWhileTheJournalIsOff)
{
    config[CONFIG_CASH_OPTIONS] &= static_cast<uint8_t>(~kJournalOn);
    // The sale passes through opening, position, subtotal, payment with 10.00 change and closing,
    // so a writer that skips the switch in one of these steps shows up as a card write.
    OpenSale();
    Position("КОФЕ", "1", "50.00");
    ASSERT_EQ(0, Error(0x44, {}));
    ASSERT_EQ(0, Error(0x47, {"0", "60.00"}));
    ASSERT_EQ(0, Error(0x31, {}));
    EXPECT_EQ(0, card_.writes);
    EXPECT_EQ(0u, SlotsUsed());
}

} // namespace
