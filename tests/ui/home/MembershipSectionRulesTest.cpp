/*
 * Covers the texts and choices of the home tab's membership section: greeting and badge, the
 * variant of the section, whether a check-in is due, and the speed line. Users and group answers
 * are built in memory and handed to the rules directly. A missing user or a missing answer is a
 * case of its own throughout, with a defined result instead of an error.
 */
#include "support/TestRegistry.h"
#include "ui/home/MembershipSectionRules.h"

#include <QTest>

// The welcome badge, the membership section's variant and the speed line.
class MembershipSectionRulesTest : public QObject
{
    Q_OBJECT

    static User userWithPlan(const QString& plan)
    {
        User user;
        user.name = "Ada";
        user.subscriptionPlan = plan;
        return user;
    }

private slots:
    void theWelcomeCard()
    {
        // Without a user the greeting keeps its trailing space with no name after it, and the
        // badge falls back to FREE.
        const auto nobody = MembershipSectionRules::welcome(nullptr, false);
        QCOMPARE(nobody.greeting, QString("Hello "));
        QCOMPARE(nobody.badge, QString("FREE"));
        const User lower = userWithPlan("premium");
        QVERIFY(MembershipSectionRules::welcome(&lower, false).starBadge);
        // The badge text is upper-cased for any spelling, but the star depends on the exact
        // lower-case "premium", so "Premium" gets the PREMIUM badge without a star.
        const User capital = userWithPlan("Premium");
        const auto welcome = MembershipSectionRules::welcome(&capital, true);
        QCOMPARE(welcome.badge, QString("PREMIUM"));
        QVERIFY(!welcome.starBadge);
        QCOMPARE(welcome.greeting, QString("你好 Ada"));
    }

    void theSectionsVariant_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<bool>("groupPremium");
        QTest::addColumn<bool>("groupFree");
        QTest::addColumn<int>("variant");
        using V = MembershipSectionRules::Variant;
        // Unlike the star badge, the variant accepts the capitalised plan name.
        QTest::newRow("Premium capital") << "Premium" << false << false << int(V::premium);
        // The group's answer can lift a plan. "intermediate" alone gives the variant "other", as a
        // row below shows, but with the group's premium flag it counts as premium.
        QTest::newRow("group says premium") << "intermediate" << true << false << int(V::premium);
        QTest::newRow("free") << "Free" << false << false << int(V::freeOrBasic);
        QTest::newRow("basic monthly") << "basic_monthly" << false << false << int(V::freeOrBasic);
        QTest::newRow("intermediate") << "intermediate" << false << false << int(V::other);
        // The group's free flag works the same way for a plan that the rules do not list as free
        // or basic.
        QTest::newRow("group says free") << "trial" << false << true << int(V::freeOrBasic);
    }

    void theSectionsVariant()
    {
        QFETCH(QString, plan);
        QFETCH(bool, groupPremium);
        QFETCH(bool, groupFree);
        const User user = userWithPlan(plan);
        QTEST(int(MembershipSectionRules::variant(&user, groupPremium, groupFree)), "variant");
        // Without a user there is no section at all, even with both group flags set.
        QCOMPARE(MembershipSectionRules::variant(nullptr, true, true), MembershipSectionRules::Variant::none);
    }

    void aMissingAnswerNeedsACheckin()
    {
        // No answer yet counts as a check-in being due. Only an answer that says otherwise turns
        // it off.
        QVERIFY(MembershipSectionRules::needsCheckin(std::nullopt));
        UserGroupResponse answer;
        answer.needsCheckin = false;
        QVERIFY(!MembershipSectionRules::needsCheckin(answer));
    }

    void theSpeedLine_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::addColumn<bool>("throttled");
        QTest::addColumn<qint64>("kbps");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("premium");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("icon");
        // The throttled speed is in kbps and the limit in Mbps, and the smaller one is shown. 5000
        // kbps is 5 Mbps, so a limit of 2 wins, while the limit of 8 in the next row loses.
        QTest::newRow("lower limit wins") << true << true << qint64(5000) << qint64(2) << false << "⚠️ Throttled: 2 Mbps" << "red" << "";
        QTest::newRow("higher limit loses") << true << true << qint64(5000) << qint64(8) << false << "⚠️ Throttled: 5 Mbps" << "red" << "";
        // A zero means "not given", not a speed of nothing. The limit of 3 is then shown alone,
        // and when both are zero the text is "Unlimited".
        QTest::newRow("limit without base") << true << true << qint64(0) << qint64(3) << false << "⚠️ Throttled: 3 Mbps" << "red" << "";
        QTest::newRow("both zero") << true << true << qint64(0) << qint64(0) << false << "⚠️ Throttled: Unlimited" << "red" << "";
        // Kbps are divided by 1000 and rounded: 2500 gives 2.5 and shows 3, and 1499 gives 1.499
        // and shows 1.
        QTest::newRow("halves round up") << true << true << qint64(2500) << qint64(0) << false << "⚠️ Throttled: 3 Mbps" << "red" << "";
        QTest::newRow("1499 rounds down") << true << false << qint64(1499) << qint64(0) << false << "⚡ Speed: 1 Mbps" << "muted" << "speed";
        // The limit counts only while throttled. Here it is 1, yet the line shows the full 2 Mbps.
        QTest::newRow("premium green") << true << false << qint64(2000) << qint64(1) << true << "⚡ Speed: 2 Mbps" << "green" << "speed";
        // Without an answer the limit of 2 is ignored too, since nothing says that the user is
        // throttled.
        QTest::newRow("no answer") << false << false << qint64(0) << qint64(2) << false << "⚡ Speed: Unlimited" << "muted" << "speed";
    }

    void theSpeedLine()
    {
        QFETCH(bool, answered);
        QFETCH(bool, throttled);
        QFETCH(qint64, kbps);
        QFETCH(qint64, limit);
        QFETCH(bool, premium);
        std::optional<UserGroupResponse> group;
        // Left empty for the "no answer" row, which is different from an answer full of default
        // values.
        if (answered) {
            group = UserGroupResponse{};
            group->speedThrottled = throttled;
            group->throttledSpeedKbps = kbps;
        }
        const auto line = MembershipSectionRules::speedLine(group, limit, premium, false);
        QTEST(line.text, "text");
        QTEST(line.color, "color");
        QTEST(line.icon, "icon");
    }

    void theChineseSpeedLine()
    {
        UserGroupResponse group;
        group.speedThrottled = true;
        group.throttledSpeedKbps = 0;
        QCOMPARE(MembershipSectionRules::speedLine(group, 0, false, true).text, QString("⚠️ 限速中: 无限制"));
        QCOMPARE(MembershipSectionRules::speedLine(group, 0, false, true).icon, QString()); // one warning sign, the text's
    }
};

QV_REGISTER_TEST(MembershipSectionRulesTest)
#include "MembershipSectionRulesTest.moc"
