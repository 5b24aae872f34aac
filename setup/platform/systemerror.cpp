/*
 * Turns an errno value into strerror's text in the local encoding.
 */
#include "platform/systemerror.h"

#include <cstring>

namespace platform {

QString systemReason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

}
