#include "credentialstore.h"

#include <QEventLoop>
#include <QTimer>

#include <qt5keychain/keychain.h>

namespace {

struct RunMemory
{
    bool valid = false;
    QString user;
    QString password;
};

RunMemory& runMemory()
{
    static RunMemory memory;
    return memory;
}

QString& service()
{
    static QString name = QStringLiteral("MORV morvpm proxy");
    return name;
}

const char userKey[] = "user";
const char passwordKey[] = "password";

enum Outcome { Done, NotFound, NoAnswer };

// The store works asynchronously; a local loop waits for one job, at most timeLimit ms.
// A job that outlives the wait deletes itself when it ends.
Outcome runJob(QKeychain::Job* job, int timeLimit, QString* text = nullptr)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    Outcome outcome = NoAnswer;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* done) {
        finished = true;
        if (done->error() == QKeychain::NoError) {
            outcome = Done;
            if (text) {
                if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(done))
                    *text = reader->textData();
            }
        } else if (done->error() == QKeychain::EntryNotFound) {
            outcome = NotFound;
        }
        loop.quit();
    });
    QTimer::singleShot(timeLimit, &loop, &QEventLoop::quit);
    job->start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return outcome;
}

Outcome readEntry(const char* key, QString& value, int timeLimit)
{
    auto* job = new QKeychain::ReadPasswordJob(service());
    job->setKey(QLatin1String(key));
    value.clear();
    const Outcome outcome = runJob(job, timeLimit, &value);
    if (outcome != Done)
        value.clear();
    return outcome;
}

Outcome writeEntry(const char* key, const QString& value, int timeLimit)
{
    if (value.isEmpty()) {
        auto* job = new QKeychain::DeletePasswordJob(service());
        job->setKey(QLatin1String(key));
        return runJob(job, timeLimit);
    }
    auto* job = new QKeychain::WritePasswordJob(service());
    job->setKey(QLatin1String(key));
    job->setTextData(value);
    return runJob(job, timeLimit);
}

} // namespace

bool CCredentialStore::readProxyCredentials(QString& user, QString& password, int timeLimit)
{
    const RunMemory& memory = runMemory();
    if (memory.valid) {
        // The store refused this run's values earlier; what it holds is stale.
        user = memory.user;
        password = memory.password;
        return false;
    }
    const Outcome userOutcome = readEntry(userKey, user, timeLimit);
    if (userOutcome == NoAnswer) {
        user.clear();
        password.clear();
        return false;
    }
    const Outcome passwordOutcome = readEntry(passwordKey, password, timeLimit);
    return passwordOutcome != NoAnswer;
}

bool CCredentialStore::writeProxyCredentials(const QString& user, const QString& password,
                                             int timeLimit)
{
    RunMemory& memory = runMemory();
    const bool stored = writeEntry(userKey, user, timeLimit) != NoAnswer
        && writeEntry(passwordKey, password, timeLimit) != NoAnswer;
    if (stored) {
        memory = RunMemory();
        return true;
    }
    memory.valid = true;
    memory.user = user;
    memory.password = password;
    return false;
}

QString CCredentialStore::serviceName()
{
    return service();
}

void CCredentialStore::setServiceName(const QString& name)
{
    service() = name;
}
