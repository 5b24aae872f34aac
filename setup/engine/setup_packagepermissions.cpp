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

namespace {

// A permission value has four hexadecimal digits: the rights of the owner, of the current
// user, of the group and of the others, each read 4, write 2 and execute 1.
const int ownerDigit = 0x1000;
const int userDigit = 0x100;
const int groupDigit = 0x10;
const int otherDigit = 0x1;
const int readRight = 4;
const int writeRight = 2;
const int executeRight = 1;

struct ModeBit {
    unsigned mode;
    int value;
};

// The right in each of the digits.
constexpr int rightIn(int right, int digits)
{
    return right * digits;
}

// The owner's rights of a mode go to the owner's and the current user's digits alike.
const ModeBit modeBits[] = {
    {S_IRUSR, rightIn(readRight, ownerDigit | userDigit)},
    {S_IWUSR, rightIn(writeRight, ownerDigit | userDigit)},
    {S_IXUSR, rightIn(executeRight, ownerDigit | userDigit)},
    {S_IRGRP, rightIn(readRight, groupDigit)},
    {S_IWGRP, rightIn(writeRight, groupDigit)},
    {S_IXGRP, rightIn(executeRight, groupDigit)},
    {S_IROTH, rightIn(readRight, otherDigit)},
    {S_IWOTH, rightIn(writeRight, otherDigit)},
    {S_IXOTH, rightIn(executeRight, otherDigit)},
};

} // namespace

int permissionsFromMode(unsigned mode)
{
    int value = 0;
    for (const ModeBit& bit : modeBits) {
        if (mode & bit.mode)
            value |= bit.value;
    }
    return value;
}

unsigned modeFromPermissions(int value)
{
    unsigned mode = 0;
    for (const ModeBit& bit : modeBits) {
        if (value & bit.value)
            mode |= bit.mode;
    }
    return mode;
}

int permissionsOfFile(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return permissionsFromMode(unsigned(st.st_mode));
}
