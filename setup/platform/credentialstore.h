#pragma once

#include <QString>

// The proxy user name and password in the platform's credential store (the keychain,
// or the Secret Service on Linux). When no store answers, the values are kept in
// memory for the rest of the run and never written anywhere else.
class CCredentialStore {
public:
    // How long one request may take before the store counts as not answering.
    static const int defaultTimeLimit = 15000;

    // Absent entries read as empty. False when no store answered (the values then come
    // from this run's memory, if any).
    static bool readProxyCredentials(QString& user, QString& password, int timeLimit = defaultTimeLimit);

    // Empty values remove the entries. False when the store did not take them; they
    // then live in memory until the program ends.
    static bool writeProxyCredentials(
        const QString& user, const QString& password, int timeLimit = defaultTimeLimit);

    // The service under which the entries lie; tests move it aside.
    static QString serviceName();
    static void setServiceName(const QString& name);

private:
    CCredentialStore() = delete;
};
