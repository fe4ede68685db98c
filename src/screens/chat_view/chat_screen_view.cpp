/*
 * Gathers what the chat view shows around the message list: folder path, note and debug flags,
 * costs, and the state objects of the input, drawer, model selector and ZIP commands. Signals from
 * the chat state and the provider container lead to update, which announces real differences only.
 * Changes to the message rows or the endpoint catalogue lead to updateCosts, which recomputes the
 * total and bumps a revision. Both the chat and the container may be null; the parts that depend
 * on them are then left out.
 */
#include "screens/chat_view/chat_screen_view.h"

#include "models/conversation_record.h"
#include "providers/registry.h"
#include "providers/settings_providers.h"
#include "providers/user_providers.h"
#include "screens/models/conversation_cost.h"
#include "i18n/display_names.h"

namespace zolvi {

ChatScreenView::ChatScreenView(std::shared_ptr<registry::Container> container, ChatScreenState *chat, QObject *parent,
                               ZipCommandsOptions zipOptions)
    : QObject(parent)
    , m_container(std::move(container))
    , m_chat(chat)
    , m_input(new MessageInputState(m_container, this))
{
    if (m_chat) {
        connect(m_chat, &ChatScreenState::conversationsChanged, this, &ChatScreenView::update);
        connect(m_chat, &ChatScreenState::currentConversationChanged, this, &ChatScreenView::update);
        connect(m_chat, &ChatScreenState::selectedFolderIdChanged, this, &ChatScreenView::update);
        connect(m_chat, &ChatScreenState::languageChanged, this, &ChatScreenView::update);
    }
    // Without a container there is no model selector, so catalogue is empty.
    if (m_container) {
        m_container->listen(currentWorkspaceProvider, this, [this] { update(); });
        m_container->listen(chatShowInternalMessagesDebugModeProvider, this, [this] { update(); });
        m_modelSelector = new ModelSelectorButtonState(m_container, this);
        m_syncIndicator = new SyncIndicatorState(m_container, this);
        m_generationOptions = new GenerationOptionsState(m_container, this);
        connect(m_modelSelector, &ModelSelectorButtonState::changed, this, &ChatScreenView::updateCosts);
    }
    if (m_chat) {
        m_drawer = new ConversationsDrawerState(m_container, m_chat, this);
        // The language lambda is handed to the ZIP state and may be called after the chat state is
        // gone; the guarded pointer then makes it answer "system".
        QPointer<ChatScreenState> chatState = m_chat;
        auto language = [chatState] { return chatState ? chatState->language() : QStringLiteral("system"); };
        m_zip = new ZipCommandsState(m_container, language, std::move(zipOptions), this);
        // The tree menu offers its ZIP entries once these are set.
        m_drawer->picker()->onExportZip = [zip = m_zip](const QString &key) { zip->requestExport(key); };
        m_drawer->picker()->onImportZip = [zip = m_zip](const QString &key) { zip->requestImport(key); };
    }
    if (m_chat) {
        // Costs follow the rows: a streamed answer's usage arrives with its last redraw.
        ChatMessageListModel *rows = m_chat->messages();
        connect(rows, &QAbstractItemModel::modelReset, this, &ChatScreenView::updateCosts);
        connect(rows, &QAbstractItemModel::rowsInserted, this, &ChatScreenView::updateCosts);
        connect(rows, &QAbstractItemModel::rowsRemoved, this, &ChatScreenView::updateCosts);
        connect(rows, &QAbstractItemModel::dataChanged, this, &ChatScreenView::updateCosts);
    }
    // The connections report later changes only, so the first values are computed here, after the
    // model selector exists to supply the endpoints.
    update();
    updateCosts();
}

// Returns a reference, so the empty case needs a static vector that outlives the call.
const std::vector<Endpoint> &ChatScreenView::catalogue() const
{
    static const std::vector<Endpoint> none;
    return m_modelSelector ? m_modelSelector->endpoints() : none;
}

// The revision rises even if the total stays equal, because the cost of a single row may have
// changed. The total is empty without a chat or when no preferred cost can be derived.
void ChatScreenView::updateCosts()
{
    std::optional<double> total;
    if (m_chat)
        total = conversation_cost::conversationCosts(m_chat->messages()->messages(), catalogue()).preferredTotalCostDollars();
    m_conversationCostDollars = total;
    ++m_costRevision;
    Q_EMIT costsChanged();
}

// An invalid QVariant stands for an unknown cost; a known cost of 0 dollars is still converted and
// returned.
QVariant ChatScreenView::conversationCostCredits() const
{
    if (!m_conversationCostDollars)
        return {};
    return conversation_cost::creditsFromDollars(*m_conversationCostDollars);
}

QVariant ChatScreenView::messageCostCredits(int row) const
{
    // A row outside the list gives an invalid value: with 3 rows, 0 to 2 are accepted and 3 is
    // not.
    if (!m_chat || row < 0 || row >= m_chat->messages()->count())
        return {};
    const std::optional<double> dollars = conversation_cost::messageCostDollars(m_chat->messages()->at(row), catalogue());
    if (!dollars)
        return {};
    return conversation_cost::creditsFromDollars(*dollars);
}

// Both keys are present in every result, with an invalid value where no price is known, so a
// caller need not test for missing keys.
QVariantMap ChatScreenView::messagePrices(int row) const
{
    QVariantMap prices{{QStringLiteral("input"), QVariant()}, {QStringLiteral("output"), QVariant()}};
    if (!m_chat || row < 0 || row >= m_chat->messages()->count())
        return prices;
    const Message &message = m_chat->messages()->at(row);
    const QString model = message.modelName.value_or(QString());
    // Prices are looked up for this one provider, and the model name must equal the endpoint's
    // exactly.
    if (message.provider.value_or(QString()) != QLatin1String("vovovuz") || model.isEmpty())
        return prices;
    for (const Endpoint &endpoint : catalogue()) {
        if (endpoint.model() != model)
            continue;
        if (endpoint.inputCost())
            prices.insert(QStringLiteral("input"), *endpoint.inputCost());
        if (endpoint.outputCost())
            prices.insert(QStringLiteral("output"), *endpoint.outputCost());
        // The first endpoint with the model's name decides, even if it lacks a price that a later
        // one has.
        break;
    }
    return prices;
}

// Computes the three values into locals first and compares them with the members, so the frequent
// chat signals cause no redraw when nothing visible differs.
void ChatScreenView::update()
{
    QString path;
    bool note = false;
    bool internal = false;
    if (m_chat) {
        std::optional<Workspace> workspace;
        if (m_container) {
            const auto &current = m_container->read(currentWorkspaceProvider);
            // While the provider has no value the workspace stays empty, and the root label is
            // resolved from that and the language.
            if (const auto *value = current.valueOrNull())
                workspace = *value;
        }
        const QString folder = m_chat->selectedFolderId();
        const QString rootLabel = resolveWorkspaceDisplayName(workspace, m_chat->language());
        // An empty folder id is passed on as no folder.
        path = m_chat->records()->folderPath(folder.isEmpty() ? std::nullopt : std::optional<QString>(folder), true,
                                             rootLabel);
        const QVariantMap record = m_chat->conversationRecord(m_chat->currentConversationId());
        note = record.value(QString(conversation_record::kType)).toString() == QLatin1String("note");
    }
    if (m_container)
        internal = m_container->read(chatShowInternalMessagesDebugModeProvider);
    if (path == m_folderPath && note == m_isNoteConversation && internal == m_showInternalMessages)
        return;
    // All three are stored before the signal, so a slot reading them does not see a mix of old and
    // new.
    m_folderPath = path;
    m_isNoteConversation = note;
    m_showInternalMessages = internal;
    Q_EMIT changed();
}

} // namespace zolvi
