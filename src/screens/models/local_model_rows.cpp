/*
 * Tracks which on-device models are downloaded, downloading or being deleted, and turns that into
 * the control each row shows. Loading asks the host and the stored list, then lets the host's
 * findings win; downloads and deletions go to the host first and to the stored list second. Each
 * coroutine copies the host functions and the catalogue before its first wait and afterwards
 * reaches the object only through a guarded pointer, so the work can outlast the screen. Signals
 * tell views which spec, or that everything, must be redrawn.
 */
#include "screens/models/local_model_rows.h"

#include "i18n/tr.h"
#include "screens/models/model_selection_rules.h"
#include "services/platform/local_llm_host_client.h"
#include "services/platform/local_llm_model_catalog_service.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace zolvi {

namespace {

// Brings the stored list in line with what the host found usable; each write finishes before
// the next starts.
QCoro::Task<> syncDownloadedModelFlags(std::shared_ptr<LocalLLMModelCatalogService> catalog, QSet<QString> stored,
                                       QSet<QString> usable)
{
    // Only differences are written. With stored {a, b} and usable {b, c}, a is cleared, c is set
    // and b is left alone.
    for (const QString &spec : stored) {
        if (!usable.contains(spec))
            co_await catalog->markModelDownloaded(spec, false);
    }
    for (const QString &spec : usable) {
        if (!stored.contains(spec))
            co_await catalog->markModelDownloaded(spec, true);
    }
}

} // namespace

LocalModelHost LocalModelHost::channel(std::shared_ptr<LocalLLMHostClient> client)
{
    LocalModelHost host;
    // Each function holds its own share of the client, so the client lives as long as any copy of
    // this host, including those held by running coroutines.
    host.isRuntimeAvailable = [client] { return client->isRuntimeAvailable(); };
    host.reconcile = [client](QStringList specs) {
        return client->reconcileManagedModelStorageForMany(std::move(specs));
    };
    host.download = [client](QString spec, std::function<void(double)> onProgress) {
        return client->downloadModel(std::move(spec), std::move(onProgress));
    };
    host.remove = [client](QString spec) { return client->deleteModel(std::move(spec)); };
    return host;
}

LocalModelRows::LocalModelRows(LocalModelHost host, std::shared_ptr<LocalLLMModelCatalogService> catalog, QObject *parent)
    : QObject(parent)
    , m_host(std::move(host))
    , m_catalog(std::move(catalog))
{
}

std::optional<double> LocalModelRows::progress(const QString &spec) const
{
    const auto it = m_progress.constFind(spec);
    if (it == m_progress.cend())
        return std::nullopt;
    return *it;
}

LocalModelControl LocalModelRows::control(const QString &spec) const
{
    LocalModelControl control;
    // Tested before the downloaded state, because a model being deleted is still in m_downloaded
    // and would otherwise offer deletion again.
    if (isDownloading(spec) || isDeleting(spec)) {
        control.action = QStringLiteral("progress");
        const std::optional<double> p = progress(spec);
        // Without a report, with NaN or below 0.01 the default of -1 stays and the ring spins:
        // 0.004 spins, 0.25 shows a quarter. A deletion has no fraction to show.
        if (isDownloading(spec) && p && std::isfinite(*p) && *p >= 0.01)
            control.progress = *p;
    } else if (isDownloaded(spec)) {
        control.action = QStringLiteral("delete");
        control.tooltipKey = QStringLiteral("deleteModelTooltip");
    } else if (m_runtimeAvailable) {
        control.action = QStringLiteral("download");
        control.tooltipKey = QStringLiteral("downloadModelTooltip");
    } else {
        control.action = QStringLiteral("unavailable");
        control.tooltipKey = QStringLiteral("runtimeUnavailable");
    }
    return control;
}

LocalModelFailureDialog localModelFailureDialog(const QString &spec, const QString &message, const QString &language)
{
    // Any other failure shows its message untranslated, under a translated title.
    if (!model_selection::isStorageFullMessage(message))
        return {i18n::tr(QStringLiteral("downloadFailed"), language), message};
    return {i18n::tr(QStringLiteral("storageFullTitle"), language),
            i18n::tr(QStringLiteral("downloadFailedOutOfStorageMessage"), language, {{QStringLiteral("model"), spec}})};
}

