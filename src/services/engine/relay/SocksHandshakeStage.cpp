#include "services/engine/relay/SocksHandshakeStage.h"

QString toText(_SocksHandshakeStage stage)
{
    switch (stage) {
    case _SocksHandshakeStage::methodRequest:
        return QStringLiteral("_SocksHandshakeStage.methodRequest");
    case _SocksHandshakeStage::methodResponse:
        return QStringLiteral("_SocksHandshakeStage.methodResponse");
    case _SocksHandshakeStage::commandRequest:
        return QStringLiteral("_SocksHandshakeStage.commandRequest");
    case _SocksHandshakeStage::commandResponse:
        return QStringLiteral("_SocksHandshakeStage.commandResponse");
    case _SocksHandshakeStage::complete:
        return QStringLiteral("_SocksHandshakeStage.complete");
    }
    return {};
}
