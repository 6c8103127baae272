/*
 * Searches the C++ sources under src/ for the ways a program is run through a command shell and
 * fails with a list of the files that do. Each source first loses its comments and is then matched
 * against a table of patterns; the first that matches names the use. A table of short code samples
 * checks the recogniser itself, so that a clean scan of the tree means something.
 */
#include "support/TestRegistry.h"
#include "support/TestPaths.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

// Nothing in src/ runs a tool through a command shell: every tool is started directly with an
// argument list, so that nothing inside an argument can become a command.
// (Declared before the helpers: moc does not read past their raw string literals.)
class NoShellTest : public QObject
{
    Q_OBJECT

private slots:
    void recognisesShellUses_data();
    void recognisesShellUses();
    void sourceTreeRunsNoToolThroughAShell();
};

namespace {

// The code of a C++ file without its comments (strings and characters kept), so that a
// comment that warns against a shell does not count as using one.
QString withoutComments(const QString& source)
{
    QString code;
    code.reserve(source.size());
    enum class State { Code, LineComment, BlockComment, String, Char, RawString } state = State::Code;
    QString rawEnd;
    for (qsizetype i = 0; i < source.size(); ++i) {
        const QChar c = source.at(i);
        const QChar next = i + 1 < source.size() ? source.at(i + 1) : QChar();
        switch (state) {
        case State::Code:
            if (c == '/' && next == '/') {
                state = State::LineComment;
                ++i;
                continue;
            }
            if (c == '/' && next == '*') {
                state = State::BlockComment;
                ++i;
                continue;
            }
            if (c == 'R' && next == '"') {
                // The text between R" and the bracket is the delimiter: for R"x(a)x" it is x, and
                // the literal ends at )x". Without an opening bracket the R counts as plain code
                // and the quote after it opens an ordinary string.
                const qsizetype open = source.indexOf('(', i + 2);
                if (open > 0) {
                    rawEnd = ')' + source.mid(i + 2, open - i - 2) + '"';
                    state = State::RawString;
                }
            } else if (c == '"') {
                state = State::String;
            } else if (c == '\'') {
                state = State::Char;
            }
            code += c;
            break;
        case State::LineComment:
            if (c == '\n') {
                state = State::Code;
                // The line break is kept so that the code before the comment does not run into the
                // next line.
                code += c;
            }
            break;
        case State::BlockComment:
            if (c == '*' && next == '/') {
                state = State::Code;
                ++i;
            }
            break;
        case State::String:
        case State::Char:
            code += c;
            if (c == '\\' && i + 1 < source.size()) {
                // An escaped character is copied together with its backslash, so that \" does not
                // end the string.
                code += next;
                ++i;
            } else if ((state == State::String && c == '"') || (state == State::Char && c == '\'') || c == '\n') {
                // A line break ends the literal too. A lone quote, such as the digit separator in
                // 10'000, thus stops counting at the end of its line unless a backslash comes
                // right before the break.
                state = State::Code;
            }
            break;
        case State::RawString:
            code += c;
            if (source.mid(i, rawEnd.size()) == rawEnd) {
                // The closing bracket is already copied, so only the rest of the end mark follows,
                // and i moves to its last character. For )" that is one more character and one
                // step.
                code += source.mid(i + 1, rawEnd.size() - 1);
                i += rawEnd.size() - 1;
                state = State::Code;
            }
            break;
        }
    }
    return code;
}

// What running a tool through a command shell looks like in C++ and Qt code.
const QList<std::pair<QString, QRegularExpression>>& shellUses()
{
    // Built once and shared, as the search runs for every source file. Order matters, since the
    // first match gives the reported name. Patterns that contain quotes want a whole literal such
    // as "cmd", or one that begins with "/c ". The one for system() looks at what stands before
    // the name, so that QRandomGenerator::system() passes while system(, std::system( and
    // ::system( are caught.
    static const QList<std::pair<QString, QRegularExpression>> uses = {
        {"cmd.exe", QRegularExpression(R"(cmd\.exe)", QRegularExpression::CaseInsensitiveOption)},
        {"\"cmd\"", QRegularExpression(R"("cmd")", QRegularExpression::CaseInsensitiveOption)},
        {"COMSPEC", QRegularExpression(R"("%?COMSPEC%?")", QRegularExpression::CaseInsensitiveOption)},
        {"cmd's /c", QRegularExpression(R"("/[ck]"|"/[ck] )", QRegularExpression::CaseInsensitiveOption)},
        {"a Unix shell", QRegularExpression(R"("(/bin/|/usr/bin/)?(ba|da|z)?sh(\.exe)?")")},
        {"sh -c", QRegularExpression(R"(\b(ba|da|z)?sh\s+-c\b)")},
        {"QProcess::startCommand", QRegularExpression(R"(\bstartCommand\s*\()")},
        {"system()", QRegularExpression(R"((^|[^\w.>:])system\s*\(|\bstd::system\s*\(|(^|[^\w:])::system\s*\()")},
        {"popen()", QRegularExpression(R"(\b_?popen\s*\()")},
        {"ShellExecute", QRegularExpression(R"(\bShellExecute)")},
    };
    return uses;
}

// The first shell use in the code, as its name; empty when there is none.
QString shellUseIn(const QString& source)
{
    const QString code = withoutComments(source);
    for (const auto& [name, pattern] : shellUses())
        if (pattern.match(code).hasMatch())
            return name;
    return {};
}

} // namespace

void NoShellTest::recognisesShellUses_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("shell");
    QTest::newRow("cmd /c") << R"(runner.run("cmd", {"/c", "route print"}, 5s);)" << true;
    QTest::newRow("cmd.exe path") << R"(QString tool = "C:\\Windows\\System32\\cmd.exe";)" << true;
    QTest::newRow("sh -c") << R"(process.start("sh", {"-c", line});)" << true;
    QTest::newRow("bin bash") << R"(process.start("/bin/bash", args);)" << true;
    QTest::newRow("startCommand") << R"(process.startCommand("route print");)" << true;
    QTest::newRow("system") << R"(std::system("taskkill /F /IM xray.exe");)" << true;
    QTest::newRow("popen") << R"(FILE* f = popen("netstat -ano", "r");)" << true;
    QTest::newRow("direct run") << R"(runner.run("route", {"print", "0.0.0.0"}, 5s);)" << false;
    // A -c argument on its own is no shell use; it has to follow sh or one of its relatives.
    QTest::newRow("xray -c") << R"(launchRequest.args = {"run", "-c", configPath};)" << false;
    QTest::newRow("global system") << R"(::system(line.c_str());)" << true;
    QTest::newRow("random system generator") << R"(QRandomGenerator::system()->generate64();)" << false;
    QTest::newRow("system environment") << R"(QProcessEnvironment::systemEnvironment();)" << false;
    QTest::newRow("in a comment") << "// never \"cmd\" /c or sh -c here\nrun(\"reg\", args);" << false;
    QTest::newRow("in a block comment") << "/* system(\"x\") */ int a = 1;" << false;
    // If the // of the address were taken for a comment, the shell call after it would vanish
    // unseen.
    QTest::newRow("after a url") << R"(QUrl u("https://a/b"); run("cmd", {"/c", x});)" << true;
}

