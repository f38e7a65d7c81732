// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/KeyBinder.h"

#include "sets/BackupSet.h"
#include "sets/SetBounds.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QSpinBox>

namespace {

// A property's change signal cannot be connected to a lambda by its meta
// method; this relay's slot can.
class ChangeRelay : public QObject {
    Q_OBJECT
public:
    ChangeRelay(std::function<void()> onChange, QObject* parent)
        : QObject(parent)
        , m_onChange(std::move(onChange))
    {
    }
public slots:
    void changed() { m_onChange(); }

private:
    std::function<void()> m_onChange;
};

} // namespace

KeyBinder::KeyBinder(QObject* parent)
    : QObject(parent)
{
}

// Old connections and relays go before the new target is connected, otherwise the former object
// would still drive the widgets. Null is allowed: nothing is connected, and refresh() then
// disables the widgets.
void KeyBinder::setTarget(QObject* target)
{
    for (const QMetaObject::Connection& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    qDeleteAll(findChildren<ChangeRelay*>(Qt::FindDirectChildrenOnly));
    m_target = target;
    connectTarget();
    refresh();
}

void KeyBinder::connectTarget()
{
    if (!m_target)
        return;
    const QMetaObject* meta = m_target->metaObject();
    // A key without a property or a change signal is skipped here. Its widget is still filled by
    // refresh() and can still write, but does not follow changes made elsewhere.
    for (const Binding& binding : std::as_const(m_bindings)) {
        const int index = meta->indexOfProperty(binding.key.toUtf8().constData());
        if (index < 0 || !meta->property(index).hasNotifySignal())
            continue;
        // The binding is captured by copy, since the list may move its elements when another one
        // is added.
        auto* relay = new ChangeRelay([this, binding] { show(binding); }, this);
        m_connections.append(connect(m_target, meta->property(index).notifySignal(), relay,
                                     relay->metaObject()->method(relay->metaObject()->indexOfSlot("changed()"))));
    }
}

// Without a target the widget gets an empty QVariant, which reads as empty text, 0 or unchecked. A
// binding whose widget has been deleted is passed over.
void KeyBinder::show(const Binding& binding)
{
    if (!binding.widget)
        return;
    binding.widget->setEnabled(m_target != nullptr);
    m_showing = true;
    binding.show(m_target ? m_target->property(binding.key.toUtf8().constData()) : QVariant());
    m_showing = false;
}

void KeyBinder::refresh()
{
    for (const Binding& binding : std::as_const(m_bindings))
        show(binding);
}

void KeyBinder::write(const QString& key, const QVariant& value)
{
    if (!m_target || m_showing)
        return;
    if (m_target->property(key.toUtf8().constData()) == value)
        return;
    // Texts of the sizes people use: a script past its bound is not taken,
    // and the field shows what the set holds.
    if (!SetBounds::whyTooLarge(key, value).isEmpty()) {
        for (const Binding& binding : std::as_const(m_bindings)) {
            if (binding.key == key)
                show(binding);
        }
        return;
    }
    if (auto* set = qobject_cast<BackupSet*>(m_target.data()))
        set->setValueForKey(key, value);
    else
        m_target->setProperty(key.toUtf8().constData(), value);
    emit edited(key);
}

std::function<void()> KeyBinder::bind(QWidget* widget, const QString& key, std::function<void(const QVariant&)> show,
                                      std::function<QVariant()> read)
{
    if (auto* line = qobject_cast<QLineEdit*>(widget))
        line->setMaxLength(int(SetBounds::maxChars(key)));
    m_bindings.append({widget, key, std::move(show)});
    // A binding added while an object is shown follows it too.
    setTarget(m_target);
    return [this, key, read = std::move(read)] { write(key, read()); };
}

void KeyBinder::bindText(QLineEdit* field, const QString& key)
{
    const auto commit = bind(
        field, key,
        [field](const QVariant& value) {
            // Only a real change moves the cursor.
            if (field->text() != value.toString())
                field->setText(value.toString());
        },
        [field] { return QVariant(field->text()); });
    connect(field, &QLineEdit::editingFinished, this, commit);
}

void KeyBinder::bindPlainText(QPlainTextEdit* field, const QString& key)
{
    const auto commit = bind(
        field, key,
        [field](const QVariant& value) {
            // Setting the same text again would move the cursor to the start at each keystroke, as
            // every edit comes back through the change signal.
            if (field->toPlainText() != value.toString())
                field->setPlainText(value.toString());
        },
        [field] { return QVariant(field->toPlainText()); });
    connect(field, &QPlainTextEdit::textChanged, this, commit);
}

void KeyBinder::bindCheck(QAbstractButton* box, const QString& key)
{
    const auto commit = bind(
        box, key,
        [box](const QVariant& value) {
            // The blocker also keeps other listeners of the box from seeing a change that the user
            // did not make.
            const QSignalBlocker blocker(box);
            box->setChecked(value.toBool());
        },
        [box] { return QVariant(box->isChecked()); });
    connect(box, &QAbstractButton::toggled, this, commit);
}

void KeyBinder::bindSpin(QSpinBox* box, const QString& key)
{
    const auto commit = bind(
        box, key,
        [box](const QVariant& value) {
            const QSignalBlocker blocker(box);
            // A value outside the box's range is shown clamped but not written back: with a range
            // of 1 to 10, a property of 20 shows as 10 and stays 20.
            box->setValue(value.toInt());
        },
        [box] { return QVariant(box->value()); });
    // Writes at each step of the value, not just when editing ends.
    connect(box, &QSpinBox::valueChanged, this, commit);
}

void KeyBinder::bindSpin(QDoubleSpinBox* box, const QString& key)
{
    const auto commit = bind(
        box, key,
        [box](const QVariant& value) {
            const QSignalBlocker blocker(box);
            box->setValue(value.toDouble());
        },
        [box] { return QVariant(static_cast<float>(box->value())); });
    // Reading back as float lets the value compare equal to a property held as float. As a double,
    // 0.1 differs from the float 0.1 and would count as an edit.
    connect(box, &QDoubleSpinBox::valueChanged, this, commit);
}

void KeyBinder::bindCombo(QComboBox* box, const QString& key)
{
    const auto commit = bind(
        box, key,
        [box](const QVariant& value) {
            const QSignalBlocker blocker(box);
            // Item data must be integers. If none matches, the index is -1 and the box shows no
            // choice.
            const int index = box->findData(value.toInt());
            box->setCurrentIndex(index);
        },
        [box] { return box->currentData(); });
    // The activated signal comes only from a choice by the user, even when the same item is picked
    // again; write() then finds an equal value and stops.
    connect(box, &QComboBox::activated, this, commit);
}

#include "KeyBinder.moc"
