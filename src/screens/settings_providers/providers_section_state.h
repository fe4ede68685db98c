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
#include <QUrl>
#include <QtQmlIntegration/qqmlintegration.h>

namespace zolvi {

// The providers section of the settings screen: one row per provider of "assets/providers.json"
// with its enabled switch and settings button, and the export and import of every provider's
// settings and custom endpoint in one file (providers_section_keys.cpp). Holds the stored provider
// settings, the key and base-address text per provider and the enabled flags; the switches write
// the flags to the keychain. Given the settings screen, it also follows the product cloud switch
// and opens the sub-pages through the screen.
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

    // The export button's file, chosen in the save dialog: what the stores hold now (not what
    // the page shows) written to `file`, with ".json" appended when it does not end so, readable
    // by the user alone (it holds every key in clear). Reported through messageShown.
    Q_INVOKABLE void exportProviderKeys(const QUrl &file);
    QCoro::Task<> exportKeys(QString path);
    // The import button's file, chosen in the open dialog: replaces the stored provider settings
    // and, when the file has them, the custom endpoints, then refreshes the rows and the model
    // catalogue. A file that fails anywhere changes nothing. Reported through messageShown.
    Q_INVOKABLE void importProviderKeys(const QUrl &file);
    QCoro::Task<> importKeys(QString path);
    // Where the file dialogs start, and the name the save dialog proposes.
    Q_INVOKABLE QUrl keysFolder() const;
    Q_INVOKABLE QString keysFileName() const;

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
    // The rows again after the stored settings changed underneath them.
    void refillFromSettings(ProviderSettings settings);
    // A key transfer's outcome for the user, in the page's language.
    void showTransferMessage(const char *key, const QString &parameter, const QString &value, bool isError);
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
