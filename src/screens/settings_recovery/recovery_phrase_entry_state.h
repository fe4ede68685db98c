#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

#include <memory>
#include <optional>

namespace zolvi {

class QrCodeScanner;
class RichClipboardService;

// The recovery-phrase entry dialog: 24 word fields, paste, verify, and the camera QR scan. It
// tries the camera when it opens; without one it stays in words mode and says so. Finishes once,
// with the normalised phrase (a valid typed, pasted or scanned one) or with nothing (close).
class RecoveryPhraseEntryState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by RecoveryPhraseDialogs")
    // The 24 fields' texts, in order.
    Q_PROPERTY(QStringList words READ words NOTIFY wordsChanged FINAL)
    // False while the camera view is shown.
    Q_PROPERTY(bool wordsMode READ wordsMode NOTIFY wordsModeChanged FINAL)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged FINAL)
    Q_PROPERTY(zolvi::QrCodeScanner *scanner READ scanner CONSTANT FINAL)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT FINAL)
    Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT FINAL)

public:
    static constexpr int kFieldCount = 24;

    RecoveryPhraseEntryState(std::shared_ptr<RichClipboardService> clipboard, QString language, bool rightToLeft,
                             QObject *parent = nullptr);
    ~RecoveryPhraseEntryState() override;

    QStringList words() const { return m_words; }
    bool wordsMode() const { return m_wordsMode; }
    QString errorText() const { return m_errorText; }
    QrCodeScanner *scanner() const { return m_scanner; }
    QVariantMap texts() const;
    bool rightToLeft() const { return m_rightToLeft; }
    bool isFinished() const { return m_finished; }

    // Starts in scan mode; without a camera, words mode and the "camera unavailable" notice.
    void open();
    // Typing into field `index` (0 to 23): its text, and a shown error goes.
    Q_INVOKABLE void setWord(int index, const QString &text);
    // Spreads the words of `text` over the fields; fields past its words empty, words past the
    // 24th dropped.
    Q_INVOKABLE void setWords(const QString &text);
    // The fields' trimmed texts, the empty ones left out, joined with single spaces.
    Q_INVOKABLE QString collectWords() const;
    Q_INVOKABLE void pasteFromClipboard();
    Q_INVOKABLE void verify();
    // Words mode -> start the camera (scan mode) or stay with the notice; scan mode -> words.
    Q_INVOKABLE void toggleMode();
    Q_INVOKABLE void close() { finish(std::nullopt); }
    // A code the scanner read.
    void onCodeDetected(const QString &text);

    // Trimmed, every run of white space one space.
    static QString normalized(const QString &text);

Q_SIGNALS:
    void wordsChanged();
    void wordsModeChanged();
    void errorTextChanged();
    void notice(const QString &text, bool isError);
    // Once: the phrase, or nothing when the user closed the dialog.
    void finished(std::optional<QString> phrase);
    // The same for views: accepted with the phrase, or rejected.
    void accepted(const QString &phrase);
    void rejected();

private:
    void setWordsMode(bool on);
    void setErrorText(const QString &text);
    void finish(std::optional<QString> phrase);
    QString text(const char *key) const;

    std::shared_ptr<RichClipboardService> m_clipboard;
    QString m_language;
    bool m_rightToLeft = false;
    QStringList m_words;
    bool m_wordsMode = false;
    QString m_errorText;
    QrCodeScanner *m_scanner = nullptr;
    bool m_finished = false;
};

} // namespace zolvi
