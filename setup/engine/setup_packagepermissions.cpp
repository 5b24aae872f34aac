#include "engine/setup_packagepermissions.h"

#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

int permissionFromWord(const QString& word, int exePerm, int datPerm, bool& ok)
{
    if (word.startsWith(QLatin1String("exe"), Qt::CaseInsensitive))
        return exePerm;
    if (word.startsWith(QLatin1String("dat"), Qt::CaseInsensitive))
        return datPerm;
    static const QRegularExpression hexNumber(
        QRegularExpression::anchoredPattern(QStringLiteral("(?:0[xX])?0*([0-9A-Fa-f]{1,4})")));
    const QRegularExpressionMatch match = hexNumber.match(word);
    if (!match.hasMatch()) {
        ok = false;
        return 0;
    }
    return match.captured(1).toInt(nullptr, 16);
}

int permissionsFromMode(unsigned mode)
{
    int value = 0;
    if (mode & S_IRUSR)
        value |= 0x4400;
    if (mode & S_IWUSR)
        value |= 0x2200;
    if (mode & S_IXUSR)
        value |= 0x1100;
    if (mode & S_IRGRP)
        value |= 0x40;
    if (mode & S_IWGRP)
        value |= 0x20;
    if (mode & S_IXGRP)
        value |= 0x10;
    if (mode & S_IROTH)
        value |= 0x4;
    if (mode & S_IWOTH)
        value |= 0x2;
    if (mode & S_IXOTH)
        value |= 0x1;
    return value;
}

unsigned modeFromPermissions(int value)
{
    unsigned mode = 0;
    if (value & 0x4400)
        mode |= S_IRUSR;
    if (value & 0x2200)
        mode |= S_IWUSR;
    if (value & 0x1100)
        mode |= S_IXUSR;
    if (value & 0x40)
        mode |= S_IRGRP;
    if (value & 0x20)
        mode |= S_IWGRP;
    if (value & 0x10)
        mode |= S_IXGRP;
    if (value & 0x4)
        mode |= S_IROTH;
    if (value & 0x2)
        mode |= S_IWOTH;
    if (value & 0x1)
        mode |= S_IXOTH;
    return mode;
}

int permissionsOfFile(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return permissionsFromMode(unsigned(st.st_mode));
}
