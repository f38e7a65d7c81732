// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/SetEditor.h"

#include "engine/HistoryVersions.h"
#include "schedule/BackupSchedule.h"
#include "schedule/ScheduleWriter.h"
#include "sets/BackupSet.h"
#include "ui/KeyBinder.h"
#include "ui/PathField.h"
#include "ui/TriggerControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Builds a scrolling form for one backup set and words the set's status, last backup, schedule and
// history for its labels. Fields are tied by key to properties of the current set through the
// binder: one function shows a value, another reads the field, and the callable that bind returns
// writes it back. The binder also holds the current set, which setBackupSet changes and backupSet
// reads. The text functions build sentences from their arguments, while the show methods fetch the
// set and fill the labels, coping with there being none.
QComboBox* comboOf(const QList<std::pair<int, QString>>& items, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    for (const auto& [code, text] : items)
        box->addItem(text, code);
    return box;
}

} // namespace

// The number is the code held in the set's backupStyle. A code outside 1 to 11 still gets a
// readable name with the number in it, so an unfamiliar set can be displayed.
QString SetEditor::styleName(int style)
{
    switch (style) {
    case 1: return tr("Add: copy new and changed items");
    case 2: return tr("Synchronize: mirror the source");
    case 3: return tr("Compress into one archive");
    case 4: return tr("Switch back: copy the newer side back");
    case 5: return tr("Compress each item");
    case 6: return tr("FTP: copy to a server");
    case 7: return tr("Update: copy only changed items");
    case 8: return tr("Selectional copy");
    case 9: return tr("Selectional synchronize");
    case 10: return tr("Selectional switch back");
    case 11: return tr("FTP synchronize");
    default: return tr("Unknown style %1").arg(style);
    }
}

// Takes the same codes as styleName, so a new style needs a case in both. An unknown code gives an
// empty text, which leaves the explanation label blank.
QString SetEditor::styleExplanation(int style)
{
    switch (style) {
    case 1: return tr("Copies new and changed items into the backup; removes nothing from it.");
    case 2: return tr("Makes the backup the same as the source: what left the source leaves the backup "
                      "(into the history, when one is kept).");
    case 3: return tr("Packs the whole source into one tar.gz archive in the destination; the previous archive "
                      "goes into the history, when one is kept.");
    case 4: return tr("Copies newer and missing items both ways, from the source to the backup and back; "
                      "removes nothing.");
    case 5: return tr("Packs each item at the top of the source into a tar.gz archive of its own.");
    case 6: return tr("Copies new and changed items into a folder on a server; removes nothing there.");
    case 7: return tr("Refreshes only the files the backup already has; adds and removes nothing.");
    case 8: return tr("Lists what an add copy would copy; only what you tick is copied.");
    case 9: return tr("Lists what a synchronize would copy and remove; only what you tick is done.");
    case 10: return tr("Lists what a switch back would copy each way; only what you tick is copied.");
    case 11: return tr("Makes the folder on the server the same as the source: what left the source is removed there.");
    default: return {};
    }
}

// Level 0 is not silence: it still reports a lack of free space. Unknown levels are named by their
// number.
QString SetEditor::logLevelName(int level)
{
    switch (level) {
    case 0: return tr("Only a lack of free space");
    case 1: return tr("Everything");
    case 2: return tr("Copied items");
    case 3: return tr("Copied and removed items");
    default: return tr("Level %1").arg(level);
    }
}

// Counts of 0 and 1 share the first sentence, as the spin box allows 0; a count of 5 reads "the
// latest 5 runs". The remark on thinning by age is added to either sentence.
QString SetEditor::historyDescription(int generations, bool thinnedByAge)
{
    // A run that replaced and removed nothing makes no generation: the count is of runs that did.
    QString text = generations <= 1
        ? tr("Keeps the files replaced or removed by the latest run that replaced or removed any; they go when "
             "another run does.")
        : tr("Keeps the files replaced or removed by the latest %1 runs that replaced or removed any; older ones "
             "are removed.")
              .arg(generations);
    if (thinnedByAge)
        text += QLatin1Char(' ') + tr("Of those, older generations are thinned out by age (Filters and History ▸ History).");
    return text;
}

