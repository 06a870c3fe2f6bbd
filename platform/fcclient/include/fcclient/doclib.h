// The client library's calls for registration and fiscal document reading
// (the "document reading" rows of fclib.h's contract): command 0x60, the
// registration data and reports of 0x78, archive documents as TLVs or as one
// binary record, and the journal's document text (0xB5). Same connection,
// exchange lock and result codes as fclib.h.
#pragma once
#include "fcclient/fclib.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// libGetRegistrTLV's answer once the document announced by libGetDocSTLV or
// libGetRegSTLV has been read whole. Not a row of the error tables: callers
// compare it before judging a code.
constexpr int FCCLIENT_DOC_END = 3000;

// 0x60 with type, registration number, INN, tax systems, work modes, cashier,
// the date and time (DDMMYY, hhmmss), the ten texts in the command's order
// (user name 1 and 2, settlement address 1 and 2, settlement place, automat
// number, OFD name, OFD INN, sender e-mail, FNS site), then the flag of a
// printer in an automat.
int libRegistrationEx(uint8_t type, const std::string& regNumber, const std::string& inn, int systemTax, int rej,
                      const std::string& cashier, const tagPLDateTime& when, const std::vector<std::string>& texts,
                      bool printerInAutomat);

// 0x78 request 4: the registration's date and time as "DDMMYY hhmmss".
int libGetRegDateTime(char* buf, size_t size);
// 0x78 request 19: document number and fiscal sign of the last registration.
int libGetLastRegData(uint32_t& fd, uint32_t& fiscalSign);
int libGetRegFDNumber(int& fd);
// 0x78 request 20 with 0: starts the last registration report; its type.
int libGetRegSTLV(int& type);
// 0x78 request 15: starts document `number`; its TLV length and type.
int libGetDocSTLV(uint32_t number, int& length, int& type);
// The next TLV of the started report (request 21) or document (request 16)
// as hexadecimal digits, terminated, one whole TLV per call (up to 4761 bytes,
// so the buffer needs 9523 characters). FCCLIENT_DOC_END once it has all been
// read; any other non-zero code is a failure.
int libGetRegistrTLV(char* buf, size_t size, bool registration);
// Largest TLV the core hands over in one piece, and the digits it takes.
constexpr size_t FCCLIENT_TLV_MAX = 4761;
constexpr size_t FCCLIENT_TLV_HEX_SIZE = 2 * FCCLIENT_TLV_MAX + 1;

// 0x78 request 11: document `number` as one binary record, into the caller's
// container; whether the OFD confirmed it and its type.
int libGetFnDocBin(uint32_t number, std::vector<uint8_t>& doc, bool& confirmed, int& type);

// 0xB5: the journal's text of document `number`, terminated in the caller's
// buffer (left terminated, empty, on any failure).
int libGetInfoFromECT_FP(uint32_t number, char* buf, size_t size);

// The OFD link's state (libGetStatusOFD, 0xA5) and the cancel of the open
// document (libCancelDocument, 0x32) are fclib.h's receipt calls.
