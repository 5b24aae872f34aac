#pragma once

#include <QString>

class QDataStream;

// Packs one file as a compressed content at level 9 and adds its size to total.
// Returns an error text, empty on success.
QString packFile(const QString& path, QDataStream& stream, quint64& total, bool verbose);

// The source with every backslash turned into "/".
void getSrcFileName(QString& output, const QString& source);
