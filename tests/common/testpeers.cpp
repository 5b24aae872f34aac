/*
 * Starts real network peers as child processes: a Python HTTP server that prints its own port,
 * nginx with a freshly made CA and server certificate, and tinyproxy with basic authentication.
 * Each peer keeps its files in its own temporary directory, takes ports from freePort() or the
 * server itself, starts its process and waits until it answers or ends, filling lastError on
 * failure. Each start() stops any earlier run first, and stop() terminates, then kills. Helpers
 * also find a host name that resolves to loopback yet is still proxied, and build the byte pattern
 * the HTTP server sends.
 */
#include "testpeers.h"

#include "testfiles.h"
#include "testpaths.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>

namespace testpeers {

namespace {

// A bound for a peer that never starts, not a wait: a busy CI machine may take long to start one.
const int StartTimeout = 120000;

using testfiles::writeFile;

// Decoded in the local 8-bit encoding; an unreadable file gives a null array and so an empty
// string.
QString readText(const QString& path)
{
    return QString::fromLocal8Bit(testfiles::readFile(path));
}

// Waits until the process accepts connections on the port, or has ended.
bool waitForPort(QProcess& process, quint16 port)
{
    // One deadline for all attempts together: each round tries to connect for up to 500 ms, then
    // gives the process up to 50 ms to end.
    QDeadlineTimer deadline(StartTimeout);
    while (!deadline.hasExpired()) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(500))
            return true;
        // A process that has ended will never listen, so the deadline is not waited out.
        if (process.state() == QProcess::NotRunning)
            return false;
        // Also the pause between attempts.
        if (process.waitForFinished(50))
            return false;
    }
    return false;
}

void stopProcess(QProcess& process)
{
    // Nothing to do for a process never started or already reaped, so stop() may be called any
    // number of times.
    if (process.state() == QProcess::NotRunning)
        return;
    // Asks the process to end first and kills it only if it outlasts 5 seconds.
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool runTool(const QString& program, const QStringList& arguments, QString& error)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    // Success needs all three: done within 60 s, no crash and exit code 0; otherwise error gets
    // the process error string and everything the tool printed, both channels merged into one
    // readAll().
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        error = program + QStringLiteral(" failed: ") + tool.errorString() + QLatin1Char('\n')
            + QString::fromLocal8Bit(tool.readAll());
        return false;
    }
    return true;
}

bool resolvesLocally(const QString& name)
{
    // Localhost names are refused because Qt never sends them through a proxy; an empty name is
    // refused before any lookup.
    if (name.isEmpty() || name == QLatin1String("localhost") || name.startsWith(QLatin1String("localhost.")))
        return false;
    const QHostInfo info = QHostInfo::fromName(name);
    for (const QHostAddress& address : info.addresses()) {
        if (address.isLoopback())
            return true;
    }
    return false;
}

}

quint16 freePort()
{
    // Port 0 lets the system choose; the server closes when it leaves scope, and 0 is returned
    // when no listen was possible.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

QString proxyReachableHost()
{
    // The machine's own host name is tried first, then the loopback names from /etc/hosts in file
    // order.
    QStringList candidates {QHostInfo::localHostName()};
    // Other names that /etc/hosts gives to a loopback address.
    const QStringList lines = readText(QStringLiteral("/etc/hosts")).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QStringList fields = line.section(QLatin1Char('#'), 0, 0)
                                       .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (fields.size() >= 2 && QHostAddress(fields.first()).isLoopback())
            candidates += fields.mid(1);
    }
    for (const QString& name : candidates) {
        if (resolvesLocally(name))
            return name;
    }
    // Empty when no candidate resolves to loopback; makeCertificates then leaves the host name out
    // of the certificate.
    return QString();
}

