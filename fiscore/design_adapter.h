// Design parameters: the numbered values (1..54) that the graphic blocks of a
// receipt design print, and the calls that hand them to the printer. The
// record holds pointers to values that live elsewhere (state records, the
// section's own arguments) or in this module's small stores; a section sets
// the pointers it needs and sends them at once.
//
// Kinds: texts (1-4, 6-9, 11, 17-19, 25-28, 30, 32-36, 40-54), 2-byte values
// (5, 10, 12, 15, 24, 29), 4-byte (13, 14), the 7-byte date record (16),
// 8-byte amounts (20-23, 31) and flag bytes (38, 39); 37 is not defined.
// Main loop only.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t DPARAM_COUNT = 54;

struct DesignParams {
    const void* value[DPARAM_COUNT + 1] = {};  // index 1..54
};

extern DesignParams DParam;

// Byte length of a binary parameter's kind (0 for texts and for 37).
size_t DesignAdapter_ParamLength(uint32_t number);
bool DesignAdapter_IsText(uint32_t number);

// Asks the printer to clear its parameters (when printing is on); 0 or 9.
uint8_t DesignAdapter_InitDesignParams();
// Sends one parameter: 0, 3 (no record, number outside 1..54 or 37) or 9.
uint8_t DesignAdapter_SendParameter(uint32_t number, const DesignParams* params);
// Sends the listed parameters in order, stopping at the first error.
uint8_t DesignAdapter_SendParameters(const uint32_t* numbers, size_t count, const DesignParams* params);

// Clears DParam and fills the document's common parameters: identity (1-4),
// till (5), operator (10, 11 outside automatic mode), department (12), the
// caller's document value (13), document and shift numbers from the main
// state record (14, 15), the date (16, when given), printer-mode byte (38),
// paper flag (39). On device type 57 it clears the printer's parameters and
// sends 16, 1, 3, 4, 2, 10, 12, 5, 14, 15, 11, 13, 38, 39; 0 or the first error.
uint8_t InitDParam(uint16_t operatorNumber, const char* operatorName, uint16_t department, uint32_t documentValue,
                   const uint8_t* date);
// The same with the shift and document numbers given (journal reprints).
uint8_t InitDParamFor(uint16_t operatorNumber, const char* operatorName, uint16_t department,
                      uint32_t documentValue, const uint8_t* date, uint16_t shift, uint32_t documentNumber);
