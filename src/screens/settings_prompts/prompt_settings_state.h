#pragma once

#include "models/chat_prompt_preset.h"
#include "screens/settings/settings_screen_state.h"
#include "screens/settings_prompts/prompt_presets_model.h"
#include "storage/guarded_json_slot.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

class KeyValueStorage;

// The prompt presets page of one mode, chat or voice: which preset the chat engine puts in
// front of that mode's requests, and the user's own presets, added, edited and deleted through
// the edit sheet. Everything lives in the settings file under the mode's two keys, which the
// request context reads back. The page loads once; every action then changes the list, redraws
// and writes, never reading the store again. A stored list that cannot be read is kept aside
// under a backup key before anything may replace it (`notice` says so).
class PromptSettingsState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // For views: the settings screen gives the store and the language; `isVoice` the mode.
    Q_PROPERTY(zolvi::SettingsScreenState *shell READ shell WRITE setShell NOTIFY shellChanged FINAL)
    Q_PROPERTY(bool isVoice READ isVoice WRITE setIsVoice NOTIFY textsChanged FINAL)
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY loadedChanged FINAL)
    Q_PROPERTY(zolvi::PromptPresetsModel *presets READ presets CONSTANT FINAL)
    // Set when the stored list could not be read and was kept aside.
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged FINAL)
    Q_PROPERTY(QString title READ title NOTIFY textsChanged FINAL)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY textsChanged FINAL)
    // The edit sheet: open for a new preset or for one of the user's, with what it starts with.
    Q_PROPERTY(bool editorOpen READ editorOpen NOTIFY editorChanged FINAL)
    Q_PROPERTY(QString editorTitle READ editorTitle NOTIFY editorChanged FINAL)
    Q_PROPERTY(QString editorName READ editorName NOTIFY editorChanged FINAL)
    Q_PROPERTY(QString editorPrompt READ editorPrompt NOTIFY editorChanged FINAL)

public:
    // Milliseconds since the epoch; a new preset's id is made from it.
    using Clock = std::function<qint64()>;

    explicit PromptSettingsState(QObject *parent = nullptr);
    PromptSettingsState(std::shared_ptr<KeyValueStorage> preferences, bool isVoice, QString language, Clock clock,
                        QObject *parent = nullptr);
    ~PromptSettingsState() override;

    SettingsScreenState *shell() const { return m_shell; }
    void setShell(SettingsScreenState *shell);
    bool isVoice() const { return m_isVoice; }
    void setIsVoice(bool isVoice);

    bool isLoaded() const { return m_loaded; }
    PromptPresetsModel *presets() { return &m_model; }
    QString notice() const;
    QString title() const;
    QVariantMap texts() const;
    // The user's presets in stored order, and the highlighted id (none before the load or when
    // the store could not be read).
    QList<ChatPromptPreset> customPrompts() const;
    std::optional<QString> selectedPromptId() const { return m_selectedId; }

    // Reads the mode's selected id and then its list. Runs once, when the page is made.
    QCoro::Task<> load();

    // A tap on a card: highlighted at once, then stored.
    Q_INVOKABLE void selectPrompt(const QString &id);
    // The add button and a custom card's edit button open the edit sheet.
    Q_INVOKABLE void addCustomPrompt();
    Q_INVOKABLE void editCustomPrompt(int row);
    // A custom card's delete button; no question asked. Every preset with that id goes.
    Q_INVOKABLE void deleteCustomPrompt(int row);
    // The edit sheet's Save: false (and the sheet stays open) unless both texts hold something
    // after trimming; then the sheet closes and its preset is added (and selected) or replaced.
    Q_INVOKABLE bool saveEditor(const QString &name, const QString &prompt);
    Q_INVOKABLE void cancelEditor();
    Q_INVOKABLE void goBack();

    bool editorOpen() const { return m_editor.has_value(); }
    QString editorTitle() const;
    QString editorName() const { return m_editor ? m_editor->name : QString(); }
    QString editorPrompt() const { return m_editor ? m_editor->prompt : QString(); }

    // Completes once every write started so far has reached the store.
    QCoro::Task<> settle();

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void shellChanged();
    void loadedChanged();
    void noticeChanged();
    void textsChanged();
    void editorChanged();

private:
    struct Editor {
        // The preset edited; none for a new one.
        std::optional<QString> id;
        QString name;
        QString prompt;
    };

    void attach(std::shared_ptr<KeyValueStorage> preferences);
    const QList<ChatPromptPreset> &builtIns() const;
    QString defaultPresetId() const;
    const pref::Preference<QString> &idPreference() const;
    int builtInCount() const { return int(builtIns().size()); }
    void add(const QString &name, const QString &prompt);
    void replaceFirst(const QString &id, const QString &name, const QString &prompt);
    void setSelected(std::optional<QString> id);
    // Failures are logged and otherwise ignored: the page keeps what it shows.
    void saveCustomPrompts();
    void writeSelectedId();
    QString text(const QString &key) const;

    QPointer<SettingsScreenState> m_shell;
    std::shared_ptr<KeyValueStorage> m_preferences;
    std::unique_ptr<GuardedJsonSlot<QList<ChatPromptPreset>>> m_customSlot;
    bool m_isVoice = false;
    QString m_language = QStringLiteral("system");
    Clock m_clock;
    bool m_complete = true;
    bool m_loadStarted = false;
    bool m_loaded = false;
    std::optional<QString> m_selectedId;
    PromptPresetsModel m_model;
    std::optional<Editor> m_editor;
};

} // namespace zolvi
