/*
 * Runs the openssl tool to make a short-lived certificate authority in a folder and to sign server
 * certificates with it. The constructor writes ca.key and ca.pem, and issueServerCertificate reads
 * both back from that folder, so isValid should hold before it is called. Each openssl run blocks
 * until it ends, and the files are left in place afterwards.
 */
#include "support/backend/TestCertificateAuthority.h"

#include <QDir>
#include <QFile>
#include <QProcess>

TestCertificateAuthority::TestCertificateAuthority(QString folder, QString commonName) : _folder(std::move(folder))
{
    // The folder has to exist first, as openssl does not create directories for its output files.
    QDir().mkpath(_folder);
    const QDir dir(_folder);
    // "-nodes" leaves the key unencrypted, so no passphrase prompt can hold up the run. The CA
    // flag and keyCertSign let verifiers accept this certificate as an issuer.
    _valid = openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-sha256",
                      "-keyout", dir.filePath("ca.key"), "-out", dir.filePath("ca.pem"),
                      "-subj", "/CN=" + commonName,
                      "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

QString TestCertificateAuthority::certificatePath() const
{
    return QDir(_folder).filePath("ca.pem");
}

// A tool that cannot start, takes over 30 seconds, crashes or exits with a nonzero code gives
// false. Merging the channels puts openssl's error text into the warning.
bool TestCertificateAuthority::openssl(const QStringList& args) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start("openssl", args);
    const bool ok = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    if (!ok)
        qWarning("openssl %s failed: %s", qPrintable(args.join(' ')), process.readAll().constData());
    return ok;
}

// The name is the stem of the files written, so using it twice in one folder overwrites the
// earlier pair. Failure returns a Leaf with both paths empty.
TestCertificateAuthority::Leaf TestCertificateAuthority::issueServerCertificate(const QString& name,
                                                                                const QStringList& dnsNames,
                                                                                const QStringList& ipAddresses)
{
    const QDir dir(_folder);
    Leaf leaf{dir.filePath(name + ".pem"), dir.filePath(name + ".key")};
    const QString csr = dir.filePath(name + ".csr");
    const QString extensions = dir.filePath(name + ".ext");
    QStringList alternatives;
    for (const QString& dns : dnsNames)
        alternatives << "DNS:" + dns;
    for (const QString& ip : ipAddresses)
        alternatives << "IP:" + ip;
    QFile ext(extensions);
    if (!ext.open(QIODevice::WriteOnly))
        return {};
    ext.write(("subjectAltName=" + alternatives.join(',') + "\nextendedKeyUsage=serverAuth\n"
               "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n").toUtf8());
    // Closing flushes the buffered text to disk before openssl opens the file.
    ext.close();
    // Signing runs only if the key and request were made. The extensions are passed again at
    // signing because "x509 -req" does not copy them from the request by default.
    const bool ok = openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", leaf.keyPath, "-out", csr,
                             "-subj", "/CN=" + (dnsNames.isEmpty() ? name : dnsNames.first())})
        && openssl({"x509", "-req", "-in", csr, "-CA", certificatePath(), "-CAkey", dir.filePath("ca.key"),
                    "-CAcreateserial", "-days", "2", "-sha256", "-extfile", extensions, "-out", leaf.certificatePath});
    return ok ? leaf : Leaf{};
}
