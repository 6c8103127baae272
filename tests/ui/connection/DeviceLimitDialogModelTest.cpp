/*
 * Feeds hand-written answers to the device-limit dialog's model and checks the map that view()
 * builds from them. Each test sets up its own model, so no answer or language carries over to the
 * next row. The count and slot texts come from the same two numbers, with fallbacks when the
 * answer leaves the maximum out.
 */
#include "support/TestRegistry.h"
#include "ui/connection/DeviceLimitDialogModel.h"

#include <QTest>

// What the device-limit dialog shows of an answer: counts, free slots as computed, the
// devices and the texts of the UI language.
class DeviceLimitDialogModelTest : public QObject
{
    Q_OBJECT

private slots:
    void theDialogShowsTheCountsAndSlotsAsComputed_data()
    {
        QTest::addColumn<QVariantMap>("response");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("counts");
        QTest::addColumn<QString>("slots");
        // At the limit, 2 - 2 leaves 0 slots.
        QTest::newRow("2 of 2") << QVariantMap{{"current_devices", 2}, {"max_devices", 2}} << false << "2 / 2"
                                << "Available slots: 0";
        // Over the limit the difference is shown as it is: 2 - 3 gives -1, not a floor of 0.
        QTest::newRow("3 of 2") << QVariantMap{{"current_devices", 3}, {"max_devices", 2}} << false << "3 / 2"
                                << "Available slots: -1";
        // With no max_devices, plan_max_devices supplies the maximum, so 3 - 1 leaves 2.
        QTest::newRow("maximum from the plan, in Chinese")
            << QVariantMap{{"current_devices", 1}, {"plan_max_devices", 3}} << true << "1 / 3" << "可用名额：2";
        // An empty answer counts as 0 devices against a maximum of 1, so one slot is free.
        QTest::newRow("no maximum: one") << QVariantMap{} << false << "0 / 1" << "Available slots: 1";
    }

    void theDialogShowsTheCountsAndSlotsAsComputed()
    {
        QFETCH(QVariantMap, response);
        QFETCH(bool, chinese);
        DeviceLimitDialogModel model;
        model.setResponse(response);
        model.setChinese(chinese);
        QTEST(model.view().value("counts").toString(), "counts");
        QTEST(model.view().value("slots").toString(), "slots");
    }

    void aDeviceWithoutLastUseShowsNameAndAddressOnly()
    {
        DeviceLimitDialogModel model;
        model.setResponse({{"connected_devices",
                            QVariantList{QVariantMap{{"device_name", "Office PC"}, {"email", "ann@example.com"}},
                                         QVariantMap{{"device_name", "Laptop"},
                                                     {"email", "bob@example.com"},
                                                     {"last_used_at", "2024-05-01 09:30"}}}}});
        const QVariantList devices = model.view().value("devices").toList();
        QCOMPARE(devices.size(), 2);
        QCOMPARE(devices.at(0).toMap().value("name").toString(), QString("Office PC"));
        // A missing last_used_at gives an empty text, without the "Last used: " prefix.
        QCOMPARE(devices.at(0).toMap().value("lastUsed").toString(), QString());
        QCOMPARE(devices.at(1).toMap().value("lastUsed").toString(), QString("Last used: 2024-05-01 09:30"));
    }
};

QV_REGISTER_TEST(DeviceLimitDialogModelTest)
#include "DeviceLimitDialogModelTest.moc"
