// Report copy log: a byte copy of the last shift-closing report (log 0) and
// of the last registration report (log 1), captured as the print layer sends
// them to the printer, so that commands 0xA1 and 0xA3 can print them again.
//
// The copies live in the device's memory space at the geometry that the
// memory layer hands out once at start-up (InitLog). Main thread only: the
// print layer calls WriteLogByte for every printed byte of the command that
// runs. Saves nothing but the log area itself.
#pragma once
#include <cstdint>

constexpr int COPY_LOG_SHIFT_CLOSE = 0;
constexpr int COPY_LOG_REGISTRATION = 1;
constexpr int COPY_LOG_CAPTURING = -1;  // WriteLogByte: the log that captures now

// Takes the geometry from the memory layer and hooks the capture into the
// print layer. Called once at start-up, after the state files are loaded.
void InitLog();
// Starts capturing into `log`: its length word becomes 0. The log, or -1
// for a log other than 0 and 1.
int OpenLog(int log);
// Stores the captured length and ends the capture. A log that does not
// capture (never opened, or its capture ran out of room) keeps its length
// word as it is, so an overflowed copy stays empty.
void CloseLog(int log);
void WriteLogByte(int log, uint8_t byte);
// Copies up to `count` bytes of the log's data from `offset`, never past the
// log's maximum size; the number of bytes copied.
uint16_t ReadLog(int log, uint16_t offset, uint8_t* buffer, uint16_t count);
// Bytes the capturing log may still take; 0 when it does not capture.
uint16_t GetLogFreeSpace(int log);
// Prints the stored copy: 0, 0x03 for a log above 1, or a print error.
uint8_t PrintLog(int log);

uint8_t LogReadByte(uint16_t offset);
void LogWriteByte(uint16_t offset, uint8_t value);
uint16_t LogReadWord(uint16_t offset);
void LogWriteWord(uint16_t offset, uint16_t value);

uint8_t FnPrintLastZReportCopy();     // 0xA1
uint8_t FnPrintRegistrationCopy();    // 0xA3

// Test hook: no capture, the geometry as the memory layer gives it.
void CopyLog_Reset();
