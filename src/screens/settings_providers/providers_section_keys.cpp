// The providers section's export and import of the provider keys file.

#include "screens/settings_providers/providers_section_state.h"

#include "config/platform_paths.h"
#include "i18n/tr.h"
#include "models/provider_keys_file.h"
#include "utils/atomic_file.h"
#include "utils/exceptions.h"
#include "utils/file_contents.h"
#include "utils/log.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace zolvi {

namespace {

// The file holds every key in clear: only its owner may read it.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString localPath(const QUrl &file)
{
    return file.isLocalFile() ? file.toLocalFile() : file.toString();
}

// A path that is not absolute would be taken from the working folder, which the user never chose.
void requireAbsolute(const QString &path)
{
    if (!QDir::isAbsolutePath(path))
        throw FileSystemException(QStringLiteral("Not a local file"), path);
}

// Both run on a worker thread: a slow or remote folder must not stall a frame. They give the
// failure's text, empty for none.
QString writeKeysFile(const QString &path, const QByteArray &bytes)
{
    try {
        requireAbsolute(path);
        writeFileAtomically(path, bytes, kOwnerOnly);
        return {};
    } catch (const std::exception &e) {
        return errorText(e);
    }
}

struct FileRead {
    QByteArray bytes;
    QString error;
};

FileRead readKeysFile(const QString &path)
{
    try {
        requireAbsolute(path);
        return {readFileBytes(path), {}};
    } catch (const std::exception &e) {
        return {{}, errorText(e)};
    }
}

} // namespace

QUrl ProvidersSectionState::keysFolder() const
{
    return QUrl::fromLocalFile(platform::filePickerFolder());
}

QString ProvidersSectionState::keysFileName() const
{
    return QString::fromLatin1(kProviderKeysFileName);
}

void ProvidersSectionState::showTransferMessage(const char *key, const QString &parameter, const QString &value,
                                                bool isError)
{
    i18n::Placeholders values;
    if (!parameter.isEmpty())
        values.insert(parameter, value);
    Q_EMIT messageShown(i18n::tr(QLatin1String(key), language(), values), isError);
}

void ProvidersSectionState::exportProviderKeys(const QUrl &file)
{
    exportKeys(localPath(file));
}

QCoro::Task<> ProvidersSectionState::exportKeys(QString path)
{
    QPointer<ProvidersSectionState> self(this);
    const auto settingsRepository = m_context.providerSettings;
    const auto customApis = m_context.customApis;
    QByteArray bytes;
    try {
        // What is stored, not what the page shows.
        const ProviderSettings settings = co_await settingsRepository->loadModelProviderSettings(true);
        const QList<CustomApiModel> endpoints = co_await customApis->loadCustomApiModels(true);
        bytes = encodeProviderKeysFile(settings, endpoints);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[Settings] Exporting provider keys failed: ") + errorText(e));
        if (self)
            showTransferMessage("exportKeysFailed", QStringLiteral("error"), userFacingError(e), true);
        co_return;
    }
    const QString target = providerKeysExportPath(path);
    // No fallback to the clipboard: clipboard managers keep what passes through it.
    QFuture<QString> writing = QtConcurrent::run(writeKeysFile, target, bytes);
    const QString failure = co_await writing;
    if (!failure.isEmpty())
        logLine(QStringLiteral("[Settings] Exporting provider keys failed: ") + failure);
    if (!self)
        co_return;
    if (failure.isEmpty())
        showTransferMessage("exportKeysSuccess", QStringLiteral("path"), target, false);
    else
        showTransferMessage("exportKeysFailed", QStringLiteral("error"), failure, true);
}

void ProvidersSectionState::importProviderKeys(const QUrl &file)
{
    importKeys(localPath(file));
}

QCoro::Task<> ProvidersSectionState::importKeys(QString path)
{
    QPointer<ProvidersSectionState> self(this);
    const ProviderScreensContext context = m_context;
    QFuture<FileRead> reading = QtConcurrent::run(readKeysFile, path);
    const FileRead read = co_await reading;
    if (!read.error.isEmpty()) {
        logLine(QStringLiteral("[Settings] Importing provider keys failed: ") + read.error);
        if (self)
            showTransferMessage("importKeysFailed", QStringLiteral("error"), read.error, true);
        co_return;
    }

    std::optional<ProviderKeysFileContents> contents;
    bool providersStored = false;
    bool endpointsStored = false;
    std::optional<QString> failure;
    try {
        // The whole file is read before anything is stored.
        contents = decodeProviderKeysFile(read.bytes);
        if (contents) {
            co_await context.providerSettings->saveModelProviderSettings(contents->providers);
            providersStored = true;
            if (self)
                refillFromSettings(contents->providers);
            if (contents->customApiModels) {
                co_await context.customApis->saveCustomApiModels(*contents->customApiModels);
                endpointsStored = true;
            }
        }
    } catch (const std::exception &e) {
        // Parser and type errors name positions, types and members, never values.
        logLine(QStringLiteral("[Settings] Importing provider keys failed: ") + errorText(e));
        failure = userFacingError(e);
    }
    // The catalogue follows whatever was stored, also after a later failure.
    if (endpointsStored)
        context.customApisChanged();
    else if (providersStored)
        context.providersChanged();
    if (!self)
        co_return;
    if (failure)
        showTransferMessage("importKeysFailed", QStringLiteral("error"), *failure, true);
    else if (!contents)
        showTransferMessage("importKeysEmpty", {}, {}, false);
    else
        showTransferMessage("importKeysSuccess", {}, {}, false);
}

void ProvidersSectionState::refillFromSettings(ProviderSettings settings)
{
    m_settings = std::move(settings);
    QList<ProviderRowInfo> infos;
    for (const QString &id : std::as_const(m_providerIds))
        infos.append(m_infos.value(id));
    fillFromSettings(infos);
    if (!m_loadError.isEmpty()) {
        m_loadError.clear();
        Q_EMIT changed();
    }
}

} // namespace zolvi
