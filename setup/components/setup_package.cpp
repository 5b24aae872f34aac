/*
 * Owns a package's chunks, deleting them with it, and sums their sizes.
 */
#include "setup_package.h"

#include "components/setup_datachunk.h"

CPackage::~CPackage()
{
    qDeleteAll(chunks);
    chunks.clear();
}

void CPackage::addChunk(CDataChunk* chunk)
{
    chunks.append(chunk);
    total += chunk->size;
}

QString CPackage::missingMessage() const
{
    // Chunks whose sizes add up to zero still count as missing.
    if (total >= 1 || phony)
        return QString();
    return QStringLiteral("Error: pattern \"") + namePattern + QStringLiteral("\" not found on server.");
}
