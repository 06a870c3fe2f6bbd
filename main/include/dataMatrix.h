// DataMatrix: a scanned marking code of marked goods (tobacco block or pack,
// shoes, clothes, photo goods, furs, milk) parsed into its GTIN, serial,
// crypto tail and, for tobacco, the maximum retail price, with the product
// code of the position in the fiscal core's "$hh" text form and as Base64.
// One object per scanned text, parsed once by init() and then read; the
// patterns and tables are shared, built once and only read.
#pragma once
#include "goods_data.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Thrown by value by the parsing, caught by constant reference.
class DataMatrixExc {
public:
    explicit DataMatrixExc(std::string message) : message_(std::move(message)) {}
    const std::string& message() const { return message_; }
    const char* what() const { return message_.c_str(); }

private:
    std::string message_;
};

class DataMatrix {
public:
    // What the sale's goods search takes a scanned text for: 0 to 6 a
    // marking code, DM_UNKNOWN an ordinary barcode.
    enum DATAMATRIX_TYPE : int32_t {
        DM_SHOES_MARK_SEQ = 0,
        DM_SHOES = 1,
        DM_TOBACCO = 2,
        DM_FURS = 3,
        DM_PHOTO = 4,
        DM_CLOTHES = 5,
        DM_MILK = 6,
        DM_UNKNOWN = 7,
    };

    struct Data {
        GoodsData::GOODS_TYPE goodsType = static_cast<GoodsData::GOODS_TYPE>(0);
        std::string header;  // "$44$4D", or "$52$46" for furs
        std::vector<uint8_t> headerBytes;
        std::string barcode;  // the code without its control characters
        std::string ean8;
        std::string ean13;
        std::string mrcCode;  // tobacco only
        uint32_t mrc = 0;  // kopecks
        std::string crypto;
        std::string serial;
        std::string gtin;  // ean13 followed by ean8
        std::string tnved;
        std::string productCode;  // the fiscal core's "$hh" text form
        std::string productCodeBs64;

        // 1 to 500000 kopecks (5000.00 roubles) inclusive.
        bool isMRCCorrect() const;
        // The record as one warning-level log entry; never throws.
        void view() const;

        static const std::map<GoodsData::GOODS_TYPE, std::string> _goodsTypesTable;
        static const std::string HEADER_MARKED_FFD11;
        static const std::vector<uint8_t> HEADER_MARKED_FFD11_BYTES;
        static const std::string HEADER_FURS;
        static const std::vector<uint8_t> HEADER_FURS_BYTES;
    };

    explicit DataMatrix(const std::string& code);

    // parse() then productNomenclatureCodeGet(); a DataMatrixExc from either
    // passes on and the record is then not to be used.
    void init();
    void parse();
    // Decodes the pack's base-80 mrcCode into mrc; false for an empty one.
    bool calculateMRC();
    void productNomenclatureCodeGet();
    DATAMATRIX_TYPE getDatamatrixType() const;

    // A cloud product code (four header digits, twelve GTIN hex digits and
    // the serial in hex) in the core's text form; empty when it has not that
    // form or its serial is not whole hex pairs.
    static std::string productCode2Bios(const std::string& code);

    Data data;
    std::string code;
};
