/*
 * Feeds small country tables to ChinaRouteList::build and compares the CIDRs, address totals,
 * refusal messages and generated texts with expected values. The helpers write rows as integer
 * ranges and turn results back into strings. Most cases use bounds of 1 so that a tiny table is
 * accepted, while the refusal cases use the default bounds and therefore need thousands of
 * generated ranges. The last test reads the files the build made instead, and skips if either
 * cannot be opened.
 */
#include "ChinaRouteList.h"
#include "support/TestPaths.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <sstream>

namespace {
// A table row "INTIPLOW,INTIPHIGH,CC" from dotted quads.
std::string row(const char* first, const char* last, const char* country = "CN")
{
    const auto value = [](const char* quad) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        std::sscanf(quad, "%u.%u.%u.%u", &a, &b, &c, &d);
        return std::to_string((std::uint64_t(a) << 24) | (b << 16) | (c << 8) | d);
    };
    return value(first) + "," + value(last) + "," + country + "\n";
}

// Bounds of 1 and 1 keep the size limits out of the way of tests about parsing and merging.
ChinaRouteList::Result built(const std::string& table, ChinaRouteList::Bounds bounds = {1, 1})
{
    std::istringstream in(table);
    return ChinaRouteList::build(in, "CN", bounds);
}

// Keeps the order of the result, so comparing these lists checks the sorting as well as the
// content.
QStringList textsOf(const ChinaRouteList::Result& result)
{
    QStringList texts;
    for (const ChinaRouteList::Cidr& cidr : result.cidrs)
        texts << QString::fromStdString(cidr.text());
    return texts;
}

// n ranges of 2^17 addresses, each one /15, 2^18 apart from 11.0.0.0 on (no reserved space).
std::string separateBlocks(int n, std::uint64_t size = 1u << 17)
{
    std::string table;
    for (int i = 0; i < n; ++i) {
        const std::uint64_t first = 0x0B000000u + std::uint64_t(i) * (1u << 18);
        table += std::to_string(first) + "," + std::to_string(first + size - 1) + ",CN\n";
    }
    return table;
}
} // namespace

