// Electronic journal: the writers' records and index slots on a card that
// keeps its data, the commands 0xB0..0xB5 through the dispatcher, and what
// the register's own card layer (which keeps nothing) shows.
#include "doc_fixture.h"

#include "ej.h"

#include <algorithm>

using namespace doctest;

namespace {

// A journal card in memory; erased bytes read 0xFF.
struct MemoryCard {
    // The index has its full size from the start, while the data area below grows as it is
    // written, so a test doesn't have to allocate the whole journal.
    std::vector<uint8_t> index = std::vector<uint8_t>(EJ_SLOT_COUNT * EJ_SLOT_SIZE, 0xFF);
    std::vector<uint8_t> data;
    int writes = 0;
    // Writes are numbered from 0, so 4 fails the fifth one; -1 matches no write.
    int failWriteAt = -1;  // the write with this number fails
    // memErase leaves the requested range here; both stay 0 until an erase is asked for.
    uint32_t erasedFrom = 0, erasedTo = 0;
};
// The callbacks in EJ_Card are plain functions with no context argument, so they reach the running
// test's card through this pointer.
MemoryCard* g_mem = nullptr;

// Data past the last written byte reads as 0xFF without growing the vector. An address in neither
// area leaves its output byte as it was.
uint8_t memRead(uint32_t address, uint8_t* out, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t a = address + i;
        if (a >= EJ_DATA_BASE) {
            uint32_t d = a - EJ_DATA_BASE;
            out[i] = d < g_mem->data.size() ? g_mem->data[d] : 0xFF;
        } else if (a >= EJ_INDEX_BASE && a - EJ_INDEX_BASE < g_mem->index.size()) {
            out[i] = g_mem->index[a - EJ_INDEX_BASE];
        }
    }
    return 0;
}

// A failing write returns 0x11 before it touches a byte, so the card looks as if the write had not
// been tried, but the write is still counted.
uint8_t memWrite(uint32_t address, const uint8_t* in, uint32_t length)
{
    // The comparison uses the number before the increment, which makes the first write number 0.
    if (g_mem->writes++ == g_mem->failWriteAt)
        return 0x11;
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t a = address + i;
        if (a >= EJ_DATA_BASE) {
            uint32_t d = a - EJ_DATA_BASE;
            if (d >= g_mem->data.size())
                g_mem->data.resize(d + 1, 0xFF);
            g_mem->data[d] = in[i];
        } else {
            // An address outside the index makes at() throw instead of corrupting memory; one
            // below the base wraps to a huge offset and is caught too.
            g_mem->index.at(a - EJ_INDEX_BASE) = in[i];
        }
    }
    return 0;
}

// Erases the index whatever range is given and leaves the data bytes in place; a test checks the
// range itself through erasedFrom and erasedTo.
uint8_t memErase(uint32_t from, uint32_t to)
{
    g_mem->erasedFrom = from;
    g_mem->erasedTo = to;
    std::fill(g_mem->index.begin(), g_mem->index.end(), 0xFF);
    return 0;
}

const EJ_Card kMemoryCard = {memRead, memWrite, memErase};

// Stores the low byte first: 10000 is 0x2710 and becomes 10 27 followed by six zeros. The cast to
// unsigned keeps the shift well defined for negative values.
void Le64(uint8_t* at, int64_t v)
{
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
}

// Gives the writers' byte-array parameters an amount. Amounts have four implied decimals, so
// 1500000 stands for 150.00.
struct Money8 {
    uint8_t b[8];
    explicit Money8(int64_t v) { Le64(b, v); }
};

class Journal : public DocFixture {
protected:
    void SetUp() override
    {
        DocFixture::SetUp();
        // The pointer is set before the card is installed, so a callback has a target from its
        // first call.
        g_mem = &mem_;
        EJ_SetCard(&kMemoryCard);
        EJ_Reset();
        config[CONFIG_CASH_OPTIONS] |= 0x20;
        OnLineFlag = 0x80;
    }
    void TearDown() override
    {
        // The card is taken out before g_mem becomes null; otherwise a late call would go through
        // a null pointer.
        EJ_SetCard(nullptr);
        EJ_Reset();
        g_mem = nullptr;
        config[CONFIG_CASH_OPTIONS] &= static_cast<uint8_t>(~0x20);
        OnLineFlag = 0x80;
        DocFixture::TearDown();
    }

