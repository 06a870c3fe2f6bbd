// Fuzzes the POS2 answer readers: the weight with its tare, the weight
// channel's precision and the error byte. Input: [operation][answer]. A tare
// is taken only from an answer of 13 bytes or more; a precision is 1..256.
#include "fuzz_main.h"

#include "scaleProtocolPos2.h"

#include <cstdlib>

FUZZ_MAIN_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 256)
        return 0;
    static ScaleProtocolPos2 scale("/dev/null");
    scale.setAnswer(data + 1, size - 1);
    const size_t n = size - 1;
    switch (data[0] % 3) {
    case 0: {
        ScaleProtocolInterface::WeightParam w;
        if (scale.weightParse(w) && n < 13)
            std::abort();
        break;
    }
    case 1:
        if (scale.scaleParamParse()) {
            const int32_t p = scale.getScaleParam().precision;
            if (n <= 8 || p < 1 || p > 256)
                std::abort();
        }
        break;
    default:
        if (scale.setScaleErr() && (n < 5 || data[1 + 4] != 0))
            std::abort();
        break;
    }
    return 0;
}
