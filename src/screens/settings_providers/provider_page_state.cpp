/*
 * Gives a page its stores and language from the settings screen, keeps the language current, and
 * looks its texts up afresh on each call.
 */
#include "screens/settings_providers/provider_page_state.h"

#include "i18n/tr.h"

namespace zolvi {

ProviderPageState::ProviderPageState(QStringList textKeys, ProviderScreensContext context, QString language,
                                     bool loading, QObject *parent)
    : QObject(parent)
    , m_context(std::move(context))
    , m_loading(loading)
    , m_textKeys(std::move(textKeys))
    , m_language(std::move(language))
{
}

ProviderPageState::~ProviderPageState() = default;

void ProviderPageState::setShell(SettingsScreenState *shell)
{
    // A screen without a registry is not remembered, so setting the same screen again later still
    // works.
    if (shell == m_shell || !shell || !shell->container())
        return;
    m_shell = shell;
    m_context = ProviderScreensContext::fromRegistry(*shell->container());
    setLanguage(shell->language());
    connect(shell, &SettingsScreenState::languageChanged, this, [this] { setLanguage(m_shell->language()); });
    bindToShell(*shell);
    Q_EMIT shellChanged();
    // Loading comes last: it may use the stores, the language and whatever bindToShell has set up.
    startLoading();
}

void ProviderPageState::setLanguage(const QString &language)
{
    // Setting the same language again emits nothing, so bindings on the texts are not evaluated
    // without need.
    if (language == m_language)
        return;
    m_language = language;
    Q_EMIT languageChanged();
}

QVariantMap ProviderPageState::texts() const
{
    return screenTexts(m_textKeys, m_language);
}

QString ProviderPageState::text(const QString &key) const
{
    return i18n::tr(key, m_language);
}

} // namespace zolvi
