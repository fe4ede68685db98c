/*
 * Connects the providers pages to the rest of the application. The stores are read from the
 * registry once, while the functions that need the registry look their entries up again at each
 * call. Those functions watch it through a QPointer, so once it is gone they do nothing or give
 * null. The free functions turn message keys and exceptions into text for the views.
 */
#include "screens/settings_providers/provider_screens_context.h"

#include "i18n/tr.h"
#include "providers/cached_credit_balance_notifier.h"
#include "providers/registry.h"
#include "utils/exceptions.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

namespace zolvi {

ProviderScreensContext ProviderScreensContext::fromRegistry(registry::Container &container)
{
    ProviderScreensContext context;
    context.providerSettings = container.read(providerSettingsRepositoryProvider);
    context.customApis = container.read(customApiRepositoryProvider);
    context.assets = container.read(assetReaderProvider);
    context.makeChatService = container.read(chatServiceFactoryProvider);
    QPointer<registry::Container> c(&container);
    context.authService = [c]() -> std::shared_ptr<AuthService> {
        if (!c)
            return nullptr;
        try {
            return c->read(authServiceProvider);
        } catch (const std::exception &) {
            // No account service in this run (its stores are not set up): the test goes without.
            return nullptr;
        }
    };
    context.providersChanged = [c] {
        // The counter goes up from its current value, 4 to 5 for example, so each call sets a
        // value that differs from the one before.
        if (c)
            c->setState(modelsRefreshProvider, c->read(modelsRefreshProvider) + 1);
    };
    context.customApisChanged = [c] {
        if (!c)
            return;
        c->setState(customApiModelsRefreshProvider, c->read(customApiModelsRefreshProvider) + 1);
        c->setState(modelsRefreshProvider, c->read(modelsRefreshProvider) + 1);
    };
    context.refreshCredits = [c]() -> QCoro::Task<> {
        if (!c)
            co_return;
        // The captured pointer is used only before the wait: a coroutine lambda reads its captures
        // from the closure object, which may be gone when it resumes.
        const auto notifier = c->notifier(cachedCreditBalanceProvider);
        co_await notifier->refresh();
    };
    context.clipboardText = []() -> std::optional<QString> {
        const QClipboard *clipboard = QGuiApplication::clipboard();
        const QMimeData *data = clipboard ? clipboard->mimeData() : nullptr;
        // The empty optional tells "no text" apart from a text, so a caller can leave its field as
        // it is.
        if (!data || !data->hasText())
            return std::nullopt;
        return data->text();
    };
    context.openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    return context;
}

QVariantMap screenTexts(const QStringList &keys, const QString &language)
{
    QVariantMap texts;
    for (const QString &key : keys)
        texts.insert(key, i18n::tr(key, language));
    return texts;
}

QString userFacingError(const std::exception &error)
{
    // The generic "Exception: " says nothing; the message names its source ("Keychain error: ").
    const QString text = QString::fromUtf8(error.what());
    // The prefix is 11 characters long: "Exception: disk full" becomes "disk full", while
    // "Keychain error: locked" stays whole.
    return text.startsWith(QLatin1String("Exception: ")) ? text.mid(11) : text;
}

QString errorWithDetails(const QString &details, const QString &language)
{
    return i18n::tr(QStringLiteral("errorWithDetails"), language, {{QStringLiteral("error"), details}});
}

} // namespace zolvi
