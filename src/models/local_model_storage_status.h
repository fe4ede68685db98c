#pragma once

#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace zolvi {

// What the host found in an on-device model's folder. Immutable.
class LocalModelStorageStatus {
public:
    constexpr LocalModelStorageStatus() = default;
    constexpr LocalModelStorageStatus(bool hasLocalData, bool isLikelyUsable, qint64 bytes, qint64 fileCount)
        : m_hasLocalData(hasLocalData)
        , m_isLikelyUsable(isLikelyUsable)
        , m_bytes(bytes)
        , m_fileCount(fileCount)
    {
    }

    // Nothing known about the model: no data, not usable, no bytes, no files.
    static constexpr LocalModelStorageStatus empty() { return {}; }

    // The host's answer map: "hasLocalData" and "isLikelyUsable" read as device booleans,
    // "bytes" and "fileCount" as device integers; what is absent or unreadable gives false or 0.
    // No map gives the empty status.
    static LocalModelStorageStatus fromMap(const std::optional<QVariantMap> &map);

    bool hasLocalData() const { return m_hasLocalData; }
    bool isLikelyUsable() const { return m_isLikelyUsable; }
    qint64 bytes() const { return m_bytes; }
    qint64 fileCount() const { return m_fileCount; }

    bool operator==(const LocalModelStorageStatus &) const = default;

private:
    bool m_hasLocalData = false;
    bool m_isLikelyUsable = false;
    qint64 m_bytes = 0;
    qint64 m_fileCount = 0;
};

} // namespace zolvi
