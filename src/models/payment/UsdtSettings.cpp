/*
 * Reads the wallet address, network and optional QR code link for a USDT transfer; the network
 * falls back to TRC20, the same default the struct carries.
 */
#include "models/payment/UsdtSettings.h"

#include "models/JsonRecordReader.h"

std::optional<UsdtSettings> UsdtSettings::fromJson(const Json& map, QString* error)
{
    JsonRecordReader r(map, QStringLiteral("UsdtSettings"));
    UsdtSettings settings{
        .walletAddress = r.text("wallet_address"),
        .network = r.text("network", QStringLiteral("TRC20")),
        .qrCodeUrl = r.optionalText("qr_code_url"),
    };
    return r.finish(std::move(settings), error);
}
