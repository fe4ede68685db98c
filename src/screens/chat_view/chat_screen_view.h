#pragma once

#include "screens/chat/chat_screen_state.h"
#include "screens/chat_view/message_input_state.h"
#include "screens/chat_view/zip_commands.h"
#include "screens/drawer/conversations_drawer_state.h"
#include "screens/generation_options/generation_options_state.h"
#include "screens/models/model_selector_button_state.h"
#include "screens/models/sync_indicator_state.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

#include <memory>

namespace zolvi {

namespace registry {
class Container;
}

// What the chat screen's view shows besides the chat state itself: the app bar's folder path,
// whether the open conversation is a note (no input then), whether internal rows are shown,
// the costs shown on the bubbles, and the states of the message input, the model selector, the
// sync indicator and the conversations drawer. Built once with the screen; it owns neither the
// chat state nor the container.
class ChatScreenView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(zolvi::ChatScreenState *chat READ chat CONSTANT FINAL)
    Q_PROPERTY(zolvi::MessageInputState *input READ input CONSTANT FINAL)
    Q_PROPERTY(QString folderPath READ folderPath NOTIFY changed FINAL)
    Q_PROPERTY(bool isNoteConversation READ isNoteConversation NOTIFY changed FINAL)
    Q_PROPERTY(bool showInternalMessages READ showInternalMessages NOTIFY changed FINAL)
    Q_PROPERTY(zolvi::ModelSelectorButtonState *modelSelector READ modelSelector CONSTANT FINAL)
    Q_PROPERTY(zolvi::SyncIndicatorState *syncIndicator READ syncIndicator CONSTANT FINAL)
    // The conversations drawer; null without a chat state.
    Q_PROPERTY(zolvi::ConversationsDrawerState *drawer READ drawer CONSTANT FINAL)
    // The message input's generation options sheet; null without a registry.
    Q_PROPERTY(zolvi::GenerationOptionsState *generationOptions READ generationOptions CONSTANT FINAL)
    // The folder tree's ZIP export and import; null without a chat state.
    Q_PROPERTY(zolvi::ZipCommandsState *zip READ zip CONSTANT FINAL)
    // The whole conversation's cost in credits, or null when nothing is known.
    Q_PROPERTY(QVariant conversationCostCredits READ conversationCostCredits NOTIFY costsChanged FINAL)
    // Bumped whenever a row's cost or prices may have changed, for bindings to depend on.
    Q_PROPERTY(int costRevision READ costRevision NOTIFY costsChanged FINAL)

public:
    ChatScreenView(std::shared_ptr<registry::Container> container, ChatScreenState *chat, QObject *parent = nullptr,
                   ZipCommandsOptions zipOptions = {});

    ChatScreenState *chat() const { return m_chat; }
    MessageInputState *input() const { return m_input; }
    QString folderPath() const { return m_folderPath; }
    bool isNoteConversation() const { return m_isNoteConversation; }
    bool showInternalMessages() const { return m_showInternalMessages; }
    ModelSelectorButtonState *modelSelector() const { return m_modelSelector; }
    SyncIndicatorState *syncIndicator() const { return m_syncIndicator; }
    ConversationsDrawerState *drawer() const { return m_drawer; }
    GenerationOptionsState *generationOptions() const { return m_generationOptions; }
    ZipCommandsState *zip() const { return m_zip; }
    QVariant conversationCostCredits() const;
    int costRevision() const { return m_costRevision; }

    // The cost of the row's message in credits, or null when nothing is known.
    Q_INVOKABLE QVariant messageCostCredits(int row) const;
    // The catalogue's prices per million tokens for an answer of the product's cloud:
    // { input, output }, each null when unknown.
    Q_INVOKABLE QVariantMap messagePrices(int row) const;

    // ---- The conversation menu of the app bar (chat_screen_view_menu.cpp) ----------------------
    // Its entries, in the screen's language.
    Q_INVOKABLE QVariantList conversationMenu() const;
    // The open conversation's label; "New Conversation" or "New Note" when it has no record.
    Q_INVOKABLE QString conversationDisplayLabel() const;
    // The open conversation as plain text and as a standalone HTML page.
    Q_INVOKABLE QString conversationPlainText() const;
    Q_INVOKABLE QString conversationHtml() const;
    // The name the HTML export's save dialog suggests.
    Q_INVOKABLE QString suggestedHtmlFileName() const;
    // The information dialog's content (title, closeLabel, lines); empty while the model
    // catalogue cannot be read.
    Q_INVOKABLE QVariantMap conversationInfo() const;
    // Deletes the open conversation with its messages (after the view's confirmation).
    Q_INVOKABLE void deleteOpenConversation();

Q_SIGNALS:
    void changed();
    void costsChanged();

private:
    // The label the open conversation's record holds; none without a record.
    std::optional<QString> storedLabel() const;
    // The loaded catalogue's endpoints; empty while it loads or without a model selector.
    const std::vector<Endpoint> &catalogue() const;
    void update();
    void updateCosts();

    std::shared_ptr<registry::Container> m_container;
    QPointer<ChatScreenState> m_chat;
    MessageInputState *m_input;
    ModelSelectorButtonState *m_modelSelector = nullptr;
    SyncIndicatorState *m_syncIndicator = nullptr;
    ConversationsDrawerState *m_drawer = nullptr;
    GenerationOptionsState *m_generationOptions = nullptr;
    ZipCommandsState *m_zip = nullptr;
    std::optional<double> m_conversationCostDollars;
    int m_costRevision = 0;
    QString m_folderPath;
    bool m_isNoteConversation = false;
    bool m_showInternalMessages = false;
};

} // namespace zolvi
