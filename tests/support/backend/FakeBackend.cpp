/*
 * Runs a scripted HTTPS service inside the test process, with one listener per domain on loopback
 * addresses and one plain HTTP listener. A Listener accepts a socket according to its mode and
 * hands it to a Connection, which cuts requests out of the byte stream, has the backend record
 * them and choose an answer, and writes that answer. Answers come from an earlier one kept under
 * the idempotency key, else from the best matching script, else from the default. All of it is
 * driven by socket signals and timers, so the event loop must run while a client waits.
 */
#include "support/backend/FakeBackend.h"
#include "support/TestPaths.h"

#include "platform/HttpClientFactory.h"
#include "platform/PlatformContext.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QProcess>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>
#include <utility>

namespace {

// The CA signs the server certificate, while the rogue one signs itself: a client that trusts just
// this CA accepts the first and refuses the second.
struct TlsMaterial
{
    QSslCertificate ca;
    QSslCertificate server;
    QSslKey serverKey;
    QSslCertificate rogue; // self-signed, for the same addresses
    QSslKey rogueKey;
};

// Blocks for up to 30 seconds and ends the test process on failure. A missing openssl program ends
// up there too, since waitForFinished() is then false.
void runOpenssl(const QString& folder, const QStringList& args)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), args);
    // Test set-up only, before the event loop matters.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        qFatal("FakeBackend: openssl %s failed: %s", qPrintable(args.join(' ')),
               process.readAll().constData());
}

// A short write counts as a failure too, so openssl is not given half a file.
void writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("FakeBackend: cannot write %s", qPrintable(path));
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("FakeBackend: cannot read %s", qPrintable(path));
    return file.readAll();
}

// The files that are read back later, and so the test of whether a cached folder is complete. The
// CA's own key is not among them: it is needed while signing and not afterwards.
const QStringList& materialFiles()
{
    static const QStringList files{"ca.crt", "server.crt", "server.key", "rogue.crt", "rogue.key"};
    return files;
}

