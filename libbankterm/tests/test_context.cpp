// The BER-TLV coding and the growable TLV buffer.
#include "context.h"
#include "fake_port.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Takes ints, so that values above 0x7F and NULs can be listed without a cast or a cut at the
// first NUL.
std::string Bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

// The pointer lives only as long as the string. With a temporary, as in U(Bytes(...)), that is to
// the end of the full expression, so it must not be stored.
const byte_t* U(const std::string& s) { return reinterpret_cast<const byte_t*>(s.data()); }

} // namespace

TEST(BankTermBerTlv, LengthsAndTagsEncodeToTheirBytes)
{
    // The lengths sit on the borders where the coding grows: 127 is the last to fit one byte, 128
    // needs 81 80, and 256, 65536 and 0x1000000 each take one byte more.
    const struct {
        size_t length;
        std::string bytes;
    } lengths[] = {
        {0, Bytes({0x00})},           {127, Bytes({0x7F})},          {128, Bytes({0x81, 0x80})},
        {255, Bytes({0x81, 0xFF})},   {256, Bytes({0x82, 0x01, 0x00})}, {65536, Bytes({0x83, 0x01, 0x00, 0x00})},
        {0x1000000, Bytes({0x84, 0x01, 0x00, 0x00, 0x00})},
    };
    for (const auto& c : lengths) {
        byte_t out[8] = {0};
        const int n = bertlv::encodelen(c.length, out, sizeof out);
        EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n))), Hex(c.bytes)) << c.length;
        // A null buffer asks for the size only.
        EXPECT_EQ(bertlv::encodelen(c.length, nullptr, 0), n);
        EXPECT_EQ(bertlv::decodelen(U(c.bytes), c.bytes.size()), c.length);
        // One byte too few is refused with -10. For length 0 that is a size of 0 with a real
        // buffer, so the null pointer and not the size selects the measuring call.
        EXPECT_EQ(bertlv::encodelen(c.length, out, c.bytes.size() - 1), -10);
    }
    byte_t out[4];
    EXPECT_EQ(bertlv::encodetag(0x1F8443, out, 4), 3);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out), 3)), "1F 84 43");
    EXPECT_EQ(bertlv::encodetag(0x5A, nullptr, 0), 1);
    // Tag 0 is no tag and has its own error, apart from the -10 for a buffer that is too small.
    EXPECT_EQ(bertlv::encodetag(0, out, 4), -1);
    EXPECT_EQ(bertlv::encodetag(0x1F8443, out, 2), -10);

    const std::string tag = Bytes({0x1F, 0x84, 0x43});
    EXPECT_EQ(bertlv::decodetag(U(tag), 3), 0x1F8443u);
    // The low five bits of 1F are all set, so more tag bytes follow, and the high bit of 84
    // promises another one. Two bytes are therefore an unfinished tag.
    EXPECT_EQ(bertlv::decodetag(U(tag), 2), 0u);
    EXPECT_EQ(bertlv::decodelen(U(Bytes({0x80})), 1), 0u);
    // 0x01 * 256 + 0x2C = 256 + 44 = 300.
    EXPECT_EQ(bertlv::decodelen(U(Bytes({0x82, 0x01, 0x2C})), 3), 300u);
}

TEST(BankTermBerTlv, LongLengthsNeverReadPastTheirBytes)
{
    // The long form's bytes are counted against the size given: a field cut
    // short, or one of more than four bytes, is no length.
    const std::string cut = Bytes({0x82, 0x01});
    EXPECT_EQ(bertlv::decodelen(U(cut), cut.size()), 0u);
    // decodelen's 0 could also be a genuine empty value; the null pointer from skiplen tells the
    // two apart.
    EXPECT_EQ(bertlv::skiplen(U(cut), cut.size()), nullptr);
    const std::string five = Bytes({0x85, 1, 2, 3, 4, 5});
    EXPECT_EQ(bertlv::skiplen(U(five), five.size()), nullptr);

    auto heap = std::make_unique<byte_t[]>(2);  // exactly the bytes given, for the sanitizer
    heap[0] = 0x5A;
    heap[1] = 0x83;
    EXPECT_TRUE(bertlv::calculate_tlv(heap.get(), 2).none());
}

TEST(BankTermBerTlv, LocatesATlvOnlyWhenItEndsWithinTheBytes)
{
    const std::string tlv = Bytes({0x1F, 0x84, 0x43, 0x04, 0x01, 0x00, 0x00, 0x00});
    // 3 tag bytes, 1 length byte and 4 value bytes make 8, so with only 7 given the TLV is not
    // located at all.
    const tlvtag_t t = bertlv::calculate_tlv(U(tlv), 8);
    EXPECT_EQ(t.total, 8u);
    EXPECT_EQ(t.tagsize, 3u);
    EXPECT_EQ(t.lensize, 1u);
    EXPECT_EQ(t.length, 4u);
    EXPECT_TRUE(bertlv::calculate_tlv(U(tlv), 7).none());
    // This form only plans the size of a TLV to be written: 130 needs the two length bytes 81 82,
    // and with no data behind it start stays null.
    const tlvtag_t planned = bertlv::calculate_tlv(TAG_PART_DATA, 130);
    EXPECT_EQ(planned.total, 3u + 2u + 130u);
    EXPECT_EQ(planned.start, nullptr);
}

