/*
 * Checks that UsdtSettingsResponse fills gaps in the settings with defaults but refuses values of
 * the wrong kind, both through the response and through the nested UsdtSettings reader.
 */
#include "models/RecordTestHelpers.h"
#include "models/payment/UsdtSettingsResponse.h"
#include "support/TestRegistry.h"

#include <QTest>

using namespace RecordTest;

class UsdtSettingsResponseTest : public QObject
{
    Q_OBJECT

private slots:
    void readsSettingsWithDefaults()
    {
        // The network is left out and must come back as TRC20, while the missing QR code link
        // stays unset. The min_amount entry does not disturb the read.
        const auto a = UsdtSettingsResponse::fromJson(json(R"({"success": true, "data": {"wallet_address": "TXyz", "min_amount": 5}})"));
        QVERIFY(a && a->data);
        QCOMPARE(a->data->walletAddress, QString("TXyz"));
        QCOMPARE(a->data->network, QString("TRC20"));
        QVERIFY(!a->data->qrCodeUrl);
        QCOMPARE(a->message, QString());
        // A network that is given replaces the default, even when the wallet address is absent.
        QCOMPARE(UsdtSettingsResponse::fromJson(json(R"({"data": {"network": "ERC20"}})"))->data->network, QString("ERC20"));
        QVERIFY(!UsdtSettingsResponse::fromJson(json(R"({})"))->data);
    }

    void rejectsWrongKinds()
    {
        QVERIFY(!UsdtSettingsResponse::fromJson(json(R"({"data": {"wallet_address": 1}})")));
        QVERIFY(!UsdtSettingsResponse::fromJson(json(R"({"data": {"qr_code_url": []}})")));
        QVERIFY(!UsdtSettingsResponse::fromJson(json(R"({"data": "TXyz"})")));
        const Json valid = json(R"({"success": true, "message": "m", "data": {"wallet_address": "w", "network": "n", "qr_code_url": "q"}})");
        QVERIFY(readWithHostileValues(valid, [](const Json& j, QString* e) { return UsdtSettingsResponse::fromJson(j, e).has_value(); }) > 0);
        QVERIFY(readWithHostileValues(valid.at("data"), [](const Json& j, QString* e) { return UsdtSettings::fromJson(j, e).has_value(); }) > 0);
    }
};

QV_REGISTER_TEST(UsdtSettingsResponseTest)
#include "UsdtSettingsResponseTest.moc"
