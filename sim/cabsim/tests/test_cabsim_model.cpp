// cabsim's model of the registers, over the wire: the handshake's check and
// verdict, binding with a PIN and its removal, the prepared registration
// parameters, the latest reports per register, the settings by UUID and the
// program's options.
#include "cabsim/model.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cabsim_fixture.h"
#include "testsupport/poll.h"

using namespace cabsimtest;

namespace {

const char kHub[] = "hub.cabinet.test";

// The handshake document of a register with `uuid`, as the register writes it.
json Handshake(const std::string& uuid)
{
    // "out" lists what the register posts, with versions: poll at 3 belongs to poll/v3. "in" holds
    // the kinds of task it can take from a poll, such as upsert_product. The model compares both
    // lists with its own, names and numbers, so a method that is added or raised there has to be
    // changed here as well, or the handshakes in these tests get 400.
    return {{"uuid", uuid},
            {"data",
             {{"methods",
               {{"out",
                 {{"cash_info_report", 1}, {"counters_report", 1}, {"handshake", 2}, {"kkt_register_info", 1},
                  {"money_document_report", 1}, {"poll", 3}, {"purchase_document_report", 3}, {"register", 1},
                  {"registration_report", 1}, {"reload_products", 1}, {"request_mrp_tables", 1},
                  {"search_product", 2}, {"shift_document_report", 1}, {"unregister", 1}, {"who_am_i", 1}}},
                {"in",
                 {{"bind_product", 1}, {"delete_cashier", 1}, {"delete_discount", 1}, {"delete_product", 1},
                  {"external_purchase", 3}, {"fn_document_request", 1}, {"modify_banner", 1},
                  {"purchase_document_result", 1}, {"registration", 4}, {"update_mrp_tables", 1},
                  {"upsert_cashier", 1}, {"upsert_discount", 1}, {"upsert_product", 8}}}}}}}};
}

json Binding(const std::string& uuid, const std::string& pin)
{
    // The PIN has to be a string and the model has to be there; without either, the document is
    // refused before the PIN is compared.
    return {{"uuid", uuid},
            {"data", {{"pin", pin}, {"model", {{"model", "TARVEL"}, {"readable_model", "Orvika Tarvel"}}}}}};
}

json Counters(const std::string& uuid, uint64_t cash, uint64_t cashless, uint64_t balance)
{
    // Receipts are worked out as cash plus cashless, because the model refuses a report where the
    // sum does not fit: 100 and 250 must give 350.
    return {{"uuid", uuid},
            {"data", {{"balance", balance}, {"cash", cash}, {"cashless", cashless}, {"receipts", cash + cashless}}}};
}

// A cash information document of a register below its fiscal stage.
json CashInfo(const std::string& uuid, const std::string& version)
{
    // With is_fn false there is no registration part. Adding kkt_registration_info alone makes the
    // document invalid, which ReportsOfAnotherShapeAreRefusedAndTheLatestStays uses.
    return {{"uuid", uuid},
            {"data",
             {{"versions",
               json::array({{{"project", "varno"}, {"product", "tarvel"}, {"version", version}, {"type", "CASH"}}})},
              {"kkt_info", {{"kkt_factory_number", "0001"}, {"kkt_registry_name", "Тарвел"}, {"is_fn", false}}},
              {"local_time", "2026-12-28T10:00:00.000+03:00"}}}};
}

// Sends documents over the wire and looks at the outcome through the model's files, so the tests
// see both what a register is told and what is kept about it.
class CabsimModel : public Cabsim {
protected:
    // Posts the document at /orvikat/<method>; the status and the answer.
    std::pair<long, json> Send(const std::string& method, const json& doc) const
    {
        return SendAt("/orvikat/" + method, doc);
    }
    // Takes a full path, for the search, which does not lie below /orvikat.
    std::pair<long, json> SendAt(const std::string& path, const json& doc) const
    {
        const Reply r = Post(Https(kHub, path), doc.dump(4));
        EXPECT_EQ(r.code, CURLE_OK) << path;
        // Parsed without exceptions: a body that is no JSON gives a discarded value, which then
        // fails the comparison in the test and does not end it with a throw.
        return {r.status, json::parse(r.body, nullptr, false)};
    }
    // Builds a new object from the root for each use. What a test reads thus comes from what is
    // stored there and not from an object that remembers its own settings.
    cabsim::Model Model() const { return cabsim::Model(root_.path()); }
};

}  // namespace

// A valid handshake is answered, counted and kept, and the verdict set for it changes the answer
// alone.
TEST_F(CabsimModel, AHandshakeOfTheMethodsGetsTheVerdictChosen)
{
    EXPECT_FALSE(Model().State("u-1").known);
    auto [status, answer] = Send("handshake/v2", Handshake("u-1"));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer, json({{"result", "OK"}}));
    // Handshaking makes a register known but not bound; binding takes the PIN.
    cabsim::RegisterState state = Model().State("u-1");
    EXPECT_TRUE(state.known);
    EXPECT_FALSE(state.bound);
    EXPECT_EQ(state.handshakes, 1u);
    // The document is kept as text, so it is parsed before the comparison; spacing and key order
    // do not count.
    EXPECT_EQ(json::parse(state.handshake), Handshake("u-1"));

    // A verdict for every register, and one for a register of its own.
    ASSERT_TRUE(Model().SetVerdict("NEED_UPDATE"));
    ASSERT_TRUE(Model().SetVerdict("NEED_REGISTERED", "u-2"));
    // u-1 has no verdict of its own and gets the general one, while the one set for u-2 goes
    // before it.
    EXPECT_EQ(Send("handshake/v2", Handshake("u-1")).second["result"], "NEED_UPDATE");
    EXPECT_EQ(Send("handshake/v2", Handshake("u-2")).second["result"], "NEED_REGISTERED");
    // The second handshake counts although its verdict was NEED_UPDATE: the count is about valid
    // documents, not about favourable answers.
    EXPECT_EQ(Model().State("u-1").handshakes, 2u);
    EXPECT_EQ(Model().Registers(), (std::vector<std::string>{"u-1", "u-2"}));
}

