/*
 * Turns registry values and the presence of text into the look of the message input panel. Both
 * registry changes and hand-set settings replace m_settings, after which updateLook derives m_look
 * through the pure function messageInputLook and the signal changed tells the view to read again.
 * Text changes take the same path but only when the field turns empty or non-empty. The getters
 * read m_look, so it must be rebuilt before a signal is emitted. Heights bypass this path and are
 * only filtered and passed on.
 */
#include "screens/chat_view/message_input_state.h"

#include "i18n/tr.h"
#include "providers/cached_credit_balance_notifier.h"
#include "providers/model_resolution.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "utils/credit_utils.h"
#include "utils/log.h"

#include <cmath>

namespace zolvi {

bool messageInputHasText(const QString &text)
{
    return !text.trimmed().isEmpty();
}

MessageInputLook messageInputLook(const MessageInputSettings &s, bool hasText)
{
    MessageInputLook look;
    look.addFilesVisible = s.cloudEnabled;
    const bool isOpenRouter = s.resolvedProvider && s.resolvedProvider->toLower() == QLatin1String("openrouter");
    look.webSearchVisible = s.cloudEnabled || isOpenRouter;
    // The openrouter provider needs no balance; otherwise a supported balance above zero is
    // required. The button can therefore be visible yet not allowed, and its tooltip then gives
    // the reason.
    look.canWebSearch = isOpenRouter || (s.balance.supportsBalance && s.balance.credits > 0);
    // A toggle left on is not highlighted while search is not allowed, though the setting itself
    // stays as it was.
    look.webSearchHighlighted = s.webSearchToggle && look.canWebSearch;
    look.webSearchTooltipKey = look.canWebSearch ? QStringLiteral("webSearchTooltip")
                                                 : QStringLiteral("webSearchRequiresBalanceTooltip");
    // The count gives way as soon as the field holds text, and it waits for a first balance update
    // so that an initial value is not shown as real.
    look.creditCountVisible = !s.creditsDisplayDisabled && !hasText && s.balance.supportsBalance
                              && s.balance.lastUpdated.has_value();
    if (look.creditCountVisible)
        look.creditText = CreditUtils::formatCreditsShort(s.balance.credits);
    return look;
}

bool messageInputHeightChangeReported(double lastReported, double height)
{
    return height > 0 && std::abs(height - lastReported) > 1.0;
}

MessageInputState::MessageInputState(std::shared_ptr<registry::Container> container, QObject *parent)
    : QObject(parent)
    , m_container(std::move(container))
{
    if (m_container) {
        // One handler serves all five entries: whichever changes, the whole set is read again, so
        // the settings never mix old and new values.
        auto reread = [this] { readFromContainer(); };
        m_container->listen(effectiveLocaleProvider, this, reread);
        m_container->listen(cachedCreditBalanceProvider, this, reread);
        m_container->listen(enableZolviCloudProvider, this, reread);
        m_container->listen(webSearchEnabledProvider, this, reread);
        m_container->listen(resolvedApiConfigProvider, this, reread);
        readFromContainer();
    }
    updateLook();
}

void MessageInputState::readFromContainer()
{
    if (!m_container)
        return;
    // updateLook reads the credits switch.
    MessageInputSettings s;
    s.balance = m_container->read(cachedCreditBalanceProvider);
    s.cloudEnabled = m_container->read(enableZolviCloudProvider);
    s.webSearchToggle = m_container->read(webSearchEnabledProvider);
    const auto &resolved = m_container->read(resolvedApiConfigProvider);
    // While the resolution has no value the provider stays empty, and web search then depends on
    // the cloud switch and balance alone.
    if (resolved.hasValue())
        s.resolvedProvider = resolved.value().provider;
    m_language = m_container->read(effectiveLocaleProvider);
    m_settings = s;
    updateLook();
    Q_EMIT changed();
}

void MessageInputState::setSettings(const MessageInputSettings &settings)
{
    // With a container, these values last only until one of the followed entries changes.
    m_settings = settings;
    updateLook();
    Q_EMIT changed();
}

void MessageInputState::updateLook()
{
    // The credits switch has no change signal of its own: it is read again with every update.
    if (m_container)
        m_settings.creditsDisplayDisabled = creditsDisplayDisabled();
    m_look = messageInputLook(m_settings, m_hasText);
}

QString MessageInputState::webSearchTooltip() const
{
    return i18n::tr(m_look.webSearchTooltipKey, m_language);
}

void MessageInputState::textChanged(const QString &text)
{
    const bool has = messageInputHasText(text);
    // Typing "a" and then "ab" changes nothing here; only the first character and the removal of
    // the last one go further.
    if (has == m_hasText)
        return;
    m_hasText = has;
    updateLook();
    Q_EMIT hasTextChanged();
    // The look's properties notify through changed, not hasTextChanged, so both signals are
    // needed.
    Q_EMIT changed();
}

void MessageInputState::reportHeight(double height)
{
    // The comparison is with the last reported height, so small steps add up: after 50, a height
    // of 50.6 is dropped but 51.2 is reported.
    if (!messageInputHeightChangeReported(m_lastReportedHeight, height))
        return;
    // Stored before the signal, because the lastReportedHeight property is read again when
    // heightReported arrives.
    m_lastReportedHeight = height;
    Q_EMIT heightReported(height);
}

void MessageInputState::toggleWebSearch()
{
    if (!m_look.canWebSearch) {
        Q_EMIT snackbarRequested(i18n::tr(QStringLiteral("webSearchRequiresBalance"), m_language));
        return;
    }
    if (!m_container) {
        m_settings.webSearchToggle = !m_settings.webSearchToggle;
        updateLook();
        Q_EMIT changed();
        return;
    }
    // The notifier publishes the flipped value at once; the registry's change reaches
    // readFromContainer. A failed write keeps the value for this run and is logged.
    auto store = [](std::shared_ptr<WebSearchEnabledNotifier> notifier) -> QCoro::Task<> {
        try {
            co_await notifier->toggle();
        } catch (const std::exception &e) {
            logLine(QStringLiteral("[ChatScreen] Failed to store the web search toggle: ") + QString::fromUtf8(e.what()));
        }
    };
    store(m_container->notifier(webSearchEnabledProvider));
}

void MessageInputState::addFiles()
{
    Q_EMIT snackbarRequested(i18n::tr(QStringLiteral("addFilesComingSoon"), m_language));
}

void MessageInputState::refreshBalanceIfDue()
{
    if (!m_container)
        return;
    // A failure to start is logged and goes no further, so it cannot disturb the redraw that asked
    // for the refresh.
    try {
        m_container->notifier(cachedCreditBalanceProvider)->maybeRefresh();
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[ChatScreen] Balance refresh could not start: ") + QString::fromUtf8(e.what()));
    }
}

QString MessageInputState::tr(const QString &key) const
{
    return i18n::tr(key, m_language);
}

} // namespace zolvi
