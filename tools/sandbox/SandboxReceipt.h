#pragma once

#include <QString>

// A small picture of a USDT transfer, the sample receipt of the checkout's receipt card.
namespace SandboxReceipt {

// Writes "sandbox-receipt.png" into the folder; answers its path.
QString write(const QString& folder);

} // namespace SandboxReceipt
