/*
 * Serves canned HTTPS answers on loopback with a self-signed certificate made at startup. The
 * constructor creates the certificate and key with openssl, loads them and starts listening; if
 * any step fails it returns early, the server does not listen, and isValid() is false. Each
 * accepted socket is wrapped in a QSslSocket that buffers decrypted bytes and splits them into
 * request heads at blank lines. answer() then records the path and writes the response set for it
 * by serve(), stall() or redirect().
 */
#include "FeedServer.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>

namespace TestSupport {

FeedServer::FeedServer()
{
    // Both files live in m_dir and go away with the server.
    const QString certificatePath = m_dir.filePath(QStringLiteral("cert.pem"));
    const QString keyPath = m_dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                   QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certificatePath});
    // Waits up to 30 s; on failure the server stays unlistening and isValid() is false.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        return;
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificatePath);
    QFile keyFile(keyPath);
    if (certificates.size() != 1 || !keyFile.open(QIODevice::ReadOnly)) {
        return;
    }
    m_certificate = certificates.first();
    // The key is read as a PEM EC key from the file openssl wrote.
    m_key = QSslKey(&keyFile, QSsl::Ec);
    // No port is given, so a free one is chosen; url() reads it back.
    listen(QHostAddress::LocalHost);
}

QUrl FeedServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(serverPort()).arg(path));
}

QSslConfiguration FeedServer::trustingClient() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Replacing the CA list, rather than adding to it, leaves this certificate as the only one
    // trusted.
    configuration.setCaCertificates({m_certificate});
    return configuration;
}

void FeedServer::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new QSslSocket(this);
    // A descriptor that cannot be adopted drops the connection.
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(m_certificate);
    socket->setPrivateKey(m_key);
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // Shared, so the buffer lives as long as the lambda that holds a copy of it, one per
    // connection.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer] {
        *buffer += socket->readAll();
        // Taken out first: writing the answer can read more and come back here.
        for (qsizetype end = buffer->indexOf("\r\n\r\n"); end >= 0; end = buffer->indexOf("\r\n\r\n")) {
            const QByteArray request = buffer->left(end);
            buffer->remove(0, end + 4);
            answer(socket, request);
        }
    });
    // readyRead delivers plaintext only after this server-side handshake.
    socket->startServerEncryption();
}

void FeedServer::answer(QSslSocket *socket, const QByteArray &request)
{
    // "GET /feed.xml HTTP/1.1" gives the path "/feed.xml". The method is not checked, and a
    // malformed request line records an empty path and gets 404.
    const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
    const QString path = requestLine.size() == 3 ? QString::fromLatin1(requestLine.at(1)) : QString();
    m_requests.append(path);
    const Response response = m_responses.value(path, Response{404, "not found", {}, false});
    // Only 200 and 302 have their own reason phrase; every other status is sent as "Not Found".
    const QByteArray reason = response.status == 200 ? "OK" : response.status == 302 ? "Found" : "Not Found";
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason + "\r\n";
    // A stalled answer promises a body that never comes.
    const qsizetype length = response.stall ? 1 : response.body.size();
    head += "Content-Type: application/rss+xml\r\nContent-Length: " + QByteArray::number(length) + "\r\n";
    if (!response.location.isEmpty()) {
        head += "Location: " + response.location + "\r\n";
    }
    head += "\r\n";
    // The connection stays open, so later requests on the same socket are answered too.
    socket->write(head);
    if (!response.stall) {
        socket->write(response.body);
    }
}

} // namespace TestSupport
