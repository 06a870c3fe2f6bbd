// Cardplug::ProtoEPOS: the card plug-in's request and answer documents.
#include "protoEpos.h"

#include "logstore/logstore.h"

#include <pugixml.hpp>

#include <sstream>
#include <stdexcept>

namespace Cardplug {

// Builds a card request as an XML document and turns an XML answer into an OperationResult. The
// constructor makes the root element, the setters append their children to it through add2XML, and
// getXML writes the tree out as text. In the other direction parseAnswer reads the text held in
// _answer and sets _result once all of it has been taken over; reset drops request, answer and
// result together. maskedAnswer works apart from the class and returns a copy of an answer with
// card data starred out or removed.
const std::string ProtoEPOS::OPERATION_DATA_RQ = "OperationDataRq";
const std::string ProtoEPOS::SCENARY_PARAM = "Scenary";
const std::string ProtoEPOS::OPERATION_PARAM = "OperationType";
const std::string ProtoEPOS::DETAIL_REPORTN_PARAM = "DetailReport";
const std::string ProtoEPOS::AMOUNT_PARAM = "Amount";
const std::string ProtoEPOS::CURRENCY_PARAM = "Currency";
const std::string ProtoEPOS::ORIGINAL_CODE_PARAM = "OriginalCode";
const std::string ProtoEPOS::PERFORM_CARD_OPERATION = "PerformCardOperation";

const std::map<int, std::string> ProtoEPOS::_operationTypes = {
    {SALE, "Sale"},           {REVERSAL, "Reversal"},  {RETURN, "Return"},         {BALANCE, "Balance"},
    {CLOSE_DAY, "CloseDay"},  {DAY_REPORT, "DayReport"}, {REVERSE_LAST, "ReverseLast"}, {CASH, "Cash"},
    {DEPOSIT, "Deposit"},     {LOYALTY, "Loyalty"},    {P2P, "P2P"},               {CHECK_CARD, "CheckCard"},
};

const std::map<int, std::string> ProtoEPOS::_detailReportTypes = {
    {CHEQUE_TOTALS, "ChequeTotals"},
    {CHEQUE_FULL, "ChequeFull"},
};

ProtoEPOS::ProtoEPOS() : _doc(std::make_unique<pugi::xml_document>())
{
    _doc->append_child(OPERATION_DATA_RQ.c_str());
    add2XML(SCENARY_PARAM, "Simple");
}

ProtoEPOS::~ProtoEPOS() { reset(); }

// An unknown operation leaves text as it was, so the caller must look at the return value.
bool ProtoEPOS::operationText(int operation, std::string& text)
{
    const auto it = _operationTypes.find(operation);
    if (it == _operationTypes.end())
        return false;
    text = it->second;
    return true;
}

void ProtoEPOS::add2XML(const std::string& name, const char* value)
{
    try {
        // pugixml accepts calls on a null node and does nothing, so with no root element, as after
        // reset, the value is dropped without an exception. Calls append: the same name set twice
        // gives two elements.
        pugi::xml_node node = _doc->document_element().append_child(name.c_str());
        node.append_child(pugi::node_pcdata).set_value(value ? value : "");
    } catch (...) {
        logERR_c(0, "%s Ops!", "add2XML");
    }
}

void ProtoEPOS::setOperationType(OPERATION operation)
{
    try {
        // at() throws for a value that is not in the map; the handler logs it and the request
        // stays without this element.
        add2XML(OPERATION_PARAM, _operationTypes.at(operation).c_str());
    } catch (...) {
        logERR_c(0, "%s Ops!", "setOperationType");
    }
}

void ProtoEPOS::setDetailReport(DETAIL_REPORT report)
{
    try {
        add2XML(DETAIL_REPORTN_PARAM, _detailReportTypes.at(report).c_str());
    } catch (...) {
        logERR_c(0, "%s Ops!", "setDetailReport");
    }
}

std::string ProtoEPOS::getXML()
{
    std::ostringstream out;
    _doc->save(out, "\t", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

bool ProtoEPOS::parseAnswer()
{
    if (!_answer) {
        logERR_c(0, "%s Answer is empty!", "parseAnswer");
        return false;
    }
    try {
        // Local to the call: the texts are copied into std::string members, so nothing points into
        // the tree once it is gone.
        pugi::xml_document answer;
        if (!answer.load_string(_answer)) {
            logERR_c(0, "%s Parse failed!", "parseAnswer");
            return false;
        }
        const pugi::xml_node rs = answer.child("OperationResultRs");
        // An unreadable answer must not pass for a done operation (code 0).
        if (!rs || !rs.child("ResultCode")) {
            logERR_c(0, "%s No OperationResultRs with ResultCode!", "parseAnswer");
            return false;
        }
        auto r = std::make_shared<OperationResult>();
        auto num = [](const char* name, uint64_t& field, const pugi::xml_node& from) {
            // A missing child is a null node and reads as 0, so an absent Amount looks the same as
            // a zero one. Text fields become empty in the same way.
            field = from.child(name).text().as_ullong(0);
        };
        auto text = [](const char* name, std::string& field, const pugi::xml_node& from) {
            field = from.child(name).text().get();
        };
        num("ResultCode", r->resultCode, rs);
        text("ResultText", r->resultText, rs);
        text("ChequeText", r->chequeText, rs);
        num("ChequeCount", r->chequeCount, rs);
        text("TerminalId", r->terminalId, rs);
        text("DateTime", r->dateTime, rs);
        text("CardNo", r->cardNo, rs);
        text("ExpDate", r->expDate, rs);
        num("OriginalCode", r->originalCode, rs);
        num("Amount", r->amount, rs);
        text("Currency", r->currency, rs);
        num("Commission", r->commission, rs);
        text("AuthCode", r->authCode, rs);
        num("RRN", r->rrn, rs);
        text("BDD", r->bdd, rs);
        num("BDDN", r->bddn, rs);
        text("LoyaltyData", r->loyaltyData, rs);
        text("STAN", r->stan, rs);
        // Without a Totals element this node is null and the eight totals below read as 0.
        const pugi::xml_node totals = rs.child("Totals");
        num("SaleAmt", r->saleAmt, totals);
        num("SaleCount", r->saleCount, totals);
        num("ReversalAmt", r->reversalAmt, totals);
        num("ReversalCount", r->reversalCount, totals);
        num("ReturnAmt", r->returnAmt, totals);
        num("ReturnCount", r->returnCount, totals);
        num("TotalAmt", r->totalAmt, totals);
        num("TotalCount", r->totalCount, totals);
        // Replaced last, so a failed parse leaves the result of an earlier answer in place.
        _result = r;
        return true;
    } catch (...) {
        logERR_c(0, "%s Ops!", "parseAnswer");
        return false;
    }
}

void ProtoEPOS::reset()
{
    _doc->reset();
    // The buffer belongs to this object and must come from new[]. The null set below lets reset
    // run again, as it does in the destructor, without a second delete.
    delete[] _answer;
    _answer = nullptr;
    _result.reset();
}

namespace {
// Every text and CDATA part below `node`, in document order.
void allText(const pugi::xml_node& node, std::string& out)
{
    // Other kinds of node are descended into; one without children, such as a comment, adds
    // nothing.
    for (pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            out += child.value();
        else
            allText(child, out);
    }
}
}  // namespace

std::string maskedAnswer(const char* answer)
{
    if (!answer)
        return std::string();
    pugi::xml_document doc;
    // A fixed text replaces an answer that does not parse, since its card data could not be found
    // and hidden.
    if (!doc.load_string(answer))
        return "(unreadable answer)";
    for (pugi::xml_node rs : doc.children()) {
        // Repeats until no such child is left, because an element may occur more than once.
        for (const char* secret : {"ExpDate", "AuthCode"})
            while (pugi::xml_node n = rs.child(secret))
                rs.remove_child(n);
        for (pugi::xml_node card = rs.child("CardNo"); card; card = card.next_sibling("CardNo")) {
            // The whole number, however it is split (a comment or a CDATA
            // part between its digits makes several texts), is masked as one.
            std::string number;
            allText(card, number);
            while (pugi::xml_node child = card.first_child())
                card.remove_child(child);
            // Sixteen digits become 12 stars and the last four. Up to four characters are starred
            // in full, as showing four would reveal them all: "1234" gives "****", "12345" gives
            // "*2345".
            const size_t shown = number.size() > 4 ? 4 : 0;
            card.append_child(pugi::node_pcdata)
                .set_value((std::string(number.size() - shown, '*') + number.substr(number.size() - shown)).c_str());
        }
    }
    std::ostringstream out;
    doc.save(out, "\t", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

}  // namespace Cardplug