// Qt Test runs a slot once for each row its _data partner adds, so the two names must stay paired
// and QFETCH must use the column names.
class ChinaRouteListTest : public QObject
{
    Q_OBJECT

private slots:
    void theCnRowsAsCidrs_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("a range on CIDR boundaries") << QString::fromStdString(row("1.0.1.0", "1.0.1.255"))
                                                   << QStringList{"1.0.1.0/24"};
        // A block must start on a multiple of its size: .1 stands alone, .2-.3 and .4-.5 form
        // pairs, and .6 stands alone because a pair would take in .7.
        QTest::newRow("a range that is not")
            << QString::fromStdString(row("1.0.1.1", "1.0.1.6"))
            << QStringList{"1.0.1.1/32", "1.0.1.2/31", "1.0.1.4/31", "1.0.1.6/32"};
        QTest::newRow("adjacent ranges merged, in any order")
            << QString::fromStdString(row("1.0.1.0", "1.0.1.255") + row("1.0.0.0", "1.0.0.255"))
            << QStringList{"1.0.0.0/23"};
        QTest::newRow("contained and overlapping ranges merged")
            << QString::fromStdString(row("1.0.0.0", "1.0.3.255") + row("1.0.1.0", "1.0.1.255") + row("1.0.3.0", "1.0.4.255"))
            << QStringList{"1.0.0.0/22", "1.0.4.0/24"};
        QTest::newRow("a CN range inside reserved space dropped")
            << QString::fromStdString(row("10.1.0.0", "10.1.255.255") + row("224.0.0.0", "224.0.0.255") + row("1.0.1.0", "1.0.1.255"))
            << QStringList{"1.0.1.0/24"};
        QTest::newRow("a CN range reaching into reserved space cut at its edge")
            << QString::fromStdString(row("100.63.255.0", "100.64.0.255") + row("192.167.255.0", "192.168.0.255"))
            << QStringList{"100.63.255.0/24", "192.167.255.0/24"};
        // "CNX" shows that the country code is compared whole, not by its first two letters.
        QTest::newRow("non-CN rows ignored")
            << QString::fromStdString(row("1.0.0.0", "1.0.0.255", "AU") + row("1.0.1.0", "1.0.1.255")
                                      + row("1.0.2.0", "1.0.2.255", "??") + row("1.0.3.0", "1.0.3.255", "CNX"))
            << QStringList{"1.0.1.0/24"};
        // The two halves would fit a single /7, so this row fails if the width limit goes.
        QTest::newRow("no block wider than a /8")
            << QString::fromStdString(row("36.0.0.0", "37.255.255.255")) << QStringList{"36.0.0.0/8", "37.0.0.0/8"};
        QTest::newRow("comments, blanks, CRLF and malformed rows")
            << QString("# header\r\n\r\n%1\r\nabc\r\n5,4,CN\r\n4294967296,4294967296,CN\r\n1,2\r\n 16777984 ,16778239,CN\r\n")
                   .arg(QString::fromStdString(row("1.0.1.0", "1.0.1.255")).trimmed())
            << QStringList{"1.0.1.0/24", "1.0.3.0/24"};
    }
    void theCnRowsAsCidrs()
    {
        QFETCH(QString, table);
        QFETCH(QStringList, expected);
        const ChinaRouteList::Result result = built(table.toStdString());
        QVERIFY2(!result.refused(), result.refusal.c_str());
        QCOMPARE(textsOf(result), expected);
        // Recounting from the CIDRs ties the total to the merged result; adding up the raw rows
        // would count overlaps twice.
        std::uint64_t addresses = 0;
        for (const ChinaRouteList::Cidr& cidr : result.cidrs)
            addresses += cidr.addressCount();
        QCOMPARE(result.addresses, addresses);
    }

    void theRefusalBounds_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("3000 CIDRs over 250 million addresses") << QString::fromStdString(separateBlocks(3000)) << "";
        // These ranges still cover 2999 x 131072 = 393084928 addresses, so the CIDR count alone
        // causes the refusal.
        QTest::newRow("2999 CIDRs") << QString::fromStdString(separateBlocks(2999))
                                    << "the table gives 2999 CIDRs for CN, fewer than 3000";
        // The count is just enough here, but 3000 x 256 = 768000 addresses are too few, so the
        // second bound is tested by itself.
        QTest::newRow("3000 CIDRs of 256 addresses")
            << QString::fromStdString(separateBlocks(3000, 256))
            << "the table's 3000 CIDRs for CN cover 768000 addresses, under 250000000";
        // Semicolons make both lines malformed, the heading included, hence the 2 rows in the
        // message.
        QTest::newRow("no CN row at all, a table of another format")
            << "ip_from;ip_to;country\n1;2;CN\n" << "the table gives 0 CIDRs for CN, fewer than 3000 (2 rows were not \"INTIPLOW,INTIPHIGH,CC\")";
    }
    void theRefusalBounds()
    {
        QFETCH(QString, table);
        QFETCH(QString, refusal);
        const ChinaRouteList::Result result = built(table.toStdString(), ChinaRouteList::Bounds());
        QCOMPARE(QString::fromStdString(result.refusal), refusal);
    }

    void theListNamesItsSourceAndLicence()
    {
        // The comment lines at the top of the table are the source of the export time and licence
        // expected below. The two ranges hold 256 and 2048 addresses, together 2304.
        const std::string table = "# Below is the header from the original export:\n"
                                  "# Generated: Thu, 25 Jun 2026 04:33:59 GMT\n"
                                  "# Vendor:    IPFire Project\n"
                                  "# License:   CC BY-SA 4.0\n"
                                  "# This database has been obtained from https://location.ipfire.org/\n"
                                  "# Find the full license terms at https://creativecommons.org/licenses/by-sa/4.0/\n"
            + row("1.0.1.0", "1.0.1.255") + row("1.0.8.0", "1.0.15.255");
        const ChinaRouteList::Result result = built(table);
        const QStringList lines = QString::fromStdString(ChinaRouteList::listText(result, "the test table")).split('\n');
        const QStringList header = lines.filter(QRegularExpression("^#"));
        QVERIFY(header.contains("# Made by the build (tools/chnroute) from the test table."));
        QVERIFY(header.contains("# Source: the IPFire Project's Location database, https://location.ipfire.org/"));
        QVERIFY(header.contains("# Exported: Thu, 25 Jun 2026 04:33:59 GMT"));
        QVERIFY(header.contains("# Licence: CC BY-SA 4.0, https://creativecommons.org/licenses/by-sa/4.0/"));
        QVERIFY(header.contains("# 2 CIDRs covering 2304 addresses."));
        // Skipping as many lines as there are header lines works only if they all come first. The
        // empty last entry shows that the text ends with a line break.
        QCOMPARE(lines.mid(header.size()), (QStringList{"1.0.1.0/24", "1.0.8.0/21", ""}));
        const QString notice = QString::fromStdString(ChinaRouteList::noticeText(result, "the test table"));
        QVERIFY(notice.contains("Licence: CC BY-SA 4.0"));
        QVERIFY(notice.contains("https://creativecommons.org/licenses/by-sa/4.0/"));
        QVERIFY(notice.contains("Thu, 25 Jun 2026 04:33:59 GMT"));
    }

    // The bundle's list and notice name where the data came from by its package, never by a
    // folder of the machine that built them.
    void theBuiltListNamesThePackageNotTheBuildMachine()
    {
        QFile list(QStringLiteral(QUORVIA_BUILD_ASSETS_DIR "/data/chnroute.txt"));
        QFile notice(QStringLiteral(QUORVIA_BUILD_ASSETS_DIR "/data/chnroute-NOTICE.txt"));
        if (!list.open(QIODevice::ReadOnly) || !notice.open(QIODevice::ReadOnly))
            QSKIP("this build made no China address list (no country table)");
        // If the line is missing, value(0) gives an empty string, and the check below then fails
        // instead of reading past the list.
        const QString made = QString::fromUtf8(list.readAll()).split('\n').filter("# Made by the build").value(0);
        QVERIFY2(made.contains("tor-geoipdb") || made.contains("from the table "), qPrintable(made));
        // From the list just its origin line is searched, but the notice is searched whole.
        for (const QString& text : {made, QString::fromUtf8(notice.readAll())})
            for (const char* machinePath : {"/usr/local/", QUORVIA_SOURCE_DIR, QUORVIA_TEST_BINARY_DIR, "/home/", "/tmp/"})
                QVERIFY2(!text.contains(QLatin1String(machinePath)), qPrintable(text));
    }
};

QV_REGISTER_TEST(ChinaRouteListTest)
#include "ChinaRouteListTest.moc"