SetEditor::SetEditor(QWidget* parent)
    : QWidget(parent)
    , m_binder(new KeyBinder(this))
{
    // It has no parent at first; the scroll area takes ownership in setWidget below.
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);

    auto* nameForm = new QFormLayout;
    m_name = new QLineEdit(content);
    m_name->setPlaceholderText(tr("A name for this set"));
    // The returned callable writes the field to the set. It is kept rather than connected
    // directly, so that the name can be checked before it is written.
    const auto commit = m_binder->bind(
        m_name, QStringLiteral("name"),
        [this](const QVariant& value) {
            // Only a real change moves the cursor.
            if (m_name->text() != value.toString())
                m_name->setText(value.toString());
        },
        [this] { return QVariant(m_name->text()); });
    connect(m_name, &QLineEdit::editingFinished, this, [this, commit] {
        // A set is found by its name (in the tree, by scripts, by the runner): never an empty one.
        if (backupSet() && m_name->text().trimmed().isEmpty()) {
            // A name of spaces alone counts as empty. The old name goes back into the field and
            // the return skips the commit, so the set is not touched. The message stays until an
            // accepted edit or the next setBackupSet hides it.
            m_name->setText(backupSet()->name());
            m_nameProblem->setText(tr("A set needs a name: it keeps the name “%1”.").arg(backupSet()->name()));
            m_nameProblem->show();
            return;
        }
        m_nameProblem->hide();
        commit();
    });
    nameForm->addRow(tr("&Name:"), m_name);
    m_nameProblem = new QLabel(content);
    m_nameProblem->setObjectName(QStringLiteral("NameProblem"));
    m_nameProblem->setWordWrap(true);
    m_nameProblem->setTextFormat(Qt::PlainText);
    m_nameProblem->setStyleSheet(QStringLiteral("color: #c0392b"));
    m_nameProblem->hide();
    nameForm->addRow(QString(), m_nameProblem);
    m_status = new QLabel(content);
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    nameForm->addRow(tr("Status:"), m_status);
    m_lastBackup = new QLabel(content);
    m_lastBackup->setObjectName(QStringLiteral("LastBackup"));
    m_lastBackup->setTextFormat(Qt::RichText);
    // The line is put together from several properties, so a change to any of these three rebuilds
    // it whole and the value passed in is ignored. A label has nothing to write back, hence the
    // empty reader.
    for (const QString& key : {QStringLiteral("lastBackupDateString"), QStringLiteral("lastBackupFailures"),
                               QStringLiteral("lastRunString")})
        m_binder->bind(m_lastBackup, key, [this](const QVariant&) { showLastBackup(); }, [] { return QVariant(); });
    nameForm->addRow(tr("Last backup:"), m_lastBackup);
    layout->addLayout(nameForm);
    // Widgets in this list are hidden while a folder is selected. The row's label is listed as
    // well, or it would stay behind alone; it can be looked up only after addRow has made it. The
    // groups below add themselves in the same way.
    m_setOnly.append(m_lastBackup);
    m_setOnly.append(nameForm->labelForField(m_lastBackup));

    layout->addWidget(makePathsGroup());
    layout->addWidget(makeCopyGroup());
    layout->addWidget(makeScheduleGroup());
    layout->addWidget(makeScriptsGroup());
    layout->addStretch(1);

    auto* scroll = new QScrollArea(this);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    connect(m_binder, &KeyBinder::edited, this, &SetEditor::edited);
    // This puts the form into its state without a set. It touches widgets from all the groups, so
    // it has to come after they are made.
    setBackupSet(nullptr);
}