void NoShellTest::recognisesShellUses()
{
    QFETCH(QString, code);
    QFETCH(bool, shell);
    // Compares only whether a use was found, not which name it was given.
    QCOMPARE(!shellUseIn(code).isEmpty(), shell);
}

void NoShellTest::sourceTreeRunsNoToolThroughAShell()
{
    // Only src/ is searched, so the samples and patterns in this test are not reported themselves.
    const QString root = QStringLiteral(QUORVIA_SOURCE_DIR) + "/src";
    QDirIterator files(root, {"*.cpp", "*.h", "*.hpp", "*.cc"}, QDir::Files, QDirIterator::Subdirectories);
    int scanned = 0;
    QStringList offenders;
    while (files.hasNext()) {
        QFile file(files.next());
        // A file that cannot be read fails the test instead of being passed over.
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        ++scanned;
        const QString use = shellUseIn(QString::fromUtf8(file.readAll()));
        if (!use.isEmpty())
            offenders << file.fileName().mid(root.size() + 1) + " (" + use + ")";
    }
    // A wrong folder would give no files and so no offenders; the minimum keeps that from counting
    // as success.
    QVERIFY2(scanned > 10, qPrintable(QStringLiteral("only %1 files under %2").arg(scanned).arg(root)));
    QVERIFY2(offenders.isEmpty(), qPrintable("runs a tool through a shell: " + offenders.join(", ")));
}

QV_REGISTER_TEST(NoShellTest)
#include "NoShellTest.moc"
