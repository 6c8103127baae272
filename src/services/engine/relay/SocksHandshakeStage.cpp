/*
 * Gives each negotiation stage a fixed text.
 */
#include "services/engine/relay/SocksHandshakeStage.h"

QString toText(SocksHandshakeStage stage)
{
    switch (stage) {
    case SocksHandshakeStage::methodRequest:
        return QStringLiteral("_SocksHandshakeStage.methodRequest");
    case SocksHandshakeStage::methodResponse:
        return QStringLiteral("_SocksHandshakeStage.methodResponse");
    case SocksHandshakeStage::commandRequest:
        return QStringLiteral("_SocksHandshakeStage.commandRequest");
    case SocksHandshakeStage::commandResponse:
        return QStringLiteral("_SocksHandshakeStage.commandResponse");
    case SocksHandshakeStage::complete:
        return QStringLiteral("_SocksHandshakeStage.complete");
    }
    // Reached only for a value outside the enumerators; leaving out a default label lets compilers
    // warn when a new stage has no text here.
    return {};
}
