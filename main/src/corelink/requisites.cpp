// The fiscal tag dictionary (see requisites.h). Names are written here in
// UTF-8 and become CP866 through the shared helper once per process; every
// table fill copies those rows.
#include "requisites.h"

#include "EncodeConvertor.h"
#include "logstore/logstore.h"

#include <algorithm>

namespace {

using R = Requisites;

// The source form of a dictionary row, held as literals so that nothing is converted until
// cp866Rows() runs. maxLen counts bytes of the encoded value, which for CP866 text equals the
// number of characters. With fixed set, the adders that honour it always use maxLen as the length;
// otherwise maxLen is an upper limit for byte and text values. Row order matters: lookups stop at
// the first row of a tag, so moving a duplicate ahead of its twin changes the type and length that
// callers get.
struct Row {
    uint16_t tag;
    const char* name;  // UTF-8
    R::REQ_TYPE type;
    bool fixed;
    uint16_t maxLen;
    bool curPreset;  // cur_len starts at max_len instead of 0
};

// Names are exact, misspellings and mixed case included. Duplicate tags are
// kept: a later row only lends its name to the tag-name table.
const Row ROWS[] = {
    {1000, "НАИМЕНОВАНИЕ ДОКУМЕНТА", R::ASCII, false, 64, false},  // 1
    {1209, "НОМЕР ВЕРСИИ ФФД", R::BYTES, true, 1, false},  // 2
    {1101, "ИЗМ. СВЕД. О ККТ", R::BYTES, true, 1, true},  // 3
    {1162, "КТ", R::BYTES, false, 32, false},  // 4
    {1229, "АКЦИЗ", R::VLN, false, 6, false},  // 5
    {1230, "КОД СТРАНЫ", R::ASCII, true, 3, false},  // 6
    {1231, "ДЕКЛАРАЦИЯ", R::ASCII, false, 32, false},  // 7
    {1228, "ИНН ПОКУПАТЕЛЯ", R::ASCII, true, 12, false},  // 8
    {1227, "ПОКУПАТЕЛЬ", R::ASCII, false, 256, false},  // 9
    {1084, "ДОП. РЕКВИЗИТ ПОЛЬЗ.", R::STLV, false, 320, true},  // 10
    {1085, "НАИМЕНОВАНИЕ ДОП. РЕК. ПОЛЬЗ.", R::ASCII, false, 64, true},  // 11
    {1086, "ЗНАЧЕНИЕ ДОП. РЕК. ПОЛЬЗ.", R::ASCII, false, 256, true},  // 12
    {1197, "ЕДИНИЦЫ ИЗМЕНЕНИЯ", R::ASCII, false, 16, true},  // 13
    {1191, "ДОП. РЕКВИЗИТ ПР. РАСЧ.", R::ASCII, false, 64, true},  // 14
    {1192, "ДОП. РЕКВИЗИТ ЧЕКА (БСО)", R::ASCII, false, 16, true},  // 15
    {1205, "ИЗМ. СВЕД. О ККТ", R::INT32, true, 4, true},  // 16
    {1048, "НАИМЕНОВАНИЕ ПОЛЬЗОВАТЕЛЯ", R::ASCII, false, 256, false},  // 17
    {1117, "ЭЛ. АДР. ОТПРАВИТЕЛЯ", R::ASCII, false, 64, false},  // 18
    {1116, "ПЕРВЫЙ НЕПЕРЕДАННЫЙ ФД", R::INT32, true, 4, false},  // 19
    {1018, "ИНН", R::ASCII, true, 12, true},  // 20
    {1177, "ОПИСАНИЕ КОРРЕКЦИИ", R::ASCII, false, 256, true},  // 21
    {1179, "НОМЕР ДОКУМЕНТА ОСНОВАНИЯ ДЛЯ КОРРЕКЦИИ", R::ASCII, false, 12, true},  // 22
    {1062, "СНО", R::BYTES, true, 1, false},  // 23
    {1162, "КОД ТОВАРА", R::BYTES, true, 32, false},  // 24
    {1012, "ДАТА, ВРЕМЯ", R::UNIXTIME, true, 4, true},  // 25
    {1178, "ДАТА ДОКУМЕНТА ОСНОВАНИЯ ДЛЯ КОРРЕКЦИИ", R::UNIXTIME, true, 4, true},  // 26
    {1037, "РН ККТ", R::ASCII, true, 20, false},  // 27
    {1013, "ЗН ККТ", R::ASCII, false, 20, false},  // 28
    {1002, "АВТОНОМН. РЕЖИМ", R::BYTES, true, 1, true},  // 29
    {1221, "ПРИНТЕР В АВТОМАТЕ", R::BYTES, true, 1, true},  // 30
    {1036, "АВТОМАТ", R::ASCII, false, 20, false},  // 31
    {1230, "КОД СТРАНЫ ПРОИСХОЖДЕНИЯ ТОВАРА", R::ASCII, false, 3, false},  // 32
    {1231, "НОМЕР ТАМОЖЕННОЙ ДЕКЛАРАЦИИ", R::ASCII, false, 32, false},  // 33
    {1226, "ИНН поставщика", R::ASCII, true, 12, false},  // 34
    {1110, "АС БСО", R::BYTES, true, 1, true},  // 35
    {1056, "ШФД", R::BYTES, true, 1, true},  // 36
    {1022, "ПРИЗНАК АГЕНТА", R::BYTES, true, 1, true},  // 37
    {1001, "АВТОМАТ. РЕЖИМ", R::BYTES, true, 1, true},  // 38
    {1108, "ККТ ДЛЯ ИНТЕРНЕТ", R::BYTES, true, 1, true},  // 39
    {1036, "АВТОМАТ", R::ASCII, false, 21, false},  // 40
    {1207, "ПОДАКЦИЗНЫЕ ТОВАРЫ", R::BYTES, true, 1, true},  // 41
    {1109, "ККТ ДЛЯ УСЛУГ", R::BYTES, false, 1, true},  // 42
    {1193, "ПРОВЕДЕНИЕ АЗАРТНОЙ ИГРЫ", R::BYTES, true, 1, true},  // 43
    {1126, "ПРОВЕДЕНИЕ ЛОТЕРЕИ", R::BYTES, true, 1, true},  // 44
    {1057, "ПРИЗНАК АГЕНТА", R::BYTES, true, 1, true},  // 45
    {1222, "ПРИЗНАК АГЕНТА", R::BYTES, true, 1, true},  // 46
    {1073, "ТЛФ. ПЛ. АГЕНТА", R::ASCII, false, 19, false},  // 47
    {1074, "ТЛФ. ОП. ПР. ПЛАТЕЖА", R::ASCII, false, 19, false},  // 48
    {1171, "ТЛФ. ПОСТ.", R::ASCII, false, 19, false},  // 49
    {1225, "НАИМЕНОВАНИЕ ПОСТАВЩИКА", R::ASCII, false, 256, false},  // 50
    {1075, "ТЛФ. ОП. ПЕРЕВОДА", R::ASCII, false, 19, false},  // 51
    {1044, "ОП. АГЕНТА", R::ASCII, false, 24, false},  // 52
    {1026, "ОПЕРАТОР ПЕРЕВОДА", R::ASCII, false, 64, false},  // 53
    {1005, "АДР. ОП. ПЕРЕВОДА", R::ASCII, false, 256, false},  // 54
    {1016, "ИНН ОП. ПЕРЕВОДА", R::ASCII, false, 12, false},  // 55
    {1058, "ПРИЗНАК", R::BYTES, true, 1, true},  // 56
    {1021, "КАССИР", R::ASCII, false, 64, false},  // 57
    {1203, "ИНН КАССИРА", R::ASCII, true, 12, false},  // 58
    {1009, "АДРЕС РАСЧЁТОВ", R::ASCII, false, 256, false},  // 59
    {1187, "МЕСТО РАСЧЁТОВ", R::ASCII, false, 256, false},  // 60
    {1017, "ИНН ОФД", R::ASCII, true, 12, false},  // 61
    {1046, "ОФД", R::ASCII, false, 256, false},  // 62
    {1060, "САЙТ ФНС", R::ASCII, false, 256, false},  // 63
    {1117, "ЭЛ. АДР. ОТПРАВИТЕЛЯ", R::ASCII, false, 64, false},  // 64
    {1188, "ВЕР. ККТ", R::ASCII, false, 8, false},  // 65
    {1189, "ФФД ККТ", R::BYTES, true, 1, false},  // 66
    {1173, "ТИП КОРРЕКЦИИ", R::BYTES, true, 1, false},  // 67
    {1190, "ФФД ФН", R::BYTES, true, 1, false},  // 68
    {1213, "РЕСУРС КЛЮЧЕЙ", R::INT16, true, 2, false},  // 69
    {1040, "ФД", R::INT32, true, 4, false},  // 70
    {1041, "ФН", R::ASCII, true, 16, false},  // 71
    {1077, "ФП", R::BYTES, true, 6, false},  // 72
    {1038, "СМЕНА", R::INT32, true, 4, true},  // 73
    {1040, "ФД", R::INT32, true, 4, true},  // 74
    {1077, "ФП", R::BYTES, true, 6, true},  // 75
    {1223, "ДАННЫЕ АГЕНТА", R::STLV, false, 256, true},  // 76
    {1224, "ДАННЫЕ ПОСТАВЩИКА", R::STLV, false, 256, true},  // 77
    {1206, "СООБЩЕНИЕ ОПЕРАТОРА", R::STLV, true, 328, true},  // 78
    {1084, "ДОПОЛНИТЕЛЬНЫЙ РЕКВИЗИТ ПОЛЬЗОВАТЕЛЯ", R::STLV, false, 328, false},  // 79
    {1174, "ОСН. ДЛЯ КОРР.", R::STLV, false, 292, false},  // 80
    {2, "Отчёт об открытии смены", R::INT16, true, 2, true},  // 81
    {1038, "СМЕНА", R::INT32, true, 4, true},  // 82
    {1118, "ЧЕКОВ ЗА СМЕНУ", R::INT32, true, 4, true},  // 83
    {1111, "ФД ЗА СМЕНУ", R::INT32, true, 4, true},  // 84
    {1097, "НЕПЕРЕДАННЫХ ФД", R::INT32, true, 4, true},  // 85
    {1098, "ФД НЕ ПЕРЕДАНЫ С", R::UNIXTIME, true, 4, true},  // 86
    {1042, "ЧЕК", R::INT32, true, 4, true},  // 87
    {1054, "ПРИЗНАК РАСЧЁТА", R::BYTES, true, 1, true},  // 88
    {1055, "СНО", R::BYTES, true, 1, true},  // 89
    {1059, "ПРЕДМЕТ РАСЧЁТА", R::STLV, false, 1024, false},  // 90
    {1030, "НАИМЕНОВАНИЕ ПРЕДМЕТА РАСЧЁТА", R::ASCII, false, 128, false},  // 91
    {1079, "ЦЕНА ЗА ЕДИНИЦУ ПРЕДМЕТА РАСЧЁТА", R::VLN, false, 6, false},  // 92
    {1214, "ПРИЗНАК СПОСОБА РАСЧЁТА", R::BYTES, true, 1, false},  // 93
    {1215, "ПРЕДВАРИТЕЛЬНАЯ ОПЛАТА (АВАНС)", R::VLN, false, 6, false},  // 94
    {1216, "ПОСЛЕДУЮЩАЯ ОПЛАТА (КРЕДИТ)", R::VLN, false, 6, false},  // 95
    {1050, "РЕСУРС ФН МЕНЕЕ 30 ДНЕЙ", R::BYTES, true, 1, false},  // 96
    {1051, "РЕСУРС ФН МЕНЕЕ 3 ДНЕЙ", R::BYTES, true, 1, false},  // 97
    {1052, "ПАМЯТЬ ФН ЗАПОЛНЕНА", R::BYTES, true, 1, false},  // 98
    {1053, "ОФД НЕ ОТВЕЧАЕТ", R::BYTES, true, 1, false},  // 99
    {1107, "СУММА НДС 10/110", R::VLN, false, 6, false},  // 100
    {1106, "СУММА НДС 18/118", R::VLN, false, 6, false},  // 101
    {1105, "СУММА без НДС", R::VLN, false, 6, false},  // 102
    {1104, "СУММА С НДС 0%", R::VLN, false, 6, false},  // 103
    {1103, "СУММА НДС 10%", R::VLN, false, 6, false},  // 104
    {1102, "СУММА НДС 18%", R::VLN, false, 6, false},  // 105
    {1023, "КОЛИЧЕСТВО ПРЕДМЕТА РАСЧЁТА", R::FVLN, false, 8, false},  // 106
    {1043, "СТОИМОСТЬ ПРЕДМЕТА РАСЧЁТА", R::VLN, false, 6, false},  // 107
    {1020, "ИТОГ", R::VLN, false, 6, false},  // 108
    {1031, "НАЛИЧНЫМИ", R::VLN, false, 6, false},  // 109
    {1081, "БЕЗНАЛИЧНЫМИ", R::VLN, false, 6, true},  // 110
    {1217, "ИНАЯ ФОРМА ОПЛАТЫ", R::VLN, false, 6, true},  // 111
    {1195, "ЭЛ.АДР.ОТПРАВИТЕЛЯ", R::ASCII, false, 64, false},  // 112
    {1060, "САЙТ ФНС", R::ASCII, false, 256, false},  // 113
    {1196, "QR - код", R::UNIXTIME, true, 4, true},  // 114
    {1104, "ИТОГО с НДС 0", R::VLN, false, 6, false},  // 115
    {1200, "НДС ПР", R::VLN, false, 6, false},  // 116
    {1229, "АКЦИЗ", R::VLN, false, 6, false},  // 117
    {1198, "НДС ЗА. ЕД. ПР", R::VLN, false, 6, false},  // 118
    {1199, "НДС", R::BYTES, true, 1, false},  // 119
    {1212, "ПРИЗНАК ПРЕДМЕТА РАСЧЁТА", R::BYTES, true, 1, false},  // 120
    {1008, "ТЕЛ. ИЛИ ЭЛ. АДРЕС ПОКУПАТЕЛЯ", R::ASCII, false, 64, false},  // 121
};

// Builds the converted rows on the first call and hands out the same vector afterwards. Because
// the static is local, it is ready whenever a Requisites object is constructed, even during static
// initialisation, and the language guarantees that concurrent first calls build it only once.
const std::vector<R::Requisite>& cp866Rows()
{
    static const std::vector<R::Requisite> rows = [] {
        std::vector<R::Requisite> v;
        v.reserve(sizeof ROWS / sizeof ROWS[0]);
        for (const Row& row : ROWS) {
            // A new object for each row, so the fields not set below, such as the value buffers,
            // start from their defaults and nothing carries over from the previous row.
            R::Requisite r;
            r.name = toCp866(row.name);
            r.tag = row.tag;
            r.len_fix = row.fixed ? 1 : 0;
            r.max_len = row.maxLen;
            // The preset shows only in the dictionary row itself: tag 1012 starts with cur_len 4,
            // tag 1209 with 0. The methods that add a requisite to a list overwrite cur_len with
            // the real length, but code that uses a row straight from req_search sees this
            // starting value.
            r.cur_len = row.curPreset ? row.maxLen : 0;
            r.type = row.type;
            v.push_back(std::move(r));
        }
        return v;
    }();
    return rows;
}

// Document types are numbered separately from tags. The number 2 is a document type here and also
// a tag in ROWS, with a differently written name, so the two lookups must not be mixed.
struct DocName {
    uint16_t type;
    const char* name;  // UTF-8
};

// The list has gaps, for example 8 to 10, and a type that falls in one has no name. Each type
// occurs once, so the order of the rows does not matter.
const DocName DOC_NAMES[] = {
    {1, "ОТЧЁТ О РЕГИСТРАЦИИ"},
    {2, "ОТЧЁТ ОБ ОТКРЫТИИ СМЕНЫ"},
    {3, "КАССОВЫЙ ЧЕК"},
    {4, "БЛАНК СТРОГОЙ ОТЧЁТНОСТИ"},
    {5, "ОТЧЁТ О ЗАКРЫТИИ СМЕНЫ"},
    {6, "ОТЧЁТ О ЗКРЫТИИ ФИСКАЛЬНОГО НАКОПИТЕЛЯ"},
    {7, "ПОДТВЕРЖДЕНИЕ ОПЕРАТОРА"},
    {11, "ОТЧЁТ ОБ ИЗМЕНЕНИИ ПАРАМЕТРОВ РЕГИСТРАЦИИ"},
    {21, "ОТЧЁТ О ТЕКУЩЕМ СОСТОЯНИИ РАСЧЁТОВ"},
    {31, "КАССОВЫЙ ЧЕК КОРРЕКЦИИ"},
    {41, "БЛАНК СТРОГОЙ ОТЧЁТНОСТИ КОРРЕКЦИИ"},
};

} // namespace

