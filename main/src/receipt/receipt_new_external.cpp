// Receipts filled from outside data: the tags of a document read back from
// the fiscal storage, a purchase the cloud sent to be fiscalized, and a
// Belarusian control-tape document.
#include "EncodeConvertor.h"
#include "convert.h"
#include "dataMatrix.h"
#include "fcclient/records.h"
#include "goods_data.h"
#include "logstore/logstore.h"
#include "printer.h"
#include "receipt_new.h"

#include <ctime>
#include <memory>

namespace {

// The value of a text tag up to its first zero byte.
std::string textOf(const Requisites::Requisite& r)
{
    std::string text(r.text_value.begin(), r.text_value.end());
    const size_t end = text.find('\0');
    if (end != std::string::npos)
        text.resize(end);
    return text;
}

// Raw value bytes as an unsigned little-endian number; a value longer than
// eight bytes comes out as all ones.
uint64_t sumOf(const Requisites::Requisite& r)
{
    return static_cast<uint64_t>(Printer::uchar_le_to_int64_convert(r.bytes_value.data(),
                                                                     static_cast<unsigned short>(r.bytes_value.size())));
}

bool has(const JSON::Tags& tags, int tag) { return tags.count(tag) != 0; }
// An absent tag and a stored zero give the same result, so callers that must tell them apart ask
// has() first. The prepayment tag 777 relies on this: missing and zero are refused by one test.
uint64_t numberOf(const JSON::Tags& tags, int tag)
{
    const auto it = tags.find(tag);
    return it == tags.end() ? 0 : it->second.number;
}
// An absent tag reads as empty text. Code that must not overwrite a field with that empty text
// checks has() before calling.
std::string textOf(const JSON::Tags& tags, int tag)
{
    const auto it = tags.find(tag);
    return it == tags.end() ? std::string() : it->second.text;
}

// A decimal number of at most nine digits, else -1 (out of every range).
long decimalOrInvalid(const std::string& text)
{
    // Nine digits reach at most 999999999, which fits even a 32-bit long, so the loop below cannot
    // overflow. Signs, spaces and empty text also give -1, while leading zeros are accepted: "026"
    // becomes 26.
    if (text.empty() || text.size() > 9)
        return -1;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A payment tag of a stored document: its own payment when not 0.
void addPaymentTag(Receipt_new& receipt, const Requisites::Requisite& r)
{
    using R = Receipt_new;
    // The flags say which IS_PAID_ field a payment turns on. Prepaid and credit sums turn on
    // neither, and a consideration counts as card.
    static const struct {
        uint16_t tag;
        enum R::PAYMENT_TYPE type;
        bool cash, card;
    } kinds[] = {{1031, R::PAYMENT_CASH, true, false},
                 {1081, R::PAYMENT_CASHLESS, false, true},
                 {1215, R::PAYMENT_PREPAID, false, false},
                 {1216, R::PAYMENT_CREDIT, false, false},
                 {1217, R::PAYMENT_CONSIDERATION, false, true}};
    // A zero sum leaves the receipt untouched, so a document that lists every payment tag gets
    // entries only for those really used. The flags are only ever turned on here, so cash plus
    // cashless leaves both set, while PAYMENT_TYPE keeps the last non-zero kind in tag order.
    const uint64_t sum = sumOf(r);
    for (const auto& k : kinds)
        if (k.tag == r.tag && sum != 0) {
            receipt.payments.push_back({k.type, sum});
            receipt.PAYMENT_TYPE = k.type;
            receipt.IS_PAID_CASH = receipt.IS_PAID_CASH || k.cash;
            receipt.IS_PAID_CARD = receipt.IS_PAID_CARD || k.card;
        }
}

}  // namespace

// Starts from the default receipt and overwrites only the fields whose tags occur. Tags with no
// case are skipped, and a malformed 1054 or 1077 is logged and passed over, so one bad value does
// not stop the rest from being read.
Receipt_new::Receipt_new(const std::vector<Requisites::Requisite>& requisites) : Receipt_new()
{
    static const char* const fn = "Receipt_new(requisites)";
    // Position numbers start at 1 and grow by one per tag 1059. After three positions the counter
    // stands at 4, the next free number.
    POS_COUNT = 1;
    for (const Requisites::Requisite& r : requisites) {
        switch (r.tag) {
        // One tag carries either kind of buyer contact, and the presence of '@' decides between
        // e-mail and phone.
        case 1008: {
            const std::string address = textOf(r);
            if (address.find('@') != std::string::npos)
                BYER_EMAIL = address;
            else
                TEL_NUMBER = address;
            break;
        }
        case 1009: CALCULATION_ADDR = textOf(r); break;
        case 1012: {
            const time_t when = static_cast<time_t>(r.int_value);
            // The timestamp is broken down in the local zone of the process. tm_year counts from
            // 1900 and tm_mon from 0, hence the corrections. tm_gmtoff is in seconds, so 10800
            // becomes a TIMEZONE of 3.
            struct tm local = {};
            localtime_r(&when, &local);
            YEAR = local.tm_year + 1900;
            MONTH = local.tm_mon + 1;
            DAY = local.tm_mday;
            HOURS = local.tm_hour;
            MINUTES = local.tm_min;
            SECONDS = local.tm_sec;
            TIMEZONE = static_cast<int32_t>(local.tm_gmtoff / 3600);
            break;
        }
        case 1018: ORGANIZATION_INN = textOf(r); break;
        case 1020: TOTAL_SUM_RECEIPT = sumOf(r); break;
        case 1021: cashier.CASHIER_NAME = textOf(r); break;
        case 1031:
        case 1081:
        case 1215:
        case 1216:
        case 1217: addPaymentTag(*this, r); break;
        case 1037:
            // Only digits are kept, so padding around the number disappears while its leading
            // zeros stay: "00012  " becomes "00012". Clearing first keeps a repeated tag from
            // being appended to the earlier value.
            KKT_REG_NUM.clear();
            for (char c : textOf(r))
                if (c >= '0' && c <= '9')
                    KKT_REG_NUM.push_back(c);
            break;
        case 1038: SHIFT_NUM = static_cast<int32_t>(r.int_value); break;
        case 1040: FD_NUMBER = static_cast<int32_t>(r.int_value); break;
        case 1041: FS_NUMBER = textOf(r); break;
        case 1042: RECEIPT_NUM = static_cast<int32_t>(r.int_value); break;
        case 1048: add_user_req_name = textOf(r); break;
        case 1054:
            // Reading element 0 of an empty vector would be undefined behaviour, so the tag is
            // dropped and TYPE keeps the value it had.
            if (r.bytes_value.empty()) {
                logERR_c(0, "%s:: tag 1054 without its byte, skipped", fn);
                break;
            }
            TYPE = r.bytes_value[0];
            break;
        case 1059:
            // A position is a nested tag: its own tags arrive as children and are parsed by the
            // Position_new constructor, which also receives the running number.
            positions.emplace_back(r.children, static_cast<unsigned int>(POS_COUNT));
            ++POS_COUNT;
            break;
        case 1077: {
            // The value holds the fiscal sign after its first two bytes.
            if (r.cur_len < 2 || r.bytes_value.size() < static_cast<size_t>(r.cur_len - 2)) {
                logERR_c(0, "%s:: tag 1077 of %zu bytes shorter than its length %u, skipped", fn,
                         r.bytes_value.size(), static_cast<unsigned>(r.cur_len));
                break;
            }
            FPD_NUMBER = static_cast<uint32_t>(
                Printer::uchar_to_int64_convert(r.bytes_value.data(), static_cast<unsigned short>(r.cur_len - 2)));
            break;
        }
        case 1117: KKT_EMAIL = textOf(r); break;
        case 1187: CALCULATION_PLACE = textOf(r); break;
        default: break;
        }
    }
}

// Chooses the goods type from tag 1212 or, without it, from the type name of the position. On
// failure goods_type is 0, err holds a code for the caller and the result is false. Call it after
// goods_name is filled, because kinds 15 and 16 replace the name.
bool Receipt_new::setPosType(Position_new& position, const JSON::JSON_POSITION_EXTERNAL& external, std::string& err)
{
    err.clear();
    position.goods_type = 0;
    const auto tag1212 = external.tags.find(1212);
    if (tag1212 == external.tags.end()) {
        // This path succeeds whatever the conversion returns. A result of 0 is caught by
        // ExternalReceiptInit, which refuses such a position.
        position.goods_type = static_cast<uint64_t>(JSON::goodsTypeFromCabToOur(external.type));
        return true;
    }
    const uint64_t kind = tag1212->second.number;
    position.goods_type = kind;
    if (kind < 1 || kind > 19) {
        logERR_c(0, "%s\t\tUnknown position type tag value!",
                 "bool Receipt_new::setPosType(Position_new&, const JSON::JSON_POSITION_EXTERNAL&, std::string&)");
        err = "UNKNOWN_POSITION_TYPE_VALUE";
        position.goods_type = 0;
        return false;
    }
    // The other kinds need nothing more. Kinds 15 and 16 take their name from tag 1030, which must
    // then hold a number instead of free text.
    if (kind != 15 && kind != 16)
        return true;
    const auto tag1030 = external.tags.find(1030);
    if (tag1030 == external.tags.end()) {
        position.goods_type = 0;
        logERR_c(0, CP866_TEXT("%s: Ошибка! требуется тег 1030 1..31 при данном значении 1212"), "setPosType");
        err = "NEED_TAG_1030";
        return false;
    }
    // The two kinds split the range 1..31 without overlap: 15 takes 1..25 and 16 takes 26..31.
    // Text "26" is therefore refused for kind 15 and accepted for kind 16. Text that is not a
    // number comes back as -1, below both lower bounds.
    const long low = kind == 15 ? 1 : 26;
    const long high = kind == 15 ? 25 : 31;
    const long value = decimalOrInvalid(tag1030->second.text);
    if (value < low || value > high) {
        position.goods_type = 0;
        err = "BAD_TAG_1030_VALUE";
        logERR_c(0, CP866_TEXT("Ошибка! требуется тег 1030 %d..%d при данном значении 1212"), static_cast<int>(low),
                 static_cast<int>(high));
        return false;
    }
    // The text goes in exactly as received, in place of the ordinary product name; the parsed
    // number served only for the range check.
    position.goods_name = tag1030->second.text;
    return true;
}

// The agent must already have its type, since that type selects which tags are mandatory. A false
// result can leave some attributes set, so both callers clear the agent afterwards.
bool Receipt_new::fillAgentRequisites(const std::map<int, JSON::TAG_VALUE>& tags, Agent& agent, bool forPosition)
{
    static const char* const fn = "bool Receipt_new::fillAgentRequisites(const std::map<int, JSON::TAG_VALUE>&, Agent&, bool)";
    // Passes on the result of Agent::set, so a value the agent rejects fails the whole fill just
    // as a missing mandatory tag does.
    const auto copy = [&](int tag, Agent::AGENT_ATTRIBUTES attr) { return agent.set(attr, textOf(tags, tag)); };
    // The supplier's INN is mandatory for an agent on a position but optional for an agent on the
    // whole receipt. When present it must be accepted in both cases.
    if (has(tags, 1226)) {
        if (!copy(1226, Agent::ATTR_PROVIDER_INN))
            return false;
    } else if (forPosition) {
        logERR_c(0, CP866_TEXT("%s, отсутствуют тег \"ИНН поставщика\"  в реквизитах пл. агента на позицию!"), fn);
        return false;
    }
    if (!has(tags, 1171)) {
        logERR_c(0, CP866_TEXT("%s, отсутствует тэг \"телефон поставщика\" в реквизитах пл. агента!"), fn);
        return false;
    }
    if (!copy(1171, Agent::ATTR_PROVIDER_TEL_NUM))
        return false;
    // Unlike the supplier's phone above, the name may be missing: that is only logged as a warning
    // and the fill goes on.
    if (has(tags, 1225)) {
        if (!copy(1225, Agent::ATTR_PROVIDER_NAME))
            return false;
    } else {
        logWARN_c(0, CP866_TEXT("%s, отсутствует тэг \"наименование поставщика\" в реквизитах пл. агента!"), fn);
    }
    // Checks that all listed tags are present before the first of them is copied. In the cases
    // below && stops at the first failure, so nothing is copied when a tag is missing.
    const auto required = [&](std::initializer_list<int> list) {
        for (int tag : list)
            if (!has(tags, tag)) {
                logERR_c(0, CP866_TEXT("%s, отсутствуют необходимые теги в реквизитах пл. агента!"), fn);
                return false;
            }
        return true;
    };
    switch (agent.getAgentType()) {
    case Agent::BANK_PAYING_AGENT:
    case Agent::BANK_PAYING_SUBAGENT:
        return required({1075, 1044, 1073, 1026, 1005, 1016}) && copy(1075, Agent::ATTR_TRANSFER_OPERATOR_TEL_NUM) &&
               copy(1044, Agent::ATTR_PAYING_AGENT_OPERATION) && copy(1073, Agent::ATTR_AGENT_TEL_NUM) &&
               copy(1026, Agent::ATTR_TRANSFER_OPERATOR_NAME) && copy(1005, Agent::ATTR_TRANSFER_OPERATOR_ADRESS) &&
               copy(1016, Agent::ATTR_TRANSFER_OPERATOR_INN);
    case Agent::PAYING_AGENT:
    case Agent::PAYING_SUBAGENT:
        return required({1073, 1074}) && copy(1073, Agent::ATTR_AGENT_TEL_NUM) &&
               copy(1074, Agent::ATTR_BILLING_OPERATOR_TEL_NUM);
    // These kinds need no tags beyond the supplier data already handled above.
    case Agent::ATTORNEY_AGENT:
    case Agent::COMMISION_AGENT:
    case Agent::SIMPLE_AGENT: return true;
    default: logERR_c(0, CP866_TEXT("%s, неизвестный платежный агент!"), fn); return false;
    }
}

// Returns 0 on success, 1 when the receipt was filled but some position had an unknown tax name, 2
// when the purchase is refused, and -1 when there is no tax calculator. Fields are assigned as the
// checks proceed, so after a refusal the receipt may be partly filled. The purchase is changed
// too: its total is recalculated.
int Receipt_new::ExternalReceiptInit(JSON::JSON_EXTERNAL_PURCHASE* purchase, std::string& err)
{
    static const char* const fn = "ExternalReceiptInit";
    logINFO_c(0, "EXTERNAL PURCHASE INIT");
    if (!purchase || !purchase->valid) {
        err = "External purchase init failed";
        return 2;
    }
    if (!taxes) {
        logERR_c(0, "%s Null ptr!", "int Receipt_new::ExternalReceiptInit(JSON::JSON_EXTERNAL_PURCHASE*, std::string&)");
        return -1;
    }
    // Sets err, logs the same text and yields the refusal code 2, so a failed check can end in a
    // single return.
    const auto refuse = [&err](const char* text) {
        err = text;
        logERR_c(0, "%s:: %s", fn, text);
        return 2;
    };
    REM_ID = purchase->rem_id;
    // The total sent with the purchase is not used. It is rebuilt from the position sums in the
    // loop below and ends up in TOTAL_SUM_RECEIPT.
    purchase->total.total_sum = 0;
    if (purchase->rem_id.empty())
        return refuse("REM_ID_IS_EMPTY");

    // Each tax system is a separate bit, and exactly one name must match. Missing and unknown
    // names are refused alike.
    static const std::map<std::string, uint8_t> taxSystems = {{"DEFAULT", 1}, {"SIMPLE", 2}, {"SIMPLE_WO", 4},
                                                              {"ENVD", 8},    {"AGRICULT", 16}, {"PATENT", 32}};
    const auto system = taxSystems.find(purchase->tax_mode);
    if (system == taxSystems.end())
        return refuse("TAX_MODE_IS_EMPTY");
    CUR_TAX_SYSTEM = system->second;

    static const std::map<std::string, uint8_t> types = {
        {JSON::SALE, SALE}, {JSON::REFUND, RETURN}, {JSON::OUTFLOW, PURHASE}, {JSON::OUTFLOW_REFUND, RETURN_PURHASE}};
    const auto type = types.find(purchase->type);
    if (type == types.end())
        return refuse("UNKNOWN_DOCUMENT_TYPE");
    TYPE = type->second;

    // The 18 and 20 percent names share a number, 1 for the plain rate and 3 for the calculated
    // one. These numbers also index tax_sums, and 6 doubles as the fallback for an unknown name.
    static const std::map<std::string, uint8_t> vatKinds = {
        {"NDS_NO_TAX", 6}, {"NDS_0", 5},  {"NDS_10", 2},           {"NDS_18", 1},
        {"NDS_20", 1},     {"NDS_10_CALCULATED", 4}, {"NDS_18_CALCULATED", 3}, {"NDS_20_CALCULATED", 3}};
    bool unknownVat = false;
    for (const JSON::JSON_POSITION_EXTERNAL& external : purchase->positions) {
        Position_new p;
        p.goods_name = external.name;
        p.tags = external.tags_text;
        p.rem_id = external.rem_id;
        // Has to follow the assignment of goods_name above, because for kinds 15 and 16 it
        // overwrites that name.
        if (!setPosType(p, external, err)) {
            logERR_c(0, CP866_TEXT("%s:: Ошибка при указании признака предмета расчёта!"), fn);
            return 2;
        }
        if (p.goods_type == 0)
            return refuse("UNKNOWN_POSITION_TYPE");
        p.quantity = external.quantity;
        p.unit_price = external.price;
        p.pos_cost = external.price;
        // A non-zero total from the purchase wins over price times quantity. For weighed goods the
        // quantity is in thousandths, and adding 500 before the division rounds half up: price
        // 1999 and quantity 1500 give 2998500, then 2999000 / 1000 = 2999.
        uint64_t sum = external.total;
        if (sum == 0)
            sum = GoodsData::isGoodsWeight(static_cast<uint32_t>(p.goods_type))
                      ? (external.price * external.quantity + 500) / 1000
                      : external.quantity * external.price;
        p.total_pos_sum = sum;
        purchase->total.total_sum += sum;

        // An unknown tax name does not stop the filling. The position is taken with number 6, and
        // the flag turns the final result into 1.
        const auto vat = vatKinds.find(external.tax);
        if (vat == vatKinds.end()) {
            p.tax_number = 6;
            err = "NDS_IS_EMPTY";
            unknownVat = true;
        } else {
            p.tax_number = vat->second;
        }
        // A zero tax sum is treated as not supplied and is calculated from the position sum.
        p.tax_sum = external.tax_sum != 0 ? external.tax_sum
                                          : taxes->calc_tax_sum(static_cast<E_TAXES>(p.tax_number), sum);
        // For numbers 5 and 6, zero rate and no tax, the bucket collects the position sums
        // themselves; for the other numbers it collects the tax.
        tax_sums[p.tax_number] += (p.tax_number == 5 || p.tax_number == 6) ? sum : p.tax_sum;

        if (has(external.tags, 1057)) {
            // An agent may stand on the receipt or on positions, not on both, so a receipt-level
            // 1057 makes any position-level one an error.
            if (has(purchase->tags, 1057)) {
                logERR_c(0, CP866_TEXT("%s, Платежный агент на чек и позицию одновременно!"), fn);
                err = "Paying agent for check and position at the same time";
                return 2;
            }
            p.agent = Agent(static_cast<Agent::AGENT_TYPE>(numberOf(external.tags, 1057)));
            if (!fillAgentRequisites(external.tags, p.agent, true)) {
                p.agent.clear();
                err = "Agents init failed";
                return 2;
            }
        }

        // Values 1, 2 and 3 become calculation methods 5, 6 and 7. Value 4, full settlement,
        // leaves the method the position already has, as does a missing tag; other values are
        // refused.
        if (has(external.tags, 1214)) {
            switch (numberOf(external.tags, 1214)) {
            case 1:
                logINFO_c(0, CP866_TEXT("%s: Предоплата 100%% во внешнем чеке"), fn);
                p.clc_mthd_set(5, 0);
                break;
            case 2: {
                logINFO_c(0, CP866_TEXT("%s: Предоплата во внешнем чеке"), fn);
                const uint64_t prepayment = numberOf(external.tags, 777);
                if (prepayment == 0) {
                    logERR_c(0,
                             CP866_TEXT("%s:: Ошибка! Отсутствует тэг %d(Сумма предоплаты по позиции), либо равен нулю"),
                             fn, 777);
                    err = "NEED_SET_SUM_OF_PREPAYMENT";
                    return 2;
                }
                // A partial prepayment must be above zero and strictly below the position sum. For
                // a sum of 5000, 4999 passes and 5000 is refused.
                if (prepayment >= sum) {
                    logERR_c(0, CP866_TEXT("%s:: Ошибка! Предоплата = %llu, сумма по позиции = %llu! (>=)"), fn,
                             static_cast<unsigned long long>(prepayment), static_cast<unsigned long long>(sum));
                    err = "PREPAYMENT_MORE_OR_EQ_THAN_SUM";
                    return 2;
                }
                p.clc_mthd_set(6, prepayment);
                break;
            }
            case 3:
                logINFO_c(0, CP866_TEXT("%s: Аванс на позицию во внешнем чеке"), fn);
                p.clc_mthd_set(7, 0);
                break;
            case 4: logINFO_c(0, CP866_TEXT("%s: Полный расчёт, на позицию во внешнем чеке, скипаем"), fn); break;
            default:
                logERR_c(0, "%s:", fn);
                err = "UNKNOWN_TAG_VALUE_1214";
                return 2;
            }
        }

        if (has(external.tags, 1229))
            p.excise_duty_goods = static_cast<uint32_t>(numberOf(external.tags, 1229));
        if (has(external.tags, 1230))
            p.origin_country_code = Convert::complite(textOf(external.tags, 1230), ' ', 3);
        if (has(external.tags, 1231))
            p.custom_entry_num = textOf(external.tags, 1231);
        if (has(external.tags, 1162)) {
            // The base64 form is built from the decoded bytes, the other form from the hex text
            // itself. They are set or cleared together, so a position does not carry only one of
            // them from here.
            const std::string hex = textOf(external.tags, 1162);
            uint64_t length = 0;
            const std::unique_ptr<unsigned char[]> bytes = Convert::hex2char(hex.c_str(), length);
            // Odd hex decodes to nothing: the position goes without a code.
            if (bytes) {
                p.product_code_bs64 = Convert::toBase64(std::vector<unsigned char>(bytes.get(), bytes.get() + length));
                p.product_code = DataMatrix::productCode2Bios(hex);
            } else {
                p.product_code_bs64.clear();
                p.product_code.clear();
            }
        }
        if (has(external.tags, 1191))
            p.additional_requisite = textOf(external.tags, 1191);

        // calc works on the index of the last position, so it runs only when add_position reports
        // 0.
        if (add_position(&p) == 0)
            calc(static_cast<unsigned int>(positions.size() - 1));
    }

    if (has(purchase->tags, 1057)) {
        agent = Agent(static_cast<Agent::AGENT_TYPE>(numberOf(purchase->tags, 1057)));
        if (!fillAgentRequisites(purchase->tags, agent, false)) {
            agent.clear();
            err = "Agent on rec init failed";
            return 2;
        }
    }

    payments.clear();
    TAGS = purchase->tags_text;
    // A receipt-level advance is applied before the listed payments are read. The tag may be
    // absent, but if it is there its sum must not be zero.
    if (has(purchase->tags, 1215)) {
        const uint64_t advance = numberOf(purchase->tags, 1215);
        if (advance == 0) {
            logERR_c(0, CP866_TEXT("%s:: Ошибка! Нулевая %d(Сумма аванса по чеку), либо равен нулю"), fn, 1215);
            err = "NEED_SET_SUM_OF_ADVANCE";
            return 2;
        }
        applyAdvance(advance);
    }

    // Once an advance has set EXCESS, no further payments are taken: the list is skipped here, or
    // left early after a prepaid entry inside the loop.
    if (!EXCESS) {
        for (const JSON::JSON_PAYMENT& payment : purchase->payments) {
            if (payment.type == JSON::CASH) {
                payments.push_back({PAYMENT_CASH, payment.sum});
                IS_PAID_CARD = false;
                IS_PAID_CASH = true;
                PAYMENT_TYPE = PAYMENT_CASH;
            } else if (payment.type == JSON::CASHLESS) {
                payments.push_back({PAYMENT_CASHLESS, payment.sum});
                IS_PAID_CASH = false;
                IS_PAID_CARD = true;
                PAYMENT_TYPE = PAYMENT_CASHLESS;
            } else if (payment.type == JSON::PREPAID) {
                applyAdvance(payment.sum);
                if (EXCESS)
                    break;
            } else if (payment.type == JSON::CREDIT) {
                payments.push_back({PAYMENT_CREDIT, payment.sum});
                PAYMENT_TYPE = PAYMENT_CREDIT;
            } else if (payment.type == JSON::CONSIDERATION) {
                payments.push_back({PAYMENT_CONSIDERATION, payment.sum});
                PAYMENT_TYPE = PAYMENT_CONSIDERATION;
            } else {
                // Entries collected before the unknown type are dropped, so a refused receipt does
                // not keep half of its payments.
                payments.clear();
                return refuse("WRONG_PAYMENT_TYPE");
            }
        }
    }
    viewPayments();

    // The phone is taken only when there is no e-mail.
    BYER_EMAIL = purchase->attributes.email;
    if (BYER_EMAIL.empty())
        TEL_NUMBER = purchase->attributes.phone;

    const JSON::Tags& tags = purchase->tags;
    // Pairs each tag with the field it fills. Fields whose tag is absent keep their value instead
    // of being emptied.
    const struct {
        int tag;
        std::string* field;
    } texts[] = {{1227, &LEGAL_ENTITY_NAME}, {1228, &LEGAL_ENTITY_INN},    {1085, &add_user_req_name},
                 {1086, &add_user_req_value}, {1192, &add_receipt_req}, {1187, &ext_calculation_place},
                 {1021, &cashier.CASHIER_NAME}};
    for (const auto& t : texts)
        if (has(tags, t.tag))
            *t.field = textOf(tags, t.tag);
    // The cashier's INN is accepted only together with a name from the same purchase, so it is not
    // attached to a cashier name set elsewhere.
    if (has(tags, 1021) && has(tags, 1203))
        cashier.CASHIER_INN = textOf(tags, 1203);

    TOTAL_SUM_RECEIPT = purchase->total.total_sum;
    if (!isPaymentsValid(err)) {
        logERR_c(0, "%s %s", fn, err.c_str());
        return 2;
    }
    // Without any payment nothing was received.
    RECEIVED = IS_PAID_CARD ? TOTAL_SUM_RECEIPT
                            : (purchase->payments.empty() ? 0 : purchase->payments.front().sum);
    return unknownVat ? 1 : 0;
}

// Fills the receipt from a control-tape document. The converter is needed for the time zone, so
// without it nothing is changed. Totals here come from the payments, not from the positions.
Receipt_new& Receipt_new::operator=(const DocFromKL& doc)
{
    static const char* const fn = "operator=";
    if (!convert) {
        logERR_c(0, "%s Null convert nullptr", "Receipt_new& Receipt_new::operator=(const DocFromKL&)");
        return *this;
    }
    RECEIPT_NUM = static_cast<int32_t>(doc.receiptNumber);
    FD_NUMBER = static_cast<int32_t>(doc.fdNumber);
    SHIFT_NUM = doc.shiftNumber;
    TIMEZONE = convert->getTimeZone();
    switch (doc.docKind) {
    case 2:
        TYPE = SALE_ANNUL;
        logINFO_c(0, "%s:: SALE_ANNUL DOCUMENT! ", fn);
        break;
    case 3:
        TYPE = REFUND_ANNUL;
        logINFO_c(0, "%s:: REFUND_ANNUL DOCUMENT! ", fn);
        break;
    // Any other kind gets TYPE 0, and the rest of the document is still read.
    default:
        TYPE = 0;
        logINFO_c(0, "%s:: UNKNOWN DOCUMENT! ", fn);
        break;
    }
    cashier.CASHIER_NAME = Convert::charToString(doc.cashierName.c_str());
    // Positions left from earlier use are removed, so the list matches the items of this document.
    positions.clear();
    for (const KlDocItem& item : doc.items) {
        logINFO_c(0, "%s:: add position to check... ", fn);
        Position_new p;
        p = item;
        positions.push_back(p);
    }
    int64_t cash = 0;
    int64_t cashless = 0;
    for (const KlPayment& payment : doc.payments) {
        logINFO_c(0, CP866_TEXT("%s:: тип платежа = '%s'"), fn, payment.name.c_str());
        // A payment that is not positive ends the assignment with both sums at zero. The header
        // fields and positions are already filled by then.
        if (payment.amount <= 0) {
            logERR_c(0, CP866_TEXT("%s:: Присваиваемая сумма оплаты <= 0! тип платежа = %s. Выход!"), fn,
                     payment.name.c_str());
            CASH_SUM = 0;
            CASHLESS_SUM = 0;
            return *this;
        }
        // Only this exact name counts as cash; every other payment name is added to the cashless
        // sum.
        if (payment.name == CP866_TEXT("НАЛИЧНЫЕ"))
            cash += payment.amount;
        else
            cashless += payment.amount;
    }
    // Only the first adjustment of kind 11 is used, and it reduces cash alone. With cash 50000 and
    // an adjustment of 12000, 38000 remains; an adjustment of 50000 or more leaves 0.
    if (cash != 0)
        for (const KlAdjustment& a : doc.adjustments)
            if (a.kind == 11) {
                // A cash sum never goes below zero.
                cash = a.amount < cash ? cash - a.amount : 0;
                break;
            }
    // The document's amounts are a hundred times finer than the receipt's. Dividing after summing
    // keeps the fractions until the end: 150 + 150 gives 3, where dividing each first would give
    // 2. What is left below 100 is cut off.
    CASH_SUM = static_cast<uint64_t>(cash / 100);
    CASHLESS_SUM = static_cast<uint64_t>(cashless / 100);
    IS_PAID_CASH = CASH_SUM != 0;
    IS_PAID_CARD = CASHLESS_SUM != 0;
    if (CASH_SUM != 0)
        payments.push_back({PAYMENT_CASH, CASH_SUM});
    if (CASHLESS_SUM != 0)
        payments.push_back({PAYMENT_CASHLESS, CASHLESS_SUM});
    TOTAL_SUM_RECEIPT = CASH_SUM + CASHLESS_SUM;
    TOTAL_SUM_DISPLAY = TOTAL_SUM_RECEIPT;
    return *this;
}
