// The poll exchange's records: the fragment that carries the task results
// to the cabinet, the parser of the poll answer that lists every task and
// hands its body to the reader of its kind, and the small list utilities.
//
// The parser reads every member with its JSON type checked: a value of an
// unexpected type stops the parse (181) before the task it belongs to gets
// an entry, so no task is ever listed half read.
#include "json.h"

#include "logstore/logstore.h"
#include "users.h"

#include <nlohmann/json.hpp>

#include <cinttypes>
#include <limits>
#include <stdexcept>

namespace {

const char* const kParser = "jsonPollParser";

// A member of an unexpected type: the whole answer is refused with 181.
struct WrongType : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The member, or null when absent (a non-object holds no members: that is
// the caller's wrong type).
const nlohmann::json* member(const nlohmann::json& object, const char* key)
{
    // Throwing here means that a list element that is no object stops the whole parse, not just
    // one task.
    if (!object.is_object())
        throw WrongType(std::string("not an object around \"") + key + '"');
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// An absent or null member is an empty string, not an error; only a value of another type throws.
std::string text(const nlohmann::json& object, const char* key)
{
    const nlohmann::json* v = member(object, key);
    if (!v)
        return {};
    if (!v->is_string())
        throw WrongType(std::string("\"") + key + "\" is no text");
    return v->get<std::string>();
}

// The cabinet's task ids are signed 32-bit; a larger one is no id of ours.
int32_t taskIdOf(const nlohmann::json& task)
{
    const nlohmann::json* v = member(task, "task_id");
    // Zero marks a missing id; jsonPollParser skips such a task.
    if (!v)
        return 0;
    if (!v->is_number_integer())
        throw WrongType("\"task_id\" is no integer");
    // The library's parser stores numbers without a minus sign as unsigned and negative ones as
    // signed, so each form is compared with the one limit it can break. 2147483648 and -2147483649
    // are refused, -5 passes.
    if (v->is_number_unsigned() ? v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                                : v->get<int64_t>() < std::numeric_limits<int32_t>::min())
        throw WrongType("\"task_id\" is out of range");
    return static_cast<int32_t>(v->get<int64_t>());
}

// An unknown type gives 0 and does not refuse the task; the value goes into regType as it is.
int registrationKind(const std::string& type)
{
    if (type == JSON::REGISTRATION)
        return 1;
    if (type == JSON::CHANGE_PARAMETERS)
        return 2;
    if (type == JSON::CHANGE_PARAMETERS_AND_FN)
        return 3;
    if (type == JSON::CLOSE_FN)
        return 4;
    return 0;
}

// Reports trouble only by throwing, so a malformed registration ends the whole parse, whereas most
// other kinds refuse just their own task. The task id is left as the caller set it.
void readRegistration(const nlohmann::json& task, JSON::JSON_REGISTRATION& record)
{
    const nlohmann::json* data = member(task, "data");
    if (!data || !data->is_object())
        throw WrongType("a registration without a \"data\" object");
    const std::string type = text(*data, "type");
    record.executeDate = text(*data, "execute_date");
    // The date is only stored and logged here; it does not hold the task back.
    if (!record.executeDate.empty())
        logWARN_c(0, "%s:: Delayed redistration! execute_date = '%s'", kParser, record.executeDate.c_str());
    if (member(*data, "kkt_registration_info")) {
        // The whole data object is kept as one line of JSON, not just the kkt_registration_info
        // part whose presence triggers it.
        record.regData = data->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        logWARN_c(0, "%s:: ---------========= REG DATA IN POLL! =======--------", kParser);
        logWARN_c(0, "%s:: REG DATA: %s", kParser, record.regData.c_str());
    }
    record.regType = registrationKind(type);
    // The default name is used only when the cashier member itself is absent or null; a cashier
    // object without a name does not get it. A cashier that is no object throws in text().
    if (const nlohmann::json* cashier = member(*data, "cashier")) {
        record.cashierInn = text(*cashier, "inn");
        // The register keeps names in CP866, as the default one is.
        record.cashierName = ::toCp866(text(*cashier, "name"));
    } else {
        record.cashierName = Users::User::DEFAULT_NAME;
    }
}

// A reader of a kind that returns true when it takes the task: the record
// gets the task id and joins its list.
template <typename Record, typename Read>
int listed(const nlohmann::json& task, uint64_t taskId, std::vector<Record>& list, int refusal, Read read)
{
    // A new record for each task keeps values of an earlier one from leaking in. On a refusal the
    // list stays as it was.
    Record record;
    if (!read(task, record))
        return refusal;
    // Must follow the read: the goods readers clear the record first and would reset an id set
    // earlier to 0.
    record.taskId = taskId;
    list.push_back(std::move(record));
    return 0;
}

}  // namespace

JSON::TASK_TYPE JSON::taskTypeOf(const std::string& type)
{
    static const std::pair<const char*, TASK_TYPE> kKinds[] = {
        {"bind_product", BIND_PRODUCT_TYPE},
        {"delete_product", DELETE_PRODUCT_TYPE},
        {"upsert_product", UPSERT_PRODUCT_TYPE},
        {"upsert_discount", UPSERT_DISCOUNT_TYPE},
        {"delete_discount", DELETE_DISCOUNT_TYPE},
        {"external_purchase", EXTERNAL_PURCHASE_TYPE},
        {"registration", REGISTRATION_TYPE},
        {"purchase_document_result", PURCHASE_DOCUMENT_RESULT_TYPE},
        {"upsert_cashier", UPSERT_CASHIER_TYPE},
        {"delete_cashier", DELETE_CASHIER_TYPE},
        {"update_mrp_tables", UPDATE_MRP_TABLES_TYPE},
        {"fn_document_request", FN_DOCUMENT_REQUEST_TYPE},
        {"modify_banner", MODIFY_BANNER_TYPE},
    };
    for (const auto& kind : kKinds)
        if (type == kind.first)
            return kind.second;
    // A missing type arrives as an empty text and ends here too. Such a task is not dropped:
    // parseTask answers it with UNKNOWN_TASK and it is listed as failed.
    return UNKNOWN_TASK_TYPE;
}

// Builds a member without enclosing braces, to be placed inside the request object, and gives an
// empty string when there is nothing to report. One success with id 7 gives
// "task_results":[{"task_id":7,"result":"SUCCESS"}].
std::string JSON::jsonPollStrCreate(const JSON_POLL_* poll)
{
    logDBG_c(0, "POLL REQUEST JSON CREATE");
    if (!poll || poll->taskResults.empty())
        return {};
    std::string out = "\"task_results\":[";
    for (const JSON_TASK_RESULTS& r : poll->taskResults) {
        out += "{\"task_id\":" + std::to_string(r.taskId) + ",\"result\":";
        if (r.result == 0) {
            out += "\"SUCCESS\"},";
            continue;
        }
        if (r.result == 1) {
            out += "\"WARNING\",";
        } else {
            // Every value other than 0 and 1 is sent as ERROR, including the -1 that
            // task_result_clear leaves; only 2 is expected, so others are logged.
            if (r.result != 2)
                logDBG_c(0, "UNKNOWN TASK RESULT!");
            out += "\"ERROR\",";
        }
        // One bad message must not make this and every later poll invalid.
        const std::string message = jsonString(r.message);
        // The message is inserted without added quotes, so jsonString has to deliver a complete
        // JSON value. The same text serves as code and message.
        out += "\"error_code\":" + message + ",\"message\":" + message + "},";
    }
    // Each entry ends with a comma, and the last one is overwritten by the closing bracket. This
    // relies on the early return for an empty list; otherwise the opening bracket would be
    // replaced.
    out.back() = ']';
    return out;
}

// Returns 170 for an unusable answer, the cabinet's own error if its result is not good,
// BAD_JSON_TYPE for a wrong type and otherwise 0. Refused tasks do not change the 0: they show
// only in their status. The task bodies are appended to the lists in taskData, which are not
// emptied here.
int JSON::jsonPollParser(std::string answer, JSON_POLL_* poll, const Config& cfg)
{
    logDBG_c(0, CP866_TEXT("%s:: Запуск."), kParser);
    if (!poll) {
        logERR_c(0, "%s:: ERROR! JSON POLL NULL PTR!", kParser);
        return 170;
    }
    nlohmann::json doc;
    // Answers of 8 characters or fewer are refused without running the preliminary check.
    bool wellFormed = answer.size() > 8 && jsonPreAnalizeErrors(answer) == 0;
    if (wellFormed) {
        // With exceptions switched off a syntax error yields a discarded value. That matters
        // because this call stands outside the try block below.
        doc = nlohmann::json::parse(answer, nullptr, false);
        wellFormed = !doc.is_discarded();
    }
    if (!wellFormed) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка! Невалидный джейсон!"), kParser);
        logERR_c(0, "JSON:'%s'", answer.c_str());
        return 170;
    }
    logDBG_c(0, CP866_TEXT("%s:: JSON Нормальный по структуре"), kParser);
    // Comes after the syntax check, so a malformed answer leaves the previous task list in place,
    // while an error result leaves it empty.
    poll->tasks.clear();
    try {
        poll->result = getAnswerError(text(doc, "result"));
        if (poll->result != 0) {
            logERR_c(0, CP866_TEXT("Некорректный result = %d"), poll->result);
            return poll->result;
        }
        logINFO_c(0, "PARSING JSON");
        const nlohmann::json* data = member(doc, "data");
        // Absent data or tasks is a normal poll without work; only a present value of the wrong
        // type is an error.
        const nlohmann::json* tasks = data ? member(*data, "tasks") : nullptr;
        if (tasks && !tasks->is_array())
            throw WrongType("\"tasks\" is no list");
        if (!tasks || tasks->empty())
            logINFO_c(0, "NO TASKS FROM CABINET");
        // Mixing a reference and a new array makes the conditional produce a temporary copy, which
        // the range-for keeps alive until the loop ends.
        for (const nlohmann::json& element : tasks ? *tasks : nlohmann::json::array()) {
            JSON_TASK task;
            task.type = taskTypeOf(text(element, "type"));
            if (task.type == FN_DOCUMENT_REQUEST_TYPE)
                logINFO_c(0, "get FN_DOCUMENT_REQUEST_TYPE");
            else if (task.type == MODIFY_BANNER_TYPE)
                logINFO_c(0, "get MODIFY_BANNER_TYPE");
            // The sign is extended to 64 bits: -1 becomes 18446744073709551615, and converting
            // back to signed restores it.
            task.taskId = static_cast<uint64_t>(static_cast<int64_t>(taskIdOf(element)));
            // Without an id no result could be assigned to the task, so it is neither read nor
            // listed.
            if (task.taskId == 0) {
                logWARN_c(0, "%s:: WARNING! task_id = 0, ", kParser);
                continue;
            }
            const int refusal = parseTask(element, task, poll->taskData, cfg);
            if (refusal != 0) {
                logERR_c(0, CP866_TEXT("%s:: Ошибка в ходе парса таски task_id = %llu, Код ошибки = %d, "), kParser,
                         static_cast<unsigned long long>(task.taskId), refusal);
                // Status 2 marks a failed task. It stays in the list with its id, and NextTaskGet
                // still hands it out.
                task.status = 2;
            }
            // Skipped when the reader throws, but tasks listed before that remain in poll->tasks
            // even though the call returns BAD_JSON_TYPE.
            poll->tasks.push_back(task);
        }
    } catch (const WrongType& e) {
        logERR_c(0, "\tJSON parser nlohmann exception!");
        // 302 is nlohmann's number for a value of the wrong type, so both handlers log in the same
        // form.
        logERR_c(0, "\tmessage: %s  \n\texception id: %d", e.what(), 302);
        return BAD_JSON_TYPE;
    } catch (const nlohmann::json::type_error& e) {
        // Catches readers that take a value without checking its type first; the poll ends with
        // the same code as for WrongType.
        logERR_c(0, "\tJSON parser nlohmann exception!");
        logERR_c(0, "\tmessage: %s  \n\texception id: %d", e.what(), e.id);
        return BAD_JSON_TYPE;
    }
    logERR_c(0, "%zu TASKS PARSED FROM CABINET", poll->tasks.size());
    logINFO_c(0, "JSON PARSE SUCCESS");
    return 0;
}

// Sends the body to the reader of its kind and returns 0 when the task counts as taken. Any other
// code is logged by jsonPollParser and sets the status to 2. Some codes serve two kinds, such as
// BAD_UPSERT for products and cashiers, so a code alone does not name the kind.
int JSON::parseTask(const nlohmann::json& element, JSON_TASK& task, TASK_DATA& data, const Config& cfg)
{
    const uint64_t id = task.taskId;
    switch (task.type) {
    case BIND_PRODUCT_TYPE:
        logINFO_c(0, "BIND PRODUCT TASK");
        return listed(element, id, data.bindProducts, BAD_BIND_PRODUCT,
                      [this](const nlohmann::json& t, JSON_BIND_PRODUCT& r) { return parseBindProduct(t, r); });
    case DELETE_PRODUCT_TYPE:
        logINFO_c(0, "DELETE PRODUCT TASK");
        return listed(element, id, data.deleteProducts, BAD_DELETE,
                      [this](const nlohmann::json& t, JSON_DELETE_PRODUCT& r) { return parseDeleteProduct(t, r); });
    case UPSERT_PRODUCT_TYPE:
        logINFO_c(0, "UPSERT PRODUCT TASK");
        return listed(element, id, data.upsertProducts, BAD_UPSERT,
                      [this](const nlohmann::json& t, JSON_UPSERT_PRODUCT& r) { return parseUpsertProduct(t, r); });
    case REGISTRATION_TYPE: {
        logINFO_c(0, "%s REGISTRATION TASK", __PRETTY_FUNCTION__);
        JSON_REGISTRATION record;
        // The id can be set first here because readRegistration does not clear the record. If it
        // throws, nothing has been added to the list yet.
        record.taskId = id;
        readRegistration(element, record);
        data.registrations.push_back(std::move(record));
        return 0;
    }
    case UPSERT_DISCOUNT_TYPE:
        logINFO_c(0, "UPSERT DISCOUNT TASK");
        return listed(element, id, data.upsertDiscounts, BAD_MODIFY, [this](const nlohmann::json& t, JSON_UPSERT_DISCOUNT& r) {
            // The discount readers return a code, so it is compared with their success value to
            // fit the yes-or-no answer listed() expects.
            return parseUpsertDiscount(t, r) == DISCOUNT_ERR_SUCCESS;
        });
    case DELETE_DISCOUNT_TYPE:
        logINFO_c(0, "DELETE DISCOUNT TASK");
        return listed(element, id, data.deleteDiscounts, BAD_DELETE_DISCOUNT,
                      [this](const nlohmann::json& t, JSON_DELETE_DISCOUNT& r) {
                          return parseDeleteDiscount(t, r) == DISCOUNT_ERR_SUCCESS;
                      });
    case EXTERNAL_PURCHASE_TYPE: {
        // Taken whatever its reader says: the task manager answers a bad one.
        logINFO_c(0, "EXTERNAL PURCHASE TASK");
        JSON_EXTERNAL_PURCHASE record;
        // The reader's verdict is kept in the record instead of refusing the task, so whoever
        // handles the purchase has to look at valid first.
        record.valid = parseExternalPurchase(element, record, cfg) == EX_PURCHASE_OK;
        record.task_id = id;
        task_display(&record);
        data.externalPurchases.push_back(std::move(record));
        return 0;
    }
    case PURCHASE_DOCUMENT_RESULT_TYPE: {
        logINFO_c(0, "PURCHASE DOCUMENT RESULT TASK");
        const int refusal = listed(element, id, data.purchaseDocumentResults, BAD_PURCHASE_DOCUMENT_RESULT,
                                   [this](const nlohmann::json& t, JSON_PURCHASE_DOCUMENT_RESULT& r) {
                                       // Here a nonzero value means success, the reverse of a
                                       // plain error code.
                                       return parsePurchaseDocumentResult(t, r) != 0;
                                   });
        if (refusal != 0)
            task.message = "POLL_PARSE_ERRORS::BAD_PURCHASE_DOCUMENT_RESULT";
        return refusal;
    }
    case UPSERT_CASHIER_TYPE:
        logINFO_c(0, "TASK UPSERT CASHIER");
        return listed(element, id, data.upsertCashiers, BAD_UPSERT,
                      [this](const nlohmann::json& t, JSON_UPSERT_CASHIER& r) { return parseUpsertCashier(t, r); });
    case DELETE_CASHIER_TYPE:
        logINFO_c(0, "TASK DELETE CASHIER");
        return listed(element, id, data.deleteCashiers, BAD_DELETE,
                      [this](const nlohmann::json& t, JSON_DELETE_CASHIER& r) { return parseDeleteCashier(t, r); });
    case UPDATE_MRP_TABLES_TYPE:
        // Without usable tables it is listed alone; the task manager fails it.
        logINFO_c(0, "TASK UPDATE MRP TABLES");
        // The refusal code is 0 and the result is ignored: an unreadable body adds no record, yet
        // the task itself is listed without an error.
        listed(element, id, data.updateMrpTables, 0,
               [this](const nlohmann::json& t, JSON_UPDATE_MRP_TABLES& r) { return parseUpdateMRPtables(t, r); });
        return 0;
    case FN_DOCUMENT_REQUEST_TYPE: {
        JSON_FN_DOCUMENT_REQUEST record;
        if (!parseFnDocumentRequest(element, record))
            return BAD_JSON_TYPE;
        record.taskId = id;
        // One slot, not a list: a second request of this kind in the same poll replaces the first.
        data.fnDocumentRequest = record;
        return 0;
    }
    case MODIFY_BANNER_TYPE: {
        logINFO_c(0, "TASK_MODIFY BANNER");
        JSON_MODIFY_BANNER record;
        if (!parseModifyBanner(element, record))
            return BAD_MODIFY;
        record.taskId = id;
        // Also a single slot, so the last banner task of a poll is the one that stays.
        data.modifyBanner = record;
        logINFO_c(0, "TASK_ID MODIFY_BANNER ASSIGNED!!!");
        return 0;
    }
    case UNKNOWN_TASK_TYPE:
    default:
        return UNKNOWN_TASK;
    }
}

// Returns the first task with status -1 or 2. The status is not changed here, so until the caller
// changes it the same task comes back. The pointer refers into the vector and is lost when that
// grows or is cleared.
JSON::JSON_TASK* JSON::NextTaskGet(std::vector<JSON_TASK>* tasks)
{
    if (!tasks)
        return nullptr;
    for (JSON_TASK& task : *tasks) {
        if (task.status == -1 || task.status == 2) {
            logINFO_c(0, "NEXT TASK IS FOUND!");
            return &task;
        }
    }
    return nullptr;
}

// Tests only whether the id is listed in this poll; the status is not looked at, so a failed or
// waiting task counts too.
bool JSON::isTaskProcessed(uint64_t taskId, const JSON_POLL_& poll)
{
    for (const JSON_TASK& task : poll.tasks)
        if (task.taskId == taskId)
            return true;
    return false;
}

void JSON::task_clear(JSON_TASK* task)
{
    if (!task) {
        logERR_c(0, "ERROR! TASK CLEAR NULL PTR!");
        return;
    }
    *task = JSON_TASK{};
}

void JSON::tasks_clear(std::vector<JSON_TASK>* tasks)
{
    // The list alone is emptied; the bodies in taskData are held separately and remain.
    if (tasks)
        tasks->clear();
}

void JSON::task_result_clear(JSON_TASK_RESULTS* result)
{
    if (!result) {
        logERR_c(0, "ERROR! TASK RESULT CLEAR NULL PTR!");
        return;
    }
    result->taskId = 0;
    result->message.clear();
    // -1 lies outside the three known results, so a record sent without a real result is reported
    // as ERROR and logged by jsonPollStrCreate.
    result->result = -1;
}

void JSON::task_results_clear(std::vector<JSON_TASK_RESULTS>* results)
{
    if (results)
        results->clear();
}

// Unlike the other clear functions it reports a null pointer to the caller, with -1, as does
// money_doc_rep_clear.
int JSON::shift_doc_rep_clear(SHIFT_DOCUMENT_REPORT_JSON* report)
{
    if (!report) {
        logERR_c(0, "NULL POINTER!");
        return -1;
    }
    *report = SHIFT_DOCUMENT_REPORT_JSON{};
    return 0;
}

int JSON::money_doc_rep_clear(MONEY_DOCUMENT_REPORT_JSON* report)
{
    if (!report) {
        logERR_c(0, "NULL POINTER!");
        return -1;
    }
    *report = MONEY_DOCUMENT_REPORT_JSON{};
    return 0;
}
