// Calls that the receipts work uses as well: one definition for both.
#include "fcclient/doclib.h"

#include "link.h"

#include <cstdlib>

int libGetStatusOFD(int& state)
{
    fcclient::Reply r;
    if (int rc = fcclient::run(0xA5, {}, r))
        return rc;
    if (r.fields.empty() || r.fields[0].empty())
        return FCCLIENT_ERR_NO_VALUE;
    switch (std::atoi(r.fields[0].c_str())) {
    case 2: state = 0; break;
    case 1: state = 1; break;
    default: state = 2; break;
    }
    return 0;
}

int libCancelDocument()
{
    fcclient::Reply r;
    return fcclient::run(0x32, {}, r);
}
