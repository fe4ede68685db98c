/*
 * Decides the contents and order of the model lists and turns prices, token counts and failures
 * into the texts and tints of the sheet. The functions are stateless: they work on what they are
 * given, and only sortEndpoints changes its argument. A list is normally sorted first and then
 * narrowed by applyFilters, which ends in applySearch; filtering keeps the incoming order, so no
 * second sort is needed. Provider names come in through parseProviderNames and are looked up by
 * providerLabel, which both the row labels and the order of the provider ids rely on.
 */
#include "screens/models/model_selection_rules.h"

#include "utils/exceptions.h"
#include "utils/json_utils.h"

#include <QSet>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zolvi::model_selection {

namespace {

const QString kEllipsis = QStringLiteral("\u2026");

QString lowerDisplay(const Endpoint &e) { return e.display().toLower(); }

bool byDisplay(const Endpoint &a, const Endpoint &b) { return lowerDisplay(a) < lowerDisplay(b); }

// Unpriced endpoints go last under both price orders.
bool byOutputCost(const Endpoint &a, const Endpoint &b, bool descending)
{
    const auto &ca = a.outputCost();
    const auto &cb = b.outputCost();
    // With one price missing, the priced endpoint comes first whatever the direction. With both
    // missing the result is false either way round, so the two count as equal and the stable sort
    // leaves them in their incoming order.
    if (!ca || !cb)
        return ca.has_value() && !cb.has_value();
    return descending ? *ca > *cb : *ca < *cb;
}

bool byNewest(const Endpoint &a, const Endpoint &b)
{
    // A missing creation time counts as 0, so such endpoints end up behind the dated ones and are
    // ordered by name among themselves.
    const qint64 ca = a.created().value_or(0);
    const qint64 cb = b.created().value_or(0);
    if (ca != cb)
        return ca > cb;
    return byDisplay(a, b);
}

// On-device models last: they must be downloaded first, whatever their counts say.
bool byPopularity(const Endpoint &a, const Endpoint &b)
{
    const bool la = isLocalLlmEndpoint(a);
    const bool lb = isLocalLlmEndpoint(b);
    // Exactly one of the two is on-device here, and a goes first when that one is b.
    if (la != lb)
        return lb;
    const qint64 ta = a.tokens().value_or(0);
    const qint64 tb = b.tokens().value_or(0);
    if (ta != tb)
        return ta > tb;
    return byDisplay(a, b);
}

QColor lerp(const QColor &from, const QColor &to, double t)
{
    // Rounded, so that the ends of a band give its colours exactly.
    auto channel = [t](int a, int b) { return std::clamp(static_cast<int>(std::lround(a + (b - a) * t)), 0, 255); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()), channel(from.blue(), to.blue()),
                  channel(from.alpha(), to.alpha()));
}

} // namespace

bool isLocalLlmEndpoint(const Endpoint &endpoint)
{
    // The provider is used only when no original provider is set. One that is set but blank is
    // compared as it is and does not match.
    const QString source = endpoint.originalProvider().value_or(endpoint.provider());
    return source.trimmed().toLower() == QLatin1String("local_llm");
}

QString localModelSpec(const Endpoint &endpoint) { return endpoint.model().trimmed(); }

void sortEndpoints(std::vector<Endpoint> &list, const QString &sortKey, bool freeList)
{
    if (sortKey == kSortPopularity)
        std::stable_sort(list.begin(), list.end(), byPopularity);
    else if (sortKey == kSortNewest)
        std::stable_sort(list.begin(), list.end(), byNewest);
    else if (!freeList && sortKey == kSortHighest)
        std::stable_sort(list.begin(), list.end(), [](const Endpoint &a, const Endpoint &b) { return byOutputCost(a, b, true); });
    else if (!freeList && sortKey == kSortLowest)
        std::stable_sort(list.begin(), list.end(), [](const Endpoint &a, const Endpoint &b) { return byOutputCost(a, b, false); });
    else
        std::stable_sort(list.begin(), list.end(), byDisplay);
}

std::vector<Endpoint> applySearch(const std::vector<Endpoint> &list, const QString &query)
{
    const QString q = query.trimmed().toLower();
    if (q.isEmpty())
        return list;
    std::vector<Endpoint> out;
    for (const Endpoint &e : list) {
        if (e.display().toLower().contains(q) || e.model().toLower().contains(q))
            out.push_back(e);
    }
    return out;
}

