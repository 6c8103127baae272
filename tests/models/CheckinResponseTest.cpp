/*
 * Checks how a check-in answer is read from JSON, judged and written back. fromJson() gives an
 * optional: empty with an error text when a value has the wrong kind, otherwise a response whose
 * data part may itself be absent. Missing keys are no error and leave defaults. The verdicts
 * combine the success flag with the status text inside data, and the JSON written always has the
 * same keys, whatever the input held.
 */
#include "models/RecordTestHelpers.h"
#include "models/CheckinResponse.h"
#include "support/TestRegistry.h"

#include <QTest>

using namespace RecordTest;

class CheckinResponseTest : public QObject
{
    Q_OBJECT

private slots:
    void successRule_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("successful");
        QTest::addColumn<bool>("alreadyCheckedIn");
        QTest::newRow("success, no data") << R"({"success": true})" << true << false;
        QTest::newRow("success, data null") << R"({"success": true, "data": null})" << true << false;
        // With success true, the status can only take the verdict away: already_checked_in,
        // trial_expired and error do so, while an absent data part or an unlisted status such as
        // "granted" leaves it successful.
        QTest::newRow("status success") << R"({"success": true, "data": {"status": "success"}})" << true << false;
        QTest::newRow("already checked in") << R"({"success": true, "data": {"status": "already_checked_in"}})" << false << true;
        QTest::newRow("trial expired") << R"({"success": true, "data": {"status": "trial_expired"}})" << false << false;
        QTest::newRow("error") << R"({"success": true, "data": {"status": "error"}})" << false << false;
        QTest::newRow("other status") << R"({"success": true, "data": {"status": "granted"}})" << true << false;
        // A missing success key reads as false, and a good status does not make up for it.
        QTest::newRow("no success") << R"({"data": {"status": "success"}})" << false << false;
        // isAlreadyCheckedIn() goes by the status alone, so it holds even when success is false.
        QTest::newRow("no success, already") << R"({"success": false, "data": {"status": "already_checked_in"}})" << false << true;
    }
    void successRule()
    {
        QFETCH(QString, answer);
        QFETCH(bool, successful);
        QFETCH(bool, alreadyCheckedIn);
        const auto a = CheckinResponse::fromJson(json(answer));
        // Stops the test before the lines below dereference an empty optional.
        QVERIFY(a);
        QCOMPARE(a->isCheckinSuccessful(), successful);
        QCOMPARE(a->isAlreadyCheckedIn(), alreadyCheckedIn);
    }

    void minutesAndDefaults()
    {
        const auto a = CheckinResponse::fromJson(json(R"({"success": true, "data": {"time_granted_seconds": 3599}})"));
        // Whole minutes, rounded down: 3599 / 60 is 59, with 59 seconds dropped.
        QCOMPARE(a->timeGrantedInMinutes(), 59);
        // Without a data part the answer is 0, so callers need not check for data first.
        QCOMPARE(CheckinResponse{}.timeGrantedInMinutes(), 0);
        const CheckinData& d = *a->data;
        QVERIFY(d.status.isEmpty() && d.message.isEmpty() && !d.trialExpired && !d.checkinDate && !d.expiryDate);
        QCOMPARE(d.dailyTimeRemaining, 0);
    }

    void rejectsWrongKinds_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("data is a list") << R"({"success": true, "data": []})";
        QTest::newRow("data is a text") << R"({"data": "ok"})";
        // The kind counts, not the value: 3600.0 is a whole number but a JSON real, and is refused
        // rather than converted.
        QTest::newRow("seconds as real") << R"({"data": {"time_granted_seconds": 3600.0}})";
        QTest::newRow("status number") << R"({"data": {"status": 1}})";
        QTest::newRow("timestamp number") << R"({"timestamp": 1714550000})";
        // The text "true" is not taken for the boolean.
        QTest::newRow("success text") << R"({"success": "true"})";
    }
    void rejectsWrongKinds()
    {
        QFETCH(QString, answer);
        QString error;
        QVERIFY(!CheckinResponse::fromJson(json(answer), &error));
        QVERIFY(!error.isEmpty());
    }

    // The trial's end is told by the status text here; the trialExpired field is separate, is not
    // derived from it and stays false unless set.
    void builtDirectlyForAnExpiredTrial()
    {
        const CheckinResponse expired{
            .success = false, .message = "Trial expired",
            .data = CheckinData{.status = "trial_expired",
                                .message = "Your free trial has expired. Please upgrade to continue.",
                                .timeGranted = 0, .dailyTimeRemaining = 0}};
        QVERIFY(!expired.isCheckinSuccessful());
        QVERIFY(!expired.data->trialExpired);
        QCOMPARE(expired.toString(),
                 QString("CheckinResponse{success: false, message: Trial expired, data: CheckinData{status: trial_expired, "
                         "message: Your free trial has expired. Please upgrade to continue., timeGranted: 0, "
                         "dailyTimeRemaining: 0}}"));
        // An empty message leaves nothing between its label and the comma, and an absent data part
        // prints as null.
        QCOMPARE(CheckinResponse{.success = true}.toString(), QString("CheckinResponse{success: true, message: , data: null}"));
    }

    void writesFixedKeys()
    {
        const auto a = CheckinResponse::fromJson(json(R"({"success": true, "timestamp": "t", "data": {"status": "success", "checkin_date": "2024-05-01"}})"));
        const Json written = a->toJson();
        // The input has no message, next_checkin_available or expiry_date, yet their keys are
        // expected in the output.
        QCOMPARE(keysOf(written), QStringList({"success", "message", "timestamp", "data"}));
        QCOMPARE(keysOf(written.at("data")), QStringList({"status", "message", "time_granted_seconds", "daily_time_remaining",
                                                          "next_checkin_available", "checkin_date", "trial_expired",
                                                          "expiry_date"}));
        // Reading the written JSON and writing it again must give the same text, so the values
        // written for unset fields have to be ones fromJson() accepts.
        QCOMPARE(dumped(CheckinResponse::fromJson(written)->toJson()), dumped(written));
        QVERIFY(CheckinResponse{}.toJson().at("data").is_null());
    }

    void survivesHostileInput()
    {
        const Json valid = json(R"({"success": true, "message": "m", "timestamp": "t", "data": {"status": "success"}})");
        QVERIFY(readWithHostileValues(valid, [](const Json& j, QString* e) { return CheckinResponse::fromJson(j, e).has_value(); }) > 0);
        // CheckinData is read on its own as well, starting from its default output, which has keys
        // that the answer above lacks; that one carries just a status.
        QVERIFY(readWithHostileValues(CheckinData{}.toJson(),
                                      [](const Json& j, QString* e) { return CheckinData::fromJson(j, e).has_value(); }) > 0);
    }
};

QV_REGISTER_TEST(CheckinResponseTest)
#include "CheckinResponseTest.moc"