QWidget* SetEditor::makePathsGroup()
{
    auto* group = new QGroupBox(tr("Folders"));
    auto* form = new QFormLayout(group);
    m_source = new PathField(group);
    m_source->lineEdit()->setPlaceholderText(tr("The folder or file to back up"));
    bindPath(m_source, QStringLiteral("originalPath"));
    connect(m_source, &PathField::chooseRequested, this, &SetEditor::chooseSourceRequested);
    // A dropped path is written to the set directly by key, because a drop does not end an edit in
    // the line and editingFinished would not report it.
    connect(m_source, &PathField::pathDropped, this,
            [this](const QString& path) { m_binder->write(QStringLiteral("originalPath"), path); });
    form->addRow(tr("&Source:"), m_source);

    m_destination = new PathField(group);
    m_destination->lineEdit()->setPlaceholderText(tr("Where the copy is kept"));
    bindPath(m_destination, QStringLiteral("backupPath"));
    connect(m_destination, &PathField::chooseRequested, this, &SetEditor::chooseDestinationRequested);
    connect(m_destination, &PathField::pathDropped, this,
            [this](const QString& path) { m_binder->write(QStringLiteral("backupPath"), path); });
    form->addRow(tr("&Destination:"), m_destination);
    // A server's address is set in the FTP account sheet, not typed or dropped.
    m_binder->bind(
        m_destination, QStringLiteral("isFTPBackup"),
        [this](const QVariant& ftp) {
            m_destination->lineEdit()->setReadOnly(ftp.toBool());
            m_destination->chooseButton()->setText(ftp.toBool() ? tr("Server…") : tr("Choose…"));
        },
        [] { return QVariant(); });
    // Both conditions are functions, so they are evaluated against the set current at that time
    // and not the one present when the form was built.
    m_destination->setDropAllowed([this] { return backupSet() && !backupSet()->isFTPBackup(); });
    m_source->setDropAllowed([this] { return backupSet() != nullptr; });
    m_setOnly.append(group);
    return group;
}

// Translates between the set's "not selected" text and an empty field, in both directions. Typed
// text is written when editing finishes, not at each key press.
void SetEditor::bindPath(PathField* field, const QString& key)
{
    // A path not chosen yet shows as an empty field with its hint.
    QLineEdit* line = field->lineEdit();
    const auto commit = m_binder->bind(
        line, key,
        [line](const QVariant& value) {
            // The marker text must not reach the field, where the user could edit it as if it were
            // a path.
            const QString text = value.toString() == BackupSet::notSelectedPathText() ? QString() : value.toString();
            if (line->text() != text)
                line->setText(text);
        },
        [line, this, key]() -> QVariant {
            // Leaving an untouched empty field writes the marker back, so tabbing through changes
            // nothing. If the set held a real path and the user cleared it, the empty text is
            // written instead.
            const BackupSet* set = backupSet();
            if (line->text().isEmpty() && set && set->property(key.toUtf8().constData()).toString() == BackupSet::notSelectedPathText())
                return BackupSet::notSelectedPathText(); // left as it was
            return line->text();
        });
    connect(line, &QLineEdit::editingFinished, this, commit);
}

