#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

namespace TestSupport {

// An HTTPS server on a free loopback port, for the update check. Its certificate (for
// 127.0.0.1) is made with openssl when it starts; clients trust it through trustingClient().
// It answers GET requests on the test's event loop with what was set for their path, records
// every request path, and answers nothing else (an unknown path gets 404).
class FeedServer : public QTcpServer
{
    Q_OBJECT

public:
    FeedServer();

    bool isValid() const { return isListening() && !m_certificate.isNull(); }
    QUrl url(const QString &path) const;
    // Answers `path` with `body` (status 200).
    void serve(const QString &path, const QByteArray &body) { m_responses.insert(path, {200, body, {}, false}); }
    // Answers `path` with headers only, and then nothing: a server that stops answering.
    void stall(const QString &path) { m_responses.insert(path, {200, {}, {}, true}); }
    // Answers `path` with "302 Found" to `location`.
    void redirect(const QString &path, const QUrl &location) { m_responses.insert(path, {302, {}, location.toEncoded(), false}); }
    const QList<QString> &requests() const { return m_requests; }

    // A client configuration that trusts this server's certificate, and only it.
    QSslConfiguration trustingClient() const;

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray location;
        bool stall = false;
    };

    void answer(QSslSocket *socket, const QByteArray &request);

    QTemporaryDir m_dir;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QHash<QString, Response> m_responses;
    QList<QString> m_requests;
};

} // namespace TestSupport
