#pragma once

#include "screens/chat/chat_screen_state.h"
#include "screens/chat_view/message_input_state.h"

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
// and the message input's state. Built once with the screen; it owns neither the chat state
// nor the container.
class ChatScreenView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(zolvi::ChatScreenState *chat READ chat CONSTANT FINAL)
    Q_PROPERTY(zolvi::MessageInputState *input READ input CONSTANT FINAL)
    Q_PROPERTY(QString folderPath READ folderPath NOTIFY changed FINAL)
    Q_PROPERTY(bool isNoteConversation READ isNoteConversation NOTIFY changed FINAL)
    Q_PROPERTY(bool showInternalMessages READ showInternalMessages NOTIFY changed FINAL)

public:
    ChatScreenView(std::shared_ptr<registry::Container> container, ChatScreenState *chat, QObject *parent = nullptr);

    ChatScreenState *chat() const { return m_chat; }
    MessageInputState *input() const { return m_input; }
    QString folderPath() const { return m_folderPath; }
    bool isNoteConversation() const { return m_isNoteConversation; }
    bool showInternalMessages() const { return m_showInternalMessages; }

Q_SIGNALS:
    void changed();

private:
    void update();

    std::shared_ptr<registry::Container> m_container;
    QPointer<ChatScreenState> m_chat;
    MessageInputState *m_input;
    QString m_folderPath;
    bool m_isNoteConversation = false;
    bool m_showInternalMessages = false;
};

} // namespace zolvi
