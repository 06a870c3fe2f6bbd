// Fuzzes the weight barcode reader with any bytes as a scanned code. A code
// it accepts is thirteen digits with a valid check digit and a weight prefix,
// split into the goods digits and their non-zero weight; a refused one
// leaves the result empty and zero.
#include "fuzz_main.h"

#include "barcodeScanner.h"

#include <cstdlib>
#include <string>

FUZZ_MAIN_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64)
        return 0;
    const std::string code(reinterpret_cast<const char*>(data), size);
    static BarcodeScanner scanner;
    BarcodeScanner::WeightBarcode result{"stale", 1};
    if (!scanner.weightBarcodeParse(code, result)) {
        if (!result.first.empty() || result.second != 0)
            std::abort();
        return 0;
    }
    if (code.size() != 13 || !scanner.isEan13(code))
        std::abort();
    for (char c : code)
        if (c < '0' || c > '9')
            std::abort();
    const int prefix = (code[0] - '0') * 10 + (code[1] - '0');
    if (prefix < 20 || prefix > 30)
        std::abort();
    if (result.first != code.substr(2, 5) || result.second == 0 || result.second != std::stoull(code.substr(7, 5)))
        std::abort();
    return 0;
}
