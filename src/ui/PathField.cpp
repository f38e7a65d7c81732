// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/PathField.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

// Turns a click on the button, a double click on the text or a dropped item into a signal, and
// leaves it to the receiver to put a path into the line edit.
PathField::PathField(QWidget* parent)
    : QWidget(parent)
    , m_lineEdit(new QLineEdit(this))
    , m_choose(new QPushButton(tr("Choose…"), this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_lineEdit, 1);
    layout->addWidget(m_choose);
    setAcceptDrops(true);
    // The line edit would take a drop as text; the field decides.
    m_lineEdit->setAcceptDrops(false);
    m_lineEdit->installEventFilter(this);
    connect(m_choose, &QPushButton::clicked, this, &PathField::chooseRequested);
}

QString PathField::droppedPath(const QMimeData* data)
{
    // Several URLs at once or a remote one give an empty string, which both drop handlers take as
    // nothing to accept.
    if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls().first().isLocalFile())
        return {};
    return data->urls().first().toLocalFile();
}

void PathField::dragEnterEvent(QDragEnterEvent* event)
{
    // With no callback set, m_dropAllowed is empty and each local drop is welcome; calling an
    // empty std::function would throw.
    if (!droppedPath(event->mimeData()).isEmpty() && (!m_dropAllowed || m_dropAllowed()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void PathField::dropEvent(QDropEvent* event)
{
    const QString path = droppedPath(event->mimeData());
    // Asked again here because the callback's answer can change between the drag entering and the
    // drop.
    if (path.isEmpty() || (m_dropAllowed && !m_dropAllowed())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit pathDropped(path);
}

bool PathField::eventFilter(QObject* watched, QEvent* event)
{
    // A double click on the text opens the chooser, as on the button.
    if (watched == m_lineEdit && event->type() == QEvent::MouseButtonDblClick) {
        emit chooseRequested();
        // Returning true keeps the double click from the line edit, which would otherwise select a
        // word.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
