#pragma once

#include <QByteArray>
#include <QNetworkProxy>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

// Real network peers for the tests, each on a free 127.0.0.1 port with its files in a
// temporary directory. start() returns false with errorString() set; stop() (also run
// by the destructor) ends the process.
namespace testpeers {

// A free TCP port on 127.0.0.1 at the moment of the call.
quint16 freePort();

// A name of this machine that resolves to a local address and that Qt does send
// through a proxy (it never proxies "localhost" or loopback addresses). Empty when none.
QString proxyReachableHost();

// The bytes that tests/common/httpserver.py sends for its special paths: 0, 1, ..., 255, 0, ...
QByteArray pattern(qint64 size, qint64 offset = 0);

// tests/common/httpserver.py serving a directory; see that script for its special paths.
class HttpServer {
public:
    HttpServer() = default;
    ~HttpServer();
    bool start(const QString& directory);
    void stop();
    quint16 port() const { return serverPort; }
    // The server's process, so that a test can stop and continue it.
    qint64 processId() const { return process.processId(); }
    // http://127.0.0.1:port/path, or with the given host name.
    QUrl url(const QString& path = QString(), const QString& host = QString()) const;
    QString errorString() const { return lastError; }

private:
    Q_DISABLE_COPY(HttpServer)
    QProcess process;
    quint16 serverPort = 0;
    QString lastError;
};

// Debian's nginx serving a directory over HTTPS (and plain HTTP) with a certificate
// for 127.0.0.1, "localhost" and the machine's host name, signed by a CA made for it.
class NginxServer {
public:
    NginxServer() = default;
    ~NginxServer();
    bool start(const QString& documentRoot);
    void stop();
    quint16 httpsPort() const { return sslPort; }
    quint16 httpPort() const { return plainPort; }
    QUrl httpsUrl(const QString& path = QString()) const;
    QUrl httpUrl(const QString& path = QString()) const;
    QString caFile() const;
    QSslCertificate caCertificate() const;
    // Adds the CA to the process's default SSL configuration (for the test only).
    void trustInThisProcess() const;
    QString errorString() const { return lastError; }

private:
    Q_DISABLE_COPY(NginxServer)
    bool makeCertificates();
    QTemporaryDir dir;
    QProcess process;
    quint16 sslPort = 0;
    quint16 plainPort = 0;
    QString lastError;
};

// Debian's tinyproxy with "BasicAuth user password".
class TinyProxy {
public:
    TinyProxy() = default;
    ~TinyProxy();
    // port 0 takes a free one.
    bool start(const QString& user, const QString& password, quint16 port = 0);
    void stop();
    quint16 port() const { return proxyPort; }
    // An HTTP proxy on it with the given credentials.
    QNetworkProxy proxy(const QString& user, const QString& password) const;
    QString log() const;
    QString errorString() const { return lastError; }

private:
    Q_DISABLE_COPY(TinyProxy)
    QTemporaryDir dir;
    QProcess process;
    quint16 proxyPort = 0;
    QString lastError;
};

}
