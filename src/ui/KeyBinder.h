// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>

class QAbstractButton;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QWidget;

// Binds editing widgets to the properties of one object by key: a widget
// shows the property's value and follows its change signal, and the user's
// edit is written back by key (a backup set through setValueForKey, so its
// own checks and observers run). The object can change; the widgets then
// show the new one. Without an object the widgets are disabled.
class KeyBinder : public QObject {
    Q_OBJECT

public:
    explicit KeyBinder(QObject* parent = nullptr);

    void setTarget(QObject* target);
    QObject* target() const { return m_target; }

    void bindText(QLineEdit* field, const QString& key);
    void bindPlainText(QPlainTextEdit* field, const QString& key);
    void bindCheck(QAbstractButton* box, const QString& key);
    void bindSpin(QSpinBox* box, const QString& key);
    void bindSpin(QDoubleSpinBox* box, const QString& key);
    // The item whose data equals the value is shown.
    void bindCombo(QComboBox* box, const QString& key);
    // Any other widget: `show` puts the value in, `read` takes it out;
    // call the returned function when the user has edited the widget.
    std::function<void()> bind(QWidget* widget, const QString& key, std::function<void(const QVariant&)> show,
                               std::function<QVariant()> read);

    // Writes one value by key to the object, as an edit of the user.
    void write(const QString& key, const QVariant& value);
    // Shows every bound value again.
    void refresh();

signals:
    // The user changed a value through a bound widget.
    void edited(const QString& key);

private:
    struct Binding {
        QPointer<QWidget> widget;
        QString key;
        std::function<void(const QVariant&)> show;
    };
    void connectTarget();
    void show(const Binding& binding);

    QPointer<QObject> m_target;
    QList<Binding> m_bindings;
    QList<QMetaObject::Connection> m_connections;
    bool m_showing = false;
};
