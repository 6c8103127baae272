/*
 * Checks the label, colours and icon that PlanLabel derives from an optional plan name. Each row
 * holds one plan with its expected results, and a single slot compares them all.
 */
#include "support/TestRegistry.h"
#include "ui/display/PlanLabel.h"

#include <QTest>

// The plan label and its colours: the chip looks at the lower-cased plan, the app bar badge
// only at the exact "premium".
class PlanLabelTest : public QObject
{
    Q_OBJECT

private slots:
    void labelsAndColours_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("icon");

        QTest::newRow("no user") << false << "" << "FREE" << "免费" << "orange" << "orange" << "person";
        QTest::newRow("exact premium") << true << "premium" << "PREMIUM" << "高级会员" << "green" << "green" << "star";
        QTest::newRow("capitalised Premium") << true << "Premium" << "PREMIUM" << "高级会员" << "green" << "orange" << "person";
        // "intermediate" has no label of its own and is shown as FREE.
        QTest::newRow("intermediate") << true << "intermediate" << "FREE" << "免费" << "orange" << "orange" << "person";
        // The label and chip accept more than an exact name. With both words present premium wins
        // over basic, while the badge stays orange.
        QTest::newRow("premium basic") << true << "premium basic" << "PREMIUM" << "高级会员" << "green" << "orange" << "person";
        QTest::newRow("Basic") << true << "Basic" << "BASIC" << "基础会员" << "orange" << "orange" << "person";
        QTest::newRow("record default Free") << true << "Free" << "FREE" << "免费" << "orange" << "orange" << "person";
        QTest::newRow("empty plan") << true << "" << "FREE" << "免费" << "orange" << "orange" << "person";
    }

    void labelsAndColours()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, plan);
        // No value means nobody is signed in, which differs from a signed-in user whose plan is
        // empty. Both must give the same free results.
        const std::optional<QString> value = signedIn ? std::optional<QString>(plan) : std::nullopt;
        // QTEST compares with the row's column of that name; the flag selects the Chinese text.
        QTEST(PlanLabel::text(value, false), "english");
        QTEST(PlanLabel::text(value, true), "chinese");
        QTEST(PlanLabel::chipColor(value), "chip");
        QTEST(PlanLabel::badgeColor(value), "badge");
        QTEST(PlanLabel::badgeIcon(value), "icon");
    }
};

QV_REGISTER_TEST(PlanLabelTest)
#include "PlanLabelTest.moc"
