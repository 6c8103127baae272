#include "base/SecretRedaction.h"
#include "support/TestRegistry.h"

#include <QTest>

class SecretRedactionTest : public QObject
{
    Q_OBJECT

private slots:
    void loggableBodyHidesEverySecret_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("kept");
        QTest::newRow("token in JSON") << R"({"data":{"token":"T-1","user":{"id":7}}})" << "T-1" << R"("id":7)";
        QTest::newRow("server credentials")
            << R"({"data":[{"host":"h1","password":"P-1","vless_uuid":"U-1","hysteria2_password":"H-1"}]})"
            << "P-1|U-1|H-1" << R"("host":"h1")";
        QTest::newRow("share link under its key") << R"({"vless_url":"vless://U-2@h2:443?sni=x#n"})" << "U-2" << "vless_url";
        QTest::newRow("share link under another key") << R"({"note":"vless://U-3@h3:443"})" << "U-3" << "@h3:443";
        QTest::newRow("hysteria2 link in text") << "see hysteria2://H-2@h4:8443 now" << "H-2" << "@h4:8443 now";
        QTest::newRow("token in text") << R"(oops {"token": "T-2", broken)" << "T-2" << "oops";
        QTest::newRow("form pair") << "user_id=1&password=P-2&x=y" << "P-2" << "user_id=1";
        QTest::newRow("bearer header") << "Authorization: Bearer T-3" << "T-3" << "Authorization: Bearer ";
    }

    void loggableBodyHidesEverySecret()
    {
        QFETCH(QString, body);
        QFETCH(QString, secret);
        QFETCH(QString, kept);
        const QString logged = SecretRedaction::loggableBody(body);
        for (const QString& one : secret.split('|'))
            QVERIFY2(!logged.contains(one), qPrintable(logged));
        QVERIFY2(logged.contains(kept), qPrintable(logged));
        QVERIFY2(logged.contains(SecretRedaction::marker), qPrintable(logged));
    }
};

QV_REGISTER_TEST(SecretRedactionTest)
#include "SecretRedactionTest.moc"