QWidget* SetEditor::makeCopyGroup()
{
    auto* group = new QGroupBox(tr("Copy"));
    auto* form = new QFormLayout(group);
    QList<std::pair<int, QString>> styles;
    // This is the order the user sees. Each item carries its code as data, so the position means
    // nothing: Update, code 7, stands third.
    for (const int style : {1, 2, 7, 4, 3, 5, 6, 11, 8, 9, 10})
        styles.append({style, styleName(style)});
    m_style = comboOf(styles, group);
    m_binder->bindCombo(m_style, QStringLiteral("backupStyle"));
    form->addRow(tr("St&yle:"), m_style);
    m_styleExplanation = new QLabel(group);
    m_styleExplanation->setWordWrap(true);
    // A second binding on the same key as the combo box, so the explanation changes along with the
    // chosen style.
    m_binder->bind(m_styleExplanation, QStringLiteral("backupStyle"),
                   [this](const QVariant& style) { m_styleExplanation->setText(styleExplanation(style.toInt())); },
                   [] { return QVariant(); });
    form->addRow(QString(), m_styleExplanation);

    QList<std::pair<int, QString>> levels;
    for (const int level : {1, 2, 3, 0})
        levels.append({level, logLevelName(level)});
    auto* log = comboOf(levels, group);
    m_binder->bindCombo(log, QStringLiteral("makeLog"));
    form->addRow(tr("&Log:"), log);

    auto* historyRow = new QWidget(group);
    auto* historyLayout = new QHBoxLayout(historyRow);
    historyLayout->setContentsMargins(0, 0, 0, 0);
    auto* history = new QCheckBox(tr("&Keep replaced and removed files, generations:"), historyRow);
    m_binder->bindCheck(history, QStringLiteral("makeHistory"));
    m_generations = new QSpinBox(historyRow);
    m_generations->setRange(0, 999);
    m_generations->setAccessibleName(tr("History generations"));
    m_binder->bindSpin(m_generations, QStringLiteral("numberOfGenerations"));
    historyLayout->addWidget(history);
    historyLayout->addWidget(m_generations);
    historyLayout->addStretch(1);
    form->addRow(tr("History:"), historyRow);
    // The count includes the run's own generation: say in words what stays.
    m_historyKept = new QLabel(group);
    m_historyKept->setWordWrap(true);
    // The sentence depends on two properties, so both are read from the target whichever of them
    // changed. The value handed to the binding would cover only one.
    const auto describe = [this] {
        const QObject* set = m_binder->target();
        if (set)
            m_historyKept->setText(historyDescription(set->property("numberOfGenerations").toInt(),
                                                      set->property("thinHistoryByAge").toBool()));
    };
    m_binder->bind(m_historyKept, QStringLiteral("numberOfGenerations"), [describe](const QVariant&) { describe(); },
                   [] { return QVariant(); });
    m_binder->bind(m_historyKept, QStringLiteral("thinHistoryByAge"), [describe](const QVariant&) { describe(); },
                   [] { return QVariant(); });
    form->addRow(QString(), m_historyKept);
    m_historyFolder = new QLabel(group);
    m_historyFolder->setObjectName(QStringLiteral("HistoryFolder"));
    m_historyFolder->setWordWrap(true);
    m_historyFolder->setTextFormat(Qt::PlainText); // a path is never markup
    m_historyFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // showHistoryFolder works from all of these: the set's own folder, the destination from which
    // a default is derived, whether history is kept at all, and the style, since copies to a
    // server have none.
    for (const QString& key : {QStringLiteral("historyFolder"), QStringLiteral("backupPath"), QStringLiteral("makeHistory"),
                               QStringLiteral("backupStyle")})
        m_binder->bind(m_historyFolder, key, [this](const QVariant&) { showHistoryFolder(); }, [] { return QVariant(); });
    form->addRow(tr("History folder:"), m_historyFolder);

    m_attributes = new QPushButton(tr("&Filters and History Folder…"), group);
    connect(m_attributes, &QPushButton::clicked, this, &SetEditor::attributesRequested);
    auto* attributesRow = new QHBoxLayout;
    attributesRow->addWidget(m_attributes);
    attributesRow->addStretch(1);
    form->addRow(QString(), attributesRow);
    m_setOnly.append(group);
    return group;
}

