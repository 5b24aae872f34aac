#pragma once

#include <QString>

namespace platform {

// The system's reason for an errno value, in the locale's words ("No space left on device").
QString systemReason(int code);

}