TEST_F(CabsimModel, AHandshakeOfOtherMethodsIsRefused)
{
    struct Case {
        const char* name;
        json doc;
        std::string why;
    };
    // Each variant is a copy of the valid document with one thing changed, so the refusal can be
    // traced to that change.
    json missing = Handshake("u-1");
    missing["data"]["methods"]["out"].erase("who_am_i");
    json oldVersion = Handshake("u-1");
    oldVersion["data"]["methods"]["in"]["upsert_product"] = 7;
    json textVersion = Handshake("u-1");
    textVersion["data"]["methods"]["in"]["upsert_product"] = "8";
    json extra = Handshake("u-1");
    extra["data"]["methods"]["in"]["upsert_goods"] = 1;
    json swapped = Handshake("u-1");
    // After the swap each list stands under the wrong name. The reason expected is about "out",
    // which now lacks cash_info_report, the first of its names in the alphabet.
    std::swap(swapped["data"]["methods"]["in"], swapped["data"]["methods"]["out"]);
    json moreKeys = Handshake("u-1");
    moreKeys["version"] = "2.30.0";
    // The last column is a piece of the reason the model gives. A missing uuid, an empty one and a
    // document that is no object all lead to the same reason, "no uuid".
    const Case cases[] = {
        {"a method missing", missing, "out has no who_am_i"},
        {"an older version", oldVersion, "in upsert_product is 7, not 8"},
        {"a version as text", textVersion, "in upsert_product is \"8\", not 8"},
        {"a method unknown", extra, "in has an unknown method upsert_goods"},
        {"the lists swapped", swapped, "out has no cash_info_report"},
        {"a key of its own", moreKeys, "unknown key version"},
        {"no methods", {{"uuid", "u-1"}, {"data", json::object()}}, "data has no methods"},
        {"no uuid", {{"data", Handshake("u-1")["data"]}}, "no uuid"},
        {"an empty uuid", Handshake(""), "no uuid"},
        {"not an object", json::array({1}), "no uuid"},
    };
    for (const Case& c : cases) {
        const auto [status, answer] = Send("handshake/v2", c.doc);
        EXPECT_EQ(status, 400) << c.name;
        EXPECT_EQ(answer["result"], "REQUEST_FAILURE") << c.name;
        // The reason stands under a key of its own beside the result. Reading it with a default
        // makes an answer without that key fail the search and not throw.
        EXPECT_NE(answer.value("cabsim", "").find(c.why), std::string::npos) << c.name << ": " << answer;
    }
    // Known, but no handshake passed.
    EXPECT_TRUE(Model().State("u-1").known);
    // None of the refused documents was counted or stored, though most of them named this
    // register.
    EXPECT_EQ(Model().State("u-1").handshakes, 0u);
    EXPECT_EQ(Model().State("u-1").handshake, "");
}

TEST_F(CabsimModel, ThePinSetBindsTheRegisterToTheAccountAndUnregisterUnbindsIt)
{
    // The HTTP status tells whether the document has the right shape, and the result tells whether
    // the PIN fits. A wrong PIN is therefore still a 200.
    const auto wrong = Send("register/v1", Binding("u-1", "54321"));
    EXPECT_EQ(wrong.first, 200);
    EXPECT_EQ(wrong.second["result"], "USER_FAILURE");
    EXPECT_EQ(wrong.second["data"], json({{"owner", ""}}));
    EXPECT_FALSE(Model().State("u-1").bound);

    // The default PIN, and the default account in the answer.
    const auto bound = Send("register/v1", Binding("u-1", "12345"));
    // A default-constructed account holds the values the model answers with as long as none has
    // been set.
    const cabsim::Account account;
    // Compared as a whole, so a key added to the answer would show here too.
    EXPECT_EQ(bound.second, json({{"result", "OK"},
                                  {"data",
                                   {{"owner", account.owner},
                                    {"kkt_name", account.kktName},
                                    {"shop_name", account.shopName},
                                    {"display_inn", account.displayInn},
                                    {"display_company", account.displayCompany},
                                    {"product_count", 0}}}}));
    cabsim::RegisterState state = Model().State("u-1");
    EXPECT_TRUE(state.bound);
    EXPECT_EQ(state.owner, "owner@cabinet.test");

    // The document to unbind has the uuid and nothing else; one with data is refused, as
    // ABindingOfAnotherShapeIsRefusedAndBindsNothing shows.
    EXPECT_EQ(Send("unregister/v1", {{"uuid", "u-1"}}).second, json({{"result", "OK"}}));
    state = Model().State("u-1");
    // Unbinding clears the owner but does not forget the register.
    EXPECT_TRUE(state.known);
    EXPECT_FALSE(state.bound);
    EXPECT_EQ(state.owner, "");

    // Another PIN and account chosen; the old PIN binds no more.
    cabsim::Account other;
    // The fields not set here keep their defaults.
    other.owner = "shop@example.test";
    other.productCount = 250;
    ASSERT_TRUE(Model().SetPin("90210"));
    ASSERT_TRUE(Model().SetAccount(other));
    // This PIN was accepted above. Setting a general PIN replaces the default one and does not add
    // to it.
    EXPECT_EQ(Send("register/v1", Binding("u-1", "12345")).second["result"], "USER_FAILURE");
    const auto again = Send("register/v1", Binding("u-1", "90210"));
    EXPECT_EQ(again.second["data"]["owner"], "shop@example.test");
    EXPECT_EQ(again.second["data"]["product_count"], 250);
    EXPECT_EQ(Model().State("u-1").owner, "shop@example.test");
}

