// The fiscal-core error tables (see fb_errors.h). The texts are written here
// in UTF-8 and become CP866 through the shared helper when the tables are
// built. Some texts differ on purpose from their look-alikes: code 86 of the
// Russian table begins with a Latin "C", the Belarusian checksum text ends in
// "команд", and code 151 begins with a Latin "Z".
#include "fb_errors.h"

#include "EncodeConvertor.h"

namespace {

// The CP866 form of a source text, kept alive for the row constructor.
struct u8text {
    // The conversion runs once, here, and the string owns the result, so a pointer taken from
    // cp866 stays valid as long as this object does. The constructor is explicit, so a table row
    // that gives a bare literal instead of u8text(...) does not compile, and no text can skip the
    // conversion.
    explicit u8text(const char* utf8) : cp866(toCp866(utf8)) {}
    std::string cp866;
};

// A plain aggregate, so the tables can be written as brace lists. The rows exist only for the
// duration of the build() call that receives them.
struct Row {
    int code;
    u8text text;
    FB_CRITICAL_LEVEL level;
};

// Turns the rows into the finished table and keeps their order, which FB_findError relies on
// because it returns the first match. The elements of an initializer_list are const, so each text
// is copied out of its row, not moved.
std::vector<FB_err> build(std::initializer_list<Row> rows)
{
    std::vector<FB_err> table;
    // The final size is known, so the vector allocates once and does not move entries while it
    // grows.
    table.reserve(rows.size());
    // The pointer from c_str() lives only as long as the row, that is, until build() has returned.
    // FB_err has to take the characters during this call and must not rely on the pointer later.
    for (const Row& r : rows)
        table.emplace_back(r.code, r.text.cp866.c_str(), r.level);
    return table;
}

} // namespace

// A null text is turned into an empty one, so an entry can be built without a message and text is
// not initialised from a null pointer.
FB_err::FB_err(int code_, const char* text_, FB_CRITICAL_LEVEL level_)
    : code(code_), text(text_ ? text_ : ""), level(level_)
{
}

