#pragma once

// What the start-up tests share: log checks, steps that only record that they ran, and a run
// of start-up inside a zone.

#include "support/await.h"
#include "support/test_environment.h"

#include "app/startup/app_startup.h"
#include "services/cloud/hosted_auth_client.h"
#include "storage/in_memory_key_value_storage.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace zolvi::test::startup {

namespace st = zolvi::startup;

// The index of the first line containing `fragment`, or -1.
inline qsizetype lineOf(const LogCapture &log, const QString &fragment)
{
    for (qsizetype i = 0; i < log.lines().size(); ++i) {
        if (log.lines()[i].contains(fragment))
            return i;
    }
    return -1;
}

// Fragments that must appear in this order.
inline void expectInOrder(const LogCapture &log, const QStringList &fragments)
{
    qsizetype last = -1;
    for (const QString &f : fragments) {
        const qsizetype at = lineOf(log, f);
        EXPECT_GT(at, last) << "missing or out of order: " << f.toStdString() << "\n" << log.joined().toStdString();
        last = std::max(last, at);
    }
}

// Steps that only record that they ran; each test makes some of them fail.
struct Recorder {
    QStringList ran;
    bool rootStarted = false;
    std::optional<QString> failureShown;

    st::Steps steps(std::shared_ptr<KeyValueStorage> preferences = std::make_shared<InMemoryKeyValueStorage>())
    {
        st::Steps s;
        s.initBindings = [this] { ran << "bindings"; };
        s.hmacInit = [this](st::Context &) { ran << "hmac"; };
        s.tempFiles = [this](st::Context &) -> QCoro::Task<> {
            ran << "tempFiles";
            co_return;
        };
        s.registerClipboard = [this] { ran << "clipboard"; };
        s.systemUi = [this] { ran << "systemUi"; };
        s.installErrorHook = [this] { ran << "errorHook"; };
        s.installDatabaseFactory = [this] { ran << "databaseFactory"; };
        s.initHostedAuth = [this](st::Context &c) -> QCoro::Task<> {
            ran << "hostedAuth";
            c.hostedAuth = std::make_shared<SignedOutAuthClient>();
            co_return;
        };
        s.createStores = [this, preferences](st::Context &c) -> QCoro::Task<> {
            ran << "createStores";
            c.preferences = preferences;
            co_return;
        };
        s.openStorage = [this](st::Context &) -> QCoro::Task<> {
            ran << "openStorage";
            co_return;
        };
        s.initCatalogueSync = [this](st::Context &) -> QCoro::Task<> {
            ran << "catalogueSync";
            co_return;
        };
        s.setEmptyApiConfig = [this](st::Context &) { ran << "apiConfig"; };
        s.seedTargets = [this](st::Context &) {
            ran << "seed";
            return st::SeedTargets{};
        };
        s.loadThemes = [this] { ran << "themes"; };
        s.startRootApp = [this](st::Context &) {
            ran << "rootApp";
            rootStarted = true;
        };
        s.showStartupFailure = [this](st::Context &, std::exception_ptr e) { failureShown = st::errorText(e); };
        return s;
    }
};

// Runs start-up in a zone and waits until its body has ended (normally or not).
inline bool runInZone(st::Zone &zone, st::Steps steps, std::shared_ptr<st::Context> context, const LogCapture &log)
{
    QCoro::Task<> body = st::run(std::move(steps), context, QPointer<st::Zone>(&zone));
    zone.spawn(std::move(body));
    return runUntil([&] {
        return lineOf(log, QStringLiteral("[Startup] Root app started")) >= 0 || lineOf(log, QStringLiteral("UNCaught async")) >= 0
            || lineOf(log, QStringLiteral("[Startup] Stopped: ")) >= 0;
    });
}

} // namespace zolvi::test::startup