TEST_F(CabsimModel, APinAndUuidWithQuotesBackslashesAndControlBytesArriveWhole)
{
    // The control byte's escape ends at the slash, which is no hex digit. The slash and the dots
    // would point elsewhere if the uuid were used as a path as it stands, which is why the names
    // of register files are encoded.
    const std::string uuid = "u\"1\\\x1d/..";
    const std::string pin = "1\"2\\3\x1d";
    ASSERT_TRUE(Model().SetPin(pin, uuid));
    EXPECT_EQ(Send("register/v1", Binding(uuid, "12345")).second["result"], "USER_FAILURE");  // its own PIN counts
    EXPECT_EQ(Send("register/v1", Binding(uuid, pin)).second["result"], "OK");
    EXPECT_TRUE(Model().State(uuid).bound);
    // The list gives the uuid as it was sent, not in its encoded form.
    EXPECT_EQ(Model().Registers(), std::vector<std::string>{uuid});
    // Every other register keeps the general PIN.
    EXPECT_EQ(Send("register/v1", Binding("u-2", "12345")).second["result"], "OK");
}

TEST_F(CabsimModel, ABindingOfAnotherShapeIsRefusedAndBindsNothing)
{
    json pinNumber = Binding("u-1", "12345");
    // The digits are the right ones but the type is not: the PIN is not converted from a number.
    pinNumber["data"]["pin"] = 12345;
    json noModel = Binding("u-1", "12345");
    noModel["data"].erase("model");
    // A complete binding document, accepted at register/v1 with its default PIN. It is refused at
    // the two paths that take the uuid alone.
    json unregisterWithData = Binding("u-1", "12345");
    const std::pair<std::string, json> cases[] = {
        {"register/v1", pinNumber},
        {"register/v1", noModel},
        {"register/v1", {{"uuid", "u-1"}}},
        {"unregister/v1", unregisterWithData},
        {"kkt_register_info/v1", unregisterWithData},
    };
    for (const auto& c : cases) {
        const auto [status, answer] = Send(c.first, c.second);
        EXPECT_EQ(status, 400) << c.first << " " << c.second;
        EXPECT_EQ(answer["result"], "REQUEST_FAILURE") << c.first << " " << c.second;
    }
    // The second document carried the default PIN, so it would have bound the register if its
    // shape had not been checked first.
    EXPECT_FALSE(Model().State("u-1").bound);
}

TEST_F(CabsimModel, TheRegistrationInfoAnswersTheParametersPrepared)
{
    // Nothing has been prepared yet. The answer says so in a message, which a register can tell
    // from a refused document by its text.
    EXPECT_EQ(Send("kkt_register_info/v1", {{"uuid", "u-1"}}).second,
              json({{"result", "REQUEST_FAILURE"}, {"message", "no registration prepared"}}));
    // The registry number is a string, so its leading zeros survive, and the names are not ASCII,
    // which shows that the text passes through both files and wire unchanged.
    const json prepared = {{"shop_info", {{"legal_name", "ООО Ромашка"}, {"inn", "7701234567"}}},
                           {"kkt_registration_info", {{"registry_number", "0000000001012345"}, {"autonomic", true}}}};
    ASSERT_TRUE(Model().SetRegistrationInfo(prepared.dump()));
    EXPECT_EQ(Send("kkt_register_info/v1", {{"uuid", "u-1"}}).second, json({{"result", "OK"}, {"data", prepared}}));
    // One register's own, then taken back.
    ASSERT_TRUE(Model().SetRegistrationInfo("{\"kkt_registration_info\": {}}", "u-2"));
    // The register's own parameters replace the general ones and are not merged with them:
    // shop_info is gone from this answer.
    EXPECT_EQ(Send("kkt_register_info/v1", {{"uuid", "u-2"}}).second["data"], json({{"kkt_registration_info", json::object()}}));
    // An empty text takes the register's own parameters back, and the general ones apply again.
    ASSERT_TRUE(Model().SetRegistrationInfo("", "u-2"));
    EXPECT_EQ(Send("kkt_register_info/v1", {{"uuid", "u-2"}}).second["data"], prepared);
    // The text has to be a JSON object. A list, a plain string and a broken text are refused when
    // they are set and not later, when a register asks.
    for (const char* bad : {"[1]", "\"text\"", "{\"a\":"})
        EXPECT_FALSE(Model().SetRegistrationInfo(bad)) << bad;
}

