// Fuzzes the Massa-K answer readers: the weight, the parameter texts, the
// scale's error texts and the answer check, over an answer as one read left
// it. Input: [operation][answer]. A weight is taken only from a weight
// answer whole up to its zero flag; an error has at most four lines.
#include "fuzz_main.h"

#include "scaleProtocolMassak.h"

#include <cstdlib>

FUZZ_MAIN_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 256)
        return 0;
    static ScaleProtocolMassak scale("/dev/null");
    scale.setAnswer(data + 1, size - 1);
    const size_t n = size - 1;
    switch (data[0] & 3) {
    case 0: {
        ScaleProtocolInterface::WeightParam w;
        if (scale.weightParse(w) && (n < 14 || data[1 + 5] != ScaleProtocolMassak::CMD_ACK_MASSA))
            std::abort();
        break;
    }
    case 1:
        if (scale.scaleParamParse() && data[1 + 5] != ScaleProtocolMassak::CMD_ACK_SCALE_PAR)
            std::abort();
        break;
    case 2:
        scale.setScaleErr();
        if (scale.getScaleErr().lines.size() > 4)
            std::abort();
        break;
    default:
        if (scale.answerParse(data[0] >> 2) && n < 6)
            std::abort();
        break;
    }
    return 0;
}
