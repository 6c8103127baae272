// Text-only: the command texts of literals after a comment of its own line, raw strings over
// several lines and commands built from pieces at run time.
#include <QString>

QString commentedActs(const QString& path)
{
    QString script;
    /* a comment first */ script = "Remove-Item " + path; // planted
    /*
     * a block comment's own lines are no code, but what follows its end is:
     */ script += QStringLiteral("Move-Item a b"); // planted
    script += QString::fromUtf8(R"(Copy-Item -Path a)"); // planted
    script += QString::fromUtf8(R"ps( // planted
        $target = 'b' ; Set-Content -Path $target -Value x
    )ps");
    script += QStringLiteral("Remove-") + QStringLiteral("Item ") + path; // planted
    script += QStringLiteral("%1-Item %2").arg(QStringLiteral("New"), path); // planted
    return script;
}