QWidget* SetEditor::makeScheduleGroup()
{
    auto* group = new QGroupBox(tr("Schedule"));
    auto* form = new QFormLayout(group);
    auto* periodic = new QCheckBox(tr("&Run this set on a schedule"), group);
    m_binder->bindCheck(periodic, QStringLiteral("doPeriodicBackup"));
    form->addRow(periodic);

    // Code 99 stands for every day. The weekdays run from 0 for Sunday to 6 for Saturday, so the
    // order of dayNames is also their code: Tuesday is 2. Qt's own day numbers start with Monday
    // as 1 and must not be mixed with these.
    QList<std::pair<int, QString>> days{{99, tr("Every day")}};
    const QStringList dayNames{tr("Sunday"), tr("Monday"), tr("Tuesday"), tr("Wednesday"),
                               tr("Thursday"), tr("Friday"), tr("Saturday")};
    for (int day = 0; day < 7; ++day)
        days.append({day, dayNames.at(day)});
    auto* day = comboOf(days, group);
    m_binder->bindCombo(day, QStringLiteral("dayOfWeek"));
    auto* time = new QTimeEdit(group);
    time->setDisplayFormat(QStringLiteral("HH:mm"));
    // Hour and minute are two keys of one field.
    const auto writeHour = m_binder->bind(
        time, QStringLiteral("hour"),
        [time](const QVariant& hour) { time->setTime(QTime(hour.toInt(), time->time().minute())); },
        [time] { return QVariant(time->time().hour()); });
    const auto writeMinute = m_binder->bind(
        time, QStringLiteral("minute"),
        [time](const QVariant& minute) { time->setTime(QTime(time->time().hour(), minute.toInt())); },
        [time] { return QVariant(time->time().minute()); });
    // The signal does not tell which part changed, so both keys are written.
    connect(time, &QTimeEdit::timeChanged, this, [writeHour, writeMinute] {
        writeHour();
        writeMinute();
    });
    auto* when = new QWidget(group);
    auto* whenLayout = new QHBoxLayout(when);
    whenLayout->setContentsMargins(0, 0, 0, 0);
    whenLayout->addWidget(day);
    whenLayout->addWidget(new QLabel(tr("at"), when));
    whenLayout->addWidget(time);
    whenLayout->addStretch(1);
    form->addRow(tr("&When:"), when);

    // More than once a day: every so many hours from that time, or at more times.
    QList<std::pair<int, QString>> repeats{{0, tr("On that day")}, {1, tr("Every hour")}};
    // Each of these steps divides 24, so counting on from the start time comes round to the same
    // times every day: every 6 hours from 09:00 gives 15:00, 21:00, 03:00 and 09:00 again.
    for (const int hours : {2, 3, 4, 6, 8, 12})
        repeats.append({hours, tr("Every %1 hours").arg(hours)});
    auto* repeat = comboOf(repeats, group);
    m_binder->bindCombo(repeat, QStringLiteral("everyHours"));
    form->addRow(tr("&Repeat:"), repeat);
    m_moreTimes = new QLineEdit(group);
    m_moreTimes->setPlaceholderText(tr("More times of the day, such as 13:00, 18:00"));
    const auto writeTimes = m_binder->bind(
        m_moreTimes, QStringLiteral("moreTimes"),
        [this](const QVariant& times) { m_moreTimes->setText(times.toStringList().join(QStringLiteral(", "))); },
        [this] {
            // Commas, semicolons and spaces all separate times, and empty pieces are skipped. From
            // "9:00; 18:30 25:00" come 09:00 and 18:30, while 25:00 is dropped. The order is kept
            // as typed, and a repeated time is not removed here.
            QStringList times;
            for (const QString& time : m_moreTimes->text().split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts)) {
                // "9:00" is 09:00; what is no time of the day is dropped.
                const QTime read = QTime::fromString(time, QStringLiteral("H:mm"));
                if (read.isValid())
                    times.append(read.toString(QStringLiteral("HH:mm")));
            }
            return QVariant(times);
        });
    connect(m_moreTimes, &QLineEdit::editingFinished, this, [this, writeTimes] {
        // The write has to come first, because the field is then filled from what the set holds.
        // Setting text in code does not emit editingFinished, so this does not run again.
        writeTimes();
        // Shown as taken (a time that was dropped goes from the field).
        if (backupSet())
            m_moreTimes->setText(backupSet()->moreTimes().join(QStringLiteral(", ")));
    });
    form->addRow(tr("Also &at:"), m_moreTimes);
    auto* login = new QCheckBox(tr("Also run a few minutes after each &login"), group);
    m_binder->bindCheck(login, QStringLiteral("runAtLogin"));
    form->addRow(login);
    auto* mains = new QCheckBox(tr("Only on &mains power"), group);
    mains->setToolTip(tr("On battery a scheduled start is left out; the next one comes at its time."));
    m_binder->bindCheck(mains, QStringLiteral("onlyOnMainsPower"));
    form->addRow(mains);
    TriggerControls::addRows(form, m_binder, group);

    auto* after = comboOf({{0, tr("Nothing")}, {1, tr("Quit Vantory3")}, {2, tr("Sleep")}, {3, tr("Shut down")}}, group);
    m_binder->bindCombo(after, QStringLiteral("shutdown"));
    form->addRow(tr("&Afterwards:"), after);

    m_scheduleState = new QLabel(group);
    m_scheduleState->setTextFormat(Qt::PlainText);
    m_scheduleState->setWordWrap(true);
    m_scheduleState->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(m_scheduleState);
    // The line follows every field of the schedule, and each write of the timers.
    for (const QString& key : BackupSchedule::scheduleKeys())
        m_binder->bind(m_scheduleState, key, [this](const QVariant&) { showScheduleState(); }, [] { return QVariant(); });
    // There may be no writer. The state line then still works, but without a failure text or word
    // on whether the timer is active.
    m_scheduleWriter = ScheduleWriter::current();
    if (m_scheduleWriter)
        connect(m_scheduleWriter, &ScheduleWriter::activeChanged, this, &SetEditor::showScheduleState);
    // "today" becomes "tomorrow" as time goes on.
    auto* clock = new QTimer(this);
    clock->setInterval(60 * 1000);
    connect(clock, &QTimer::timeout, this, &SetEditor::showScheduleState);
    clock->start();
    m_setOnly.append(group);
    return group;
}

