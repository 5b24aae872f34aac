#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class CDataChunk;

// The files of one name pattern of a component: every listed file whose name begins with it.
class CPackage {
public:
    CPackage() = default;
    ~CPackage();

    // Appends a chunk (taking it over) and adds its size to the total.
    void addChunk(CDataChunk* chunk);
    // "Error: pattern ... not found on server." for a package that is not phony and whose files
    // add up to nothing; empty otherwise.
    QString missingMessage() const;
    // Not phony, and the listing holds no file for its pattern.
    bool hasNoFiles() const { return !phony && chunks.isEmpty(); }

    QString namePattern;
    QStringList refs;
    QList<CDataChunk*> chunks;
    qint64 total = 0;
    bool phony = false;

private:
    Q_DISABLE_COPY(CPackage)
};
