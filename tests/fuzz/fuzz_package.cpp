// An update or restore package: its header lists, their entries' paths and the compressed
// contents after them.
#include "engine/setup_packagecontent.h"
#include "engine/setup_packageformat.h"
#include "engine/setup_packagepaths.h"
#include "engine/setup_packagepermissions.h"

#include <QBuffer>
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

namespace {

// Takes every byte and keeps none, so that a content that unpacks to gigabytes costs no memory.
class NullDevice : public QIODevice {
protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 size) override { return size; }
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_package";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    QDataStream stream(&in);
    stream.setVersion(packageStreamVersion);
    CPackageHeader header;
    if (!readPackageHeader(stream, header))
        return 0;
    engine::isValidUpdateId(header.id);
    engine::findUnsafeEntry(header.removeList,
        {&header.permissionList, &header.linkList, &header.contentList, &header.condContentList,
            &header.targetList});
    for (const QString& entry : header.permissionList) {
        const QStringList parts = engine::entryParts(entry);
        bool ok = true;
        permissionFromWord(parts.value(1), 0x7775, 0x6664, ok);
    }
    NullDevice sink;
    sink.open(QIODevice::WriteOnly);
    for (int i = 0; i < header.contentList.size() + header.condContentList.size(); ++i) {
        if (engine::readCompressedContent(&in, &sink) != engine::ContentOk)
            break;
    }
    return 0;
}
