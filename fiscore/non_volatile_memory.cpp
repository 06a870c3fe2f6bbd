#include "non_volatile_memory.h"

#include <cstring>

uint8_t nvr[NVR_SIZE];
uint8_t config[CONFIG_SIZE] = {2, 0, 'T', 'O', 'V', 'K', 5};
uint8_t Reg[REG_SIZE];
uint8_t docNvr[DOC_NVR_SIZE];
uint8_t lastDocNvr[LAST_DOC_NVR_SIZE];
uint8_t diagNvr[DIAG_NVR_SIZE];
uint8_t Extra[EXTRA_SIZE];
uint8_t UuidConfig[UUID_CONFIG_SIZE];
uint8_t ExtendedConfig[EXTENDED_CONFIG_SIZE];

void UpdateDiagNVR() {}