// The table is filled during static initialisation, because every row needs a conversion at run
// time. Static objects in other source files must not read it from their own constructors, as the
// order between files is not fixed. Rows are not sorted by code: 64 stands between 3 and 4, so a
// binary search would miss entries. Texts do not identify a code either: 33 and 70 share one, and
// 98 has the same text as all codes from 1001 up. Of those upper codes, 1002 to 1004 have
// FB_LEVEL_0 and the others FB_LEVEL_3.
const std::vector<FB_err> FB_errs_RF = build({
    {1, u8text("тек.статус ККТ: Функция невыполнима"), FB_LEVEL_3},
    {2, u8text("Неверный номер функции"), FB_LEVEL_3},
    {3, u8text("Некорректный формат/пар-р команды"), FB_LEVEL_3},
    {64, u8text("Неверный параметр команды"), FB_LEVEL_3},
    {4, u8text("Переполнение буфера коммуник. порта"), FB_LEVEL_3},
    {5, u8text("Таймаут при передаче инф-ции"), FB_LEVEL_3},
    {6, u8text("Неверный пароль в пакете"), FB_LEVEL_3},
    {7, u8text("Ошибка контр.суммы в команде"), FB_LEVEL_3},
    {8, u8text("Конец бумаги"), FB_LEVEL_2},
    {9, u8text("Принтер не готов"), FB_LEVEL_2},
    {10, u8text("Текущая смена больше 24 часов"), FB_LEVEL_3},
    {11, u8text("Разница во времени >8мин."), FB_LEVEL_1},
    {12, u8text("дата<даты посл. фиск.оп-ции"), FB_LEVEL_1},
    {14, u8text("Отрицательный результат"), FB_LEVEL_2},
    {15, u8text("Необходимо закрыть смену"), FB_LEVEL_1},
    {16, u8text("Нет данных в журнале"), FB_LEVEL_1},
    {17, u8text("Ошибка контрольной ленты"), FB_LEVEL_1},
    {18, u8text("Ошибка отпр.данных в ОФД"), FB_LEVEL_1},
    {32, u8text("Фатальная ошибка ККТ"), FB_LEVEL_3},
    {33, u8text("ФН переполнен"), FB_LEVEL_1},
    {48, u8text("Неверный ФН"), FB_LEVEL_1},
    {65, u8text("Некорректный формат команды ФН"), FB_LEVEL_1},
    {66, u8text("Некорректное состояние ФН"), FB_LEVEL_1},
    {67, u8text("Ошибка ФН"), FB_LEVEL_1},
    {68, u8text("Ошибка КС в ФН"), FB_LEVEL_1},
    {69, u8text("Исчерпан временной ресурс ФН"), FB_LEVEL_1},
    {70, u8text("ФН переполнен"), FB_LEVEL_1},
    {71, u8text("Неверные дата или время"), FB_LEVEL_1},
    {72, u8text("Нет запрошенных данных"), FB_LEVEL_1},
    {73, u8text("Некорректные параметры команды"), FB_LEVEL_1},
    {80, u8text("Превышен размер данных TLV"), FB_LEVEL_1},
    {81, u8text("Нет транспортного соединения"), FB_LEVEL_1},
    {82, u8text("Исчерпан ресурс КС"), FB_LEVEL_1},
    {84, u8text("Исчерпана память хранения ОФД"), FB_LEVEL_1},
    {85, u8text("Время хранения >30 дней"), FB_LEVEL_1},
    {86, u8text("Cмена ФН >24 часов"), FB_LEVEL_1},
    {87, u8text("Разница >5 минут разницы ФН"), FB_LEVEL_1},
    {96, u8text("Неверное сообщение от ОФД"), FB_LEVEL_0},
    {97, u8text("Нет связи с ФН"), FB_LEVEL_1},
    {98, u8text("Ошибка обмена с ФН"), FB_LEVEL_1},
    {99, u8text("Слишк.длин. команда для ФН"), FB_LEVEL_0},
    {1001, u8text("Ошибка обмена с ФН"), FB_LEVEL_3},
    {1002, u8text("Ошибка обмена с ФН"), FB_LEVEL_0},
    {1003, u8text("Ошибка обмена с ФН"), FB_LEVEL_0},
    {1004, u8text("Ошибка обмена с ФН"), FB_LEVEL_0},
    {1005, u8text("Ошибка обмена с ФН"), FB_LEVEL_3},
    {1006, u8text("Ошибка обмена с ФН"), FB_LEVEL_3},
    {1007, u8text("Ошибка обмена с ФН"), FB_LEVEL_3},
    {1008, u8text("Ошибка обмена с ФН"), FB_LEVEL_3},
    {1009, u8text("Ошибка обмена с ФН"), FB_LEVEL_3},
    {1010, u8text("Ошибка обмена с ФН"), FB_LEVEL_3},
    {1011, u8text("Ошибка обмена с ФН"), FB_LEVEL_3},
    {2000, u8text("Ошибка обмена с ФН"), FB_LEVEL_3},
    {2001, u8text("Ошибка обмена с ФН"), FB_LEVEL_3},
    {2002, u8text("Ошибка обмена с ФН"), FB_LEVEL_3},
    {2003, u8text("Ошибка обмена с ФН"), FB_LEVEL_3},
    {2010, u8text("Ошибка обмена с ФН"), FB_LEVEL_3},
    {2011, u8text("Ошибка обмена с ФН"), FB_LEVEL_3},
    {2222, u8text("Ошибка обмена с ФН"), FB_LEVEL_3},
});

