// The JSON holder: its members, the check shared by every JSON text the
// main program receives, the reader of the cabinet's answers and the name
// constants. The reader checks and reads an answer in one pass (answers run
// to tens of kilobytes and most kinds want one value of the top level).
#include "json.h"

#include "cloud_log.h"
#include "constants.h"
#include "filesvo.h"
#include "logstore/logstore.h"
#include "net.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <initializer_list>

namespace {

// 6 for a text that holds an error page, 0 otherwise.
int errorPageCode(const std::string& text)
{
    // A proxy's or portal's error page wrapped in JSON: the network failed.
    if (text.find("<html>") != std::string::npos) {
        logERR_c(0, "NET ERROR!");
        return 6;
    }
    return 0;
}

// An answer as a tree down to the depth its kind reads, as a property tree
// holds it: every value a text (numbers as written, true, false, null), an
// object or array an empty text with its children in order, array elements
// unnamed, repeated keys kept. A lookup takes the first child of a name.
struct AnswerNode {
    std::string key;
    std::string text;
    std::vector<AnswerNode> children;

    const AnswerNode* child(std::initializer_list<const char*> path) const
    {
        const AnswerNode* node = this;
        for (const char* name : path) {
            const AnswerNode* found = nullptr;
            for (const AnswerNode& c : node->children)
                if (c.key == name) {
                    found = &c;
                    break;
                }
            if (found == nullptr)
                return nullptr;
            node = found;
        }
        return node;
    }
    // The text at the path; empty when it is missing.
    std::string textAt(std::initializer_list<const char*> path) const
    {
        const AnswerNode* node = child(path);
        return node == nullptr ? std::string() : node->text;
    }
    // The integer at the path: a decimal number within int's range, written
    // as a number or as a text; 0 when missing or anything else.
    int intAt(std::initializer_list<const char*> path) const
    {
        const AnswerNode* node = child(path);
        if (node == nullptr)
            return 0;
        const std::string& t = node->text;
        const size_t from = !t.empty() && t[0] == '-' ? 1 : 0;
        if (t.size() == from || t.size() - from > 10)
            return 0;
        long long v = 0;
        for (size_t i = from; i < t.size(); ++i) {
            if (t[i] < '0' || t[i] > '9')
                return 0;
            v = v * 10 + (t[i] - '0');
        }
        if (from)
            v = -v;
        return v < INT32_MIN || v > INT32_MAX ? 0 : static_cast<int>(v);
    }
};

// Builds the AnswerNode tree while the JSON library checks the text; what
// lies more than `depth` levels below the root is checked and dropped.
class AnswerReader : public nlohmann::json_sax<nlohmann::json> {
public:
    AnswerReader(AnswerNode& root, size_t depth) : root_(root), maxDepth(depth) {}

