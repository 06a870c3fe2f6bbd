// Parameter codec: command handlers read their request fields from the
// active command's buffer and write reply fields into the same buffer, from
// its start. Fields are text separated by FS (0x1C). Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint8_t FS_BYTE = 0x1C;
constexpr size_t PARAM_MAX = 4000;

extern uint8_t* CmdData;      // buffer of the active command
extern uint16_t CmdDataSize;  // request bytes in CmdData; the reply length before replying
extern uint8_t* NextParmIn;   // first byte of the next request field
extern uint8_t* NextParmOut;  // where the next reply field goes
extern uint16_t DataSizeOut;  // reply bytes written so far
extern char Param[PARAM_MAX + 2];  // the field read last, NUL-terminated

// Resets both positions to the start of CmdData (the dispatcher at step 0).
void Params_Reset();

uint8_t ReadParam(uint16_t* length, uint16_t minLen, uint16_t maxLen);
uint8_t ReadParamStr(char* text, uint16_t minLen);  // at most 44 characters; text holds 45 bytes
uint8_t ReadParamStringAndClear(char* text, uint16_t maxLen);
uint8_t ReadParamStringOrEmpty(char* text, uint16_t maxLen);
uint8_t ReadParamLong(uint32_t* out, uint16_t minLen);
uint8_t ReadParamUShort(uint16_t* out, uint16_t minLen);
uint8_t ReadParamFix(uint8_t* out, uint16_t minLen);    // 8-byte fixed-point money
uint8_t ReadParamFloat(uint8_t* out, uint16_t minLen);  // 8-byte decimal quantity
uint8_t ReadParamOperINN(char* inn, char* name);        // inn: 13 bytes, name: 65 bytes
uint8_t ReadPhone(char* text, uint16_t maxLen);

// Writers never pass the end of CmdData's 4096+ bytes; a field that would is cut.
void WriteParamBuffer(const uint8_t* bytes, uint16_t n);
void WriteParam(const char* text);
void WriteParamUS(uint16_t v);
void WriteParamUL(uint32_t v);

void PutParamStart();
void PutParam(const char* text);
void PutParamC(const char* text);
void PutParamEnd();

// Capacity of a command buffer (request data and reply share it).
constexpr size_t CMD_BUFFER_SIZE = 4096 + 64;
