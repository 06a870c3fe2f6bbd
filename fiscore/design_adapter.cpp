// Design parameters (see design_adapter.h): the record, its kinds and the
// printer calls. The common values that InitDParam fills live in `common`
// until the next document starts. Main loop only.
#include "design_adapter.h"

#include "devices.h"
#include "fn_linux.h"
#include "heatprint.h"
#include "non_volatile_memory.h"
#include "solum_memory_linux.h"

#include "heatprint/heatprint_API.h"

#include <cstring>

// Holds pointers only, so whatever a section puts here must stay alive and unchanged until it has
// been sent.
DesignParams DParam;

namespace {


// Numbers are kept as little-endian bytes, in the form in which they are sent. Each field's size
// must agree with DesignAdapter_ParamLength, because the send reads that many bytes through a bare
// pointer.
struct CommonValues {
    uint8_t till[2];
    uint8_t operatorNumber[2];
    uint8_t department[2];
    uint8_t documentValue[4];
    uint8_t documentNumber[4];
    uint8_t shift[2];
    uint8_t date[DATE_RECORD_SIZE];
    uint8_t printMode;
    uint8_t paperFlags;
};

CommonValues common;

const uint32_t SEND_ORDER[] = {16, 1, 3, 4, 2, 10, 12, 5, 14, 15, 11, 13, 38, 39};

} // namespace

// A 0 covers texts, 37 and numbers out of range alike; DesignAdapter_IsText tells them apart.
size_t DesignAdapter_ParamLength(uint32_t n)
{
    switch (n) {
    case 5: case 10: case 12: case 15: case 24: case 29: return 2;
    case 13: case 14: return 4;
    case 16: return DATE_RECORD_SIZE;
    case 20: case 21: case 22: case 23: case 31: return 8;
    case 38: case 39: return 1;
    default: return 0;
    }
}

bool DesignAdapter_IsText(uint32_t n)
{
    return n >= 1 && n <= DPARAM_COUNT && n != 37 && DesignAdapter_ParamLength(n) == 0;
}

uint8_t DesignAdapter_InitDesignParams()
{
    if (PrintLayer_IsOff())
        return 0;
    return Heatprint_API_InitDesignParams() == 0 ? 0 : PRINT_ERR_PRINTER;
}

uint8_t DesignAdapter_SendParameter(uint32_t number, const DesignParams* params)
{
    // Tested before the arguments, so with printing off even an invalid number returns 0.
    if (PrintLayer_IsOff())
        return 0;
    if (!params || number < 1 || number > DPARAM_COUNT || number == 37)
        return 3;
    const void* value = params->value[number];
    int r;
    if (DesignAdapter_IsText(number)) {
        const char* text = static_cast<const char*>(value);
        // A null or empty text is still sent, with length 0, whereas a binary parameter without a
        // value is skipped and counts as success.
        uint32_t length = text ? static_cast<uint32_t>(std::strlen(text)) : 0;
        r = Heatprint_API_SetDesignParam(number, length ? reinterpret_cast<const uint8_t*>(text) : nullptr, length);
    } else {
        if (!value)
            return 0;
        r = Heatprint_API_SetDesignParam(number, static_cast<const uint8_t*>(value),
                                         static_cast<uint32_t>(DesignAdapter_ParamLength(number)));
    }
    return r == 0 ? 0 : PRINT_ERR_PRINTER;
}

uint8_t DesignAdapter_SendParameters(const uint32_t* numbers, size_t count, const DesignParams* params)
{
    for (size_t i = 0; i < count; ++i) {
        uint8_t r = DesignAdapter_SendParameter(numbers[i], params);
        if (r)
            return r;
    }
    return 0;
}

uint8_t InitDParamFor(uint16_t operatorNumber, const char* operatorName, uint16_t department,
                      uint32_t documentValue, const uint8_t* date, uint16_t shift, uint32_t documentNumber)
{
    // Drops all pointers of the previous document, so a value that this one does not set cannot
    // carry over.
    DParam = DesignParams();
    std::memcpy(common.till, config + CONFIG_TILL_NUMBER, 2);
    PutLE16(common.operatorNumber, operatorNumber);
    PutLE16(common.department, department);
    PutLE32(common.documentValue, documentValue);
    PutLE32(common.documentNumber, documentNumber);
    PutLE16(common.shift, shift);
    common.printMode = config[CONFIG_PRINT_OPTIONS];
    common.paperFlags = PrintOn57mm ? 0x01 : 0x00;

    DParam.value[1] = SerialNum;
    DParam.value[2] = FN_No;
    DParam.value[3] = RegNo;
    DParam.value[4] = Inn;
    DParam.value[5] = common.till;
    DParam.value[10] = common.operatorNumber;
    // In automatic mode the pointer stays null, and the send below passes 11 as an empty text.
    // Otherwise the name is not copied: the caller's string must outlive the use of DParam.
    if (!(Reg[REGIST_WORK_MODE] & REG_MODE_AUTOMATIC))
        DParam.value[11] = operatorName;
    DParam.value[12] = common.department;
    DParam.value[13] = common.documentValue;
    DParam.value[14] = common.documentNumber;
    DParam.value[15] = common.shift;
    // The date is copied, so the caller's record may go away after the call. Without a date 16
    // stays null and is left out of the send.
    if (date) {
        std::memcpy(common.date, date, DATE_RECORD_SIZE);
        DParam.value[16] = common.date;
    }
    DParam.value[38] = &common.printMode;
    DParam.value[39] = &common.paperFlags;

    // Other device types only get the record filled; nothing goes to the printer and the result is
    // 0.
    if (nTypeKKM != 57)
        return 0;
    // Clearing comes first, since a skipped binary parameter would not overwrite a value that the
    // printer still holds.
    uint8_t r = DesignAdapter_InitDesignParams();
    if (r)
        return r;
    return DesignAdapter_SendParameters(SEND_ORDER, sizeof SEND_ORDER / sizeof SEND_ORDER[0], &DParam);
}

uint8_t InitDParam(uint16_t operatorNumber, const char* operatorName, uint16_t department, uint32_t documentValue,
                   const uint8_t* date)
{
    return InitDParamFor(operatorNumber, operatorName, department, documentValue, date,
                         GetLE16(nvr + NVR_SHIFT_NUMBER), GetLE32(nvr + NVR_DOC_NUMBER));
}
