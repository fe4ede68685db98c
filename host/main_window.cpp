#include "main_window.h"

#include "app_control_channel.h"
#include "device_memory_channel.h"
#include "local_llm_channel.h"
#include "local_llm_handler.h"
#include "update_channel.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace zolvi::host {

MainWindow::MainWindow(TerminateFunction terminate, QWindow *parent)
    : QQuickView(parent)
    , m_terminate(terminate ? std::move(terminate) : [] { QCoreApplication::exit(0); })
{
    setTitle(QStringLiteral("Zolvi AI"));
    // The content follows the window: the window keeps its own size and position whatever
    // size the application's root item asks for.
    setResizeMode(QQuickView::SizeRootObjectToView);
    setMinimumSize(QSize(720, 480));
    resize(1200, 800);
}

MainWindow::~MainWindow() = default;

void MainWindow::start()
{
    if (m_started)
        return;
    m_started = true;
    m_platformServices = registerPlatformServices(*this);
    // No software updater exists on Linux; the update channel answers as a host without one.
    setupLocalLLMChannel();
    setupAppControlChannel();
    setupDeviceMemoryChannel();
    setupUpdateChannel();
}

void MainWindow::setupLocalLLMChannel()
{
    m_localLLMHandler = std::make_unique<LocalLLMHandler>(LocalLLMHandler::platformCachesFolder());
    // The handler reaches this window only through a weak pointer, and stays installed after
    // the window has gone, answering that the local-model handler is unavailable.
    const channels::MethodChannel channel(QString::fromLatin1(kLocalLLMChannel), channels::Side::Host);
    channel.setMethodCallHandler(localLLMCallHandler(QPointer<MainWindow>(this)));
}

void MainWindow::setupAppControlChannel()
{
    m_appControlMethodChannel.emplace(QString::fromLatin1(kAppControlChannel), channels::Side::Host);
    m_appControlMethodChannel->setMethodCallHandler(appControlHandler(m_terminate));
}

void MainWindow::setupDeviceMemoryChannel()
{
    m_deviceMemoryMethodChannel.emplace(QString::fromLatin1(kDeviceMemoryChannel), channels::Side::Host);
    m_deviceMemoryMethodChannel->setMethodCallHandler(deviceMemoryHandler());
}

void MainWindow::setupUpdateChannel()
{
    m_updateMethodChannel.emplace(QString::fromLatin1(kUpdateChannel), channels::Side::Host);
    m_updateMethodChannel->setMethodCallHandler(updateHandler());
}

namespace {

bool isSignedInteger(int type)
{
    switch (type) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
        return true;
    default:
        return false;
    }
}

bool isUnsignedInteger(int type)
{
    switch (type) {
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool isFloatingPoint(int type)
{
    return type == QMetaType::Double || type == QMetaType::Float;
}

} // namespace

std::optional<qint64> MainWindow::toInt(const QVariant &value)
{
    const int type = value.typeId();
    if (isSignedInteger(type))
        return value.toLongLong();
    if (isUnsignedInteger(type)) {
        const qulonglong v = value.toULongLong();
        if (v > qulonglong(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(v);
    }
    if (isFloatingPoint(type)) {
        const double d = std::trunc(value.toDouble());
        // NaN, the infinities and numbers beyond 64 bits have no integer value.
        if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        return qint64(d);
    }
    if (type == QMetaType::QString) {
        static const QRegularExpression decimal(QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
        const QString text = value.toString();
        if (!decimal.match(text).hasMatch())
            return std::nullopt;
        bool ok = false;
        const qint64 v = text.toLongLong(&ok, 10);
        if (!ok)
            return std::nullopt;
        return v;
    }
    return std::nullopt;
}

std::optional<double> MainWindow::toDouble(const QVariant &value)
{
    const int type = value.typeId();
    if (isFloatingPoint(type) || isSignedInteger(type) || isUnsignedInteger(type))
        return value.toDouble();
    if (type == QMetaType::QString) {
        const QByteArray text = value.toString().toUtf8();
        // strtod would skip leading blanks; a literal with blanks around it is no literal.
        if (text.isEmpty() || std::isspace(static_cast<unsigned char>(text.front())))
            return std::nullopt;
        // Parsed in the C locale whatever the process locale is, so "1.5" never needs a comma.
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        char *end = nullptr;
        const double v = strtod_l(text.constData(), &end, cLocale);
        if (end != text.constData() + text.size())
            return std::nullopt;
        return v;
    }
    return std::nullopt;
}

} // namespace zolvi::host
