#pragma once

#include "models/provider_settings.h"
#include "screens/settings_providers/provider_catalogue.h"
#include "screens/settings_providers/provider_rows_model.h"
#include "screens/settings_providers/provider_page_state.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQmlIntegration/qqmlintegration.h>

namespace zolvi {

// The providers section of the settings screen: one row per provider of "assets/providers.json"
// with its enabled switch and settings button (the key export and import come later). Holds the
// stored provider settings, the key and base-address text per provider and the enabled flags;
// the switches write the flags to the keychain. Given the settings screen, it also follows the
// product cloud switch and opens the sub-pages through the screen.
class ProvidersSectionState : public ProviderPageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zolvi::ProviderRowsModel *rows READ rows CONSTANT FINAL)
    Q_PROPERTY(QString selectedProviderId READ selectedProviderId NOTIFY changed FINAL)

public:
    static constexpr const char *kZolviCloudId = "vovovuz";

    // For views: everything comes with `shell`.
    explicit ProvidersSectionState(QObject *parent = nullptr);
    ProvidersSectionState(ProviderScreensContext context, QString language, bool zolviCloudEnabled,
                          QObject *parent = nullptr);
    ~ProvidersSectionState() override;

    ProviderRowsModel *rows() { return &m_rows; }
    QString selectedProviderId() const { return m_selectedProviderId; }

    // Reads the stored settings and builds the rows from the provider list. A failing read
    // leaves empty settings and sets loadError; a missing or malformed list leaves no rows.
    QCoro::Task<> load();

    // The switch of a row. Ignored while the switch is not usable. The flag is stored; a
    // failed save is shown and the row goes back to what is stored.
    Q_INVOKABLE void setProviderEnabled(const QString &providerId, bool enabled);
    // The settings button of a row: remembers the provider and asks for its sub-page.
    Q_INVOKABLE void openProviderSettings(const QString &providerId);

    // Stores the enabled flag of one provider, keeping what other pages saved meanwhile.
    // Failures reach the caller.
    QCoro::Task<> updateProviderSettings(QString providerId, bool enabled);
    // The product cloud is off: its row goes off and, unless its stored flag is off already,
    // the flag is stored off. Failures reach the caller.
    QCoro::Task<> disableZolviCloudProvider();
    // Whether the product cloud's row is shown.
    void setZolviCloudEnabled(bool enabled);

    // For the settings screen and the key export.
    const QStringList &providerIds() const { return m_providerIds; }
    const ProviderSettings &providerSettings() const { return m_settings; }
    QString apiKeyText(const QString &providerId) const { return m_apiKeys.value(providerId); }
    QString baseUrlText(const QString &providerId) const { return m_baseUrls.value(providerId); }
    bool isProviderEnabled(const QString &providerId) const { return m_enabled.value(providerId); }

Q_SIGNALS:
    // "providerConfig", "localLlmModels" or "customApiModels".
    void sectionRequested(const QString &section);

private:
    void bindToShell(SettingsScreenState &shell) override;
    void startLoading() override { load(); }
    QCoro::Task<> switchProvider(QString providerId, bool enabled);
    void fillFromSettings(const QList<ProviderRowInfo> &infos);
    void refreshRows();
    ProviderRow rowFor(const QString &providerId) const;

    bool m_zolviCloudEnabled = false;
    ProviderRowsModel m_rows;
    QString m_selectedProviderId;

    ProviderSettings m_settings;
    QStringList m_providerIds;
    QHash<QString, ProviderRowInfo> m_infos;
    QHash<QString, QString> m_apiKeys;
    QHash<QString, QString> m_baseUrls;
    QHash<QString, bool> m_enabled;
};

} // namespace zolvi