// The order matters: the CA must exist before it can sign, and the request and the extension file
// must both be written before the x509 step reads them.
void generateInto(const QString& folder)
{
    // With -nodes the keys are written unencrypted, so they can be loaded without a passphrase.
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    // Clients compare the address they connected to with this list, so a listener on another
    // address needs an entry here. A cached folder is not made again when the list changes.
    const QString addresses = "subjectAltName=IP:127.0.0.1,IP:127.0.0.2,IP:127.0.0.3,DNS:localhost";
    runOpenssl(folder, QStringList{"req", "-x509"} + ec +
                           QStringList{"-keyout", "ca.key", "-out", "ca.crt", "-days", "3650", "-subj",
                                       "/CN=Quorvia Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                                       "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    runOpenssl(folder, QStringList{"req"} + ec +
                           QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
    writeText(folder + "/server.ext", (addresses + "\nbasicConstraints=CA:FALSE\n"
                                                   "keyUsage=digitalSignature,keyEncipherment\n"
                                                   "extendedKeyUsage=serverAuth\n")
                                          .toUtf8());
    runOpenssl(folder, {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                        "-CAcreateserial", "-out", "server.crt", "-days", "3650", "-extfile", "server.ext"});
    runOpenssl(folder, QStringList{"req", "-x509"} + ec +
                           QStringList{"-keyout", "rogue.key", "-out", "rogue.crt", "-days", "3650", "-subj",
                                       "/CN=127.0.0.1", "-addext", addresses});
}

// Made once and cached in the build folder; test processes running side by side each build
// in a folder of their own and the first rename wins.
const TlsMaterial& tlsMaterial()
{
    // A function-local static: the work is done on the first call and later calls in the process
    // get the same material.
    static const TlsMaterial material = [] {
        const QString folder = QStringLiteral(QUORVIA_TEST_BINARY_DIR) + "/fake-backend-tls";
        auto complete = [&] {
            for (const QString& name : materialFiles())
                if (!QFile::exists(folder + '/' + name))
                    return false;
            return true;
        };
        if (!complete()) {
            // The scratch folder lies beside the final one, so the rename stays within one parent
            // folder and the final name does not show a half-made set.
            const QString scratch = folder + ".tmp-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
            QDir().mkpath(scratch);
            generateInto(scratch);
            // The rename fails when another process has already put its folder there; this one
            // then drops its own files and reads the other's. The check below catches a rename
            // that failed for a different reason.
            if (!QDir().rename(scratch, folder))
                QDir(scratch).removeRecursively();
            if (!complete())
                qFatal("FakeBackend: no TLS material in %s", qPrintable(folder));
        }
        TlsMaterial m;
        m.ca = QSslCertificate(readAll(folder + "/ca.crt"));
        m.server = QSslCertificate(readAll(folder + "/server.crt"));
        m.serverKey = QSslKey(readAll(folder + "/server.key"), QSsl::Ec);
        m.rogue = QSslCertificate(readAll(folder + "/rogue.crt"));
        m.rogueKey = QSslKey(readAll(folder + "/rogue.key"), QSsl::Ec);
        // The certificate and key constructors report no error; unreadable input shows up just as
        // a null object.
        if (m.ca.isNull() || m.server.isNull() || m.serverKey.isNull() || m.rogue.isNull() || m.rogueKey.isNull())
            qFatal("FakeBackend: unreadable TLS material in %s", qPrintable(folder));
        return m;
    }();
    return material;
}

// A status without an entry gets the filler "Status"; the number in the status line is what
// carries the meaning.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

// One origin: a TCP listener that speaks TLS (or plain HTTP for the ping listener).
class FakeBackend::Listener : public QTcpServer
{
public:
    Listener(FakeBackend* backend, int index, QHostAddress address, bool tls)
        : _backend(backend), _index(index), _address(std::move(address)), _tls(tls)
    {
        // Port 0 lets the system pick a free one. It is remembered in _port, because serverPort()
        // gives 0 once the listener is closed and setMode() has to come back on the same port.
        if (!listen(_address, 0))
            qFatal("FakeBackend: cannot listen on %s: %s", qPrintable(_address.toString()),
                   qPrintable(errorString()));
        _port = serverPort();
    }

    quint16 port() const { return _port; }
    QString host() const { return _address.toString(); }

    // Aborts the open connections, then stops or resumes listening. Sockets accepted while
    // stalling are kept in _stalled and are left alone here; dropStalled() ends those.
    void setMode(Mode mode)
    {
        _mode = mode;
        // Kept-alive connections must not outlive a change: the client has to connect anew.
        for (const auto& socket : _open)
            if (socket)
                socket->abort();
        _open.clear();
        // Closing the listener makes the system refuse new connections. The other modes keep it
        // open and take effect in incomingConnection(), as each connection arrives.
        if (mode == Mode::refusing) {
            close();
        } else if (!isListening() && !listen(_address, _port)) {
            qFatal("FakeBackend: cannot listen again on %s:%u", qPrintable(_address.toString()), _port);
        }
    }

    void dropStalled()
    {
        for (const auto& socket : _stalled)
            if (socket)
                socket->abort();
        _stalled.clear();
    }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    FakeBackend* _backend;
    int _index;
    QHostAddress _address;
    bool _tls;
    quint16 _port = 0;
    Mode _mode = Mode::serving;
    QList<QPointer<QSslSocket>> _stalled;
    // QPointers, because these sockets delete themselves after disconnecting and their entries
    // then turn null.
    QList<QPointer<QSslSocket>> _open;
};

// One client connection: reads HTTP/1.1 requests one after the other and answers them.
class FakeBackend::Connection : public QObject
{
public:
    // A child of its socket, so it goes when the socket does. The socket is deleted by
    // deleteLater, which leaves onClosed() time to run first.
    Connection(FakeBackend* backend, int index, QSslSocket* socket)
        : QObject(socket), _backend(backend), _index(index), _socket(socket)
    {
        connect(socket, &QIODevice::readyRead, this, &Connection::onData);
        connect(socket, &QAbstractSocket::disconnected, this, &Connection::onClosed);
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    // Takes as many whole requests as the buffer holds. A delayed or stalled answer sets _busy,
    // and what arrives meanwhile waits in the buffer, so answers keep the order of the requests.
    void onData()
    {
        _buffer += _socket->readAll();
        while (!_busy) {
            std::optional<Request> request = takeRequest();
            if (!request)
                return;
            // Must be asked before respond(), which stores the new answer under the request's key:
            // asked afterwards, a first request would look like a replay.
            request->replayed = _backend->replayFor(*request).has_value();
            _backend->record(*request);
            // Noted before answering, because a dropped answer aborts the socket and onClosed()
            // then runs from within answer().
            _carried.append(*request);
            answer(*request, _backend->respond(*request));
        }
    }

    // Reports the fate of each request once the connection has ended. With three requests carried
    // and two answered, the first two are reported as answered and the third as not.
    void onClosed()
    {
        // Requests are answered in the order they came, so the first ones are the answered ones.
        const QList<Request> carried = std::exchange(_carried, {});
        for (qsizetype i = 0; i < carried.size(); ++i)
            emit _backend->requestDone(carried[i], i < _answeredCount);
    }

    // One whole request off the buffer; nothing until it has arrived completely.
    std::optional<Request> takeRequest()
    {
        // Nothing is removed from the buffer until head and body are both complete, so an early
        // return loses nothing and parsing starts again from the head when more data comes.
        const qsizetype headEnd = _buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return std::nullopt;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed() takes
        // off.
        const QList<QByteArray> lines = _buffer.left(headEnd).split('\n');
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        Request request;
        request.domain = _index;
        request.method = start.value(0);
        const QByteArray target = start.value(1);
        const qsizetype question = target.indexOf('?');
        request.path = QString::fromLatin1(question < 0 ? target : target.left(question));
        request.query = question < 0 ? QString() : QString::fromLatin1(target.mid(question + 1));
        qint64 contentLength = 0;
        bool chunked = false;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Skips lines without a colon and lines with an empty name.
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                contentLength = value.toLongLong();
            if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0 && value.toLower().contains("chunked"))
                chunked = true;
        }
        qsizetype consumed = headEnd + 4;
        if (chunked) {
            QByteArray body;
            qsizetype pos = consumed;
            // Each round needs the size line, the data and the line end after it. For
            // "5\r\nhello\r\n0\r\n\r\n" the first size line ends at 1 and 1 + 2 + 5 + 2 = 10 bytes
            // are used; the zero chunk then ends at 11 + 2 + 0 + 2 = 15, the whole text.
            for (;;) {
                const qsizetype lineEnd = _buffer.indexOf("\r\n", pos);
                if (lineEnd < 0)
                    return std::nullopt;
                // The size is hexadecimal, and anything after a semicolon is a chunk extension,
                // which is dropped.
                const qint64 size = _buffer.mid(pos, lineEnd - pos).split(';').value(0).trimmed().toLongLong(nullptr, 16);
                if (_buffer.size() < lineEnd + 2 + size + 2)
                    return std::nullopt;
                body += _buffer.mid(lineEnd + 2, size);
                pos = lineEnd + 2 + size + 2;
                if (size == 0)
                    break;
            }
            request.body = body;
            consumed = pos;
        } else {
            // Without a Content-Length header the length is 0 and the request ends with its head.
            if (_buffer.size() < consumed + contentLength)
                return std::nullopt;
            request.body = _buffer.mid(consumed, contentLength);
            consumed += contentLength;
        }
        _buffer.remove(0, consumed);
        return request;
    }

    void answer(const Request& request, const Answer& answer)
    {
        // The delay runs on a timer, not by waiting, so other connections and the client in the
        // same process go on meanwhile.
        if (answer.delay.count() > 0) {
            _busy = true;
            QPointer<Connection> self(this);
            const bool head = request.method == "HEAD";
            QTimer::singleShot(answer.delay, this, [self, answer, head] {
                if (!self)
                    return;
                // Cleared before write(), which may set it again for a stalling answer, and before
                // onData(), which would otherwise not take the requests that came in during the
                // delay.
                self->_busy = false;
                self->write(answer, head);
                self->onData();
            });
            return;
        }
        write(answer, request.method == "HEAD");
    }

    void write(const Answer& answer, bool head)
    {
        // The client sees the connection end without a single byte of an answer, and the request
        // stays uncounted in _answeredCount.
        if (answer.drop) {
            _socket->abort();
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
        if (!answer.contentType.isEmpty())
            out += "Content-Type: " + answer.contentType + "\r\n";
        // The length headers describe the full body for a HEAD request too, although no body
        // follows.
        if (answer.chunked)
            out += "Transfer-Encoding: chunked\r\n";
        else
            out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        for (const auto& [name, value] : answer.headers)
            out += name + ": " + value + "\r\n";
        out += "\r\n";
        QByteArray body;
        if (!head && answer.chunked) {
            // Pieces of at most 16384 bytes: a body of 40000 goes out as 16384, 16384 and 7232,
            // with the sizes written as 4000, 4000 and 1c40. An empty body is just the closing
            // zero chunk.
            for (qsizetype at = 0; at < answer.body.size(); at += 16 * 1024) {
                const QByteArray piece = answer.body.mid(at, 16 * 1024);
                body += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
            }
            body += "0\r\n\r\n";
        } else if (!head) {
            body = answer.body;
        }
        // Cuts the body as it goes on the wire, so for a chunked answer the size lines count as
        // well. The head goes out whole: with 0 the client gets the headers and then waits for a
        // body that does not come.
        if (answer.stallAfter >= 0) {
            body.truncate(answer.stallAfter);
            _busy = true; // nothing more goes out on this connection
        }
        _socket->write(out + body);
        // Counts answers handed to the socket in full, which does not mean that the client has
        // read them.
        if (answer.stallAfter < 0)
            ++_answeredCount;
    }

    FakeBackend* _backend;
    int _index;
    QSslSocket* _socket;
    QByteArray _buffer;
    bool _busy = false;
    QList<Request> _carried;
    qsizetype _answeredCount = 0;
};

void FakeBackend::Listener::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // The TCP connection is accepted but no handshake starts and no Connection reads from it, so
    // the client is connected and hears nothing until dropStalled().
    if (_mode == Mode::stalling) {
        _stalled.append(socket);
        return;
    }
    // Owned by the socket as its parent, hence no pointer is kept.
    new Connection(_backend, _index, socket);
    // Clears out entries of sockets deleted since, so the list does not grow with every
    // connection.
    _open.removeAll(nullptr);
    _open.append(socket);
    if (!_tls)
        return;
    const TlsMaterial& material = tlsMaterial();
    // Picked per handshake: the port and address stay the same and just the certificate differs.
    const bool rogue = _mode == Mode::untrustedCertificate;
    socket->setLocalCertificate(rogue ? material.rogue : material.server);
    socket->setPrivateKey(rogue ? material.rogueKey : material.serverKey);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone); // the server asks no client certificate
    socket->startServerEncryption();
}

// ---- answers ----

FakeBackend::Answer FakeBackend::Answer::json(const Json& body, int status)
{
    Answer answer;
    answer.status = status;
    answer.body = JsonUtil::dumpBytes(body);
    answer.contentType = "application/json";
    return answer;
}

FakeBackend::Answer FakeBackend::Answer::raw(int status, QByteArray body, QByteArray contentType)
{
    Answer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.contentType = std::move(contentType);
    return answer;
}

FakeBackend::Answer FakeBackend::Answer::html(int status, QByteArray page)
{
    return raw(status, std::move(page), "text/html");
}

FakeBackend::Answer FakeBackend::Answer::empty(int status)
{
    return raw(status, QByteArray(), "application/json");
}

FakeBackend::Answer FakeBackend::Answer::dropped()
{
    Answer answer;
    answer.drop = true;
    return answer;
}

FakeBackend::Answer FakeBackend::Answer::redirect(int status, const QString& location)
{
    // The empty content type makes write() leave that header out.
    Answer answer = raw(status, QByteArray(), QByteArray());
    answer.headers.append({"Location", location.toUtf8()});
    return answer;
}

// ---- requests ----

QByteArray FakeBackend::Request::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return QByteArray();
}