// The order of the two init calls is essential: the names table is derived from reqTable and would
// come out empty if it were built first. Each object holds its own copy of both tables.
Requisites::Requisites()
{
    reqNames.clear();
    reqTable.clear();
    req_table_init();
    req_names_table_init();
}

// The assignment replaces the whole table, so calling this again restores the dictionary rows
// instead of appending them. It leaves reqNames alone; after a refill that should change names,
// req_names_table_init must run too.
void Requisites::req_table_init()
{
    logINFO_c(0, "req_table_init");
    reqTable = cp866Rows();
}

// Makes one name entry per row of reqTable, in the same order and with duplicates included. The
// shared order is why req_name_search and req_search pick the same row for a repeated tag.
void Requisites::req_names_table_init()
{
    logINFO_c(0, "REQ NAMES TABLE INIT");
    // Without this, a second call would append the names again and double the table.
    reqNames.clear();
    reqNames.reserve(reqTable.size());
    for (const Requisite& r : reqTable)
        reqNames.emplace_back(r);
}

// Copies the first row with the tag into out and returns 0, or returns 1 and leaves out unchanged.
// The caller owns the copy and can fill in lengths and values without altering the dictionary. For
// tag 1084 the result is the row with max_len 320, not the later one with 328; for 1162 it is the
// variable-length row, not the fixed one.
int Requisites::req_search(uint16_t tag, Requisite* out) const
{
    logDBG_c(0, "REQUISITE SEARCHING IN TABLE ... ");
    auto it = std::find_if(reqTable.begin(), reqTable.end(), [tag](const Requisite& r) { return r.tag == tag; });
    // A null out takes the same path as a missing tag, so this method cannot be used with null
    // merely to ask whether a tag exists.
    if (it == reqTable.end() || !out) {
        logDBG_c(0, "REQUISITE %d NOT FOUND!", tag);
        return 1;
    }
    *out = *it;
    logDBG_c(0, "REQUISITE %d FOUND", tag);
    return 0;
}

