// The client calls of the non-fiscal (service) document: open, text lines,
// close. The Printer of the main program builds its documents on these.
#include "fcclient/fclib.h"

#include "link.h"

namespace {

// The core's text field of command 0x40, the leading "&" included.
constexpr size_t kTextField = 72;

using fcclient::run;

}  // namespace

int libOpeNotFiscalDoc(bool withoutHead)
{
    int mode = DOC_TYPE_SERVICE;
    if (withoutHead)
        mode |= DOC_PRINT_NO_DOCUMENT << 5;
    return run(0x30, {std::to_string(mode)});
}

int libPrintNotFiscalStr(const char* text, int attributes)
{
    const std::string line = text ? text : "";
    const std::string attr = std::to_string(attributes);
    // A longer text goes out in pieces; every piece but the last starts with
    // "&", which keeps the core from feeding a line after it.
    size_t pos = 0;
    while (line.size() - pos > kTextField) {
        if (int rc = run(0x40, {"&" + line.substr(pos, kTextField - 1), attr}))
            return rc;
        pos += kTextField - 1;
    }
    return run(0x40, {line.substr(pos), attr});
}

int libCloseNotFiscalDoc(int cutMode)
{
    return run(0x31, {std::to_string(cutMode)});
}
