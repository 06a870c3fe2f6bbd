// UTF-8 <-> CP866 conversion (see utf8_to_cp866.h) over the register's one
// converter. Failures print one "ERR" line on standard output and return false.
#include "heatprint/utf8_to_cp866.h"

#include "seriallog/lib_line.h"

#include <cstring>
#include <string>

const Cp866Pair cp866table[64] = {CP866_TABLE_ENTRIES};

bool convertUTF8ToCP866(const char* utf8, char* output, uint32_t length)
{
    if (!utf8 || !output) {
        Lib_Line("ERR Error convert. Input strings empty");
        return false;
    }
    if (length == 0) {
        Lib_Line("ERR Error convert. Size param empty");
        return false;
    }
    // A byte past the end or a zero byte both cut a sequence short.
    std::string out;
    Cp866Result r = Cp866_FromUtf8(utf8, strnlen(utf8, length), &out, false);
    std::memcpy(output, out.data(), out.size());
    output[out.size()] = 0;
    switch (r) {
    case CP866_OK: return true;
    case CP866_INVALID_UTF8: Lib_Line("ERR Error convert. Invalid UTF8 string"); break;
    case CP866_NOT_IN_PAGE_TWO: Lib_Line("ERR Error convert. Char is not from CP866 coding table (point 1)"); break;
    case CP866_NOT_IN_PAGE_THREE: Lib_Line("ERR Error convert. Char is not from CP866 coding table (point 2)"); break;
    case CP866_NOT_SUPPORTED: Lib_Line("ERR Error convert. Char not supported"); break;
    }
    return false;
}

bool convertCP866ToUTF8(char* output, const char* cp866, uint32_t count, uint32_t* capacity)
{
    if (!output || !cp866 || !capacity) {
        Lib_Line("ERR Error convert. Input strings empty");
        return false;
    }
    if (*capacity == 0) {
        Lib_Line("ERR Error convert. Size param empty");
        return false;
    }
    uint32_t room = *capacity, o = 0;
    // Character by character, so that what fits is written whole.
    for (uint32_t i = 0; i < count; ++i) {
        const std::string ch = Cp866_ToUtf8(cp866 + i, 1);
        if (o + ch.size() > room) {
            Lib_Line("ERR Error convert.Big input data");
            return false;
        }
        std::memcpy(output + o, ch.data(), ch.size());
        o += static_cast<uint32_t>(ch.size());
    }
    if (o < room)
        output[o] = 0;
    *capacity = o;
    return true;
}