// Returns the CP866 name of the first entry with the tag, so 1162 gives "КТ" although a later row
// calls it "КОД ТОВАРА".
std::string Requisites::req_name_search(uint16_t tag) const
{
    for (const REQ_NAME& n : reqNames) {
        if (n.tag == tag) {
            logDBG_c(0, "REQUISITE %d NAME IS %s", tag, n.name.c_str());
            return n.name;
        }
    }
    logERR_c(0, "REQUISITE %d NAME NOT FOUND!", tag);
    // An unknown tag still yields a text, so the caller cannot tell a miss from the result unless
    // it compares it with defaultName.
    return defaultName;
}

// Converts the name anew on each call and returns it by value. Unlike req_name_search there is no
// default text: type 3 gives the receipt name, while type 8 gives an empty string, which the
// caller has to handle.
std::string Requisites::doc_name_search(uint16_t docType) const
{
    logINFO_c(0, "Requisites::doc_name_search");
    for (const DocName& d : DOC_NAMES) {
        if (d.type == docType)
            return toCp866(d.name);
    }
    logINFO_c(0, "Requisites::doc name not found!");
    return std::string();
}

// Tests tag and type together on each row, so the scan goes on past a row that has the tag but
// another type, whereas req_search would stop there. An unknown tag gives false just like a known
// tag of another type.
bool Requisites::isReqSTLV(uint16_t tag) const
{
    logDBG_c(0, "REQUISITE %d STLV TEST ... ", tag);
    for (const Requisite& r : reqTable) {
        if (r.tag == tag && r.type == STLV) {
            logDBG_c(0, "REQUISITE %d IS STLV", tag);
            return true;
        }
    }
    return false;
}

