#include "credentialstore.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QSharedPointer>
#include <QThread>

#include <functional>

#include <qt5keychain/keychain.h>

namespace {

struct RunMemory {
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

// The store answers asynchronously. Waiting for it in a local event loop would let the
// run's own queued steps (the task file download) start before the stored proxy is
// applied, so the jobs run in a thread of their own while the caller simply blocks.
struct StoreThread {
    QThread* thread = nullptr;
    QObject* context = nullptr;
};

StoreThread& storeThread()
{
    static StoreThread store;
    return store;
}

void stopStoreThread()
{
    StoreThread& store = storeThread();
    if (!store.thread)
        return;
    store.thread->quit();
    // A store that never answers does not keep the program from ending.
    if (store.thread->wait(2000)) {
        delete store.context;
        delete store.thread;
    }
    store = StoreThread();
}

QObject* storeContext()
{
    StoreThread& store = storeThread();
    if (!store.thread) {
        store.thread = new QThread;
        store.thread->setObjectName(QStringLiteral("credential store"));
        store.context = new QObject;
        store.context->moveToThread(store.thread);
        store.thread->start();
        qAddPostRoutine(stopStoreThread);
    }
    return store.context;
}

struct Request {
    QSemaphore answered;
    Outcome outcome = NoAnswer;
    QString text;
};

// Runs one job in the store's thread and waits for it at most timeLimit ms. A job that
// outlives the wait deletes itself when it ends; its late answer is dropped.
Outcome runJob(std::function<QKeychain::Job*()> makeJob, int timeLimit, QString* text = nullptr)
{
    auto request = QSharedPointer<Request>::create();
    QMetaObject::invokeMethod(
        storeContext(),
        [request, makeJob] {
            QKeychain::Job* job = makeJob();
            job->setAutoDelete(true);
            job->setInsecureFallback(false);
            QObject::connect(job, &QKeychain::Job::finished, [request](QKeychain::Job* done) {
                if (done->error() == QKeychain::NoError) {
                    request->outcome = Done;
                    if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(done))
                        request->text = reader->textData();
                } else if (done->error() == QKeychain::EntryNotFound) {
                    request->outcome = NotFound;
                }
                request->answered.release();
            });
            job->start();
        },
        Qt::QueuedConnection);
    if (!request->answered.tryAcquire(1, timeLimit))
        return NoAnswer;
    if (text)
        *text = request->text;
    return request->outcome;
}

Outcome readEntry(const char* key, QString& value, int timeLimit)
{
    const QString name = service();
    value.clear();
    const Outcome outcome = runJob(
        [name, key] {
            auto* job = new QKeychain::ReadPasswordJob(name);
            job->setKey(QLatin1String(key));
            return job;
        },
        timeLimit, &value);
    if (outcome != Done)
        value.clear();
    return outcome;
}

Outcome writeEntry(const char* key, const QString& value, int timeLimit)
{
    const QString name = service();
    if (value.isEmpty()) {
        return runJob(
            [name, key]() -> QKeychain::Job* {
                auto* job = new QKeychain::DeletePasswordJob(name);
                job->setKey(QLatin1String(key));
                return job;
            },
            timeLimit);
    }
    return runJob(
        [name, key, value]() -> QKeychain::Job* {
            auto* job = new QKeychain::WritePasswordJob(name);
            job->setKey(QLatin1String(key));
            job->setTextData(value);
            return job;
        },
        timeLimit);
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

bool CCredentialStore::writeProxyCredentials(const QString& user, const QString& password, int timeLimit)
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