// An installed runner decides the answer even when the program was started from a build tree. Only
// without one does the build tree matter, and Incomplete is what remains.
SetEditor::Installation SetEditor::installation()
{
    if (BackupSchedule::runnerInstalled())
        return Installation::Installed;
    return BackupSchedule::runsFromBuildTree() ? Installation::BuildTree : Installation::Incomplete;
}

// The writer's findings, the installation and the time are passed in, so the text depends on no
// clock or form state of its own. It has up to three lines: an installation notice, the schedule
// in words, and the next start with the state of the timer.
QString SetEditor::scheduleStateText(const BackupSet& set, const QString& failure, std::optional<bool> active,
                                     Installation installation, const QDateTime& now)
{
    const BackupSchedule::ScheduledSet scheduled = BackupSchedule::scheduledSetOf(set);
    // The empty text returned for a set without an agent also makes showScheduleState hide the
    // label.
    if (!BackupSchedule::hasAgent(scheduled))
        return {};
    QStringList lines;
    if (installation == Installation::BuildTree)
        lines.append(tr("Scheduled runs need Vantory3 installed: run %1 in its source folder.")
                         .arg(QLatin1String(BackupSchedule::kInstallCommand)));
    else if (installation == Installation::Incomplete)
        lines.append(tr("Scheduled runs need vantory3runner and Vantory3's session bus service, which are not "
                        "installed: install the vantory3 package again."));
    if (const QString sentence = BackupSchedule::scheduleSentence(scheduled); !sentence.isEmpty())
        lines.append(sentence);
    QString when;
    const QDateTime next = BackupSchedule::nextRun(scheduled, now);
    if (next.isValid())
        when = tr("Next: %1").arg(BackupSchedule::nextRunText(next, now));
    // Login adds to the next start when there is one. Without one, starting after login is all
    // there is to say.
    if (set.runAtLogin())
        when = when.isEmpty() ? tr("Runs a few minutes after each login") : tr("%1, and after each login").arg(when);
    // A failure outranks the active flag. In the next test, active asks whether the answer is
    // known and *active what it is; an unknown state shows the start time alone. The arg call with
    // two texts fills both places in one pass, so a percent sign in the failure text is not taken
    // for a placeholder.
    if (!failure.isEmpty())
        lines.append(tr("%1 — the timer is not active: %2").arg(when, failure));
    else if (active)
        lines.append(*active ? tr("%1 · timer active").arg(when) : tr("%1 · timer not active").arg(when));
    else
        lines.append(when);
    return lines.join(QLatin1Char('\n'));
}