QByteArray pattern(qint64 size, qint64 offset)
{
    // Byte i is (offset + i) mod 256, e.g. size 3 at offset 254 gives 254, 255, 0, the same bytes
    // as that slice of a pattern started at 0.
    QByteArray data(int(size), Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((offset + i) % 256);
    return data;
}

// The destructor stops the process, so no server outlives its object.
HttpServer::~HttpServer()
{
    stop();
}

bool HttpServer::start(const QString& directory)
{
    // Any earlier server is stopped so that the same QProcess can start again.
    stop();
    // Standard error goes to the test's own output, leaving standard output for the port line.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port 0 lets the script choose; the first line it prints is read as the port.
    process.start(QStringLiteral("python3"),
        {testpaths::testsDir() + QStringLiteral("/common/httpserver.py"), QStringLiteral("--port"),
            QStringLiteral("0"), QStringLiteral("--dir"), directory});
    QDeadlineTimer deadline(StartTimeout);
    // Waits in 200 ms steps for one whole line, stopping early when the process ends or the start
    // deadline passes.
    while (!process.canReadLine() && !deadline.hasExpired() && process.state() != QProcess::NotRunning)
        process.waitForReadyRead(200);
    bool ok = false;
    // No line, non-numeric text or 0 all fail, e.g. "8000\n" gives port 8000 but an empty read
    // gives ok false.
    serverPort = quint16(QString::fromLatin1(process.readLine()).trimmed().toUInt(&ok));
    if (!ok || serverPort == 0) {
        lastError = QStringLiteral("httpserver.py did not start: ") + process.errorString();
        stop();
        return false;
    }
    return true;
}

void HttpServer::stop()
{
    stopProcess(process);
}

QUrl HttpServer::url(const QString& path, const QString& host) const
{
    QUrl result;
    result.setScheme(QStringLiteral("http"));
    result.setHost(host.isEmpty() ? QStringLiteral("127.0.0.1") : host);
    result.setPort(serverPort);
    // A path without a leading slash gets one, so "a/b" and "/a/b" give the same URL; resolving
    // against the bare origin keeps scheme, host and port.
    return result.resolved(QUrl(path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path));
}

NginxServer::~NginxServer()
{
    stop();
}

bool NginxServer::makeCertificates()
{
    const QString d = dir.path() + QLatin1Char('/');
    const QString hostName = proxyReachableHost();
    QString names = QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost");
    if (!hostName.isEmpty())
        names += QStringLiteral(",DNS:") + hostName;
    // Extension file for the server certificate: its names, not a CA, and usable only for server
    // authentication.
    if (!writeFile(d + QStringLiteral("server.ext"),
            (names
                + QStringLiteral("\nbasicConstraints=CA:FALSE\n"
                                 "extendedKeyUsage=serverAuth\n"))
                .toLatin1()))
        return false;
    const QString openssl = QStringLiteral("openssl");
    // Three steps, each only after the last one worked: a self-signed CA valid for two days, a
    // server key and signing request, then the server certificate signed by that CA with the
    // extensions; the first failure leaves its output in lastError.
    return runTool(openssl,
               {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test peers CA",
                   "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                   "keyUsage=critical,keyCertSign,cRLSign", "-keyout", d + "ca.key", "-out", d + "ca.pem"},
               lastError)
        && runTool(openssl,
            {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", d + "server.key",
                "-out", d + "server.csr"},
            lastError)
        && runTool(openssl,
            {"x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
                "-CAcreateserial", "-days", "2", "-extfile", d + "server.ext", "-out", d + "server.pem"},
            lastError);
}

bool NginxServer::start(const QString& documentRoot)
{
    stop();
    if (!dir.isValid()) {
        lastError = QStringLiteral("no temporary directory");
        return false;
    }
    // Certificates are made on the first start and reused by later starts as long as server.pem
    // exists.
    if (!QFile::exists(dir.filePath(QStringLiteral("server.pem"))) && !makeCertificates())
        return false;
    // d ends with a slash, so the configuration and command line append file names straight to it.
    const QString d = dir.path() + QLatin1Char('/');
    // Two separate ports, one for TLS and one for plain HTTP, both serving the same document root.
    sslPort = freePort();
    plainPort = freePort();
    // Everything nginx writes stays in the temporary directory; it runs as root in the foreground.
    const QString conf = QStringLiteral("daemon off;\n"
                                        "user root;\n"
                                        "worker_processes 1;\n"
                                        "pid %1nginx.pid;\n"
                                        "error_log %1error.log;\n"
                                        "events { worker_connections 64; }\n"
                                        "http {\n"
                                        "  access_log off;\n"
                                        "  client_body_temp_path %1client_body;\n"
                                        "  proxy_temp_path %1proxy;\n"
                                        "  fastcgi_temp_path %1fastcgi;\n"
                                        "  uwsgi_temp_path %1uwsgi;\n"
                                        "  scgi_temp_path %1scgi;\n"
                                        "  default_type application/octet-stream;\n"
                                        "  sendfile on;\n"
                                        "  server {\n"
                                        "    listen 127.0.0.1:%2 ssl;\n"
                                        "    ssl_certificate %1server.pem;\n"
                                        "    ssl_certificate_key %1server.key;\n"
                                        "    root %4;\n"
                                        "  }\n"
                                        "  server {\n"
                                        "    listen 127.0.0.1:%3;\n"
                                        "    root %4;\n"
                                        "  }\n"
                                        "}\n")
                             .arg(d)
                             .arg(sslPort)
                             .arg(plainPort)
                             .arg(documentRoot);
    if (!writeFile(d + QStringLiteral("nginx.conf"), conf.toLocal8Bit())) {
        lastError = QStringLiteral("cannot write nginx.conf");
        return false;
    }
    process.setProcessChannelMode(QProcess::MergedChannels);
    // -p puts nginx's prefix in the temporary directory and -e sends its startup errors to the
    // same error.log.
    process.start(QStringLiteral("nginx"),
        {QStringLiteral("-p"), d, QStringLiteral("-c"), d + QStringLiteral("nginx.conf"),
            QStringLiteral("-e"), d + QStringLiteral("error.log")});
    // Both listeners must answer; if the TLS port fails, the plain one is not waited for.
    if (!waitForPort(process, sslPort) || !waitForPort(process, plainPort)) {
        // Gathers the process error, all nginx printed and its error log, so the reason appears in
        // the test output.
        lastError = QStringLiteral("nginx did not start: ") + process.errorString() + QLatin1Char('\n')
            + QString::fromLocal8Bit(process.readAll()) + readText(d + QStringLiteral("error.log"));
        stop();
        return false;
    }
    return true;
}

void NginxServer::stop()
{
    stopProcess(process);
}

QUrl NginxServer::httpsUrl(const QString& path) const
{
    // Same leading-slash rule as HttpServer::url, always on 127.0.0.1.
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(sslPort))
        .resolved(QUrl(path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path));
}

QUrl NginxServer::httpUrl(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(plainPort))
        .resolved(QUrl(path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path));
}

