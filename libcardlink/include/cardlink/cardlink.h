// The card-payment link library's outside face: the five operations the
// main program calls, their parameter and reply records, and the two receipt
// helpers. One operation at a time, on the caller's thread; the reply record
// belongs to the library until the next operation or freeResources.
#pragma once
#include <cstdint>

extern "C" {

struct OP_PARAMS {
    int32_t amount;     // field 0, kopecks
    int32_t value1;     // field 1, sent when not 0
    char auth_code[16]; // field 13, sent when not empty
    char ref_num[16];   // field 14, sent when not empty
    int32_t value34;    // field 34, sent when not 0
};

struct OP_RESULT {
    char host_dt[16];
    char auth_code[16];
    char ref_num[16];
    char host_rc[4];
    char dt[16];
    char f23_text[8];
    char f26_text[8];
    char text_resp[128]; // Windows-1251
    int32_t status;
    char term_id[16];
    char f28_text[16];
    char pan[64];
    char f11_text[8];
    char* receipt; // field 90, Windows-1251; null when the reply had none
    char f86_text[1024];
};

// 1 when the line to the terminal named by the INI file is open, else 0.
// A link already open is closed first.
int initResources(const char* iniPath);
void freeResources();
// 1 when the exchange succeeded, 0 on failure or an unknown code.
int execOperation(int code, const OP_PARAMS* params);
int execAddOperation(int code, int mode);
OP_RESULT* getResult();

// Appends the two copies of a receipt to `path`; the text is not modified.
int outChk(const char* path, const char* text, const char* separator, int flag);
// The card type printed in a receipt (at most 63 characters), or "".
const char* get_gard_type(const char* text);

} // extern "C"