    // A sale of `name` under document counter `counter`, shift `shift`, on
    // day `day` of January 2025. Returns the writers' first error.
    uint8_t Sale(uint32_t counter, uint16_t shift, uint8_t day, const char* name = "ТОВАР")
    {
        // The counter goes both into nvr and to the opening call below, so that the two agree.
        PutLE32(nvr + NVR_DOC_NUMBER, counter);
        PutLE16(nvr + NVR_SHIFT_NUMBER, shift);
        // The year is stored low byte first: E9 07 is 0x07E9, which is 2025.
        uint8_t date[7] = {day, 1, 0xE9, 0x07, 12, 30, 0};
        // A quantity of 10000 is one piece on the same four-decimal scale, so the cost equals the
        // price.
        Money8 price(1500000), qty(10000), cost(1500000);
        std::string cashier = Cp("Иванов"), item = Cp(name), cash = Cp("НАЛИЧНЫМИ");
        // Each later step runs only if the ones before it returned 0. After a failure the document
        // stays unclosed, and the caller sees the code of the step that failed.
        uint8_t r = EPrintOpenDoc(DOC_SALE, 1, cashier.c_str(), 0, counter, date);
        if (!r)
            r = EPrintPosition(item.c_str(), "", "", price.b, qty.b, cost.b, 1, 0);
        if (!r)
            r = EPrintTotal(DOC_SALE, cost.b);
        if (!r)
            r = EPrintPayment(cash.c_str(), "", cost.b);
        if (!r)
            r = EPrintCloseDoc(2, date, nullptr);
        return r;
    }
    // Returns a copy, so a slot taken before another sale keeps its old contents.
    std::vector<uint8_t> Slot(uint32_t n) const
    {
        auto at = mem_.index.begin() + n * EJ_SLOT_SIZE;
        return std::vector<uint8_t>(at, at + EJ_SLOT_SIZE);
    }
    // Number of the index slot the next closed document will fill. It is also the count of
    // documents until it wraps at EJ_SLOT_COUNT.
    uint32_t Count() const { return GetLE32(nvr + NVR_EJ_POSITION); }
    // Offset in the data area, counted from EJ_DATA_BASE, just behind the last record written.
    uint32_t Offset() const { return GetLE32(diagNvr + DIAG_EJ_POSITION); }
    // Holds for records and index slots alike: both keep the checksum of their whole length in the
    // last byte.
    bool Sound(const uint8_t* record, size_t n) const { return EJ_CalcCRC(record, n) == record[n - 1]; }
    bool OnPaper(const char* utf8) const { return Paper().find(utf8) != std::string::npos; }
    // The search moves on by one character, so overlapping matches count. A line of 44 dashes
    // holds the 44-dash separator once, but a line of 45 would count twice.
    size_t Occurrences(const std::string& what) const
    {
        std::string p = Paper();
        size_t n = 0;
        for (size_t at = p.find(what); at != std::string::npos; at = p.find(what, at + 1))
            ++n;
        return n;
    }
    // Every reply chunk sent during the last command, joined.
    std::string Sent() const
    {
        std::string all;
        for (const std::string& r : replies_)
            all += r;
        return all;
    }

    // Tests may assign a whole new card here; the object keeps its address, so g_mem stays valid.
    MemoryCard mem_;
};

// Opening, position, total, payment and closing record of one Sale: 514 bytes in all.
constexpr uint32_t kSaleLength = 89 + 280 + 11 + 76 + 58;

// ---- Writers ----

