/*
 * Holds the state of one picker showing and reports its end once. Marking changes the value in
 * hand, saving passes that value to the callback, and saving and cancelling share one finishing
 * step, after which further calls do nothing.
 */
#include "screens/settings/language_picker_state.h"

#include <algorithm>

namespace zolvi {

LanguagePickerState::LanguagePickerState(LanguagePickerChoices choices, Texts texts,
                                         std::function<void(const QString &)> onSave, QObject *parent)
    : QObject(parent)
    , m_choices(std::move(choices))
    , m_texts(std::move(texts))
    , m_onSave(std::move(onSave))
    , m_marked(m_choices.preselected)
{
}

QVariantList LanguagePickerState::choices() const
{
    QVariantList out;
    for (const LanguageChoice &choice : m_choices.choices)
        out.append(QVariantMap{{QStringLiteral("value"), choice.value}, {QStringLiteral("label"), choice.label}});
    return out;
}

int LanguagePickerState::markedIndex() const
{
    const auto &choices = m_choices.choices;
    // Gives -1 when no card holds the marked value, as with an empty list.
    const auto it = std::find_if(choices.cbegin(), choices.cend(), [&](const LanguageChoice &c) { return c.value == m_marked; });
    return it == choices.cend() ? -1 : int(it - choices.cbegin());
}

void LanguagePickerState::mark(const QString &value)
{
    const bool listed = std::any_of(m_choices.choices.cbegin(), m_choices.choices.cend(),
                                    [&](const LanguageChoice &c) { return c.value == value; });
    // Marking the marked card again emits nothing, so bindings are not evaluated for no change.
    if (m_done || !listed || value == m_marked)
        return;
    m_marked = value;
    Q_EMIT markedChanged();
}

void LanguagePickerState::save()
{
    if (m_done)
        return;
    // Done first: what the settings screen does with the value may replace this picker.
    finish();
    if (m_onSave)
        m_onSave(m_marked);
}

void LanguagePickerState::cancel()
{
    if (!m_done)
        finish();
}

void LanguagePickerState::finish()
{
    // Set before the signal, so a listener that calls save() or cancel() again cannot finish the
    // picker twice.
    m_done = true;
    Q_EMIT done();
}

} // namespace zolvi