std::vector<Endpoint> applyFilters(const std::vector<Endpoint> &list, const QString &providerFilter, bool showCodeModels,
                                   const QString &query)
{
    std::vector<Endpoint> kept;
    for (const Endpoint &e : list) {
        if (providerFilter != kAllProviders && e.provider() != providerFilter)
            continue;
        // An endpoint that does not say whether it is a code model counts as not being one and
        // stays visible.
        if (!showCodeModels && e.isCodeModel().value_or(false))
            continue;
        kept.push_back(e);
    }
    return applySearch(kept, query);
}

QString providerLabel(const QString &providerId, const ProviderNames &names)
{
    const auto it = names.constFind(providerId);
    if (it != names.cend() && !it->trimmed().isEmpty())
        return *it;
    return providerId;
}

QString providerDisplayForEndpoint(const Endpoint &endpoint, const ProviderNames &names)
{
    // Unlike in isLocalLlmEndpoint, an original provider that is set but blank falls back to the
    // provider here.
    const QString original = endpoint.originalProvider().value_or(QString()).trimmed();
    return providerLabel(original.isEmpty() ? endpoint.provider().trimmed() : original, names);
}

QStringList availableProviders(const std::vector<Endpoint> &endpoints, const ProviderNames &names)
{
    QStringList ids;
    QSet<QString> seen;
    for (const Endpoint &e : endpoints) {
        const QString id = e.provider().trimmed();
        if (id.isEmpty() || seen.contains(id))
            continue;
        seen.insert(id);
        ids.append(id);
    }
    // The set has already dropped repeated ids, so two entries can share a label but not an id.
    // Those with equal labels keep the order in which the catalogue first names them.
    std::stable_sort(ids.begin(), ids.end(), [&names](const QString &a, const QString &b) {
        return providerLabel(a, names).toLower() < providerLabel(b, names).toLower();
    });
    return ids;
}

ProviderNames parseProviderNames(const QString &text)
{
    const OrderedJson doc = json::parse(text);
    if (!doc.is_object())
        throw FormatException(QStringLiteral("The provider list is not an object"));
    ProviderNames names;
    for (const auto &[id, value] : doc.items()) {
        if (!value.is_object())
            continue;
        const auto name = value.find("name");
        const auto shortName = value.find("short_name");
        // A "name" that is not a string falls through to "short_name". A member with neither gets
        // no entry, and providerLabel then shows its id.
        if (name != value.end() && name->is_string())
            names.insert(QString::fromStdString(id), QString::fromStdString(name->get<std::string>()));
        else if (shortName != value.end() && shortName->is_string())
            names.insert(QString::fromStdString(id), QString::fromStdString(shortName->get<std::string>()));
    }
    return names;
}

QString formatCost(std::optional<double> price)
{
    if (!price)
        return {};
    return QStringLiteral("$") + QString::number(*price, 'f', 2);
}

QString formatTokens(qint64 tokens)
{
    const double x = static_cast<double>(tokens) / 1'000'000'000.0;
    // The decimals are chosen before rounding: 950,000,000 gives "0.95 B" and 12,300,000,000 gives
    // "12 B", while 9,960,000,000 is still below 10 and reads "10.0 B".
    const int decimals = x < 1 ? 2 : x < 10 ? 1 : 0;
    return QString::number(x, 'f', decimals) + QStringLiteral(" B");
}

