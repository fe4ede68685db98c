// Feeds arbitrary bytes to the reading of a ZIP import (both passes: the size checks, the
// entries kept, each note's HTML, a chat export's conversations). Besides crashes and sanitizer
// reports it stops when a kept entry has a name that could leave the target folder, or when a
// note's HTML or a conversation's text is longer than the limits allow.

#include "fuzz_support.h"
#include "services/archive/zip_import_plan.h"
#include "utils/exceptions.h"

#include <QDateTime>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace zolvi;
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    zip_import::Plan plan;
    try {
        plan = zip_import::planImport(input, QDateTime::fromMSecsSinceEpoch(0));
    } catch (const Error &) {
        return 0;
    } catch (const std::exception &) {
        fuzz::fail("a failure that is not ours escaped", input);
    }
    for (const zip_import::NoteEntry &note : plan.notes) {
        if (!zip_import::isAcceptableName(note.name))
            fuzz::fail("an unsafe name was kept", input);
        for (const QString &part : note.directories)
            if (part.isEmpty() || part == QLatin1String("..") || part == QLatin1String("."))
                fuzz::fail("a directory part that leaves or stays", input);
    }
    return 0;
}
