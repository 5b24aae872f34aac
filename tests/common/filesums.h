#pragma once

#include <QByteArray>
#include <QString>

// MD5 sums as the program writes and compares them: hexadecimal text in upper case.
namespace testsums {
QString md5(const QByteArray& bytes);
// Empty when the file cannot be read.
QString md5File(const QString& path);
}
