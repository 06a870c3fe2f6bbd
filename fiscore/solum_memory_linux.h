// State files of the fiscal core: one file per record under
// /solum_memory_files/ (through Platform_Path), loaded once at start. The
// record files keep their layouts; what makes them durable is a journal.
//
// Durability. An Update* of a record writes its file in place without a
// sync (nothing when its bytes did not change), so the files always show
// what memory holds. A commit then makes every record that changed since the
// last commit durable together, with one synced write: an entry holding
// their whole images appended to the journal. A checkpoint (at start, and
// when the journal passes its size limit) syncs the record files and empties
// the journal. At start, before anything reads a record, the newest
// committed image of each record replaces a file that a power cut took back
// to an older state, so a power cut loses at most what no commit covered.
//
// Commit points, where the fiscal records (counters, totals, cash, shift
// state and document mark in `nvr`; the document record with its running
// total, close-begun bit and document number; the last-document record; the
// last shift close's copy; configuration and registration only when they
// changed) must be durable:
//   - before every reply (CmdEndProc), so no answer reports a change that a
//     power cut could take back;
//   - before each storage-module command that changes the module's state
//     (registration, closing its archive, cancelling a document, shift
//     open/close, receipt and correction open/close, the settlements report):
//     SolumMemory_BeforeModuleCommand. Before a command that begins a
//     document in the module, room for that document's commits is also held
//     in the journal; a file system without that room refuses the document
//     (fatal state) before the module takes it, not after.
//   - between commands, when something outside a command changed a record.
// Read-only module commands and commands that change nothing commit nothing.
//
// The diagnostic record `diagNvr` is bookkeeping: its two updates per
// command stay in memory, go into the next commit's entry when there is one,
// and are otherwise written to its file without a sync (SolumMemory_CommitPoint),
// so a status or information command makes no synced write. After a power
// cut it may lag its last command.
//
// The designs area and the log level are written on their own, each file
// through a synced temporary file and a rename (configuration, rare).
//
// A save that fails is a fault of the register: it is logged, sets fatal
// status bit 0 and stops every later save until the records are loaded
// again (a restart), so the files keep the state of that moment, as after a
// power cut, which the start-up recovery resolves. The command during which
// a save failed answers an error (SolumMemory_EndCommand).
//
// Also here: formatting to defaults, and the
// emulated memory map of the memory commands and the designs:
//   below 16384      not backed: reads give 0, writes are dropped
//   16384 + 0..355   the registration record (a write saves it)
//   34560 + 0..7551  the designs area file
// Any range that leaves its area is refused with 3 and nothing is written.
// Main thread only.
#pragma once
#include "result_codes.h"

#include <cstddef>
#include <cstdint>
#include <string>

constexpr const char* SOLUM_MEMORY_DIR = "/solum_memory_files/";
constexpr const char* SOLUM_FILE_NVR = "solum_nvr.bin";
constexpr const char* SOLUM_FILE_CONFIG = "solum_config.bin";
constexpr const char* SOLUM_FILE_LAST_Z_REPORT = "solum_lastZReport.bin";
constexpr const char* SOLUM_FILE_DOC_NVR = "solum_docNvr.bin";
constexpr const char* SOLUM_FILE_LAST_DOC_NVR = "solum_lastDocNvr.bin";
constexpr const char* SOLUM_FILE_DIAG_NVR = "solum_diagNvr.bin";
constexpr const char* SOLUM_FILE_REGISTRATION = "solum_registration.bin";
constexpr const char* SOLUM_FILE_EXTRAS = "solum_extras.bin";
constexpr const char* SOLUM_FILE_UUID = "solum_uuid.bin";
constexpr const char* SOLUM_FILE_EXTENDED_CONFIG = "solum_extendedConfig.bin";
constexpr const char* SOLUM_FILE_DESIGNS = "solum_designs.bin";
constexpr const char* SOLUM_FILE_LOG_OPTIONS = "solum_log_options.bin";
constexpr const char* SOLUM_FILE_JOURNAL = "solum_journal.bin";
// Suffix of the temporary file a save writes before renaming it.
constexpr const char* SOLUM_TEMP_SUFFIX = ".tmp";

constexpr uint32_t SOLUM_REG_ADDRESS = 16384;
constexpr uint32_t SOLUM_DESIGNS_ADDRESS = 34560;
constexpr uint32_t SOLUM_DESIGNS_SIZE = 7552;
constexpr uint32_t SOLUM_NVR_ADDRESS = 0xF000;  // memory commands' base of `nvr`

constexpr uint8_t SOLUM_OK = 0;
constexpr uint8_t SOLUM_ERR_RANGE = RESULT_PARAM;
constexpr uint8_t SOLUM_ERR_SAVE = RESULT_FATAL;  // a state file was not saved

// Working copies taken from the registration record by the start-up check (TestNVR).
extern char SerialNum[15];  // serial number, trailing spaces removed
extern char RegNo[17];      // registration number
extern char Inn[13];        // taxpayer number, spaces removed

