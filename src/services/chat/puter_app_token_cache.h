#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zolvi {

// The Puter application token that every Puter client of the process shares, with the hash of
// the user token it was obtained from: a token changed in the settings must never run under
// the account of the previous one. It never expires by time. One per process, made by the
// registry and handed to each Puter client. UI thread only.
class PuterAppTokenCache {
public:
    // The cached application token when it was obtained from `userToken`.
    std::optional<QString> tokenFor(const QString &userToken) const;
    // Keeps `appToken` as the one obtained from `userToken`, replacing any other.
    void store(const QString &userToken, QString appToken);
    // Forgets the cached token when it was obtained from `userToken`.
    void dropFor(const QString &userToken);

private:
    struct Entry {
        QByteArray userTokenHash;
        QString appToken;
    };
    std::optional<Entry> m_entry;
};

} // namespace zolvi