TEST(BankTermContext, SetdataKeepsTheLeadingWellFormedTlvs)
{
    const std::string two = Bytes({0x5A, 0x02, 0x11, 0x22, 0x9F, 0x02, 0x01, 0x33});
    Context c;
    // The lone tag 77 has no length, so it is dropped and the 8 bytes before it stay. The call
    // still returns 0, so only getlength() shows that something was cut off.
    EXPECT_EQ(c.setdata(U(two + Bytes({0x77})), two.size() + 1), 0);
    EXPECT_EQ(c.getlength(), two.size());
    EXPECT_EQ(c.capacity(), 1024u);
    EXPECT_EQ(c.get(0x9F02, std::string()), "\x33");

    // A broken first TLV changes nothing.
    EXPECT_EQ(c.setdata(U(Bytes({0x5A, 0x05, 0x01})), 3), 0);
    // 5A announces five bytes and has one. The old content must survive, again with a return of 0,
    // so a caller cannot tell from the result that nothing was taken over.
    EXPECT_EQ(c.getlength(), two.size());

    // A copy goes through setdata: only the well-formed part.
    Context copy(c);
    EXPECT_EQ(copy.getlength(), two.size());
    EXPECT_TRUE(copy.isset(0x5A));
}

TEST(BankTermContext, GrowsInWholeStepsAsSetAndAppendAsk)
{
    const std::string filler(1016, 'x');  // 1F 84 00 82 03 F8 + 1016 = 1022 bytes
    const std::string ten(8, 'y');         // 5A 08 + 8 = 10 bytes
    struct Case {
        const char* name;
        size_t before;
        bool append;
        size_t capacity;
    };
    // Both cases need 1022 + 10 = 1032 bytes, 8 more than the first step of 1024. Set is expected
    // to stop at 2048, while append goes one step further to 3072.
    const Case cases[] = {
        {"set", 1022, false, 2048},
        {"append", 1022, true, 3072},
    };
    for (const auto& k : cases) {
        Context c;
        c.set(TAG_PART_DATA, filler);
        ASSERT_EQ(c.getlength(), k.before);
        ASSERT_EQ(c.capacity(), 1024u);
        if (k.append)
            c.append(0x5A, U(ten), ten.size());
        else
            c.set(0x5A, ten);
        EXPECT_EQ(c.capacity(), k.capacity) << k.name;
        EXPECT_EQ(c.getlength(), k.before + 10) << k.name;
    }
    // After a first 10-byte TLV, filling the first step exactly needs no growth.
    Context full;
    full.set(0x5A, ten);
    EXPECT_EQ(full.capacity(), 1024u);
    full.set(TAG_PART_DATA, std::string(1008, 'z'));  // 10 + 6 + 1008 = 1024
    EXPECT_EQ(full.getlength(), 1024u);
    EXPECT_EQ(full.capacity(), 1024u);
}

TEST(BankTermContext, ReplacingEraseAndAppendKeepTheOrder)
{
    Context c;
    c.set(0x5A, std::string("aa"));
    c.set(0x5F20, std::string("bbb"));
    c.set(0x9F02, std::string("c"));
    c.set(0x5F20, std::string("BBBBBB"));  // longer: the following TLV moves back
    EXPECT_EQ(Hex(std::string(reinterpret_cast<const char*>(c.bytes()), c.getlength())),
              Hex(Bytes({0x5A, 2, 'a', 'a', 0x5F, 0x20, 6, 'B', 'B', 'B', 'B', 'B', 'B', 0x9F, 0x02, 1, 'c'})));
    c.set(0x5F20, std::string("b"));  // shorter: forward, the tail zeroed
    // 4 bytes for 5A, 4 for the shortened 5F20 and 4 for 9F02. Index 12 is then the first byte
    // past the content and must not hold remains of the longer form.
    EXPECT_EQ(c.getlength(), 12u);
    EXPECT_EQ(c.bytes()[12], 0);
    EXPECT_EQ(c.get(0x9F02, std::string()), "c");

    // Append does not look for the tag, so 5A is now there twice, first and last.
    c.append(0x5A, U(std::string("zz")), 2);
    EXPECT_EQ(c.get(0x5A, std::string()), "aa");  // the first one is seen
    // Erasing an absent tag is no error. Erasing 5A removes only the first one, after which the
    // appended "zz" comes into view.
    EXPECT_EQ(c.erase(0x77), 0);
    EXPECT_EQ(c.erase(0x5A), 0);
    EXPECT_EQ(c.get(0x5A, std::string()), "zz");
    EXPECT_EQ(c.get(0x42, std::string("none")), "none");
}

