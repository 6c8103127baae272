#pragma once

#include <QString>

// Where a relayed SOCKS5 negotiation stands, in the order its messages pass.
enum class SocksHandshakeStage { methodRequest, methodResponse, commandRequest, commandResponse, complete };

// "_SocksHandshakeStage." followed by the value's name.
QString toText(SocksHandshakeStage stage);