TEST_F(CabsimModel, TheLatestReportsAreKeptPerRegister)
{
    EXPECT_EQ(Send("counters_report/v1", Counters("u-1", 100, 250, 70)).second, json({{"result", "OK"}}));
    // Comes after another report of the same register and has to replace it. The third post, for
    // u-2, must leave it alone.
    Send("counters_report/v1", Counters("u-1", 4567, 29, 4567));
    Send("counters_report/v1", Counters("u-2", 1, 2, 3));
    EXPECT_EQ(Send("cash_info_report/v1", CashInfo("u-1", "2.30.0")).second, json({{"result", "OK"}}));
    Send("cash_info_report/v1", CashInfo("u-1", "2.31.0"));

    const cabsim::RegisterState one = Model().State("u-1");
    EXPECT_EQ(json::parse(one.countersReport), Counters("u-1", 4567, 29, 4567));
    EXPECT_EQ(json::parse(one.cashInfoReport), CashInfo("u-1", "2.31.0"));
    const cabsim::RegisterState two = Model().State("u-2");
    EXPECT_EQ(json::parse(two.countersReport), Counters("u-2", 1, 2, 3));
    // A report never sent reads as an empty text. It is no JSON, so a test must not parse it.
    EXPECT_EQ(two.cashInfoReport, "");
}

TEST_F(CabsimModel, ReportsOfAnotherShapeAreRefusedAndTheLatestStays)
{
    // These two valid reports are the ones that must still be there after all the refusals.
    Send("counters_report/v1", Counters("u-1", 100, 250, 70));
    Send("cash_info_report/v1", CashInfo("u-1", "2.30.0"));
    struct Case {
        const char* name;
        const char* method;
        json doc;
    };
    json sum = Counters("u-1", 1, 2, 3);
    // The parts are 1 and 2, so 3 would be right and 4 breaks the sum.
    sum["data"]["receipts"] = 4;
    json negative = Counters("u-1", 1, 2, 3);
    negative["data"]["balance"] = -3;
    json text = Counters("u-1", 1, 2, 3);
    text["data"]["cash"] = "1";
    json missing = Counters("u-1", 1, 2, 3);
    missing["data"].erase("balance");
    // The refused cash documents carry version 2.32.0 and the kept one 2.30.0, so a refused
    // document that was stored after all would show in the last check.
    json noFn = CashInfo("u-1", "2.32.0");
    noFn["data"]["kkt_info"].erase("is_fn");
    json halfRegistered = CashInfo("u-1", "2.32.0");
    // Registration data without shop_info is refused: the two belong together.
    halfRegistered["data"]["kkt_registration_info"] = {{"registry_number", "1"}};
    json noVersions = CashInfo("u-1", "2.32.0");
    // The key is still there: an empty list is as little accepted as a missing one.
    noVersions["data"]["versions"] = json::array();
    json noTime = CashInfo("u-1", "2.32.0");
    noTime["data"].erase("local_time");
    const Case cases[] = {
        {"receipts not the sum", "counters_report/v1", sum},
        {"a negative balance", "counters_report/v1", negative},
        {"cash as text", "counters_report/v1", text},
        {"no balance", "counters_report/v1", missing},
        {"no is_fn", "cash_info_report/v1", noFn},
        {"registration info without shop info", "cash_info_report/v1", halfRegistered},
        {"no versions", "cash_info_report/v1", noVersions},
        {"no local time", "cash_info_report/v1", noTime},
    };
    for (const Case& c : cases) {
        const auto [status, answer] = Send(c.method, c.doc);
        EXPECT_EQ(status, 400) << c.name;
        EXPECT_EQ(answer["result"], "REQUEST_FAILURE") << c.name;
    }
    const cabsim::RegisterState state = Model().State("u-1");
    // Still the first report. Every refused one had other figures.
    EXPECT_EQ(json::parse(state.countersReport), Counters("u-1", 100, 250, 70));
    EXPECT_EQ(json::parse(state.cashInfoReport), CashInfo("u-1", "2.30.0"));
}

TEST_F(CabsimModel, AScriptStandsForTheModel)
{
    // The scripted path gets a document with the right PIN, which the model would answer by
    // binding the register.
    Script({{"https", {{"POST /orvikat/register/v1", {{"body", "{}"}}}}}});
    const Reply r = Post(Https(kHub, "/orvikat/register/v1"), Binding("u-1", "12345").dump());
    EXPECT_EQ(r.body, "{}");
    // Not even known: with a script in its place the model does not see the request, so nothing
    // about the register is written.
    EXPECT_FALSE(Model().State("u-1").known);
}

// A purchase document as the register writes it, with one marker member.
json Purchase(const std::string& uuid, unsigned number)
{
    // The number tells the documents apart in the kept list; the total is the same in all of them.
    return {{"uuid", uuid}, {"data", {{"purchases", json::array({{{"number", number}, {"total", 15000}}})}}}};
}