QString formatPrice(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Zero has to leave early: its magnitude is below 1e-6, so it would otherwise be written in
    // exponent form.
    if (value == 0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    // The shortest digits that read back as the same number, as "d.ddde±x".
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const QString text = QString::fromLatin1(buffer, static_cast<int>(r.ptr - buffer));
    const qsizetype e = text.indexOf(QLatin1Char('e'));
    const bool negative = text.startsWith(QLatin1Char('-'));
    // Splits the text into bare digits and a power of ten: "1.5e-07" becomes the digits "15" and
    // the exponent -7. The sign is kept apart and put back in front of each form below.
    QString digits = text.left(e).remove(QLatin1Char('-')).remove(QLatin1Char('.'));
    const int exponent = text.mid(e + 1).toInt();
    const QString sign = negative ? QStringLiteral("-") : QString();

    const double magnitude = std::fabs(value);
    if (magnitude < 1e-6 || magnitude >= 1e21) {
        QString mantissa = digits.left(1);
        if (digits.size() > 1)
            mantissa += QLatin1Char('.') + digits.mid(1);
        return sign + mantissa + QLatin1Char('e') + (exponent < 0 ? QStringLiteral("-") : QStringLiteral("+"))
               + QString::number(std::abs(exponent));
    }
    const int point = exponent + 1; // digits before the decimal point
    // For 0.15 the exponent is -1 and point is 0, so no zeros are inserted: "0.15". For 0.0015
    // point is -2, which adds two zeros after "0.".
    if (point <= 0)
        return sign + QStringLiteral("0.") + QString(-point, QLatin1Char('0')) + digits;
    // A whole number: 1500 has the digits "15" and point 4, so two zeros are appended before ".0".
    // A value such as 2.75, with point 1, goes on to be split as "2" and "75".
    if (point >= digits.size())
        return sign + digits + QString(point - digits.size(), QLatin1Char('0')) + QStringLiteral(".0");
    return sign + digits.left(point) + QLatin1Char('.') + digits.mid(point);
}

QColor costShadeColor(const Endpoint &endpoint)
{
    if (!endpoint.inputCost() && !endpoint.outputCost() && !endpoint.isFree()) {
        QColor faint(Qt::white);
        faint.setAlphaF(0.06f);
        return faint;
    }
    double c = endpoint.outputCost().value_or(0);
    // std::clamp passes NaN through unchanged, and rounding it to a colour channel has no defined
    // result, so a price that is not finite is treated as 0.
    if (!std::isfinite(c))
        c = 0;
    c = std::clamp(c, 0.0, 25.0);
    // Logarithmic scale from 0 at a price of 0 to 1 at 25, the cap above, because log(1 + 25) is
    // the divisor. A price of about 4.1 already lands in the middle, at 0.5.
    const double v = std::clamp(std::log(1 + c) / std::log(26.0), 0.0, 1.0);

    static const QColor green(0x4C, 0xAF, 0x50);
    static const QColor yellow(0xFF, 0xEB, 0x3B);
    static const QColor orange(0xFF, 0x98, 0x00);
    static const QColor red(0xF4, 0x43, 0x36);
    QColor hue;
    if (v <= 0.33)
        hue = lerp(green, yellow, v / 0.33);
    else if (v > 0.66)
        hue = lerp(orange, red, (v - 0.66) / 0.34);
    else
        hue = lerp(yellow, orange, (v - 0.33) / 0.33);

    // Distance from the middle of the scale: 0 at v = 0.5, 1 at both ends. The alpha runs from
    // 0.06 (15 of 255) in the middle to 0.60 (153) at the ends.
    const double s = std::clamp(std::fabs(v - 0.5) * 2, 0.0, 1.0);
    hue.setAlpha(static_cast<int>(std::lround((std::pow(s, 0.4) * 0.54 + 0.06) * 255)));
    return hue;
}

QString ellipsizeLeft(const QString &text, double maxWidth, const std::function<double(const QString &)> &widthOf)
{
    if (maxWidth <= 0)
        return {};
    if (widthOf(text) <= maxWidth)
        return text;
    // The search below relies on this check: cutting at the very end leaves just the ellipsis, so
    // high starts at a cut known to fit.
    if (widthOf(kEllipsis) > maxWidth)
        return {};
    const qsizetype length = text.size();
    qsizetype low = 0;
    qsizetype high = length;
    // Binary search for the leftmost cut whose remainder fits. It assumes that a later cut is
    // never wider; cuts before low were found too wide, and high stays on one that fits.
    while (low < high) {
        const qsizetype mid = (low + high) / 2;
        if (widthOf(kEllipsis + text.mid(mid)) > maxWidth)
            low = mid + 1;
        else
            high = mid;
    }
    // A cut between the halves of a surrogate pair would leave half a character, which draws as
    // a replacement box: start after the pair instead.
    const auto keepPairs = [&text, length](qsizetype at) {
        return at < length && text.at(at).isLowSurrogate() ? at + 1 : at;
    };
    low = keepPairs(low);
    QString candidate = kEllipsis + text.mid(low);
    // Measures the adjusted candidate itself and moves the cut on, one character at a time, while
    // it is still too wide, since real text widths need not shrink evenly with each character.
    while (candidate.size() > 1 && widthOf(candidate) > maxWidth && low + 1 < length) {
        low = keepPairs(low + 1);
        candidate = kEllipsis + text.mid(low);
    }
    return candidate;
}

QString failureMessage(const QString &errorText)
{
    QString message = errorText.trimmed();
    // The prefix is 11 characters long and is removed once. A text of nothing but "Exception: "
    // has lost its last space to the trim, does not match, and stays "Exception:".
    if (message.startsWith(QLatin1String("Exception: ")))
        message = message.mid(11).trimmed();
    return message;
}

bool isStorageFullMessage(const QString &message)
{
    // The markers are lower-case and may stand anywhere in the text, so "write failed: No space
    // left on device" matches.
    const QString lower = message.toLower();
    for (const char *marker : {"out of storage", "storage space", "no space left", "out of space", "disk full"}) {
        if (lower.contains(QLatin1String(marker)))
            return true;
    }
    return false;
}

} // namespace zolvi::model_selection
