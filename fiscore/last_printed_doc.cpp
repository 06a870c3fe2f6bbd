// Last-printed-document capture (see last_printed_doc.h): a bounded byte
// buffer over a static store; the print layer appends, command 0x98 reads.
#include "last_printed_doc.h"

#include "CLogHelper.h"
#include "solum_buffer.h"

namespace {

uint8_t store[LAST_PRINTED_DOC_SIZE];
Buffer capture = {store, 0, LAST_PRINTED_DOC_SIZE};

} // namespace

void LastPrintedDoc_Init()
{
    CLOG(LOG_INFO, "LastPrintedDoc init");
    Buffer_Init(&capture, store, LAST_PRINTED_DOC_SIZE);
}

void LastPrintedDoc_PutChar(uint8_t c)
{
    if ((c < 0x20 && c != '\n' && c != '\r') || c == 0x7F)
        return;
    Buffer_Append(&capture, c);  // a full capture drops the character
}

void LastPrintedDoc_Reset() { Buffer_Clear(&capture); }

void LastPrintedDoc_GetBuffer(uint8_t** data, uint16_t* size)
{
    if (data)
        *data = Buffer_GetBuffer(&capture);
    if (size)
        *size = Buffer_GetSize(&capture);
}

void LastPrintedDoc_CutFront(uint16_t n) { Buffer_CutFront(&capture, n); }