// Purchases are gathered, unlike the counters and cash reports, of which the latest alone is kept.
TEST_F(CabsimModel, EveryPurchaseDocumentIsKeptInOrderAndGetsTheVerdictChosen)
{
    EXPECT_EQ(Send("purchase_document_report/v3", Purchase("u-1", 1)).second, json({{"result", "OK"}}));
    // A refusal for one register: it posts again, each post kept.
    ASSERT_TRUE(Model().SetPurchaseVerdict("REQUEST_FAILURE", "u-1"));
    EXPECT_EQ(Send("purchase_document_report/v3", Purchase("u-1", 2)).second["result"], "REQUEST_FAILURE");
    // The verdict was set for u-1, so this register still gets the default OK.
    EXPECT_EQ(Send("purchase_document_report/v3", Purchase("u-2", 7)).second["result"], "OK");
    ASSERT_TRUE(Model().SetPurchaseVerdict("OK", "u-1"));
    // The register sends the refused document again once the verdict is back to OK.
    EXPECT_EQ(Send("purchase_document_report/v3", Purchase("u-1", 2)).second["result"], "OK");

    std::vector<json> kept;
    for (const std::string& doc : Model().State("u-1").purchaseDocuments)
        kept.push_back(json::parse(doc));
    // Number 2 stands there twice: the post that got REQUEST_FAILURE is kept like the one that got
    // OK, and equal documents are not merged. A test can count attempts this way.
    EXPECT_EQ(kept, (std::vector<json>{Purchase("u-1", 1), Purchase("u-1", 2), Purchase("u-1", 2)}));
    EXPECT_EQ(Model().State("u-2").purchaseDocuments.size(), 1u);

    // In each pair one part of the document is wrong, and the text is the reason expected. An
    // empty list is refused, so a post has to carry at least one purchase.
    const std::pair<json, std::string> bad[] = {
        {{{"uuid", "u-1"}, {"data", json::object()}}, "data has no purchases"},
        {{{"uuid", "u-1"}, {"data", {{"purchases", json::array()}}}}, "not a list of purchases"},
        {{{"uuid", "u-1"}, {"data", {{"purchases", json::array({1})}}}}, "a purchase is not an object"},
        {{{"uuid", "u-1"}, {"data", {{"purchases", json::array({json::object()})}, {"x", 1}}}}, "unknown key x"},
        {{{"data", Purchase("u-1", 3)["data"]}}, "no uuid"},
    };
    for (const auto& b : bad) {
        const auto [status, answer] = Send("purchase_document_report/v3", b.first);
        EXPECT_EQ(status, 400) << b.second;
        EXPECT_NE(answer.value("cabsim", "").find(b.second), std::string::npos) << b.second << ": " << answer;
    }
    // Still three: a document of the wrong shape is not kept, in contrast to one refused by the
    // verdict.
    EXPECT_EQ(Model().State("u-1").purchaseDocuments.size(), 3u);
}

// Products are found by their barcodes in a catalogue that a test sets, one for all registers or
// one for a single register.
TEST_F(CabsimModel, TheSearchAnswersTheCatalogueProductsCarryingTheCode)
{
    // The codes overlap on purpose: the one ending in 11 belongs to milk and kefir, the one ending
    // in 35 to the general cheese and to the product of u-own.
    const json milk = {{"name", "Молоко"}, {"price", 8990}, {"barcodes", {"4600000000011", "4600000000028"}}};
    const json cheese = {{"name", "Сыр"}, {"price", 45000}, {"scale", true}, {"barcodes", {"4600000000035"}}};
    const json kefir = {{"name", "Кефир"}, {"price", 7500}, {"barcodes", {"4600000000011"}}};
    const json own = {{"name", "Свой"}, {"price", 1}, {"barcodes", {"4600000000035"}}};
    // A product without barcodes may stand in the catalogue; no search by code can find it.
    ASSERT_TRUE(Model().SetCatalogue(json::array({milk, cheese, kefir, {{"name", "без кодов"}}}).dump()));
    ASSERT_TRUE(Model().SetCatalogue(json::array({own}).dump(), "u-own"));
    // Something other than a list is refused, and so is broken text. The catalogue set before
    // stays, as the searches below still find its products.
    EXPECT_FALSE(Model().SetCatalogue("{}"));
    EXPECT_FALSE(Model().SetCatalogue("[1"));
    // The code is passed as a JSON value and not as a string, so that a number can be sent too.
    const auto search = [](const std::string& uuid, const json& code) {
        return json{{"uuid", uuid}, {"data", {{"barcode", code}}}};
    };
    const json ok = {{"result", "OK"}};
    struct Case {
        const char* name;
        json doc;
        json answer;
    };
    // Products come in catalogue order, milk before kefir. The register's own catalogue replaces
    // the general one, so the code ending in 35 gives one product there and no cheese. A code that
    // nothing carries gives an empty list, while a number, a missing code and a missing document
    // body give a bare OK without data. None of these is an error status.
    const Case cases[] = {
        {"two products", search("u-1", "4600000000011"), {{"result", "OK"}, {"data", {{"products", {milk, kefir}}}}}},
        {"one by its second code", search("u-1", "4600000000028"), {{"result", "OK"}, {"data", {{"products", {milk}}}}}},
        {"none", search("u-1", "2000000000008"), {{"result", "OK"}, {"data", {{"products", json::array()}}}}},
        {"the register's own", search("u-own", "4600000000035"), {{"result", "OK"}, {"data", {{"products", {own}}}}}},
        {"a numeric code", search("u-1", 4600000000011), ok},
        {"no code", {{"uuid", "u-1"}, {"data", json::object()}}, ok},
        {"no data", json::object(), ok},
    };
    for (const Case& c : cases) {
        const auto [status, answer] = SendAt("/kemo/v1/search_product/v2", c.doc);
        EXPECT_EQ(status, 200) << c.name;
        EXPECT_EQ(answer, c.answer) << c.name;
    }
    // A search names no register.
    EXPECT_TRUE(Model().Registers().empty());
}

