// The state records in memory and their save operations. A save stamps the
// record (marker, checksum) and hands the whole record to the state files
// module, which replaces its file atomically and turns a failure into the
// register's fatal state. Main thread only.
#include "non_volatile_memory.h"

#include "solum_memory_linux.h"

uint8_t nvr[NVR_SIZE];
// The password is there before the first load so that a register whose
// configuration file is still empty answers frames with the factory password.
uint8_t config[CONFIG_SIZE] = {CONFIG_LAYOUT_MARK_VALUE, 0, CONFIG_DEFAULT_PASSWORD[0], CONFIG_DEFAULT_PASSWORD[1],
                               CONFIG_DEFAULT_PASSWORD[2], CONFIG_DEFAULT_PASSWORD[3], 5};
uint8_t Reg[REG_SIZE];
uint8_t docNvr[DOC_NVR_SIZE];
uint8_t lastDocNvr[LAST_DOC_NVR_SIZE];
uint8_t diagNvr[DIAG_NVR_SIZE];
uint8_t Extra[EXTRA_SIZE];
uint8_t UuidConfig[UUID_CONFIG_SIZE];
uint8_t ExtendedConfig[EXTENDED_CONFIG_SIZE];

uint8_t NVM_Checksum(const uint8_t* record, size_t size)
{
    uint8_t sum = 0x35;
    for (size_t i = 0; i + 1 < size; ++i)
        sum = uint8_t(sum + record[i]);
    return sum;
}

bool NVM_ChecksumOk(const uint8_t* record, size_t size) { return record[size - 1] == NVM_Checksum(record, size); }

void NVM_StampChecksum(uint8_t* record, size_t size) { record[size - 1] = NVM_Checksum(record, size); }

bool UpdateNVR()
{
    nvr[NVR_MARKER] = NVR_MARKER_VALUE;
    NVM_StampChecksum(nvr, NVR_SIZE);
    return SolumMemory_UpdateNVR();
}

bool UpdateLastZReport()
{
    NVM_StampChecksum(nvr, NVR_SIZE);
    return SolumMemory_UpdateLastZReport();
}

bool UpdateConfig()
{
    NVM_StampChecksum(config, CONFIG_SIZE);
    return SolumMemory_UpdateConfig();
}

bool UpdateRegist()
{
    NVM_StampChecksum(Reg, REG_SIZE);
    return SolumMemory_UpdateRegistration();
}

bool UpdateExtra()
{
    NVM_StampChecksum(Extra, EXTRA_SIZE);
    return SolumMemory_UpdateExtra();
}

bool UpdateExtendedConfig()
{
    NVM_StampChecksum(ExtendedConfig, EXTENDED_CONFIG_SIZE);
    return SolumMemory_UpdateExtendedConfig();
}

bool UpdateDocNVR() { return SolumMemory_UpdateDocNvr(); }

bool UpdateLastDocNVR() { return SolumMemory_UpdateLastDocNvr(); }

bool UpdateDiagNVR() { return SolumMemory_UpdateDiagNvr(); }
