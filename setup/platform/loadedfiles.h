#pragma once

#include <QStringList>

namespace platform {

// The files that this process runs from, as absolute paths: its executable and, where the
// system tells, every other file that it has mapped (the libraries and plugins it loaded). A
// file that is replaced while the process runs is still listed by the name it had.
QStringList loadedFiles();

}
