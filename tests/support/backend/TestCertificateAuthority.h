#pragma once

#include <QString>
#include <QStringList>

// A certificate authority made at test time with the openssl command-line tool, and server
// certificates it signs. Nothing here is ever trusted outside the test that made it.
class TestCertificateAuthority
{
public:
    // Creates the CA's key and certificate in folder (created when missing).
    explicit TestCertificateAuthority(QString folder, QString commonName = QStringLiteral("Quorvia Test CA"));

    bool isValid() const { return _valid; }
    QString certificatePath() const; // PEM
    QString folder() const { return _folder; }

    struct Leaf
    {
        QString certificatePath;
        QString keyPath;
    };
    // A server certificate for the DNS names and IP addresses given, signed by this CA.
    Leaf issueServerCertificate(const QString& name, const QStringList& dnsNames, const QStringList& ipAddresses = {});

private:
    bool openssl(const QStringList& args) const;

    QString _folder;
    bool _valid = false;
};