TEST(BankTermContext, ValuesAreReadIntoTheirBuffersOrRefused)
{
    Context c;
    c.set(0x5A, U(Bytes({0x34, 0x12})), 2);
    c.set(0x9F02, U(Bytes({1, 2, 3, 4, 5})), 5);
    c.set(0x9F03, U(Bytes({0x00, 0x0A, 0xFF})), 3);
    // Starts with all bits set, to show that a two-byte value also clears the upper bytes.
    uint32_t v = 0xFFFFFFFF;
    // The bytes 34 12 are read lowest first, and the result is the value's length. Five bytes do
    // not fit a uint32_t and give -10, an absent tag -13.
    EXPECT_EQ(c.get(0x5A, v), 2);
    EXPECT_EQ(v, 0x1234u);
    EXPECT_EQ(c.get(0x9F02, v), -10);
    EXPECT_EQ(c.get(0x42, v), -13);
    // Unlike encodelen, a null buffer of size 0 is refused here and does not ask for the size.
    EXPECT_EQ(c.getvalue(0x5A, nullptr, 0), -10);
    EXPECT_EQ(c.getStringFromHex(0x9F03, ""), "000aff");
    EXPECT_EQ(Context().getvalue(0x5A, reinterpret_cast<byte_t*>(&v), 4), -13);
    // An empty context gives -14 here but -13 from getvalue, so callers should not test for one
    // code alone.
    EXPECT_EQ(Context().getvaluelength(0x5A), -14);

    // A located TLV that fills the whole context.
    Context one;
    one.set(0x5A, std::string("abcd"));
    tlvtag_t t;
    ASSERT_EQ(one.gettlvtag(0x5A, t), 0);
    char buf[8];
    EXPECT_EQ(one.get(t, buf, sizeof buf), 4);
    // A located TLV is a bare pointer with sizes, so get() must check that it lies within this
    // context before copying from it.
    tlvtag_t foreign = t;
    foreign.start = t.start - 1;  // before the buffer
    EXPECT_EQ(one.get(foreign, buf, sizeof buf), -13);
}

TEST(BankTermContext, MergeCopyAndVisit)
{
    Context a, b;
    a.set(0x5A, std::string("old"));
    b.set(0x5A, std::string("new"));
    b.set(0x9F02, std::string("added"));
    // A tag present on both sides takes the value of the argument, and a new one is added.
    EXPECT_EQ(a.merge(b), 0);
    EXPECT_EQ(a.get(0x5A, std::string()), "new");
    EXPECT_EQ(a.get(0x9F02, std::string()), "added");

    Context target;
    // The value is stored under the second tag, so a copy can rename it.
    EXPECT_EQ(a.copyto(0x9F02, 0x9F03, target), 0);
    EXPECT_EQ(target.get(0x9F03, std::string()), "added");
    EXPECT_EQ(a.copyto(0, target), -12);
    // Lists of tags: the present ones are copied, absent ones skipped.
    const TAG_ENUM listed[] = {0x77, 0x5A};
    Context byArray, byDol;
    EXPECT_EQ(a.copyto(listed, 2, byArray), 0);
    EXPECT_EQ(a.copyto(DOL(listed, 2), byDol), 0);
    for (const Context* c : {&byArray, &byDol}) {
        EXPECT_EQ(c->get(0x5A, std::string()), "new");
        EXPECT_FALSE(c->isset(0x9F02));
    }
    // An empty list is an error of its own, whereas a list whose tags are partly absent succeeds.
    EXPECT_EQ(a.copyto(listed, 0, byArray), -2);
    EXPECT_EQ(Context().copyto(0x5A, target), -13);

    // A parent holding three children: visited three times, or until one says stop.
    Context child;
    child.set(0x5A, std::string("x"));
    Context parent;
    // Append is needed here: set would replace the child each time and leave only one.
    for (int i = 0; i < 3; ++i)
        parent.append(0xE1, child);
    Context outer;
    outer.set(0x3F6E, parent);
    struct Count : ivisitor {
        int seen = 0, stopAt = 0;
        int visit(const Context& c) override
        {
            ++seen;
            EXPECT_EQ(c.get(0x5A, std::string()), "x");
            // With stopAt at 0 this never stops, as seen is already 1 at the first call. Any
            // result other than 0 ends the walk, and visitor() hands it to its caller, which the 7
            // proves.
            return seen == stopAt ? 7 : 0;
        }
    };
    Count all, two;
    two.stopAt = 2;
    EXPECT_EQ(outer.visitor(0x3F6E, 0xE1, all), 0);
    EXPECT_EQ(all.seen, 3);
    EXPECT_EQ(outer.visitor(0x3F6E, 0xE1, two), 7);
    EXPECT_EQ(two.seen, 2);
    // A missing parent is an error, so it cannot be mistaken for a walk that ran through with 0.
    EXPECT_EQ(outer.visitor(0x77, 0xE1, all), -13);
}
