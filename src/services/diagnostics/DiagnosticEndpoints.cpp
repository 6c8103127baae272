/*
 * Builds the default table of public hosts, together with the two regular expressions that
 * PublicIpSection runs over a China-side answer to capture its IPv4 address.
 */
#include "services/diagnostics/DiagnosticEndpoints.h"

QString DiagnosticEndpoints::jsonMemberPattern(const QString& key)
{
    // The key enters the expression unescaped, so it must hold no regex metacharacters.
    return "\"" + key + "\"\\s*:\\s*\"([0-9.]+)\"";
}

QString DiagnosticEndpoints::dottedQuadPattern()
{
    return QStringLiteral("\\b(\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3})\\b");
}

DiagnosticEndpoints DiagnosticEndpoints::defaults()
{
    DiagnosticEndpoints table;
    table.foreignIpEchoUrls = {"https://api.ipify.org", "https://icanhazip.com", "https://ifconfig.me/ip"};
    table.chinaIpProbes = {
        {"http://pv.sohu.com/cityjson?ie=utf-8", jsonMemberPattern("cip")},
        {"https://myip.ipip.net/", dottedQuadPattern()},
        {"https://www.taobao.com/help/getip.php", dottedQuadPattern()},
        {"https://vv.video.qq.com/IPShare/info", jsonMemberPattern("ip")},
    };
    table.foreignSites = {"https://www.youtube.com", "https://www.google.com", "https://www.microsoft.com",
                          "https://www.apple.com"};
    table.chineseSites = {"https://www.baidu.com", "https://www.bilibili.com", "https://www.qq.com",
                          "https://www.taobao.com"};
    // The byte count equals ProbeFigures::downloadBytes (2 * 1024 * 1024 = 2097152). Change both
    // together, because a shorter download is reported as truncated.
    table.speedTestUrl = "https://speed.cloudflare.com/__down?bytes=2097152";
    return table;
}