// Creates the directory (0700) and its files (0600) when the directory is
// missing, then loads every record.
void LoadSolumMemory();
void FormatNVR();
void formatConfig();
void formatExtendedConfig();
void formatDocNvr();
void formatLastDocNvr();
// End of a shift: receipt and in-shift document counters to 1, the cash
// becomes the shift's starting cash, bytes 215..1248 cleared; saves `nvr`.
void ZeroShiftCounters();

// Load a record from its file (a short file leaves the rest as it was);
// changes not yet committed are committed first.
// Results: true when the whole file could be read.
bool SolumMemory_LoadNVR();
bool SolumMemory_LoadConfig();
bool SolumMemory_LoadRegistration();
bool SolumMemory_LoadDocNvr();
bool SolumMemory_LoadLastDocNvr();
bool SolumMemory_LoadDiagNvr();
bool SolumMemory_LoadExtra();
bool SolumMemory_LoadUuid();
bool SolumMemory_LoadExtendedConfig();
// Reads the last-shift-close copy into a caller's NVR_SIZE-byte buffer
// (zero-filled first).
bool SolumMemory_LoadLastZReport(uint8_t* buffer);

// Replaces the file at `path` by `data` through a synced temporary file and a
// rename; false (logged) when the old file is kept. Not a state-file save:
// no fatal state.
bool SolumMemory_WriteFileAtomic(const std::string& path, const uint8_t* data, size_t size);

// A command becomes active: saves failing from now on fail it.
void SolumMemory_StartCommand();
// The result the command answers: SOLUM_ERR_SAVE instead of success when a
// save failed since SolumMemory_StartCommand.
uint8_t SolumMemory_EndCommand(uint8_t result);
// A save failed since the records were loaded: memory and files differ.
bool SolumMemory_SavesStopped();

// Makes the records changed since the last commit durable (one synced
// journal write; nothing when only the diagnostic record changed). False when
// the commit failed: the register is then in its fatal state.
bool SolumMemory_Commit();
// A reply's commit point: the commit, then the diagnostic record written on
// its own, unsynced, when no commit took it. The result is the commit's.
bool SolumMemory_CommitPoint();
// Before a storage-module command: commits when the command changes the
// module's state, and holds room for the document one begins; false when
// that failed (the command is not sent).
bool SolumMemory_BeforeModuleCommand(uint8_t code);

// Save a record as it is (no stamping), durable at the next commit; false
// when its file was not written (the register is then in its fatal state).
bool SolumMemory_UpdateNVR();
bool SolumMemory_UpdateLastZReport();  // saves `nvr` as the last-shift-close copy
bool SolumMemory_UpdateConfig();
bool SolumMemory_UpdateRegistration();
bool SolumMemory_UpdateDocNvr();
bool SolumMemory_UpdateLastDocNvr();
bool SolumMemory_UpdateDiagNvr();
bool SolumMemory_UpdateExtra();
bool SolumMemory_UpdateExtendedConfig();

// Emulated memory map; every function returns SOLUM_OK, SOLUM_ERR_RANGE or,
// for a write whose file was not saved, SOLUM_ERR_SAVE.
// A read of a refused range leaves the buffer zeroed.
uint8_t SolumMemory_Read(uint32_t address, uint8_t* data, uint32_t size);
uint8_t SolumMemory_Write(uint32_t address, const uint8_t* data, uint32_t size);
uint8_t SolumMemory_ReadByte(uint32_t address, uint8_t* value);
uint8_t SolumMemory_WriteByte(uint32_t address, uint8_t value);
uint8_t SolumMemory_ReadWord(uint32_t address, uint16_t* value);  // little-endian
uint8_t SolumMemory_WriteWord(uint32_t address, uint16_t value);

// Reloads the registration record from its file; its emulated address.
uint32_t SolumMemory_GetRegistrationAddress();
// Reloads the main state record from its file; the record itself.
uint8_t* SolumMemory_GetNvrAddress();
// The byte of the emulated boot area: always 255.
uint8_t SolumMemory_GetBios();
void SolumMemory_InitDesigns(uint32_t* start, uint32_t* size);
// The report copy log, pictures and erasing have no backing on this board.
void SolumMemory_InitLog(uint16_t* base, uint16_t* sizeAddress, uint16_t* dataAddress, uint16_t* indexMax);
void SolumMemory_InitPictures();
void SolumMemory_Erase();

// Saved log level (0..5); 0 when the file is missing or empty.
uint32_t SolumMemory_LoadLogLevel();
bool SolumMemory_UpdateLogLevel(uint32_t level);

// Registration byte 170 when 1..3; otherwise sets fatal status bit 0 and gives 1.
uint8_t GetFfdVersion();
// "1.0", "1.05" or "1.1".
const char* GetFfdVersionString();
