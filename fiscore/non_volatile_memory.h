// The fiscal core's state records, mirrored in memory as byte arrays and
// addressed field by field at their offsets (little-endian).
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t NVR_SIZE = 1251;
constexpr size_t CONFIG_SIZE = 2553;
constexpr size_t DOC_NVR_SIZE = 261;
constexpr size_t LAST_DOC_NVR_SIZE = 52;
constexpr size_t DIAG_NVR_SIZE = 61;
constexpr size_t REG_SIZE = 356;
constexpr size_t EXTRA_SIZE = 676;
constexpr size_t UUID_CONFIG_SIZE = 21;
constexpr size_t EXTENDED_CONFIG_SIZE = 1025;

extern uint8_t nvr[NVR_SIZE];
extern uint8_t config[CONFIG_SIZE];
extern uint8_t Reg[REG_SIZE];
extern uint8_t docNvr[DOC_NVR_SIZE];
extern uint8_t lastDocNvr[LAST_DOC_NVR_SIZE];
extern uint8_t diagNvr[DIAG_NVR_SIZE];
extern uint8_t Extra[EXTRA_SIZE];
extern uint8_t UuidConfig[UUID_CONFIG_SIZE];
extern uint8_t ExtendedConfig[EXTENDED_CONFIG_SIZE];

// Configuration bytes 2 to 5: the command protocol's communication password.
constexpr size_t CONFIG_PASSWORD = 2;
// Configuration byte 6: baud index of the RS-232 channel (0..5).
constexpr size_t CONFIG_BAUD_INDEX = 6;

void UpdateDiagNVR();
