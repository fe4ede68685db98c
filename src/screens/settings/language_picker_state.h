#pragma once

#include "screens/settings/language_choices.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQmlIntegration/qqmlintegration.h>

#include <functional>

namespace zolvi {

// One showing of the language picker sheet: the cards, the one marked, and the texts. A tap on
// a card only marks it; Save hands the marked value to the settings screen, Cancel (or
// dismissing the sheet) hands nothing. Either way the picker is then done and its sheet closes.
class LanguagePickerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened by the settings screen")
    Q_PROPERTY(QString title READ title CONSTANT FINAL)
    Q_PROPERTY(QString cancelText READ cancelText CONSTANT FINAL)
    Q_PROPERTY(QString saveText READ saveText CONSTANT FINAL)
    // [{ value, label }] in the order shown.
    Q_PROPERTY(QVariantList choices READ choices CONSTANT FINAL)
    Q_PROPERTY(QString marked READ marked NOTIFY markedChanged FINAL)
    // The marked card's place in the list, so that the sheet can open with it in view.
    Q_PROPERTY(int markedIndex READ markedIndex NOTIFY markedChanged FINAL)
    Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT FINAL)

public:
    struct Texts {
        QString title;
        QString cancel;
        QString save;
        bool rightToLeft = false;
    };

    LanguagePickerState(LanguagePickerChoices choices, Texts texts, std::function<void(const QString &)> onSave,
                        QObject *parent = nullptr);

    QString title() const { return m_texts.title; }
    QString cancelText() const { return m_texts.cancel; }
    QString saveText() const { return m_texts.save; }
    QVariantList choices() const;
    const QList<LanguageChoice> &choiceList() const { return m_choices.choices; }
    QString marked() const { return m_marked; }
    int markedIndex() const;
    bool rightToLeft() const { return m_texts.rightToLeft; }
    bool isDone() const { return m_done; }

    // Marks a card; values the picker does not list are ignored.
    Q_INVOKABLE void mark(const QString &value);
    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void markedChanged();
    // Saved or cancelled: the sheet closes.
    void done();

private:
    void finish();

    LanguagePickerChoices m_choices;
    Texts m_texts;
    std::function<void(const QString &)> m_onSave;
    QString m_marked;
    bool m_done = false;
};

} // namespace zolvi
