// Fuzzes the fiscal core's own decoding of the storage module's answers: the
// storage commands of the core (status, archive, counters, OFD reading, ...),
// each answer checked against the fields its command reads. The module is
// replaced in this process (see fuzz_fn_module.h) and answers with framed
// answers from the input, so the frames pass and the fields are fuzzed.
// Input: [operation][argument]{[answer code][data length LE16][data]}... ;
// an operation may make several exchanges, each takes the next answer.
#include "fuzz_fn_module.h"

#include "CLogHelper.h"
#include "fn_linux.h"
#include "status.h"

#include "fnlink_1_1/fs_log.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Shared by the operations that fetch variable-length data, and not cleared between them. It is
// larger than any limit they pass or check: the biggest is 64 + 255 * 4 = 1084 bytes.
uint8_t g_buffer[4096];

using Op = void (*)(uint8_t arg);

// The year is split low byte first: 2024 is 0x07E8, so the third and fourth bytes are 0xE8 and
// 0x07.
const uint8_t kDate[7] = {17, 5, 2024 & 0xFF, 2024 >> 8, 9, 0, 0};

// The input selects an entry by its position, so inserting or reordering entries changes what
// saved inputs run; the modulo also shifts when the count changes. The lambdas capture nothing,
// which lets them convert to plain function pointers. Return codes are ignored because a refused
// answer is a normal outcome; only a reported length or text beyond its bound aborts.
const Op kOps[] = {
    [](uint8_t) {
        uint8_t doc = 0, date[7];
        uint32_t last = 0;
        FN_GetStatus(&doc, date, &last);
    },
    [](uint8_t) {
        uint8_t date[7], left = 0, done = 0;
        FN_GetEndDate(date);
        FN_GetRegCounts(&left, &done);
    },
    [](uint8_t) {
        char text[17];
        uint8_t type = 0;
        FN_GetVersion(text, &type);
        // At most 16 characters leave the last byte of the array for the terminator.
        if (std::strlen(text) > 16)
            std::abort();
    },
    [](uint8_t) {
        uint16_t n = 0;
        FN_GetErrorDesc(g_buffer, &n);
        if (n > 1024)
            std::abort();
    },
    [](uint8_t) {
        uint8_t inUse = 0, supported = 0;
        uint16_t resource = 0;
        uint32_t a = 0, b = 0;
        FN_GetFFD(&inUse, &supported);
        FN_GetKeysResource(kDate, &resource);
        FN_GetFreeMemory(&a, &b);
        FN_GetFreeResources(&a, &b);
        FN_GetDateTime(&a);
    },
    [](uint8_t) {
        uint8_t open = 0;
        uint16_t shift = 0, receipt = 0;
        FN_GetCurrShift(&open, &shift, &receipt);
    },
    [](uint8_t arg) {
        uint32_t fd = 0, fpd = 0;
        // One argument byte feeds two parameters: 0x52 gives 2 from the low two bits and 5 from
        // the high four.
        FN_EndFisc(arg & 3, kDate, "7701234567", "0000000001012345", 1, 0, arg >> 4, 0, 0, "7701234560", &fd,
                   &fpd);
    },
    [](uint8_t) {
        uint32_t fd = 0, fpd = 0;
        FN_EndClose(kDate, "0000000001012345", &fd, &fpd);
    },
    [](uint8_t arg) {
        uint16_t shift = 0;
        uint32_t fd = 0, fpd = 0;
        uint8_t warnings = 0;
        FN_EndShift(arg & 3, arg >> 7, &shift, &fd, &fpd, &warnings);
    },
    [](uint8_t arg) {
        const uint8_t total[8] = {0x10, 0x27, 0, 0, 0, 0, 0, 0};
        uint16_t receipt = 0;
        uint32_t fd = 0, fpd = 0;
        // The second parameter stays within 1 to 4: an argument of 7 gives 1 + 3 = 4.
        FN_EndTicket(kDate, static_cast<uint8_t>(1 + arg % 4), total, &receipt, &fd, &fpd);
    },
    [](uint8_t) {
        uint32_t unsent = 0, fd = 0, fpd = 0;
        uint8_t date[7];
        FN_EndReport(&unsent, date, &fd, &fpd);
    },
    [](uint8_t) {
        uint8_t state = 0, date[7];
        uint16_t messages = 0, length = 0;
        uint32_t first = 0;
        FN_GetExchState(&state, &messages, &first, date);
        FN_StartOFD(&length);
    },
    [](uint8_t arg) {
        // The length is set before the call as well as checked after it. Its largest starting
        // value, 255 * 4 = 1020, is still under the 1024 limit passed below.
        uint16_t length = static_cast<uint16_t>(arg * 4);
        FN_ReadOFD(g_buffer, static_cast<uint16_t>(arg), &length, 1024);
        if (length > 1024)
            std::abort();
    },
    [](uint8_t arg) {
        uint8_t receipt[64] = {};
        // The remainder keeps the length at 63 or less, inside the array. The same variable is
        // then checked as a result.
        uint16_t length = static_cast<uint16_t>(arg % sizeof receipt);
        uint8_t code = 0;
        FN_SendConfirm(&length, receipt, &code, g_buffer);
        if (length > 599)
            std::abort();
    },
    [](uint8_t arg) {
        uint8_t type = 0, confirmed = 0, extra = 0;
        uint16_t length = 0;
        FN_GetDocArc(arg & 3, arg, &type, &confirmed, &extra, g_buffer, &length);
        if (length > 1024)
            std::abort();
    },
    [](uint8_t arg) {
        uint16_t length = 0, count = 0;
        FN_GetConfirmArc(arg, g_buffer, &length);
        if (length > 1024)
            std::abort();
        FN_GetUnConfirmArc(&count);
    },
    [](uint8_t arg) {
        uint8_t date[7], tax = 0, mode = 0, extra = 0;
        char inn[13], reg[17];
        uint32_t fd = 0, fpd = 0;
        FN_GetFiscInfoArc(arg, date, inn, reg, &tax, &mode, &extra, &fd, &fpd);
    },
    [](uint8_t arg) {
        uint16_t length = 0;
        FN_StartFiscArcTLV(arg);
        // Runs even if the start call was refused. The limit varies from 64 to 1084 with the
        // argument, and the check repeats the same expression, so a reported length is held to the
        // limit actually given.
        FN_GetFiscArcTLV(g_buffer, &length, static_cast<uint16_t>(64 + arg * 4));
        if (length > 64 + arg * 4)
            std::abort();
    },
    [](uint8_t arg) {
        uint16_t type = 0, total = 0, length = 0;
        FN_StartDocArcTLV(arg, &type, &total);
        FN_GetDocArcTLV(g_buffer, &length, static_cast<uint16_t>(64 + arg * 4));
        if (length > 64 + arg * 4)
            std::abort();
    },
    [](uint8_t arg) {
        FN_Counters c;
        FN_GetCounters(arg & 1, &c);
    },
    [](uint8_t arg) {
        FN_ExtCounters c;
        // Bits 0 and 1 vary independently: an argument of 2 passes 0 and 1.
        FN_GetShiftCounters(arg & 1, (arg >> 1) & 1, &c);
    },
    [](uint8_t arg) {
        FN_OperationCounter c;
        FN_GetCalcCounter(arg & 1, static_cast<uint8_t>((arg >> 1) % 4), &c);
    },
    [](uint8_t) {
        FN_DocumentsCounter c;
        FN_GetUnsentDocsCounter(&c);
    },
    [](uint8_t arg) {
        uint16_t shift = 0;
        uint32_t counts[10];
        FN_GetOperationsCounter(arg & 1, &shift, counts);
    },
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz_MakeRoot();
    c_log_setLvl(0);
    setLogLevelLib_1_1(0);
    // The module above must be the one the core's commands reach, or nothing is fuzzed.
    FuzzInput none{nullptr, 0};
    // An input with no bytes makes the module count the request and then fail the write, so the
    // probe needs no prepared answer.
    FuzzModule_Answer(&none, true);
    FN_GetStatus(nullptr, nullptr, nullptr);
    // Detach the module before the local input goes out of scope, since it keeps only the pointer.
    FuzzModule_Answer(nullptr, true);
    if (FuzzModule_Exchanges() == 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in{data, size};
    FuzzModule_Answer(&in, true);
    // This global outlives a call, so it is cleared to keep one input's result from depending on
    // the inputs run before it.
    FatalStatus = 0;
    // Operations and module answers draw on the same input, so the bytes an operation's exchanges
    // consume decide where the next operation starts. The cap of 64 bounds the time spent on one
    // input.
    for (int ops = 0; in.left() > 0 && ops < 64; ++ops) {
        const uint8_t op = in.byte();
        const uint8_t arg = in.byte();
        // With 24 entries, an operation byte of 25 wraps to index 1, the end date and registration
        // counts.
        kOps[op % (sizeof kOps / sizeof kOps[0])](arg);
    }
    FuzzModule_Answer(nullptr, true);
    return 0;
}