TEST_F(Journal, ADocumentIsAChainOfSoundRecordsWithOneIndexSlot)
{
    ASSERT_EQ(Sale(7, 3, 15), 0);
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(Offset(), kSaleLength);
    // The slot holds the start and end offsets of the document's data, then its counter, shift and
    // date, with the checksum in byte 31.
    std::vector<uint8_t> slot = Slot(0);
    EXPECT_EQ(GetLE32(&slot[0]), 0u);
    EXPECT_EQ(GetLE32(&slot[4]), kSaleLength);
    EXPECT_EQ(GetLE32(&slot[8]), 7u);
    EXPECT_EQ(GetLE16(&slot[12]), 3u);
    EXPECT_EQ(slot[14], 15);
    EXPECT_EQ(GetLE16(&slot[16]), 2025u);
    EXPECT_TRUE(std::all_of(slot.begin() + 21, slot.begin() + 31, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(Sound(slot.data(), slot.size()));

    // The records follow each other, each with its kind first and its checksum last.
    const std::pair<uint8_t, uint32_t> chain[] = {{1, 89}, {5, 280}, {10, 11}, {8, 76}, {2, 58}};
    // Walks the data by the expected lengths, so one record of another size puts all later kinds
    // and checksums out of step.
    uint32_t at = 0;
    for (const auto& k : chain) {
        ASSERT_LE(at + k.second, mem_.data.size());
        EXPECT_EQ(mem_.data[at], k.first);
        EXPECT_TRUE(Sound(&mem_.data[at], k.second)) << int(k.first);
        at += k.second;
    }
    EXPECT_EQ(GetLE32(&mem_.data[12]), 7u);  // the opening record's counter

    // The next document continues where this one ended.
    ASSERT_EQ(Sale(8, 3, 15), 0);
    // The second document starts at 514, where the first ended, and ends at 1028.
    EXPECT_EQ(GetLE32(&Slot(1)[0]), kSaleLength);
    EXPECT_EQ(Offset(), 2 * kSaleLength);
}

TEST_F(Journal, WritersDoNothingWhileTheJournalIsOff)
{
    config[CONFIG_CASH_OPTIONS] &= static_cast<uint8_t>(~0x20);
    // A switched-off journal is no error to the caller: every writer returns 0, and neither the
    // card nor the counters change.
    EXPECT_EQ(Sale(7, 3, 15), 0);
    EXPECT_EQ(mem_.writes, 0);
    EXPECT_EQ(Count(), 0u);
    EXPECT_EQ(Offset(), 0u);
}

TEST_F(Journal, TheSlotCountWrapsAndTheNextDocumentOverwritesSlotZero)
{
    // Starts at the last slot, so a single sale is enough to bring the count back to 0.
    PutLE32(nvr + NVR_EJ_POSITION, EJ_SLOT_COUNT - 1);
    ASSERT_EQ(Sale(7, 3, 15), 0);
    EXPECT_EQ(Count(), 0u);
    EXPECT_EQ(GetLE32(&Slot(EJ_SLOT_COUNT - 1)[8]), 7u);
    ASSERT_EQ(Sale(8, 3, 15), 0);
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(GetLE32(&Slot(0)[8]), 8u);
    EXPECT_EQ(GetLE32(&Slot(0)[0]), 0u);  // a count of 0 starts the data again
}

TEST_F(Journal, TheEndOfTheDataAreaRestartsTheJournal)
{
    PutLE32(nvr + NVR_EJ_POSITION, 5);
    // The sale starts 100 bytes before the limit and ends 414 bytes past it, since 514 - 100 =
    // 414.
    PutLE32(diagNvr + DIAG_EJ_POSITION, EJ_DATA_RESTART - 100);
    // The opening continues at the end of slot 4.
    std::vector<uint8_t> slot4(EJ_SLOT_SIZE, 0);
    PutLE32(&slot4[4], EJ_DATA_RESTART - 100);
    PutLE32(&slot4[8], 6);
    // The slot is made by hand and so needs its checksum, computed after the other fields are in.
    slot4[31] = EJ_CalcCRC(slot4.data(), EJ_SLOT_SIZE);
    std::copy(slot4.begin(), slot4.end(), mem_.index.begin() + 4 * EJ_SLOT_SIZE);
    // Writing near 2 GB would need a 2 GB vector: check the counters only.
    const EJ_Card countingCard = {memRead, [](uint32_t, const uint8_t*, uint32_t) -> uint8_t { return 0; }, memErase};
    EJ_SetCard(&countingCard);
    ASSERT_EQ(Sale(7, 3, 15), 0);
    // Passing the limit at the close sets the count to 0 but leaves the offset where it is. The
    // next opening sees the count of 0 and starts the data at offset 0, as the second sale shows.
    EXPECT_EQ(Count(), 0u);
    EXPECT_GE(Offset(), EJ_DATA_RESTART);
    // The second sale writes at low offsets, so the real memory card can take it again.
    EJ_SetCard(&kMemoryCard);
    ASSERT_EQ(Sale(8, 3, 15), 0);
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(Offset(), kSaleLength);
    EXPECT_EQ(GetLE32(&Slot(0)[0]), 0u);
}

TEST_F(Journal, AFailedCardWriteAtTheCloseLeavesTheCountAlone)
{
    // Writes: open, position, total, payment, closing record, index slot.
    for (int failing : {4, 5}) {
        // A fresh card also sets the write number back to 0, so failWriteAt counts from this
        // sale's opening record.
        mem_ = MemoryCard();
        mem_.failWriteAt = failing;
        // The counters live outside the card, and the failed sale before may have moved the
        // offset, so they are set back by hand.
        PutLE32(nvr + NVR_EJ_POSITION, 0);
        PutLE32(diagNvr + DIAG_EJ_POSITION, 0);
        EXPECT_EQ(Sale(7, 3, 15), 0x11) << failing;
        EXPECT_EQ(Count(), 0u) << failing;
    }
}

// ---- Commands ----

TEST_F(Journal, ClearEmptiesTheIndexOnlyWhileTheJournalIsOn)
{
    ASSERT_EQ(Sale(7, 3, 15), 0);
    config[CONFIG_CASH_OPTIONS] &= static_cast<uint8_t>(~0x20);
    // The command still answers 0 with the journal off; the kept count and the unset erase range
    // show that it did no work.
    EXPECT_EQ(Error(0xB0, {}), 0);
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(mem_.erasedTo, 0u);

    config[CONFIG_CASH_OPTIONS] |= 0x20;
    EXPECT_EQ(Error(0xB0, {}), 0);
    EXPECT_EQ(Count(), 0u);
    EXPECT_EQ(mem_.erasedFrom, EJ_INDEX_BASE);
    EXPECT_EQ(mem_.erasedTo, EJ_INDEX_END);
    // A document that isn't found is told on paper, not in the reply, so the error is 0 here.
    EXPECT_EQ(Error(0xB1, {"7"}), 0);
    EXPECT_TRUE(OnPaper("ДОКУМЕНТ НЕ НАЙДЕН"));
}

TEST_F(Journal, OneDocumentIsPrintedAgainByItsCounter)
{
    ASSERT_EQ(Sale(1, 3, 15, "КОФЕ"), 0);
    ASSERT_EQ(Sale(2, 3, 15, "ЧАЙ"), 0);
    EXPECT_EQ(Error(0xB1, {"2"}), 0);
    EXPECT_TRUE(OnPaper("ДОКУМЕНТ ИЗ СКЛ 2")) << Paper();
    EXPECT_TRUE(OnPaper("ЧАЙ")) << Paper();
    EXPECT_FALSE(OnPaper("КОФЕ"));

    // Without a clean sheet the text of the earlier printout would satisfy or spoil the next
    // checks.
    printer_->clearPaper();
    EXPECT_EQ(Error(0xB1, {"0"}), 0);  // counter 0 is document 1
    EXPECT_TRUE(OnPaper("ДОКУМЕНТ ИЗ СКЛ 1")) << Paper();
    EXPECT_TRUE(OnPaper("КОФЕ"));

    printer_->clearPaper();
    EXPECT_EQ(Error(0xB1, {"9"}), 0);
    EXPECT_TRUE(OnPaper("ДОКУМЕНТ НЕ НАЙДЕН")) << Paper();
}

TEST_F(Journal, ABrokenRecordPrintsTheJournalError)
{
    ASSERT_EQ(Sale(1, 3, 15, "КОФЕ"), 0);
    // One case breaks the slot's checksum byte, the other a byte of the stored position. Offset 89
    // + 60 is byte 60 of the position record, behind the letters of the name, so only the checksum
    // can reveal it.
    const struct {
        const char* what;
        bool index;
        size_t at;
    } cases[] = {{"index slot", true, 8 + 0}, {"position record", false, 89 + 60}};
    for (const auto& c : cases) {
        // Each case works on a card with one defect; the copy is put back at the end of the round.
        MemoryCard saved = mem_;
        if (c.index)
            mem_.index[31] ^= 0x01;
        else
            mem_.data[c.at] ^= 0x01;
        printer_->clearPaper();
        EXPECT_EQ(Error(0xB1, {"1"}), 0) << c.what;
        EXPECT_TRUE(OnPaper("ОШИБКА СКЛ")) << c.what << Paper();
        mem_ = saved;
    }
}

TEST_F(Journal, RangesPrintTheDocumentsThatMatchWithSeparators)
{
    // Counters 1 to 3 lie in shifts 3, 4, 4 and on days 14, 15, 16, so each kind of range selects
    // a different set.
    ASSERT_EQ(Sale(1, 3, 14, "КОФЕ"), 0);
    ASSERT_EQ(Sale(2, 4, 15, "ЧАЙ"), 0);
    ASSERT_EQ(Sale(3, 4, 16, "СОК"), 0);
    const std::string dashes(44, '-');
    // Both ends of a range are included, and an upper end past the last document, such as shift 9,
    // is accepted.
    const struct {
        uint8_t code;
        Fields fields;
        const char* heading;
        std::vector<const char*> printed, absent;
    } cases[] = {
        {0xB1, {"2", "3"}, "ДОКУМЕНТЫ ИЗ СКЛ С 2 ПО 3", {"ЧАЙ", "СОК"}, {"КОФЕ"}},
        {0xB2, {"3"}, "СМЕНА ИЗ СКЛ 0003", {"КОФЕ"}, {"ЧАЙ", "СОК"}},
        {0xB2, {"4", "9"}, "СМЕНЫ ИЗ СКЛ С 0004 ПО 0009", {"ЧАЙ", "СОК"}, {"КОФЕ"}},
        {0xB3, {"140125", "150125"}, "С 14.01.25 ПО 15.01.25", {"КОФЕ", "ЧАЙ"}, {"СОК"}},
    };
    for (const auto& c : cases) {
        printer_->clearPaper();
        EXPECT_EQ(Error(c.code, c.fields), 0) << c.heading;
        EXPECT_TRUE(OnPaper(c.heading)) << Paper();
        for (const char* p : c.printed)
            EXPECT_TRUE(OnPaper(p)) << c.heading << " " << p;
        for (const char* a : c.absent)
            EXPECT_FALSE(OnPaper(a)) << c.heading << " " << a;
        // One separator belongs to each printed document, so a range of two must show exactly two.
        EXPECT_EQ(Occurrences(dashes), c.printed.size()) << c.heading;
    }
    printer_->clearPaper();
    EXPECT_EQ(Error(0xB1, {"5", "8"}), 0);
    EXPECT_TRUE(OnPaper("ДОКУМЕНТ НЕ НАЙДЕН"));
}

TEST_F(Journal, ACanFromTheHostStopsARangePrintout)
{
    ASSERT_EQ(Sale(1, 3, 14, "КОФЕ"), 0);
    // Sets the bit that a received CAN byte sets, before the command starts, so the printout stops
    // before its first document.
    OnLineFlag |= 0x01;
    EXPECT_EQ(Error(0xB1, {"1", "5"}), 0);
    EXPECT_TRUE(OnPaper("ОТЧЕТ ПРЕРВАН")) << Paper();
    EXPECT_FALSE(OnPaper("КОФЕ"));
    EXPECT_EQ(OnLineFlag & 0x01, 0);  // forgotten after the command
    printer_->clearPaper();
    EXPECT_EQ(Error(0xB1, {"1", "5"}), 0);
    EXPECT_TRUE(OnPaper("КОФЕ"));
}

TEST_F(Journal, InfoAnswersTheRanges)
{
    ASSERT_EQ(Sale(5, 3, 14), 0);
    ASSERT_EQ(Sale(6, 4, 15), 0);
    ASSERT_EQ(Sale(7, 4, 16), 0);
    // Kind 1 answers with the counters, 2 with the shifts, 3 with the dates and 4 with the
    // counters of one shift. The reply begins with the kind even on an error: 0x10 when the shift
    // has no documents, 3 for an unknown kind.
    const struct {
        Fields request;
        int error;
        Fields reply;
    } cases[] = {
        {{"1"}, 0, {"1", "5", "7"}},
        {{"2"}, 0, {"2", "3", "4"}},
        {{"3"}, 0, {"3", "140125", "160125"}},
        {{"4", "4"}, 0, {"4", "6", "7"}},
        {{"4", "9"}, 0x10, {"4"}},
        {{"5"}, 3, {"5"}},
    };
    for (const auto& c : cases) {
        Reply r = Run(0xB4, c.request);
        EXPECT_EQ(r.error, c.error) << c.request[0];
        EXPECT_EQ(r.fields, c.reply) << c.request[0];
    }
}

TEST_F(Journal, ADocumentIsSentToTheHostRecordByRecord)
{
    ASSERT_EQ(Sale(5, 3, 14), 0);
    ASSERT_EQ(Sale(6, 4, 15), 0);
    EXPECT_EQ(Error(0xB5, {"6"}), 0);
    std::string sent = Sent();
    // Every record behind a 0x01 mark, the closing one last, then the reply.
    const std::pair<uint8_t, uint32_t> chain[] = {{1, 89}, {5, 280}, {10, 11}, {8, 76}, {2, 58}};
    size_t at = 0;
    uint32_t data = kSaleLength;  // document 6 is the second one
    for (const auto& k : chain) {
        // The strict comparison leaves at least one byte behind the record, which the check after
        // the loop needs for the reply frame.
        ASSERT_LT(at + 1 + k.second, sent.size());
        EXPECT_EQ(uint8_t(sent[at]), 0x01);
        EXPECT_EQ(sent.substr(at + 1, k.second),
                  std::string(mem_.data.begin() + data, mem_.data.begin() + data + k.second))
            << int(k.first);
        at += 1 + k.second;
        data += k.second;
    }
    EXPECT_EQ(sent[at], '\x02');  // the reply frame follows
    EXPECT_EQ(OnLineFlag & 0x80, 0x80);  // ENQ answers are back on

    // Counter 0 sends the slot after the last one sent (wrapping to slot 0).
    EXPECT_EQ(Error(0xB5, {"0"}), 0x10);  // slot 2 is empty
    // A second try gets the same answer: failing on the empty slot does not move on to another
    // one.
    EXPECT_EQ(Error(0xB5, {"0"}), 0x10);
    // Forgets which slot was sent last, so counter 0 begins again with slot 0, document 5.
    EJ_Reset();
    EXPECT_EQ(Error(0xB5, {"0"}), 0);
    EXPECT_EQ(uint8_t(Sent()[1]), 1);
    // The counter is at byte 12 of the opening record, behind the one-byte mark. The temporary
    // string lives until GetLE32 has read it.
    EXPECT_EQ(GetLE32(reinterpret_cast<const uint8_t*>(Sent().data()) + 1 + 12), 5u);

    EXPECT_EQ(Error(0xB5, {"6", "3"}), 0x10);  // not of that shift
    EXPECT_EQ(Error(0xB5, {"6", "4"}), 0);
    EXPECT_EQ(Error(0xB5, {"9"}), 0x10);
    // Breaks the checksum of slot 1, which holds document 6. Unlike the reprint, which answers 0
    // and prints the fault, sending reports it as error 7.
    mem_.index[EJ_SLOT_SIZE + 31] ^= 1;
    EXPECT_EQ(Error(0xB5, {"6"}), 7);
}

// ---- The register's own card keeps nothing ----

TEST_F(Journal, OnTheDevicesCardNothingIsFound)
{
    // A null card selects the register's own layer. Its writes succeed, so the sale closes
    // normally, but later searches find no slot.
    EJ_SetCard(nullptr);
    ASSERT_EQ(Sale(1, 3, 14, "КОФЕ"), 0);
    EXPECT_EQ(Count(), 1u);  // the counters still move
    EXPECT_EQ(Offset(), kSaleLength);
    EXPECT_EQ(Error(0xB1, {"1"}), 0);
    EXPECT_TRUE(OnPaper("ДОКУМЕНТ НЕ НАЙДЕН")) << Paper();
    EXPECT_FALSE(OnPaper("КОФЕ"));
    EXPECT_EQ(Error(0xB5, {"1"}), 0x10);
    // An empty journal answers the counter range with zeros and no error, while asking for a
    // certain shift gives 0x10.
    EXPECT_EQ(Run(0xB4, {"1"}).fields, (Fields{"1", "0", "0"}));
    EXPECT_EQ(Run(0xB4, {"4", "3"}).error, 0x10);
}

} // namespace