QCoro::Task<> LocalModelRows::load(QStringList specs)
{
    QPointer<LocalModelRows> self(this);
    const LocalModelHost host = m_host;
    const std::shared_ptr<LocalLLMModelCatalogService> catalog = m_catalog;

    bool available = false;
    QSet<QString> stored;
    bool answered = false;
    try {
        available = co_await host.isRuntimeAvailable();
        stored = co_await catalog->loadDownloadedModels();
        answered = true;
    } catch (...) {
    }
    // If either question fails, neither answer is used: the runtime counts as unavailable and no
    // model as downloaded, and the stored list is not touched.
    if (!answered) {
        if (self) {
            self->m_runtimeAvailable = false;
            self->m_downloaded.clear();
            Q_EMIT self->allChanged();
        }
        co_return;
    }

    QSet<QString> result = stored;
    // The host's storage decides, whenever it can be asked; a failure keeps what was reached.
    try {
        const QMap<QString, LocalModelStorageStatus> statuses = co_await host.reconcile(specs);
        QSet<QString> usable;
        for (auto it = statuses.cbegin(); it != statuses.cend(); ++it) {
            if (it->isLikelyUsable())
                usable.insert(it.key());
        }
        // Set before the flags are written, so a failed write still leaves the host's findings on
        // display. If the reconcile call itself throws, the stored list remains the result.
        result = usable;
        co_await syncDownloadedModelFlags(catalog, stored, usable);
    } catch (...) {
    }
    if (!self)
        co_return;
    self->m_runtimeAvailable = available;
    self->m_downloaded = result;
    Q_EMIT self->allChanged();
}

QCoro::Task<> LocalModelRows::download(QString spec)
{
    if (spec.isEmpty() || !m_runtimeAvailable || m_downloading.contains(spec))
        co_return;
    QPointer<LocalModelRows> self(this);
    const LocalModelHost host = m_host;
    const std::shared_ptr<LocalLLMModelCatalogService> catalog = m_catalog;
    // Entered before the first wait, so a second call for the same spec returns at the check above
    // while this one runs.
    m_downloading.insert(spec);
    Q_EMIT specChanged(spec);

    // Called on the UI thread, by the host's progress calls.
    std::function<void(double)> onProgress = [self, spec](double fraction) {
        // NaN skips the clamp, is stored and makes the ring spin. Other values are limited to
        // 0..1, so 1.2 becomes 1, while 0 and negative values are dropped by the next check and
        // keep the last fraction.
        const double f = std::isnan(fraction) ? fraction : std::clamp(fraction, 0.0, 1.0);
        if (!(f > 0 || std::isnan(f)) || !self)
            return;
        self->m_progress.insert(spec, f);
        Q_EMIT self->specChanged(spec);
    };
    std::optional<QString> failure;
    try {
        co_await host.download(spec, onProgress);
        // Inside the same try as the transfer: a model that arrived but could not be recorded is
        // reported as a failed download.
        co_await catalog->markModelDownloaded(spec, true);
    } catch (...) {
        failure = currentErrorText();
    }
    if (!failure && self) {
        // Added while the spec is still in m_downloading, so the row passes from progress straight
        // to delete without offering the download in between.
        self->m_downloaded.insert(spec);
        Q_EMIT self->specChanged(spec);
        Q_EMIT self->downloaded(spec);
    }
    if (failure && self)
        Q_EMIT self->downloadFailed(spec, model_selection::failureMessage(*failure));
    // Reached after success and failure alike. Dropping the fraction as well keeps a later attempt
    // from starting with the old one.
    if (self) {
        self->m_downloading.remove(spec);
        self->m_progress.remove(spec);
        Q_EMIT self->specChanged(spec);
    }
}

QCoro::Task<> LocalModelRows::remove(QString spec)
{
    if (spec.isEmpty() || m_deleting.contains(spec))
        co_return;
    QPointer<LocalModelRows> self(this);
    const LocalModelHost host = m_host;
    const std::shared_ptr<LocalLLMModelCatalogService> catalog = m_catalog;
    m_deleting.insert(spec);
    Q_EMIT specChanged(spec);

    try {
        co_await host.remove(spec);
        // The stored flag is cleared only after the host has deleted the model. If either step
        // throws, m_downloaded is unchanged and a downloaded row offers deletion again.
        co_await catalog->markModelDownloaded(spec, false);
        if (self) {
            self->m_downloaded.remove(spec);
            Q_EMIT self->specChanged(spec);
            Q_EMIT self->removed(spec);
        }
    } catch (...) {
        const QString error = currentErrorText();
        logLine(QStringLiteral("[ModelSelector] Local model delete failed: ") + error);
        if (self)
            Q_EMIT self->removeFailed(spec, error);
    }
    if (self) {
        // Ends the busy state on both paths; until then control() keeps showing progress, even
        // after removed() was emitted.
        self->m_deleting.remove(spec);
        Q_EMIT self->specChanged(spec);
    }
}

} // namespace zolvi
