/*
 * Gathers what the app bar's conversation menu shows and does, then hands the wording and line
 * layout to the conversation_menu and conversation_text functions. The stored label goes to the
 * text exports as an optional, while the display label fills a missing one with a default and
 * serves the file name and the dialog title. Nothing is cached here, so each call works from the
 * state at that moment. The chat state is held by a QPointer, which turns null when that object is
 * destroyed, so it is tested before each use.
 */
#include "screens/chat_view/chat_screen_view.h"

#include "models/conversation_record.h"
#include "models/model_entry.h"
#include "providers/model_resolution.h"
#include "providers/models_asset_provider.h"
#include "providers/registry.h"
#include "providers/settings_providers.h"
#include "screens/chat_view/conversation_menu.h"
#include "services/conversations/conversation_text_forms.h"

namespace zolvi {

std::optional<QString> ChatScreenView::storedLabel() const
{
    if (!m_chat)
        return std::nullopt;
    const ChatConversationRecord *record = m_chat->records()->find(m_chat->currentConversationId());
    if (!record)
        return std::nullopt;
    return record->value(QStringLiteral("label"));
}

QVariantList ChatScreenView::conversationMenu() const
{
    return conversation_menu::menuItems(m_chat ? m_chat->language() : QStringLiteral("system"));
}

QString ChatScreenView::conversationDisplayLabel() const
{
    if (!m_chat)
        return QString();
    // The test is for presence, not content: a stored label that is empty is still returned, and
    // the default is used only when there is none.
    if (const std::optional<QString> label = storedLabel())
        return *label;
    return m_chat->defaultLabelForConversation(m_chat->currentConversationId());
}

QString ChatScreenView::conversationPlainText() const
{
    if (!m_chat)
        return QString();
    // The optional is passed on unresolved, so the text form can tell a conversation without a
    // label from a labelled one.
    return conversation_text::plainText(m_chat->messages()->messages(), storedLabel());
}

QString ChatScreenView::conversationHtml() const
{
    if (!m_chat)
        return QString();
    return conversation_text::html(m_chat->messages()->messages(), storedLabel());
}

QString ChatScreenView::suggestedHtmlFileName() const
{
    return conversation_text::suggestedHtmlFileName(conversationDisplayLabel());
}

QVariantMap ChatScreenView::conversationInfo() const
{
    if (!m_chat || !m_container)
        return {};
    const auto &models = m_container->read(modelsAssetProvider);
    if (!models.hasValue())
        return {};
    // The cost calculation takes one flat list, so the endpoints of all models are joined in
    // catalogue order: models with 2 and 3 endpoints give 5 entries.
    std::vector<Endpoint> endpoints;
    for (const ModelEntry &entry : models.value())
        endpoints.insert(endpoints.end(), entry.endpoints().begin(), entry.endpoints().end());

    conversation_menu::BalanceState balance;
    const auto &credit = m_container->read(creditBalanceProvider);
    // Loading is tested before error and value. A loaded but null balance matches no branch and
    // keeps the kind None, which is shown as a dash.
    if (credit.isLoading())
        balance.kind = conversation_menu::BalanceState::Kind::Loading;
    else if (credit.hasError())
        balance.kind = conversation_menu::BalanceState::Kind::Failed;
    else if (credit.hasValue() && credit.value())
        balance = {conversation_menu::BalanceState::Kind::Value, credit.value()->balance};

    return bubble::infoForQml(conversation_menu::conversationInfo(m_chat->messages()->messages(), endpoints,
                                                                  creditsDisplayDisabled(), balance,
                                                                  conversationDisplayLabel(), m_chat->language()));
}

void ChatScreenView::deleteOpenConversation()
{
    if (m_chat)
        m_chat->deleteItem(m_chat->currentConversationId(), false);
}

} // namespace zolvi