    bool null() override { return value([] { return std::string("null"); }); }
    bool boolean(bool v) override { return value([v] { return std::string(v ? "true" : "false"); }); }
    bool number_integer(number_integer_t v) override { return value([v] { return std::to_string(v); }); }
    bool number_unsigned(number_unsigned_t v) override { return value([v] { return std::to_string(v); }); }
    bool number_float(number_float_t, const string_t& written) override
    {
        return value([&] { return written; });
    }
    bool string(string_t& v) override { return value([&] { return std::move(v); }); }
    bool binary(binary_t&) override { return false; }  // never in a JSON text
    bool start_object(std::size_t) override { return start(); }
    bool start_array(std::size_t) override { return start(); }
    bool end_object() override { return end(); }
    bool end_array() override { return end(); }
    bool key(string_t& k) override
    {
        if (skipped == 0 && open.size() <= maxDepth)
            key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // The node of the value that begins: the root first, then a new child
    // of the innermost open container; null when it lies too deep.
    AnswerNode* place()
    {
        if (!started) {
            started = true;
            return &root_;
        }
        if (skipped > 0 || open.size() > maxDepth)
            return nullptr;
        // Appending moves only the innermost container's children, none of
        // which is open.
        open.back()->children.push_back(AnswerNode{std::move(key_), std::string(), {}});
        key_.clear();
        return &open.back()->children.back();
    }
    // The text is made only for a value that is kept.
    template <class Text>
    bool value(Text text)
    {
        if (AnswerNode* node = place())
            node->text = text();
        return true;
    }
    bool start()
    {
        if (AnswerNode* node = place())
            open.push_back(node);
        else
            ++skipped;
        return true;
    }
    bool end()
    {
        if (skipped > 0)
            --skipped;
        else
            open.pop_back();
        return true;
    }

    AnswerNode& root_;
    size_t maxDepth;
    std::vector<AnswerNode*> open;  // the open containers kept, the root first
    size_t skipped = 0;            // open containers below the kept depth
    bool started = false;
    std::string key_;
};

// Checks the text and reads it into `root` in one pass.
bool readAnswer(const std::string& text, AnswerNode& root, size_t depth)
{
    AnswerReader reader(root, depth);
    return nlohmann::json::sax_parse(text, &reader);
}

}  // namespace

JSON::JSON()
    : purchaseDocumentCodes{{"UNKNOWN ERROR", UNKNOWN_ERROR}, {"E_EMPTY_DEVICE_POOL", E_EMPTY_DEVICE_POOL}},
      positionTags{TAG_1214, TAG_777,  TAG_1212, TAG_1030, TAG_1057, TAG_1075, TAG_1044,
                   TAG_1073, TAG_1026, TAG_1005, TAG_1016, TAG_1171, TAG_1074, TAG_1225,
                   TAG_1226, TAG_1229, TAG_1230, TAG_1231, TAG_1162, TAG_1191},
      purchaseTags{TAG_1215, TAG_1057, TAG_1075, TAG_1044, TAG_1073, TAG_1026, TAG_1005,
                   TAG_1016, TAG_1171, TAG_1225, TAG_1074, TAG_1226, TAG_1227, TAG_1228,
                   TAG_1085, TAG_1086, TAG_1192, TAG_1187, TAG_1021, TAG_1203, TAG_1036}
{
    files = std::make_unique<FilesVO>();
    convert = std::make_unique<Convert>();
    net = std::make_unique<Net>();
}

JSON::~JSON()
{
    files.reset();
    convert.reset();
    net.reset();
}

int JSON::jsonPreAnalizeErrors(const std::string& text)
{
    if (text.empty()) {
        logERR_c(0, "JSON IS EMPTY!");
        return 250;
    }
    if (!nlohmann::json::accept(text)) {
        logERR_c(0, "JSON INCORRECT!");
        return 250;
    }
    return errorPageCode(text);
}

int JSON::getAnswerError(const std::string& result)
{
    logINFO_c(0, "JSON_RESULT = %s", result.c_str());
    static const std::map<std::string, int> verdicts = {
        {"OK", 0},           {"NEED_REGISTERED", 1}, {"NEED_HANDSHAKE", 2},
        {"NEED_UPDATE", 3}, {"USER_FAILURE", 4},    {"REQUEST_FAILURE", 5},
    };
    const auto it = verdicts.find(result);
    const int number = it == verdicts.end() ? -1 : it->second;
    logINFO_c(0, "Result: %d", number);
    return number;
}

namespace {

// Copies a text into a zero-terminated field; false when it does not fit.
template <size_t N>
bool fitInto(char (&field)[N], const std::string& text, const char* name)
{
    if (text.size() >= N) {
        logERR_c(0, "%s %s of %zu bytes does not fit its %zu", "jsonParser", name, text.size(), N - 1);
        return false;
    }
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

// Kind 2: the last patch of "data"."patches" into the caller's record.
int readUpdate(const AnswerNode& root, JSONUpdate& out)
{
    logINFO_c(0, "HELLO JSON_UPDATE!!!!!!");
    JSONUpdate update;
    update.status = 0;  // every field zero, as an answer without patches leaves it
    if (root.intAt({"status"}) != 0) {
        logINFO_c(0, "jsonStr.status != 0");
        return 0;
    }
    if (const AnswerNode* patches = root.child({"data", "patches"})) {
        logINFO_c(0, "EXIST data.patches");
        for (const AnswerNode& patch : patches->children) {
            JSONUpdateStr texts;
            texts.md5 = patch.textAt({"file", "md5"});
            texts.url = patch.textAt({"file", "url"});
            texts.version = patch.textAt({"version", "to"});
            logINFO_c(0, "Version to update: %s", texts.version.c_str());
            // A cut address or digest would fetch or check the wrong file.
            if (!fitInto(update.version, texts.version, "version") || !fitInto(update.url, texts.url, "url") ||
                !fitInto(update.md5, texts.md5, "md5"))
                return 170;
        }
    }
    out = update;
    return 0;
}

// How deep each kind reads below the root.
size_t depthOfKind(int kind)
{
    switch (kind) {
    case 1:
    case 3:
        return 1;  // "result", "status"
    case 2:
        return 5;  // "data"."patches".<patch>."file"."md5"
    default:
        return 0;
    }
}

}  // namespace

int JSON::jsonParser(int kind, std::string answer, void* result)
{
    // The pass that reads the tree also checks the text; a text it refuses
    // goes through the check itself for its code and log line.
    AnswerNode root;
    const bool read = !answer.empty() && readAnswer(answer, root, depthOfKind(kind));
    const int pre = read ? errorPageCode(answer) : jsonPreAnalizeErrors(answer);
    if (pre != 0)
        return pre;
    logDBG_c(0, "JSON CORRECT");
    setCode_UTF8_c(true);
    logINFO_c(0, "JSON_String = %s", cloudLogText(answer, {}).c_str());
    setCode_CP866_c();
    if (answer.size() <= 8)
        return 175;
    if (kind < 1 || kind > 4)
        return 0;
    if (result == nullptr) {
        logERR_c(0, "%s kind %d: no record to fill", "jsonParser", kind);
        return -1;
    }
    switch (kind) {
    case 1:
        *static_cast<int*>(result) = getAnswerError(root.textAt({"result"}));
        return 0;
    case 2:
        return readUpdate(root, *static_cast<JSONUpdate*>(result));
    case 3: {
        const int status = root.intAt({"status"});
        logINFO_c(0, "JSON_RESULT = %d", status);
        *static_cast<int*>(result) = status;
        return 0;
    }
    default: {
        JSONKKTRegInfo info;
        JSONKKTRegInfoStr texts;
        const int code = parseKktRegistr(answer, texts, info);
        *static_cast<JSONKKTRegInfo*>(result) = info;
        return code;
    }
    }
}

const std::string JSON::SALE = "SALE";
const std::string JSON::REFUND = "REFUND";
const std::string JSON::OUTFLOW = "OUTFLOW";
const std::string JSON::OUTFLOW_REFUND = "OUTFLOW_REFUND";
const std::string JSON::SALE_ANNUL = "SALE_ANNUL";
const std::string JSON::REFUND_ANNUL = "REFUND_ANNUL";
const std::string JSON::CASH = "CASH";
const std::string JSON::CASHLESS = "CASHLESS";
const std::string JSON::PREPAID = "PREPAID";
const std::string JSON::CREDIT = "CREDIT";
const std::string JSON::CONSIDERATION = "CONSIDERATION";
const std::string JSON::OPEN_SHIFT = "OPEN_SHIFT";
const std::string JSON::CLOSE_SHIFT = "CLOSE_SHIFT";
const std::string JSON::REGISTRATION = "REGISTRATION";
const std::string JSON::CHANGE_PARAMETERS = "CHANGE_PARAMETERS";
const std::string JSON::CHANGE_PARAMETERS_AND_FN = "CHANGE_PARAMETERS_AND_FN";
const std::string JSON::CLOSE_FN = "CLOSE_FN";

const std::string& JSON::GOOD_TYPE_COUNTABLE = ::GOOD_TYPE_COUNTABLE;
const std::string& JSON::GOOD_TYPE_SCALABLE = ::GOOD_TYPE_SCALABLE;
const std::string& JSON::GOOD_TYPE_ALCOHOL = ::GOOD_TYPE_ALCOHOL;
const std::string& JSON::GOOD_TYPE_CLOTHES = ::GOOD_TYPE_CLOTHES;
const std::string& JSON::GOOD_TYPE_SHOES = ::GOOD_TYPE_SHOES;
const std::string& JSON::GOOD_TYPE_SERVICE = ::GOOD_TYPE_SERVICE;
const std::string& JSON::GOOD_TYPE_TOBACCO = ::GOOD_TYPE_TOBACCO;
const std::string& JSON::GOOD_TYPE_MILK = ::GOOD_TYPE_MILK;

GoodsData::GOODS_TYPE JSON::goodsTypeFromCabToOur(const std::string& goodsTypeCabinet)
{
    logDBG_c(0, "%s goodsTypeCabinet = %s", "goodsTypeFromCabToOur", goodsTypeCabinet.c_str());
    static const std::map<std::string, GoodsData::GOODS_TYPE> table = {
        {GOOD_TYPE_COUNTABLE, GoodsData::GOODS_COUNTABLE}, {GOOD_TYPE_SCALABLE, GoodsData::GOODS_WEIGHT},
        {GOOD_TYPE_ALCOHOL, GoodsData::GOODS_ALCOHOL},     {GOOD_TYPE_CLOTHES, GoodsData::GOODS_CLOTHES},
        {GOOD_TYPE_SHOES, GoodsData::GOODS_SHOES},         {GOOD_TYPE_SERVICE, GoodsData::GOODS_SERVICE},
        {GOOD_TYPE_TOBACCO, GoodsData::GOODS_TOBACCO},     {GOOD_TYPE_MILK, GoodsData::GOODS_MILK},
    };
    const auto it = table.find(goodsTypeCabinet);
    return it == table.end() ? static_cast<GoodsData::GOODS_TYPE>(0) : it->second;
}

void JSON::task_data_clear(TASK_DATA* data)
{
    if (data != nullptr)
        *data = TASK_DATA{};
}

void JSON::json_poll_clear(JSON_POLL_* poll)
{
    if (poll == nullptr)
        return;
    poll->taskResults.clear();
    json_poll_clear(poll, 1);
}

void JSON::json_poll_clear(JSON_POLL_* poll, int mode)
{
    if (poll == nullptr)
        return;
    if (mode == 1) {
        poll->result = -1;
        poll->tasks.clear();
        task_data_clear(&poll->taskData);
    } else if (mode == 2) {
        poll->taskResults.clear();
    }
}
