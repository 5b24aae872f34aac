// The server's update catalogue as the frame hands it over: UTF-8 text up to the first NUL byte.
#include "engine/setup_updatedata.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_catalogue";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    const char* bytes = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(bytes, 0, size);
    const int length = nul ? int(static_cast<const char*>(nul) - bytes) : int(size);
    CUpdateData catalogue;
    catalogue.getUpdates(QString::fromUtf8(bytes, length));
    catalogue.n_updates();
    catalogue.getHighestID();
    return 0;
}