QString NginxServer::caFile() const
{
    return dir.filePath(QStringLiteral("ca.pem"));
}

QSslCertificate NginxServer::caCertificate() const
{
    // Takes the first certificate in ca.pem; a missing or unreadable file gives a null
    // certificate.
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(caFile());
    return certificates.isEmpty() ? QSslCertificate() : certificates.first();
}

void NginxServer::trustInThisProcess() const
{
    // Affects SSL connections made later in this process that use the default configuration.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(caCertificate());
    QSslConfiguration::setDefaultConfiguration(configuration);
}

TinyProxy::~TinyProxy()
{
    stop();
}

bool TinyProxy::start(const QString& user, const QString& password, quint16 port)
{
    stop();
    if (!dir.isValid()) {
        lastError = QStringLiteral("no temporary directory");
        return false;
    }
    const QString d = dir.path() + QLatin1Char('/');
    // A nonzero port is taken as given, so a test can restart the proxy on the same port; 0 takes
    // a free one.
    proxyPort = port ? port : freePort();
    const QString conf = QStringLiteral("User root\n"
                                        "Group root\n"
                                        "Port %1\n"
                                        "Listen 127.0.0.1\n"
                                        "Timeout 60\n"
                                        "LogFile \"%2tinyproxy.log\"\n"
                                        "LogLevel Info\n"
                                        "PidFile \"%2tinyproxy.pid\"\n"
                                        "MaxClients 20\n"
                                        "BasicAuth %3 %4\n")
                             .arg(proxyPort)
                             .arg(d, user, password);
    if (!writeFile(d + QStringLiteral("tinyproxy.conf"), conf.toLocal8Bit())) {
        lastError = QStringLiteral("cannot write tinyproxy.conf");
        return false;
    }
    process.setProcessChannelMode(QProcess::MergedChannels);
    // -d keeps tinyproxy in the foreground, so the QProcess owns it and stop() can end it.
    process.start(QStringLiteral("tinyproxy"),
        {QStringLiteral("-d"), QStringLiteral("-c"), d + QStringLiteral("tinyproxy.conf")});
    if (!waitForPort(process, proxyPort)) {
        // Its log file is added since tinyproxy may write its reason there rather than to its
        // output.
        lastError = QStringLiteral("tinyproxy did not start: ") + process.errorString() + QLatin1Char('\n')
            + QString::fromLocal8Bit(process.readAll()) + log();
        stop();
        return false;
    }
    return true;
}

void TinyProxy::stop()
{
    stopProcess(process);
}

QNetworkProxy TinyProxy::proxy(const QString& user, const QString& password) const
{
    // The credentials are arguments of their own, so a test can offer ones other than those the
    // proxy was started with.
    return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort, user, password);
}

QString TinyProxy::log() const
{
    // Empty when the log does not exist yet or cannot be read.
    return readText(dir.filePath(QStringLiteral("tinyproxy.log")));
}

}
