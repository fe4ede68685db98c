#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

#include <memory>

namespace zolvi {

class RichClipboardService;

// The recovery-phrase view dialog: the current user's phrase as a QR code (first) or as
// numbered words, and its copy to the clipboard. Lives while the dialog is open.
class RecoveryPhraseViewState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by RecoveryPhraseDialogs")
    Q_PROPERTY(QString phrase READ phrase CONSTANT FINAL)
    // "1. word", "2. word", … in the phrase's order.
    Q_PROPERTY(QStringList numberedWords READ numberedWords CONSTANT FINAL)
    Q_PROPERTY(bool wordsShown READ wordsShown NOTIFY wordsShownChanged FINAL)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT FINAL)
    Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT FINAL)

public:
    RecoveryPhraseViewState(QString phrase, std::shared_ptr<RichClipboardService> clipboard, QString language,
                            bool rightToLeft, QObject *parent = nullptr);

    QString phrase() const { return m_phrase; }
    QStringList words() const;
    QStringList numberedWords() const;
    bool wordsShown() const { return m_wordsShown; }
    QVariantMap texts() const;
    bool rightToLeft() const { return m_rightToLeft; }

    Q_INVOKABLE void toggleWords();
    // Puts the phrase on the clipboard, marked as a secret, then says so (the dialog stays).
    Q_INVOKABLE void copy();
    Q_INVOKABLE void close() { Q_EMIT closed(); }

Q_SIGNALS:
    void wordsShownChanged();
    void notice(const QString &text, bool isError);
    void closed();

private:
    QString m_phrase;
    std::shared_ptr<RichClipboardService> m_clipboard;
    QString m_language;
    bool m_rightToLeft = false;
    bool m_wordsShown = false;
};

} // namespace zolvi