bool Requisites::IsTagExist(const std::vector<uint16_t>* tags, uint16_t tag) const
{
    // A null list counts as an empty one. The null test has to come first, because the search
    // dereferences the pointer.
    if (!tags || std::find(tags->begin(), tags->end(), tag) == tags->end())
        return false;
    logDBG_c(0, "REQUISITE %u DUBLICATE!", tag);
    return true;
}

// Resets every field, tag and type included, so the object no longer describes a dictionary entry
// and needs a new req_search before it is used again. The result is 0 in all cases.
int Requisites::req_clear(Requisite& r) const
{
    r = Requisite();
    return 0;
}

// Writes the dictionary to the log row by row, duplicates included. Names go out as CP866 bytes,
// so a viewer that expects UTF-8 shows them garbled; the name size is in bytes, which in CP866 is
// also the number of characters.
int Requisites::req_list_display() const
{
    logINFO_c(0, "Requisites::req_list_display ");
    for (const Requisite& r : reqTable) {
        logINFO_c(0, "Requisites::tag: %d", r.tag);
        logINFO_c(0, "Requisites::name:  %s", r.name.c_str());
        logINFO_c(0, "Requisites::name size: %d", static_cast<int>(r.name.size()));
        logINFO_c(0, "Requisites::len fix y/n: %d", r.len_fix);
        logINFO_c(0, "Requisites::max len: %d", r.max_len);
        logINFO_c(0, "Requisites::cur len: %d", r.cur_len);
    }
    return 0;
}

// The count is the number of entries, not of distinct tags: 1162, for instance, is listed twice,
// once under each name.
void Requisites::req_names_table_show() const
{
    logDBG_c(0, "REQ NAMES TABLE SHOW");
    logDBG_c(0, "Names table exist %d requisites", static_cast<int>(reqNames.size()));
    for (const REQ_NAME& n : reqNames)
        logDBG_c(0, "TAG %d REQ NAME IS %s", n.tag, n.name.c_str());
}