// Runs on schedule edits, on the writer's activeChanged, on each tick of the minute timer and on a
// change of set, so it has to be cheap and to cope with neither set nor writer being there.
void SetEditor::showScheduleState()
{
    const BackupSet* set = backupSet();
    ScheduleWriter* writer = m_scheduleWriter;
    const QString text = set ? scheduleStateText(*set, writer ? writer->failureOf(set->backupSetID()) : QString(),
                                                 writer ? writer->activeOf(set->backupSetID()) : std::nullopt,
                                                 installation(), QDateTime::currentDateTime())
                             : QString();
    m_scheduleState->setText(text);
    m_scheduleState->setVisible(!text.isEmpty());
    // Not known yet whether systemd has its timer active: asked once, off this thread.
    if (set && writer && !text.isEmpty() && !writer->activeOf(set->backupSetID()) && !m_askedActive.contains(set->backupSetID())) {
        // The ID is noted before the request goes out. An answer leads back into this method
        // through activeChanged, and if the state were still unknown then, the request would
        // otherwise be repeated without end.
        m_askedActive.insert(set->backupSetID());
        writer->refreshActive({BackupSchedule::scheduledSetOf(*set)});
    }
}

QWidget* SetEditor::makeScriptsGroup()
{
    auto* group = new QGroupBox(tr("Scripts"));
    auto* form = new QFormLayout(group);
    for (const auto& [key, label, hint] :
         {std::tuple{QStringLiteral("launchScript"), tr("&Before:"), tr("Shell commands run before the backup")},
          std::tuple{QStringLiteral("finishScript"), tr("Af&ter:"), tr("Shell commands run after the backup")}}) {
        auto* script = new QPlainTextEdit(group);
        script->setPlaceholderText(hint);
        // Tab moves on to the next field here instead of being typed into the script, so the form
        // can be walked through by keyboard.
        script->setTabChangesFocus(true);
        script->setFixedHeight(script->fontMetrics().lineSpacing() * 3 + 12);
        m_binder->bindPlainText(script, key);
        form->addRow(label, script);
    }
    m_setOnly.append(group);
    return group;
}

// Makes the given set the one being edited; null means none. The old set is read from the binder,
// so it has to be disconnected before setTarget replaces it. Passing the same set twice is
// harmless to the connections, as they are dropped and made anew rather than doubled.
void SetEditor::setBackupSet(BackupSet* set)
{
    if (BackupSet* old = backupSet())
        disconnect(old, nullptr, this, nullptr);
    m_binder->setTarget(set);
    if (set) {
        connect(set, &BackupSet::statusMessageChanged, this, &SetEditor::showStatus);
        connect(set, &BackupSet::statusColorChanged, this, &SetEditor::showStatus);
        connect(set, &BackupSet::readyToBackupChanged, this, &SetEditor::showStatus);
        connect(set, &BackupSet::runningBackupChanged, this, &SetEditor::showStatus);
    }
    // False both for a folder and for no set, but the two look different: a folder hides the
    // widgets in m_setOnly, while without a set they stay in view with the buttons below disabled.
    const bool isSet = set && !set->isFolder();
    for (QWidget* widget : std::as_const(m_setOnly))
        widget->setVisible(set == nullptr || isSet);
    // Without a set they would have nothing to act on.
    m_source->chooseButton()->setEnabled(isSet);
    m_destination->chooseButton()->setEnabled(isSet);
    m_attributes->setEnabled(isSet);
    // The message names the previous set's name, so it must not stay on when another set is shown.
    m_nameProblem->hide();
    showStatus();
    showLastBackup();
    showHistoryFolder();
    showScheduleState();
}

void SetEditor::focusName()
{
    m_name->setFocus(Qt::OtherFocusReason);
    // With everything selected, typing replaces the old name at once.
    m_name->selectAll();
}

