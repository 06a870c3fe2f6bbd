// Fuzzes the BER-TLV toolkit: calculate_tlv and the tag iterator over the
// input in a buffer of exactly its size, Context::setdata of it, and reads,
// replacements and erasures of the tags it holds.
#include "fuzz_root.h"

#include "context.h"

#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz_MakeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 300000)
        return 0;
    std::unique_ptr<byte_t[]> bytes(new byte_t[size ? size : 1]);
    if (size)
        std::memcpy(bytes.get(), data, size);
    const tlvtag_t first = bertlv::calculate_tlv(bytes.get(), size);
    if (!first.none() && (first.total > size || first.start != bytes.get()))
        __builtin_trap();

    tag_iterator it(bytes.get(), size);
    std::vector<TAG_ENUM> tags;
    size_t walked = 0;
    while (it.next()) {
        walked += it.current().total;
        tags.push_back(it.current().tag);
        if (it.is_child_exist()) {
            tag_iterator child = it.child();
            while (child.next()) {
            }
        }
    }
    if (walked > size)
        __builtin_trap();

    Context c;
    if (c.setdata(bytes.get(), size) != 0 || c.getlength() != walked || c.getlength() > c.capacity() + 0)
        __builtin_trap();
    c.dump();
    for (TAG_ENUM tag : tags) {
        byte_t out[64];
        c.getvalue(tag, out, sizeof out);
        Context inner;
        c.get(tag, inner);
        c.getStringFromHex(tag, "");
    }
    if (!tags.empty()) {
        c.setvalue(tags.front(), bytes.get(), size / 2);
        c.appendvalue(tags.back(), bytes.get(), size / 3);
        c.erase(tags.front());
        Context copy(c);
        copy.merge(c);
        if (copy.getlength() > copy.capacity())
            __builtin_trap();
    }
    return 0;
}