TEST(CabsimRegisterFile, TheNameIsTheUuidWithItsOtherBytesEncoded)
{
    // Letters, digits, "-", "_" and "." stay as they are; other bytes become "%" and two capital
    // hex digits. A leading dot is encoded too, so ".." cannot name the parent directory and no
    // file is hidden. "%" itself is encoded, which keeps names apart: "a/b" gives "a%2Fb", while a
    // uuid that reads "a%2Fb" gives "a%252Fb". The Cyrillic letter has two bytes in UTF-8, D1 8F,
    // and each is encoded by itself.
    const std::pair<std::string, std::string> cases[] = {
        {"6f1c2d3e-0a1b-4c5d-8e9f-0123456789ab", "6f1c2d3e-0a1b-4c5d-8e9f-0123456789ab"},
        {"Reg_1.a", "Reg_1.a"},
        {"..", "%2E."},
        {".hidden", "%2Ehidden"},
        {"a/b", "a%2Fb"},
        {"\"\\\x1d", "%22%5C%1D"},
        {"%", "%25"},
        {"я", "%D1%8F"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cabsim::RegisterFileName(c.first), c.second) << c.first;
}

TEST(CabsimAccount, ReadFromJson)
{
    cabsim::Account account;
    std::string error;
    ASSERT_TRUE(cabsim::AccountFromJson("{\"owner\": \"a@b.test\", \"product_count\": 7}", account, error)) << error;
    EXPECT_EQ(account.owner, "a@b.test");
    EXPECT_EQ(account.productCount, 7u);
    EXPECT_EQ(account.kktName, cabsim::Account().kktName);  // left out: kept
    // A wrong type, a negative count, a key the account does not have and broken text are all
    // refused. The unknown key matters to whoever writes such a file: a misspelt name is reported
    // and not skipped.
    for (const char* bad : {"[]", "{\"owner\": 1}", "{\"product_count\": -1}", "{\"email\": \"x\"}", "{"}) {
        // A copy for each round, so a change made by one bad text could not hide in the next.
        cabsim::Account kept = account;
        // Cleared first, so the message checked below comes from this call.
        error.clear();
        EXPECT_FALSE(cabsim::AccountFromJson(bad, kept, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
        EXPECT_EQ(kept.owner, "a@b.test") << bad;
    }
}

// The same settings as in the tests above, now given to the program on its command line, and then
// overruled by the model file.
TEST_F(CabsimModel, TheProgramTakesTheModelSettingsAsOptions)
{
    // The fixture's server is not needed: the program runs with a root of its own and shares the
    // certificates alone.
    server_.reset();
    TestRoot root;
    root.writeFile("/account.json", "{\"owner\": \"prog@cabinet.test\", \"product_count\": 3}");
    root.writeFile("/info.json", "{\"shop_info\": {\"inn\": \"7701234567\"}}");
    root.writeFile("/bad.json", "[1]");
    // Starts the program with the common options and the extra ones, and returns its process id
    // without waiting. The caller has to pass the id to exitCode later, or the child is never
    // reaped.
    const auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"cabsim", "--root", root.path(), "--pki", *pki_};
        args.insert(args.end(), extra.begin(), extra.end());
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The pointers lead into the strings of args, which stay unchanged until execv. They
            // are taken through &a[0] because execv wants pointers to non-const characters.
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(&a[0]);
            // execv finds the end of the list by this null pointer.
            argv.push_back(nullptr);
            ::execv(CABSIM_PROGRAM, argv.data());
            ::_exit(127);
        }
        return pid;
    };
    // Waits until the process has ended. A death by signal gives -1, which no normal exit code can
    // equal, so it cannot be taken for a clean stop.
    const auto exitCode = [](pid_t pid) {
        int wstatus = 0;
        ::waitpid(pid, &wstatus, 0);
        return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    };
    // The JSON in the file is valid but is a list where an object is wanted.
    for (const char* bad : {"--account", "--registration-info"}) {
        // A file of another shape: no start.
        EXPECT_NE(exitCode(run({bad, root.at("/bad.json")})), 0) << bad;
    }
    root.writeFile("/catalogue.json", "[{\"name\": \"Хлеб\", \"price\": 4500, \"barcodes\": [\"4600000000042\"]}]");
    root.writeFile("/object.json", "{}");
    // The other way round for the catalogue: here a list is wanted and the file holds an object.
    EXPECT_NE(exitCode(run({"--catalogue", root.at("/object.json")})), 0);

    // All settings are given at once, and the requests below check them one after another.
    const pid_t pid = run({"--pin", "77777", "--verdict", "NEED_UPDATE", "--account", root.at("/account.json"),
                           "--registration-info", root.at("/info.json"), "--purchase-verdict", "REQUEST_FAILURE",
                           "--catalogue", root.at("/catalogue.json")});
    ASSERT_GT(pid, 0);
    // Polls the ports file that the other process writes once it listens.
    std::string ports;
    // The ports are written once the program listens, so requests sent before that could be
    // refused. The program has no other way here to tell which ports it got.
    ASSERT_TRUE(PollUntil(
        [&] {
            ports = ReadWholeFile(root.at("/cabsim/ports"));
            return ports.find("prod ") != std::string::npos;
        },
        10000));
    unsigned https = 0;
    // The https line is the first one in the file, and no other port is needed.
    ASSERT_EQ(std::sscanf(ports.c_str(), "https %u", &https), 1);
    // Sends to the program's port directly, since the fixture's helpers address the fixture's
    // server. A name that begins with "/" is taken as a full path, any other goes below /orvikat.
    // An answer that is no JSON gives a discarded value.
    const auto send = [&](const std::string& method, const json& doc) {
        Call call;
        call.method = "POST";
        call.url = "https://127.0.0.1:" + std::to_string(https) + (method[0] == '/' ? method : "/orvikat/" + method);
        call.body = doc.dump();
        call.headers = {std::string("Authorization: ") + kCredentials, "Content-Type: application/json"};
        return json::parse(Do(call).body, nullptr, false);
    };
    EXPECT_EQ(send("handshake/v2", Handshake("u-1"))["result"], "NEED_UPDATE");
    // This is the default PIN, which --pin has replaced.
    EXPECT_EQ(send("register/v1", Binding("u-1", "12345"))["result"], "USER_FAILURE");
    const json bound = send("register/v1", Binding("u-1", "77777"));
    EXPECT_EQ(bound["data"]["owner"], "prog@cabinet.test");
    EXPECT_EQ(bound["data"]["product_count"], 3);
    EXPECT_EQ(send("kkt_register_info/v1", {{"uuid", "u-1"}})["data"], json({{"shop_info", {{"inn", "7701234567"}}}}));
    EXPECT_EQ(send("purchase_document_report/v3", Purchase("u-1", 1))["result"], "REQUEST_FAILURE");
    EXPECT_EQ(send("/kemo/v1/search_product/v2", {{"uuid", "u-1"}, {"data", {{"barcode", "4600000000042"}}}})["data"],
              json({{"products", {{{"name", "Хлеб"}, {"price", 4500}, {"barcodes", {"4600000000042"}}}}}}));
    // model.json, written while the program runs, comes first.
    ASSERT_TRUE(cabsim::Model(root.path()).SetVerdict("OK"));
    // The program was started with NEED_UPDATE and has not been restarted, so it must have looked
    // at the file again for this request.
    EXPECT_EQ(send("handshake/v2", Handshake("u-1"))["result"], "OK");
    // The binding made by the other process is read here from the files under its root.
    EXPECT_TRUE(cabsim::Model(root.path()).State("u-1").bound);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(exitCode(pid), 0);
}