// Kept apart from the Russian table because the same code can differ in text or level. Code 16
// means missing journal data there and unclosed orders here; code 32 is FB_LEVEL_3 there and
// FB_LEVEL_2 here. Code 13 exists only here, code 64 only there. The codes from 1001 up are split
// between two texts: 1009, 1011 and 2000 to 2011 report a timeout, the others a checksum error.
// This table is unsorted too, with 72 before 32.
const std::vector<FB_err> FB_errs_RB = build({
    {1, u8text("тек.статус ККТ: Функция невыполнима"), FB_LEVEL_3},
    {2, u8text("Неверный номер функции"), FB_LEVEL_3},
    {3, u8text("Некорректный формат/пар-р команды"), FB_LEVEL_3},
    {4, u8text("Переполнение буфера коммуник. порта"), FB_LEVEL_3},
    {5, u8text("Таймаут при передаче инф-ции"), FB_LEVEL_3},
    {6, u8text("Неверный пароль в пакете"), FB_LEVEL_3},
    {7, u8text("Ошибка контр.суммы в команде"), FB_LEVEL_3},
    {8, u8text("Конец бумаги"), FB_LEVEL_2},
    {9, u8text("Принтер не готов"), FB_LEVEL_2},
    {10, u8text("Текущая смена больше 24 часов"), FB_LEVEL_3},
    {11, u8text("Разница во времени >8мин."), FB_LEVEL_1},
    {12, u8text("дата<даты посл. фиск.оп-ции"), FB_LEVEL_1},
    {13, u8text("Неверный пароль БЭП"), FB_LEVEL_2},
    {14, u8text("Отрицательный результат"), FB_LEVEL_2},
    {15, u8text("Необходимо закрыть смену"), FB_LEVEL_1},
    {16, u8text("Незакрытые заказы в смене"), FB_LEVEL_1},
    {72, u8text("Нет запрошенных данных"), FB_LEVEL_2},
    {32, u8text("Фатальная ошибка КСА"), FB_LEVEL_2},
    {33, u8text("Память КСА переполнена"), FB_LEVEL_1},
    {128, u8text("Общая ошибка СКНО"), FB_LEVEL_2},
    {145, u8text("Нет связи с СКНО"), FB_LEVEL_2},
    {146, u8text("Отсутствует СКЗИ"), FB_LEVEL_3},
    {147, u8text("СКНО неисправно"), FB_LEVEL_2},
    {148, u8text("Ошибка идентиф-ии"), FB_LEVEL_3},
    {150, u8text("Сертификат СКЗИ окончен"), FB_LEVEL_3},
    {151, u8text("Z отчёты непереданны"), FB_LEVEL_3},
    {152, u8text("Память СКНО переполнена"), FB_LEVEL_3},
    {1001, u8text("Ошибка контр.суммы в команд"), FB_LEVEL_3},
    {1002, u8text("Ошибка контр.суммы в команд"), FB_LEVEL_0},
    {1003, u8text("Ошибка контр.суммы в команд"), FB_LEVEL_0},
    {1004, u8text("Ошибка контр.суммы в команд"), FB_LEVEL_0},
    {1005, u8text("Ошибка контр.суммы в команд"), FB_LEVEL_3},
    {1006, u8text("Ошибка контр.суммы в команд"), FB_LEVEL_3},
    {1007, u8text("Ошибка контр.суммы в команд"), FB_LEVEL_3},
    {1008, u8text("Ошибка контр.суммы в команд"), FB_LEVEL_3},
    {1009, u8text("Таймаут при передаче инф-ции"), FB_LEVEL_3},
    {1010, u8text("Ошибка контр.суммы в команд"), FB_LEVEL_3},
    {1011, u8text("Таймаут при передаче инф-ции"), FB_LEVEL_3},
    {2000, u8text("Таймаут при передаче инф-ции"), FB_LEVEL_3},
    {2001, u8text("Таймаут при передаче инф-ции"), FB_LEVEL_3},
    {2002, u8text("Таймаут при передаче инф-ции"), FB_LEVEL_3},
    {2003, u8text("Таймаут при передаче инф-ции"), FB_LEVEL_3},
    {2010, u8text("Таймаут при передаче инф-ции"), FB_LEVEL_3},
    {2011, u8text("Таймаут при передаче инф-ции"), FB_LEVEL_3},
    {2222, u8text("Ошибка контр.суммы в команд"), FB_LEVEL_3},
});

// Scans from the front and returns a pointer into the caller's table, not a copy. The pointer is
// good only while that vector exists and is not changed, so do not pass a temporary vector and
// keep the result.
const FB_err* FB_findError(const std::vector<FB_err>& table, int code)
{
    for (const FB_err& e : table)
        if (e.code == code)
            return &e;
    // An unlisted code is a normal outcome, so callers must test for null before they read text or
    // level. For example, 13 gives null with FB_errs_RF but a row with FB_errs_RB, and 0 gives
    // null with both.
    return nullptr;
}