// Prefers the recorded outcome of the last run. A set without one falls back on its failure count
// and last backup date, where three failures give the date followed by "3 errors".
QString SetEditor::lastBackupText(const BackupSet& set)
{
    // The last run as it ended: a failed or cancelled one by its own date.
    if (!set.lastRunOutcome().isEmpty()) {
        // Both conditions are needed: a run can complete and still count failures, and then the
        // run's own text is shown without "no errors".
        const bool clean = set.lastRunOutcome() == QLatin1String("completed") && set.lastBackupFailures() <= 0;
        return clean ? tr("%1 — no errors").arg(set.lastRunString()) : set.lastRunString();
    }
    const qint64 failures = set.lastBackupFailures();
    const bool never = set.lastBackupDate() == BackupSet::distantPast();
    const QString date = set.lastBackupDateString().isEmpty() ? tr("Not yet") : set.lastBackupDateString();
    // Zero failures earn "no errors" only if there was a backup at all. A negative count claims
    // nothing about errors and gives the date alone.
    if (failures <= 0)
        return failures == 0 && !never ? tr("%1 — no errors").arg(date) : date;
    const QString errors = failures == 1 ? tr("1 error") : tr("%1 errors").arg(failures);
    // A run that could not complete leaves the date of the last one that did.
    return never ? tr("Not yet: the last run did not complete (%1)").arg(errors) : tr("%1 — %2").arg(date, errors);
}

void SetEditor::showLastBackup()
{
    const BackupSet* set = backupSet();
    if (!set || set->isFolder()) {
        m_lastBackup->clear();
        return;
    }
    // The label is set to rich text, so the text is escaped before it goes into the markup. It
    // turns red when the set asks for attention or, where no outcome is recorded, when failures
    // were counted.
    const QString text = lastBackupText(*set).toHtmlEscaped();
    // A run with errors is no success: its date is drawn as a failure.
    m_lastBackup->setText(set->lastRunNeedsAttention() || (set->lastRunOutcome().isEmpty() && set->lastBackupFailures() > 0)
                              ? QStringLiteral("<span style=\"color:#c0392b\">&#9888; %1</span>").arg(text)
                              : text);
}

// The checks go by precedence. A server rules out history even if a folder is set; next comes the
// set's own folder, and only then a default derived from the destination, which needs a chosen
// path.
QString SetEditor::historyFolderText(const BackupSet& set)
{
    if (set.isFTPBackup())
        return tr("A server keeps no history: replaced files are overwritten there.");
    if (!set.historyFolder().isEmpty())
        return set.historyFolder();
    const QString destination = set.backupPath();
    if (destination.isEmpty() || destination == BackupSet::notSelectedPathText())
        return tr("Beside the destination, once it is chosen");
    return HistoryVersions::defaultHistoryFolder(destination);
}

void SetEditor::showHistoryFolder()
{
    const BackupSet* set = backupSet();
    if (!set || set->isFolder()) {
        m_historyFolder->clear();
        return;
    }
    m_historyFolder->setText(historyFolderText(*set));
    // Greyed while nothing is kept there.
    m_historyFolder->setEnabled(set->makeHistory() && !set->isFTPBackup());
}

// The binder's target is the only record of the current set. The cast gives null when there is no
// target or it is no BackupSet, and callers test for that.
BackupSet* SetEditor::backupSet() const
{
    return qobject_cast<BackupSet*>(m_binder->target());
}

// A message from the set wins in every state, and the state only picks the wording when there is
// none. Running is tested first, so a set that is running but not ready is still reported as
// running.
QString SetEditor::statusText(const BackupSet& set)
{
    // What is true now: a run, a set that cannot run and why, or one that can.
    const QString& message = set.statusMessage();
    if (set.runningBackup())
        return message.isEmpty() ? tr("Running…") : message;
    if (!set.readyToBackup())
        return message.isEmpty() ? tr("Not ready to back up") : message;
    return message.isEmpty() ? tr("Ready to back up") : message;
}

void SetEditor::showStatus()
{
    const BackupSet* set = backupSet();
    if (!set || set->isFolder()) {
        m_status->clear();
        return;
    }
    const RGBAColor color = set->statusColor();
    // The components are fractions from 0 to 1, so red 1 with green and blue 0 becomes #ff0000.
    // Opacity is left out, as the markup below takes only the colour's name.
    const QColor shown = QColor::fromRgbF(color.red, color.green, color.blue);
    const QString text = statusText(*set);
    // The message is escaped because it stands beside real markup. Both texts go into one arg
    // call, so a "%1" inside the message stays as it is.
    m_status->setText(QStringLiteral("<span style=\"color:%1\">&#9679;</span> %2").arg(shown.name(), text.toHtmlEscaped()));
}