// who_am_i lets a register ask for its account by uuid, without a PIN. It answers the owner when
// the account already holds that uuid.
TEST_F(CabsimModel, WhoAmIAnswersTheAccountOfARegisterBoundByItsUuidOnly)
{
    const json doc = {{"uuid", "u-1"}, {"data", {{"model", {{"model", "TARVEL"}, {"readable_model", "TARVEL"}}}}}};
    const auto unbound = Send("who_am_i/v1", doc);
    EXPECT_EQ(unbound.first, 200);
    // Not being bound is no error here: the result is OK and the empty owner carries the message.
    // A wrong PIN at register/v1 gives USER_FAILURE instead.
    EXPECT_EQ(unbound.second, json({{"result", "OK"}, {"data", {{"owner", ""}}}}));
    EXPECT_FALSE(Model().State("u-1").bound);

    // No PIN is sent anywhere in this test. Being held by uuid is enough for the next request to
    // get the owner and for the state to read as bound.
    ASSERT_TRUE(Model().HoldByUuid(true, "u-1"));
    const auto held = Send("who_am_i/v1", doc);
    EXPECT_EQ(held.second["data"]["owner"], "owner@cabinet.test");
    EXPECT_TRUE(Model().State("u-1").bound);
    // Another register is not held by that binding.
    json other = doc;
    other["uuid"] = "u-2";
    EXPECT_EQ(Send("who_am_i/v1", other).second["data"], json({{"owner", ""}}));

    json noModel = doc;
    // The model is required as it is in a binding, and the refusal comes even though this register
    // is held.
    noModel["data"].erase("model");
    const auto refused = Send("who_am_i/v1", noModel);
    EXPECT_EQ(refused.first, 400);
    EXPECT_EQ(refused.second["cabsim"], "data has no model");
}

// ---- the task side ----

