/*
 * Checks the text that NumberText::shortestDecimal gives for doubles, one table row per value:
 * whole numbers keep one decimal, fractions show no binary noise, and very small or very large
 * values take the exponent form.
 */
#include "base/NumberText.h"
#include "support/TestRegistry.h"

#include <QTest>

class NumberTextTest : public QObject
{
    Q_OBJECT

private slots:
    void shortestDecimalKeepsOneDecimal_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 10.0 << "10.0";
        QTest::newRow("zero") << 0.0 << "0.0";
        QTest::newRow("cents") << 9.99 << "9.99";
        QTest::newRow("no float noise") << 0.1 << "0.1";
        QTest::newRow("negative") << -2.5 << "-2.5";
        QTest::newRow("large whole price") << 100000.0 << "100000.0";
        // Stays plain here, where QString::number with its default six digits would already give
        // "1e+06".
        QTest::newRow("a million") << 1e6 << "1000000.0";
        QTest::newRow("tiny") << 1.5e-7 << "1.5e-7";
        QTest::newRow("huge") << 1e21 << "1e+21";
    }
    void shortestDecimalKeepsOneDecimal()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(NumberText::shortestDecimal(value), text);
    }
};

QV_REGISTER_TEST(NumberTextTest)
#include "NumberTextTest.moc"
