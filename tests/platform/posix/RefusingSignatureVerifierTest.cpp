/*
 * Checks that the verifier used on POSIX turns down an existing file and a missing one alike, with
 * a reason and without a file hold.
 */
#include "platform/posix/RefusingSignatureVerifier.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class RefusingSignatureVerifierTest : public QObject
{
    Q_OBJECT

private slots:
    void refusesEveryFileAndHoldsNothing()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("Quorvia_1.0.160_setup.exe");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("MZ");
        file.close();
        RefusingSignatureVerifier verifier;
        // The first path exists and starts with the "MZ" of a Windows program, the second does not
        // exist; neither may change the verdict.
        for (const QString& candidate : {path, folder.filePath("missing.exe")}) {
            const SignatureVerdict verdict = runTask(verifier.verify(candidate));
            QVERIFY(!verdict.trusted);
            QVERIFY(!verdict.reason.isEmpty());
            QVERIFY(!verdict.fileHold);
        }
    }
};

QV_REGISTER_TEST(RefusingSignatureVerifierTest)
#include "RefusingSignatureVerifierTest.moc"