// Tells a header that was sent empty from one that was not sent, which header() cannot: it returns
// an empty value for both.
bool FakeBackend::Request::hasHeader(const QByteArray& name) const
{
    for (const auto& header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QList<QPair<QString, QString>> FakeBackend::Request::queryItems() const
{
    return QUrlQuery(query).queryItems(QUrl::FullyDecoded);
}

// A body that does not parse gives a default Json, so a handler need not deal with an error.
Json FakeBackend::Request::json() const
{
    return JsonUtil::parse(body).value_or(Json());
}

// ---- the backend ----

FakeBackend::FakeBackend(QObject* parent) : QObject(parent)
{
    // Makes the material up front. Left to the first handshake, the openssl runs would block the
    // event loop while a client is waiting.
    tlsMaterial();
    for (int i = 0; i < domainCount; ++i)
        _listeners.push_back(std::make_unique<Listener>(this, i, QHostAddress(QString("127.0.0.%1").arg(i + 1)), true));
    // Added after the domains, since the list is read with at(plainListener) and the position must
    // agree with that index.
    _listeners.push_back(std::make_unique<Listener>(this, plainListener, QHostAddress::LocalHost, false));
    _defaultAnswer = Answer::json(Json{{"message", "Not found"}}, 404);
}

// Connections that close during destruction would still emit requestDone; with signals blocked, no
// receiver is called on a half-destroyed backend.
FakeBackend::~FakeBackend()
{
    // The listeners close their connections as they go, after the rest of the backend.
    blockSignals(true);
}

QString FakeBackend::admin(const QString& path)
{
    return QStringLiteral("/quorviaadmin/admin") + path;
}

QString FakeBackend::origin(int domain) const
{
    const Listener& listener = *_listeners.at(domain);
    return QString("https://%1:%2").arg(listener.host()).arg(listener.port());
}

QStringList FakeBackend::origins() const
{
    QStringList list;
    for (int i = 0; i < domainCount; ++i)
        list << origin(i);
    return list;
}

QString FakeBackend::plainHostPort() const
{
    const Listener& listener = *_listeners.at(plainListener);
    return QString("%1:%2").arg(listener.host()).arg(listener.port());
}

namespace {
class CountingClientFactory final : public HttpClientFactory
{
public:
    CountingClientFactory(QList<QSslCertificate> authorities, std::shared_ptr<int> count)
        : HttpClientFactory(std::move(authorities)), _count(std::move(count))
    {
    }

    std::unique_ptr<QNetworkAccessManager> createClient() const override
    {
        ++*_count;
        return HttpClientFactory::createClient();
    }

private:
    // Shared with the backend, so counting stays valid should the factory outlive it.
    std::shared_ptr<int> _count;
};
} // namespace

std::shared_ptr<HttpClientFactory> FakeBackend::clientFactory() const
{
    // Each call makes a new factory, but all of them add to the same counter.
    return std::make_shared<CountingClientFactory>(QList<QSslCertificate>{caCertificate()}, _clientsCreated);
}

QSslCertificate FakeBackend::caCertificate()
{
    return tlsMaterial().ca;
}

// Fills in two fields of a context that the caller still has to install.
void FakeBackend::installInto(PlatformContext& context) const
{
    context.httpClientFactory = clientFactory();
    context.serviceDomains = origins();
}

void FakeBackend::setAnswer(const QString& path, Answer answer, int domain)
{
    // An empty method stands for every method in answerFor().
    setAnswer(QByteArray(), path, std::move(answer), domain);
}

void FakeBackend::setAnswer(const QByteArray& method, const QString& path, Answer answer, int domain)
{
    // Upper case, because answerFor() compares methods exactly. Earlier scripts for the same path
    // stay in the list and are merely outranked.
    _scripts.prepend(Script{method.toUpper(), path, domain, [answer](const Request&) { return answer; }});
}

void FakeBackend::setHandler(const QString& path, Handler handler, int domain)
{
    // The handler runs anew for each request it is chosen for, so it can answer differently from
    // one to the next; a replayed request does not reach it.
    _scripts.prepend(Script{QByteArray(), path, domain, std::move(handler)});
}

void FakeBackend::setDefaultAnswer(Answer answer)
{
    _defaultAnswer = std::move(answer);
}

void FakeBackend::setMode(int domain, Mode mode)
{
    _listeners.at(domain)->setMode(mode);
}

FakeBackend::Answer FakeBackend::answerFor(const Request& request) const
{
    // Most specific first; among equals the latest script wins (scripts are prepended).
    const Script* best = nullptr;
    int bestRank = -1;
    for (const Script& script : _scripts) {
        if (script.path != request.path)
            continue;
        if (script.domain != anyDomain && script.domain != request.domain)
            continue;
        if (!script.method.isEmpty() && script.method != request.method)
            continue;
        // A domain counts 2 and a method 1, so a script for one domain with any method (2) beats
        // one for POST on any domain (1), and one naming both (3) beats either. Starting from -1
        // lets a script with neither (0) win over the default answer.
        const int rank = (script.domain != anyDomain ? 2 : 0) + (script.method.isEmpty() ? 0 : 1);
        if (rank > bestRank) {
            best = &script;
            bestRank = rank;
        }
    }
    return best ? best->handler(request) : _defaultAnswer;
}

QByteArray FakeBackend::idempotencyKeyOf(const Request& request) const
{
    const QByteArray key = request.header("Idempotency-Key");
    if (!_honourIdempotencyKeys || key.isEmpty())
        return {};
    // The domain is left out, so a retry sent to another domain finds the first answer. The same
    // key with another method or path counts as a different request.
    return request.method + ' ' + request.path.toUtf8() + ' ' + key;
}

std::optional<FakeBackend::Answer> FakeBackend::replayFor(const Request& request) const
{
    const QByteArray key = idempotencyKeyOf(request);
    const auto kept = _answersByIdempotencyKey.constFind(key);
    // An empty key means that keys are not honoured or none was sent, and so never a replay.
    if (key.isEmpty() || kept == _answersByIdempotencyKey.constEnd())
        return std::nullopt;
    Answer answer = *kept;
    answer.delay = Millis(0); // the outcome is known: it is handed back at once
    return answer;
}

FakeBackend::Answer FakeBackend::respond(const Request& request)
{
    if (std::optional<Answer> replay = replayFor(request))
        return *replay;
    Answer answer = answerFor(request);
    const QByteArray key = idempotencyKeyOf(request);
    // A dropped answer is not kept, so a retry with the same key reaches the scripts again.
    if (!key.isEmpty() && !answer.drop)
        _answersByIdempotencyKey.insert(key, answer);
    return answer;
}

QList<FakeBackend::Request> FakeBackend::requestsTo(const QString& path, int domain) const
{
    QList<Request> list;
    for (const Request& request : _requests)
        if (request.path == path && (domain == anyDomain || request.domain == domain))
            list.append(request);
    return list;
}

int FakeBackend::requestCount(int domain) const
{
    int count = 0;
    for (const Request& request : _requests)
        if (request.domain == domain)
            ++count;
    return count;
}

// Back to the state after construction for scripts, records and modes. The listeners keep their
// ports, so origins handed out earlier stay valid; the count of clients created is left as it is.
void FakeBackend::reset()
{
    _scripts.clear();
    _requests.clear();
    _honourIdempotencyKeys = false;
    _answersByIdempotencyKey.clear();
    _defaultAnswer = Answer::json(Json{{"message", "Not found"}}, 404);
    for (auto& listener : _listeners) {
        // Aborts open connections, which may still emit requestDone for requests already cleared
        // from the record. Stalled sockets need the separate call below.
        listener->setMode(Mode::serving);
        listener->dropStalled();
    }
}
