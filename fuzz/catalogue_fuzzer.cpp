// Feeds arbitrary bytes to what reads a model catalogue file the catalogue sync downloaded: the
// strict UTF-8 decoding, the version marker and entity-tag checks, and the catalogue reader in
// all its document shapes. Besides crashes and sanitizer reports it aborts when a failure other
// than one of ours escapes (a JSON library exception would end the sync with no useful text),
// and when a record that was read lacks one of the four strings an endpoint must have.

#include "fuzz_support.h"

#include "models/endpoint.h"
#include "models/model_entry.h"
#include "services/cloud/model_asset_files.h"
#include "utils/exceptions.h"
#include "utils/file_contents.h"
#include "utils/log.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

using namespace zolvi;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setLogSink([](const QString &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)model_assets::decimalInteger(bytes);
    QString text;
    try {
        text = decodeUtf8(bytes);
    } catch (const FormatException &) {
        text = QString::fromUtf8(bytes); // the reader below must cope with what a lenient caller gives it
    }
    (void)model_assets::isValidVersionMarker(text.trimmed());
    (void)model_assets::isCatalogueFileName(text);

    std::vector<ModelEntry> entries;
    try {
        entries = ModelEntry::fromJsonString(text);
    } catch (const Error &) {
        return 0; // refused as a whole: the sync keeps the file it had
    }
    std::vector<Endpoint> all;
    for (const ModelEntry &entry : entries) {
        for (const Endpoint &endpoint : entry.endpoints()) {
            if (endpoint.id().isNull() || endpoint.provider().isNull() || endpoint.model().isNull()
                || endpoint.display().isNull())
                fuzz::fail("an endpoint was read without one of its required strings", bytes);
            all.push_back(endpoint);
        }
    }
    if (!all.empty()) {
        (void)Endpoint::resolveDisplayName(all, all.front().model(), all.back().provider());
        (void)Endpoint::resolveDisplayName(all, text.left(40));
    }
    return 0;
}
