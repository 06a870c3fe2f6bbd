// The scales facade: one protocol object for the scale plugged in.
#include "scales.h"

#include "logstore/logstore.h"
#include "node_resolver.h"
#include "platform/root.h"
#include "scaleProtocolMassak.h"
#include "scaleProtocolPos2.h"

// Offers one set of calls for two kinds of scale. isConnected asks the resolver for the node and
// its kind and creates a new protocol object, ScaleProtocolPos2 for kind 1 and ScaleProtocolMassak
// for kind 2; an unknown kind drops the object. The other calls are passed on to that object, so
// isConnected has to succeed before them; setTare calls it itself. A new object also means that
// errors and parameters held by the old one are gone.
bool Scales::isConnected()
{
    const std::string node = NodeConflictResolver::instance()->getScaleNode().first;
    if (node.empty()) {
        logDBG_c(0, "%s Port is empty", __PRETTY_FUNCTION__);
        return false;
    }
    const int kind = NodeConflictResolver::instance()->getScaleNode().second;
    scaleKind = static_cast<uint8_t>(kind);
    const std::string port = Platform_Path("/dev/" + node);
    if (kind == 1) {
        logINFO_c(0, "%s SCALE : SHTRIH", __PRETTY_FUNCTION__);
        protocol = std::make_unique<ScaleProtocolPos2>(port);
    } else if (kind == 2) {
        logINFO_c(0, "%s MASSAK", __PRETTY_FUNCTION__);
        protocol = std::make_unique<ScaleProtocolMassak>(port);
    } else {
        logERR_c(0, "%s Unknown scale type!", __PRETTY_FUNCTION__);
        protocol.reset();
        return false;
    }
    logINFO_c(0, "%s PORT_NAME : %s", __PRETTY_FUNCTION__, port.c_str());
    return true;
}

bool Scales::getName(ScaleProtocolInterface::ID_NAME& idName)
{
    if (!protocol) {
        logERR_c(0, "%s Null ptr", __PRETTY_FUNCTION__);
        return false;
    }
    return protocol->cmdGetName(idName);
}

bool Scales::getWeight(ScaleProtocolInterface::WeightParam& weight)
{
    if (!protocol) {
        logERR_c(0, "%s Null ptr", __PRETTY_FUNCTION__);
        return false;
    }
    // Comes first because ScaleProtocolPos2 scales the weight by the precision this call stores.
    // Its result is ignored: the weight request decides the outcome.
    protocol->cmdGetScaleParam();
    return protocol->cmdGetWeight(weight);
}

bool Scales::setZero()
{
    if (!protocol) {
        logERR_c(0, "%s Null ptr", __PRETTY_FUNCTION__);
        return false;
    }
    return protocol->cmdSetZero();
}

bool Scales::getScaleParam(ScaleProtocolInterface::ScaleParam& param)
{
    // Cleared before the checks, so a failure leaves default values instead of old ones.
    param = ScaleProtocolInterface::ScaleParam();
    if (!protocol) {
        logERR_c(0, "%s Null ptr", __PRETTY_FUNCTION__);
        return false;
    }
    if (!protocol->cmdGetScaleParam())
        return false;
    param = protocol->getScaleParam();
    return true;
}

ScaleProtocolInterface::ScaleErr Scales::getScaleErr() const
{
    if (protocol)
        return protocol->getScaleErr();
    // Without a protocol object the caller still gets rows to show.
    ScaleProtocolInterface::ScaleErr none;
    none.lines = ScaleProtocolInterface::noConnectionLines();
    return none;
}

bool Scales::setTare(int32_t tare)
{
    if (!isConnected() || !protocol)
        return false;
    return protocol->cmdSetTare(tare);
}