TEST_F(CabsimModel, APollHandsOutEachTaskOnceAndRecordsTheResultsAgainstTheirIds)
{
    // A poll with nothing to report: data is there but has no task_results. An empty list under
    // that key would be refused, as the cases at the end show.
    const json empty = {{"uuid", "u-1"}, {"data", json::object()}};
    // The list of tasks is present and empty when there is nothing to do, so a register need not
    // handle a missing key.
    EXPECT_EQ(Send("poll/v3", empty).second, json::parse(R"({"result":"OK","data":{"tasks":[]}})"));
    const json tasks = json::parse(R"([{"type":"upsert_product","task_id":5,"data":{}},{"type":"bind_product","task_id":6}])");
    ASSERT_TRUE(Model().SetTasks(tasks.dump(), "u-1"));
    // The tasks arrive as they were set, in the same order and with nothing filled in: the second
    // one still has no data.
    EXPECT_EQ(Send("poll/v3", empty).second["data"]["tasks"], tasks);
    EXPECT_EQ(Send("poll/v3", {{"uuid", "u-2"}, {"data", json::object()}}).second["data"]["tasks"], json::array());

    // Reports on the two tasks handed out above by their ids, one done and one failed. An error
    // has to carry an error_code, a success does not.
    const json results = json::parse(R"({"uuid":"u-1","data":{"task_results":[{"task_id":5,"result":"SUCCESS"},
        {"task_id":6,"result":"ERROR","error_code":"no item","message":"no item"}]}})");
    EXPECT_EQ(Send("poll/v3", results).second["data"]["tasks"], json::array());  // handed out already
    const cabsim::RegisterState state = Model().State("u-1");
    // Three polls by u-1: the empty one, the one that took the tasks and the one with the results.
    // The poll of u-2 is not among them.
    EXPECT_EQ(3u, state.polls);
    EXPECT_EQ(json::parse(state.lastPoll), results);
    // Results are kept by task id and not by position, so the failed task is looked up as 6.
    ASSERT_EQ(2u, state.taskResults.size());
    EXPECT_EQ(json::parse(state.taskResults.at(6))["message"], "no item");

    // A verdict set for the poll hands out nothing meanwhile.
    ASSERT_TRUE(Model().SetTasks(R"([{"type":"delete_product","task_id":7}])", "u-1"));
    // The answer is the verdict alone, with no data. Task 7 is still waiting after both rounds, so
    // a poll answered this way does not use it up.
    for (const char* verdict : {"NEED_HANDSHAKE", "NEED_REGISTERED"}) {
        ASSERT_TRUE(Model().SetPollVerdict(verdict, "u-1"));
        EXPECT_EQ(Send("poll/v3", empty).second, json({{"result", verdict}}));
    }
    ASSERT_TRUE(Model().SetPollVerdict("OK", "u-1"));
    // With the verdict back to OK, the waiting task is handed out.
    EXPECT_EQ(Send("poll/v3", empty).second["data"]["tasks"][0]["task_id"], 7);

    // Besides the empty list, a result other than SUCCESS or ERROR is refused, and so are a task
    // id sent as text and an error without its code.
    const std::pair<json, std::string> bad[] = {
        {{{"uuid", "u-1"}, {"data", {{"task_results", json::array()}}}}, "not a list of results"},
        {{{"uuid", "u-1"}, {"data", {{"task_results", {{{"task_id", 1}, {"result", "OK"}}}}}}}, "a task result is OK"},
        {{{"uuid", "u-1"}, {"data", {{"task_results", {{{"task_id", "1"}, {"result", "SUCCESS"}}}}}}}, "not an unsigned"},
        {{{"uuid", "u-1"}, {"data", {{"task_results", {{{"task_id", 1}, {"result", "ERROR"}}}}}}}, "has no error_code"},
    };
    for (const auto& b : bad) {
        const auto [status, answer] = Send("poll/v3", b.first);
        EXPECT_EQ(status, 400) << b.second;
        EXPECT_NE(answer.value("cabsim", "").find(b.second), std::string::npos) << b.second << ": " << answer;
    }
}

TEST_F(CabsimModel, EveryShiftAndMoneyDocumentIsKeptAndGetsTheVerdictChosen)
{
    // The two kinds differ in the key of their list, "shifts" or "documents", and that key is what
    // each path checks for.
    const json shift = {{"uuid", "u-1"}, {"data", {{"shifts", {{{"type", "OPEN_SHIFT"}}}}}}};
    const json money = {{"uuid", "u-1"}, {"data", {{"documents", {{{"type", "MONEY_IN"}, {"sum", 100}}}}}}};
    EXPECT_EQ(Send("shift_document_report/v1", shift).second, json({{"result", "OK"}}));
    ASSERT_TRUE(Model().SetDocumentVerdict("NEED_HANDSHAKE", "u-1"));
    // Posted twice with a verdict that is not OK. Both posts are kept, as with purchases, so the
    // check below counts two.
    EXPECT_EQ(Send("money_document_report/v1", money).second, json({{"result", "NEED_HANDSHAKE"}}));
    EXPECT_EQ(Send("money_document_report/v1", money).second, json({{"result", "NEED_HANDSHAKE"}}));
    const cabsim::RegisterState state = Model().State("u-1");
    // The shift list must have its entry before it is read by index.
    ASSERT_EQ(1u, state.shiftDocuments.size());
    EXPECT_EQ(json::parse(state.shiftDocuments[0]), shift);
    EXPECT_EQ(2u, state.moneyDocuments.size());
    // An empty list is refused here too, although the verdict set for this register would
    // otherwise decide the answer.
    EXPECT_EQ(400, Send("money_document_report/v1", {{"uuid", "u-1"}, {"data", {{"documents", json::array()}}}}).first);
    // A money document has no shifts, so it does not pass at the shift path.
    EXPECT_EQ(400, Send("shift_document_report/v1", money).first);
}
