// The Belarusian mode of fcfake: a small model of the control unit (KSA)
// behind the codes 0xC0-0xCF and the shared codes the Belarusian register
// uses (0x01/1, 0x02/8, 0x10, 0x32, 0x44, 0x45, 0x47, 0x48). It is written
// from the wire table in the client layer's header comment and shares no
// code with that layer.
//
// Money on the control tape is kept in hundredths of a kopeck and quantities
// in ten-thousandths, as the unit stores them.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace fcfake {

struct BelItem {
    std::string name;
    std::string code;  // kind letter + 18 characters, empty for none
    std::string unit;
    int64_t price = 0;
    int64_t quantity = 0;
    int64_t sum = 0;
    unsigned number = 0;  // 0-based place in the document
    uint8_t taxIndex = 0;
};

struct BelAdjustment {
    uint8_t kind = 0;  // 1 discount, 2 markup, 11 change
    uint8_t extra = 0;  // the item's number, 0xFF for the whole document
    int64_t amount = 0;
};

struct BelPayment {
    std::string name;
    int64_t amount = 0;
};

struct BelDoc {
    uint32_t docNumber = 0;
    uint32_t receiptNumber = 0;
    uint16_t shiftNumber = 0;
    uint8_t kind = 0;  // the document type it was opened with
    std::string cashier;
    std::vector<BelAdjustment> adjustments;
    std::vector<BelItem> items;
    std::vector<BelPayment> payments;
    int64_t cash = 0;  // cash in/out documents, kopecks
    bool annulled = false;
};

// One scripted deviation: answer `error`; with `perform` the command still
// takes effect (a warning), without it nothing changes (a refusal).
struct BelInjection {
    uint8_t error = 0;
    bool perform = false;
};

struct BelModel {
    // The unit's state; tests may set any of it before an exchange.
    bool shiftOpen = false;
    uint16_t shiftNumber = 0;
    uint32_t lastDocNumber = 0;  // the next document gets lastDocNumber + 1
    uint32_t receiptNumber = 0;
    bool docOpen = false;
    int docType = 0;
    int docPhase = 0;  // 1 filling, 2 subtotal taken, 3 paid
    BelDoc current;
    std::map<int, std::map<int, std::string>> tables;  // 32, 40, 41, 50
    std::map<uint32_t, BelDoc> tape;
    int fatalWord = 0;
    int currentExtraBits = 0;  // current-status bits beside the shift bit
    int sknoState = 0;
    std::string sknoDate = "150319";
    std::string sknoTime = "101500";
    std::string reportPassword = "0000";
    // What the unit printed: "doc N", "tape", "report DDMMYY-DDMMYY".
    std::vector<std::string> printed;
    std::map<uint8_t, std::deque<BelInjection>> injections;

    BelModel();
    // The answer to one request; false when the code is not the model's.
    // `note` gets a line for a request the model could not read.
    bool handle(uint8_t code, const std::vector<std::string>& fields, uint8_t& error,
                std::vector<std::string>& reply, std::string& note);
    // The document status word: type in bits 0-3, phase above.
    int docWord() const { return docOpen ? (docType & 0x0F) | (docPhase << 4) : 0; }
    // The packed control-tape item (the layout of the wire table) as hex digits.
    static std::string packItem(const BelItem& item);
};

}  // namespace fcfake
