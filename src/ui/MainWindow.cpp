// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/MainWindow.h"

#include "app/UpdateChecker.h"
#include "app/Vantory3Controller.h"
#include "platform/UserDefaults.h"
#include "sets/BackupSetStore.h"
#include "ui/FileDialogs.h"
#include "ui/Icons.h"
#include "ui/KeyBinder.h"
#include "ui/LogView.h"
#include "ui/PathField.h"
#include "ui/PreviewWindow.h"
#include "ui/RestoreBrowser.h"
#include "ui/RunWindows.h"
#include "ui/SetEditor.h"
#include "ui/SetTreeView.h"
#include "Version.h"
#include "ui/UserGuide.h"
#include "ui/WheelGuard.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Builds the main window around the controller's tree of sets, with the tree and run progress on
// the left and the tabs or an empty-state page on the right. A changed selection runs
// selectionChanged, which hands a single selected set to the editor and the open tab, then
// re-attaches the signals that refresh the status line and the commands. Menus, toolbar and
// context menu share one action per Command, so updateCommands enables it in one place for all of
// them. The window's state is saved through a one-second timer, which moves, resizes and
// selections start once restoreWindowState has finished.
QString labelColorName(int code)
{
    switch (code) {
    case 0: return QObject::tr("None");
    case 1: return QObject::tr("Black");
    case 2: return QObject::tr("Blue");
    case 3: return QObject::tr("Red");
    case 4: return QObject::tr("Yellow");
    case 5: return QObject::tr("Green");
    case 6: return QObject::tr("Orange");
    case 7: return QObject::tr("Grey");
    case 8: return QObject::tr("Purple");
    case 9: return QObject::tr("Brown");
    case 10: return QObject::tr("White");
    default: return {};
    }
}

// Keys of the window's state in the settings.
const QString kFrameKey = QStringLiteral("MainWindowFrame");
// Saved as a list of two widths. restoreWindowState passes over a list of another length or with a
// width that is not above zero.
const QString kSplitKey = QStringLiteral("MainSplitViewSize");
// Holds an ID when exactly one set is selected, otherwise an invalid value.
const QString kSelectedKey = QStringLiteral("SelectedBackupSetID");

// The parts are fractions from 0 to 1, so a red of 1.0 becomes 255 in 8-bit terms. They are
// narrowed to the float that fromRgbF takes.
QColor toQColor(const RGBAColor& color)
{
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

} // namespace

// Members are initialised in the order of their declaration, and m_runWindows dereferences
// m_progressArea, so the area has to be declared before it. makeEmptyState runs while the window
// is half built, so it may build its own page and capture this for later clicks, but must not use
// the other widgets. Widgets made here without a parent get one when they are added to a layout,
// the tabs, the pages, the splitter or the status bar.
MainWindow::MainWindow(Vantory3Controller& controller, QWidget* parent)
    : QMainWindow(parent)
    , m_controller(controller)
    , m_treeView(new SetTreeView(controller.treeController()))
    , m_editor(new SetEditor)
    , m_logView(new LogView)
    , m_restoreBrowser(new RestoreBrowser)
    , m_tabs(new QTabWidget)
    , m_pages(new QStackedWidget)
    , m_emptyState(makeEmptyState())
    , m_splitter(new QSplitter(Qt::Horizontal))
    , m_saveStateTimer(new QTimer(this))
    , m_progressArea(new ProgressArea)
    , m_runWindows(new RunWindows(*m_progressArea, this))
    , m_statusLabel(new QLabel)
{
    WheelGuard::install();
    setWindowTitle(QStringLiteral("Vantory3"));
    setWindowIcon(Icons::application());
    setObjectName(QStringLiteral("MainWindow"));

    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    // The stretch of 1 gives the tree the spare height, while the progress area keeps to the
    // height it asks for.
    leftLayout->addWidget(m_treeView, 1);
    leftLayout->addWidget(m_progressArea);

    // The order of these calls sets the tab indexes that SettingsTab, LogTab and BrowserTab are
    // used for, so changing the order means changing those constants too.
    m_tabs->addTab(m_editor, tr("Settings"));
    m_tabs->addTab(m_logView, tr("Log"));
    m_tabs->addTab(m_restoreBrowser, tr("Restore"));
    // The log and the browser are filled when their tab is opened, and by selectionChanged while
    // it stays open. A hidden tab is not loaded for each selection.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int tab) {
        if (tab == LogTab)
            showSetLog();
        else if (tab == BrowserTab)
            showBrowser();
    });

    // Without any set the right side says what to do.
    m_pages->addWidget(m_tabs);
    m_pages->addWidget(m_emptyState);
    m_splitter->setObjectName(QStringLiteral("MainSplitView"));
    m_splitter->addWidget(left);
    m_splitter->addWidget(m_pages);
    m_splitter->setStretchFactor(0, 2);
    m_splitter->setStretchFactor(1, 3);
    // A dragged splitter leaves both sides wider than zero, which restoreWindowState asks of saved
    // widths.
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setSizes({340, 660}); // room for names and dates in the tree
    setCentralWidget(m_splitter);
    statusBar()->addWidget(m_statusLabel, 1);
    // An opened file that cannot be imported (from this window, the command
    // line or a file manager) is told here; the window stays usable meanwhile.
    connect(&m_controller, &Vantory3Controller::importRefused, this, [this](const QString& path, const QString& why) {
        auto* box = new QMessageBox(QMessageBox::Warning, tr("Import Sets"),
                                    tr("“%1” cannot be imported: %2").arg(QFileInfo(path).fileName(), why), QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("ImportRefused"));
        // open() returns at once, so the box cannot live on the stack. It deletes itself when it
        // is dismissed, and a second refusal gets a box of its own.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });

    // The actions come first: buildMenus looks them up by Command and also places m_labelMenu,
    // which buildActions makes.
    buildActions();
    buildMenus();

    BackupSetTreeController& tree = controller.treeController();
    connect(m_treeView->selectionModel(), &QItemSelectionModel::selectionChanged, this, &MainWindow::selectionChanged);
    // A model reset clears the selection without the selection model's selectionChanged being
    // emitted, so the reset has to call the slot itself. Otherwise the editor would keep showing a
    // set that is no longer selected.
    connect(&tree, &QAbstractItemModel::modelReset, this, &MainWindow::selectionChanged);
    connect(&tree, &BackupSetTreeController::selectionStateChanged, this, &MainWindow::updateCommands);
    connect(&tree, &QAbstractItemModel::modelReset, this, &MainWindow::showEmptyStateWhenNoSets);
    connect(&tree, &QAbstractItemModel::layoutChanged, this, &MainWindow::showEmptyStateWhenNoSets);
    connect(&tree, &QAbstractItemModel::rowsInserted, this, &MainWindow::showEmptyStateWhenNoSets);
    connect(&tree, &QAbstractItemModel::rowsRemoved, this, &MainWindow::showEmptyStateWhenNoSets);
    // The window's state is kept for the next start, a moment after it changes.
    m_saveStateTimer->setSingleShot(true);
    m_saveStateTimer->setInterval(1000);
    connect(m_saveStateTimer, &QTimer::timeout, this, &MainWindow::saveWindowState);
    // Starting a running timer begins its second anew, so a long drag is saved once, one second
    // after its last move.
    connect(m_splitter, &QSplitter::splitterMoved, m_saveStateTimer, qOverload<>(&QTimer::start));
    // Edits here are saved by the controller, which follows the tree and the sets' fields.
    connect(m_editor, &SetEditor::chooseSourceRequested, this, &MainWindow::chooseSource);
    connect(m_editor, &SetEditor::chooseDestinationRequested, this, &MainWindow::chooseDestination);
    // Going through the action keeps its conditions: triggering does nothing while updateCommands
    // has it disabled.
    connect(m_editor, &SetEditor::attributesRequested, this, [this] { action(Command::Attributes)->trigger(); });

    m_treeView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_treeView, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        // The menu lives for one request and borrows the shared actions and m_labelMenu. Adding an
        // existing action or menu passes no ownership, so they outlive it.
        QMenu menu;
        for (const Command command : {Command::Backup, Command::Preview, Command::Stop})
            menu.addAction(action(command));
        menu.addSeparator();
        for (const Command command : {Command::NewSet, Command::NewFolder, Command::Duplicate, Command::Remove})
            menu.addAction(action(command));
        menu.addSeparator();
        for (const Command command : {Command::RevealSource, Command::RevealDestination, Command::SwitchDirectory})
            menu.addAction(action(command));
        menu.addMenu(m_labelMenu);
        menu.addAction(action(Command::Attributes));
        // A scroll area reports the position in the coordinates of its viewport, so it is mapped
        // from there. Mapping from the tree itself would shift the menu by the header and frame.
        menu.exec(m_treeView->viewport()->mapToGlobal(position));
    });

    // A filter on the application object sees the events of all its widgets, which following the
    // Shift key needs. It is installed after buildActions because eventFilter can reach the NewSet
    // action at once.
    qApp->installEventFilter(this);
    // First a consistent state for whatever is selected now, then the saved one.
    // restoreWindowState is last because selecting a node there runs the slots connected above.
    selectionChanged();
    showEmptyStateWhenNoSets();
    restoreWindowState();
}

// The child widgets still exist while this body runs, so the splitter can be asked for its widths.
// The controller is held by reference and is asked for the selection, so it must outlive the
// window.
MainWindow::~MainWindow()
{
    if (m_stateRestored)
        saveWindowState();
}

QWidget* MainWindow::makeEmptyState()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("EmptyState"));
    auto* title = new QLabel(tr("No backup sets yet"), page);
    QFont bigger = title->font();
    // A font of 10 points gives a title of 14.
    bigger.setPointSizeF(bigger.pointSizeF() * 1.4);
    bigger.setBold(true);
    title->setFont(bigger);
    auto* text = new QLabel(tr("<p>A backup set copies what you choose to back up (a folder or a file, the "
                               "<i>source</i>) to where the copy is kept (another disk, a folder or a server, "
                               "the <i>destination</i>).</p>"
                               "<ol><li>Make a set and give it a name.</li>"
                               "<li>Choose what to back up and where the copy goes.</li>"
                               "<li>Click <b>Back Up</b>, or let a schedule run it.</li></ol>"),
                            page);
    text->setObjectName(QStringLiteral("EmptyStateText"));
    text->setWordWrap(true);
    text->setTextFormat(Qt::RichText);
    auto* make = new QPushButton(Icons::named(QStringLiteral("document-new")), tr("Make a Backup Set"), page);
    make->setObjectName(QStringLiteral("EmptyStateNewSet"));
    make->setDefault(true);
    connect(make, &QPushButton::clicked, this, [this] { newSet(false); });
    auto* import = new QPushButton(Icons::named(QStringLiteral("document-open")), tr("Import Sets…"), page);
    connect(import, &QPushButton::clicked, this, &MainWindow::importSets);

    auto* column = new QVBoxLayout;
    column->addWidget(title);
    column->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(make);
    buttons->addWidget(import);
    buttons->addStretch(1);
    column->addLayout(buttons);
    // The column has 4 of 6 parts of the width: of 600 pixels it gets about 400, with 100 on each
    // side.
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addLayout(column, 4);
    centred->addStretch(1);
    auto* layout = new QVBoxLayout(page);
    // One part of the spare height goes above and two go below, which sets the text a little over
    // the middle. Of 300 spare pixels, 100 are above.
    layout->addStretch(1);
    layout->addLayout(centred);
    layout->addStretch(2);
    return page;
}

void MainWindow::showEmptyStateWhenNoSets()
{
    // Worked out from the tree at each call, so it does not matter which signal called or how
    // often. Setting the page that is already shown changes nothing.
    const bool none = m_controller.treeController().backupSets().isEmpty();
    m_pages->setCurrentWidget(none ? m_emptyState : static_cast<QWidget*>(m_tabs));
}

// The window's size comes before the splitter's widths, because the splitter divides the width the
// window has. m_stateRestored is set at the very end, so the selection made here, which runs
// selectionChanged, does not start a save.
void MainWindow::restoreWindowState()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const QByteArray frame = defaults.dataForKey(kFrameKey);
    // On a first start there is no frame, and restoreGeometry answers false for data it cannot
    // read. Both cases get the first size.
    if (frame.isEmpty() || !restoreGeometry(frame))
        resize(1000, 640);
    // A size kept from a bigger screen, or the first size on a small one, fits the screen it opens on.
    if (const QScreen* shownOn = screen()) {
        const QRect room = shownOn->availableGeometry();
        // boundedTo limits each side by itself: 1900 by 640 in a room of 1280 by 1000 becomes 1280
        // by 640.
        if (width() > room.width() || height() > room.height())
            resize(size().boundedTo(room.size()));
        // QRect::right() is left plus width minus 1, so the 1 is added back: in a room from 0 to
        // 1279 a window 1000 wide may start anywhere from 0 to 280. The inner std::max keeps the
        // upper bound from falling below the lower one, as std::clamp requires, when the window is
        // wider or taller than the room.
        const QPoint inside(std::clamp(x(), room.left(), std::max(room.left(), room.right() + 1 - width())),
                            std::clamp(y(), room.top(), std::max(room.top(), room.bottom() + 1 - height())));
        // An explicit move fixes a position that the window system might otherwise choose, so it
        // is made just when the window would stick out.
        if (inside != pos())
            move(inside);
    }
    const QVariantList split = defaults.arrayForKey(kSplitKey);
    // An empty list fails the first test before at() is reached, and the constructor's 340 and 660
    // stay.
    if (split.size() == 2 && split.at(0).toInt() > 0 && split.at(1).toInt() > 0)
        m_splitter->setSizes({split.at(0).toInt(), split.at(1).toInt()});
    const BackupSetTreeController& tree = m_controller.treeController();
    BackupSetPtr selected;
    // An integer cannot say that nothing was saved, so the key is tested before its number is
    // used.
    if (defaults.objectForKey(kSelectedKey).isValid())
        selected = tree.backupSetWithID(defaults.integerForKey(kSelectedKey));
    // Without a saved ID, or when its set is gone, the first set of the tree is taken. An empty
    // tree selects nothing.
    if (!selected && !tree.backupSets().isEmpty())
        selected = tree.backupSets().first();
    if (selected)
        m_treeView->selectNode(selected.get());
    m_stateRestored = true;
}

void MainWindow::saveWindowState()
{
    // This save makes a waiting one needless, for example when the window closes half a second
    // after it was moved.
    m_saveStateTimer->stop();
    const QList<int> sizes = m_splitter->sizes();
    const QList<BackupSetPtr>& selected = m_controller.treeController().selectedSets();
    // With none or several selected no ID is kept, so the next start does not pick one of several
    // at random. value() gives 0 for a missing width instead of failing, and a 0 is turned down
    // when the state is restored.
    QVariantMap state{{kFrameKey, saveGeometry()}, {kSplitKey, QVariantList{sizes.value(0), sizes.value(1)}},
                      {kSelectedKey, selected.size() == 1 ? QVariant(selected.first()->backupSetID()) : QVariant()}};
    UserDefaults::standardUserDefaults().setObjects(state);
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    // Until the saved state is in place, a move belongs to setting up the window, and saving it
    // could overwrite the frame still to be read.
    if (m_stateRestored)
        m_saveStateTimer->start();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // The same guard and the same timer as in moveEvent, so dragging the top left corner, which
    // moves and resizes, leads to one save.
    if (m_stateRestored)
        m_saveStateTimer->start();
}

// The window owns the action, and m_actions ties it to its Command. Make each command once: a
// second insert would replace the entry while the first action lived on with the same shortcut,
// and Qt does not trigger either of two actions whose shortcuts clash.
QAction* MainWindow::makeAction(Command command, const QString& text, const QString& icon, const QKeySequence& shortcut)
{
    auto* action = new QAction(Icons::named(icon), text, this);
    action->setShortcut(shortcut);
    m_actions.insert(command, action);
    return action;
}

void MainWindow::buildActions()
{
    // The lambdas that capture this reference reach the controller's own tree, not a local copy,
    // so they work after this method has returned and for as long as the controller lives.
    BackupSetTreeController& tree = m_controller.treeController();
    connect(makeAction(Command::Backup, tr("&Back Up"), QStringLiteral("system-run"), QKeySequence(tr("Ctrl+B"))),
            &QAction::triggered, this, [this] { m_controller.backup(); });
    connect(makeAction(Command::Stop, tr("S&top"), QStringLiteral("process-stop"), QKeySequence(tr("Ctrl+."))),
            &QAction::triggered, this, &MainWindow::stopSelected);
    // Shift is read when the command is triggered, so the same action makes a set or a folder.
    // showAddButtonState shows beforehand which of the two it will be.
    connect(makeAction(Command::NewSet, tr("&New Set"), QStringLiteral("document-new"), QKeySequence::New),
            &QAction::triggered, this,
            [this] { newSet(QApplication::keyboardModifiers().testFlag(Qt::ShiftModifier)); });
    connect(makeAction(Command::NewFolder, tr("New Set &Folder"), QStringLiteral("folder-new"), QKeySequence(tr("Ctrl+Shift+N"))),
            &QAction::triggered, this, [this] { newSet(true); });
    connect(makeAction(Command::Duplicate, tr("D&uplicate"), QStringLiteral("edit-copy"), QKeySequence(tr("Ctrl+D"))),
            &QAction::triggered, this, [&tree] { tree.duplicateSelection(); });
    connect(makeAction(Command::Remove, tr("&Remove…"), QStringLiteral("edit-delete"), QKeySequence::Delete),
            &QAction::triggered, this, &MainWindow::removeSelection);
    connect(makeAction(Command::Undo, tr("&Undo"), QStringLiteral("edit-undo"), QKeySequence::Undo), &QAction::triggered,
            this, [&tree] { tree.undo(); });
    connect(makeAction(Command::Redo, tr("&Redo"), QStringLiteral("edit-redo"), QKeySequence::Redo), &QAction::triggered,
            this, [&tree] { tree.redo(); });
    connect(makeAction(Command::Import, tr("&Import Sets…"), QStringLiteral("document-open"), QKeySequence::Open),
            &QAction::triggered, this, &MainWindow::importSets);
    connect(makeAction(Command::Export, tr("&Export Sets…"), QStringLiteral("document-save-as"), QKeySequence(tr("Ctrl+E"))),
            &QAction::triggered, this, &MainWindow::exportSets);
    connect(makeAction(Command::RevealSource, tr("Show &Source in Files"), QStringLiteral("folder"), QKeySequence(tr("Ctrl+R"))),
            &QAction::triggered, this, [this] { reveal(false); });
    connect(makeAction(Command::RevealDestination, tr("Show &Destination in Files"), QStringLiteral("folder"),
                       QKeySequence(tr("Ctrl+Shift+R"))),
            &QAction::triggered, this, [this] { reveal(true); });
    connect(makeAction(Command::SwitchDirectory, tr("S&witch Source and Destination"), QStringLiteral("object-flip-horizontal"),
                       QKeySequence()),
            &QAction::triggered, this, &MainWindow::switchDirectory);
    connect(makeAction(Command::Attributes, tr("&Filters and History…"), QStringLiteral("document-properties"),
                       QKeySequence(tr("Ctrl+I"))),
            &QAction::triggered, this, [this] {
                // firstSelected also answers when several are selected, so the count is tested
                // here to keep the request to a single set.
                if (m_controller.treeController().selectedSets().size() == 1)
                    emit attributesRequested(firstSelected());
            });
    connect(makeAction(Command::Preview, tr("&Preview…"), QStringLiteral("document-print-preview"),
                       QKeySequence(tr("Ctrl+Shift+B"))),
            &QAction::triggered, this, &MainWindow::previewSelected);
    connect(makeAction(Command::Preferences, tr("&Preferences…"), QStringLiteral("preferences-system"),
                       QKeySequence(tr("Ctrl+,"))),
            &QAction::triggered, this, &MainWindow::preferencesRequested);
    connect(makeAction(Command::CheckUpdate, tr("Check for &Updates…"), QStringLiteral("system-search"), QKeySequence()),
            &QAction::triggered, this, &MainWindow::checkUpdateRequested);
    connect(makeAction(Command::Quit, tr("&Quit"), QStringLiteral("application-exit"), QKeySequence::Quit),
            &QAction::triggered, this,
            [this] { m_controller.requestQuit(Vantory3Controller::QuitReason::UserRequest); });
    action(Command::Backup)->setToolTip(tr("Back up the selected sets (%1)").arg(QKeySequence(tr("Ctrl+B")).toString(QKeySequence::NativeText)));
    action(Command::NewSet)->setToolTip(tr("New set (with Shift: new set folder)"));
    // On macOS Qt moves actions with these roles into the application menu. The role has to be set
    // before the action enters the menu bar, so it is done here and not after buildMenus.
    action(Command::Preferences)->setMenuRole(QAction::PreferencesRole);
    action(Command::Quit)->setMenuRole(QAction::QuitRole);
    // Quit is heard in every window of the application (a run window, the preferences), not only here;
    // Ctrl+Q also where the platform names no quit key.
    if (action(Command::Quit)->shortcut().isEmpty())
        action(Command::Quit)->setShortcut(QKeySequence(tr("Ctrl+Q")));
    action(Command::Quit)->setShortcutContext(Qt::ApplicationShortcut);
    buildLabelMenu();
}

void MainWindow::buildLabelMenu()
{
    m_labelMenu = new QMenu(tr("&Label Colour"), this);
    // 0 to 10 are the numbers labelColorName has a name for. A higher one would give an entry
    // without text, so both have to grow together.
    for (int tag = 0; tag <= 10; ++tag) {
        QAction* item = m_labelMenu->addAction(Icons::swatch(toQColor(BackupSet::colorForTag(tag))), labelColorName(tag));
        item->setData(tag);
        // The tag is captured by value, so each entry keeps its own number after the loop has
        // moved on.
        connect(item, &QAction::triggered, this, [this, tag] { changeLabelColor(tag); });
    }
    m_labelMenu->addSeparator();
    connect(m_labelMenu->addAction(tr("Other Colour…")), &QAction::triggered, this, &MainWindow::openColorPanel);
}

void MainWindow::buildMenus()
{
    QMenu* file = menuBar()->addMenu(tr("&File"));
    for (const Command command : {Command::NewSet, Command::NewFolder, Command::Duplicate})
        file->addAction(action(command));
    file->addSeparator();
    file->addAction(action(Command::Import));
    file->addAction(action(Command::Export));
    file->addSeparator();
    file->addAction(action(Command::Quit));

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    edit->addAction(action(Command::Undo));
    edit->addAction(action(Command::Redo));
    edit->addSeparator();
    edit->addAction(action(Command::Remove));
    edit->addSeparator();
    edit->addAction(action(Command::Preferences));

    QMenu* set = menuBar()->addMenu(tr("&Set"));
    set->addAction(action(Command::Backup));
    set->addAction(action(Command::Preview));
    set->addAction(action(Command::Stop));
    set->addSeparator();
    for (const Command command : {Command::RevealSource, Command::RevealDestination, Command::SwitchDirectory})
        set->addAction(action(command));
    set->addSeparator();
    set->addMenu(m_labelMenu);
    set->addAction(action(Command::Attributes));

    // After the last run: nothing, quit, sleep or shut down.
    m_quitMenu = menuBar()->addMenu(tr("&When Done"));
    m_quitMenu->setToolTip(tr("What happens when the last backup has ended"));
    // The numbers 30 to 33 are passed to the controller by selectQuitMenu and are also the keys of
    // m_finishActions, by which updateCommands asks the controller for each tick. A new entry
    // needs a number the controller knows.
    for (const auto& [tag, text] : {std::pair{30, tr("Do &Nothing")}, std::pair{31, tr("&Quit Vantory3")},
                                    std::pair{32, tr("&Sleep")}, std::pair{33, tr("Shut &Down")}}) {
        QAction* item = m_quitMenu->addAction(text);
        item->setCheckable(true);
        item->setData(tag);
        m_finishActions.insert(tag, item);
        connect(item, &QAction::triggered, this, [this, tag] {
            m_controller.selectQuitMenu(tag);
            // The click has already toggled this entry's own tick. Setting all ticks from the
            // controller again takes the tick from the previous choice and puts it back on an
            // entry that was clicked while already chosen.
            updateCommands();
        });
    }
    // The ticks are read again at each opening, so a choice changed elsewhere is shown as it
    // stands.
    connect(m_quitMenu, &QMenu::aboutToShow, this, &MainWindow::updateCommands);

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    QAction* guide = help->addAction(Icons::named(QStringLiteral("help-contents")), tr("User &Guide"));
    guide->setShortcut(QKeySequence::HelpContents);
    connect(guide, &QAction::triggered, this, [this] { UserGuide::open(this); });
    help->addAction(action(Command::CheckUpdate));
    action(Command::CheckUpdate)->setVisible(!UpdateChecker::buildUpdateServer().isEmpty()); // nowhere to ask otherwise
    connect(help->addAction(Icons::named(QStringLiteral("help-about")), tr("&About Vantory3")), &QAction::triggered, this, [this] {
        QMessageBox::about(this, tr("About Vantory3"),
                           tr("<b>Vantory3</b><p>Version %1</p><p>Backs up and synchronizes folders on disks and servers.</p>")
                               .arg(QString::fromLatin1(BuildInfo::version)));
    });

    QToolBar* toolbar = addToolBar(tr("Commands"));
    toolbar->setObjectName(QStringLiteral("Commands"));
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar->setMovable(false);
    for (const Command command : {Command::Backup, Command::Stop})
        toolbar->addAction(action(command));
    toolbar->addSeparator();
    for (const Command command : {Command::NewSet, Command::Remove, Command::Attributes})
        toolbar->addAction(action(command));
    toolbar->addSeparator();
    toolbar->addAction(action(Command::RevealDestination));
}

// The pointer is borrowed from the tree's BackupSetPtr and is null when nothing is selected. With
// several selected it is the first of them, so a caller that needs exactly one has to test the
// count as well.
BackupSet* MainWindow::firstSelected() const
{
    const QList<BackupSetPtr>& selected = m_controller.treeController().selectedSets();
    return selected.isEmpty() ? nullptr : selected.first().get();
}

void MainWindow::selectionChanged()
{
    const QList<BackupSetPtr>& selected = m_controller.treeController().selectedSets();
    // The editor gets a set when exactly one is selected and null otherwise, so an edit never goes
    // to one of several by chance. showSetLog and showBrowser keep the same rule.
    m_editor->setBackupSet(selected.size() == 1 ? selected.first().get() : nullptr);
    if (m_tabs->currentIndex() == LogTab)
        showSetLog();
    else if (m_tabs->currentIndex() == BrowserTab)
        showBrowser();
    // The new sets are followed before the commands and the status text are worked out, so no
    // later change of theirs is missed.
    followSelectedForStatus();
    updateCommands();
    if (m_stateRestored)
        m_saveStateTimer->start();
}

void MainWindow::followSelectedForStatus()
{
    // The old connections have to go first. Otherwise sets no longer selected would go on
    // refreshing the window, and a set that stays selected would call the slots once more after
    // each change of selection.
    for (const QMetaObject::Connection& connection : std::as_const(m_statusConnections))
        disconnect(connection);
    m_statusConnections.clear();
    for (const BackupSetPtr& node : m_controller.treeController().selectedSets()) {
        // The braces deduce one type for the list, so it can hold only signals with the same
        // signature. A signal with other arguments needs a connect of its own.
        for (const auto signal : {&BackupSet::statusMessageChanged, &BackupSet::nameChanged, &BackupSet::runningBackupChanged})
            m_statusConnections.append(connect(node.get(), signal, this, &MainWindow::updateStatusBar));
        // Paths and style decide which commands are enabled, so these go to updateCommands, which
        // ends by refreshing the status line as well.
        for (const auto signal : {&BackupSet::originalPathChanged, &BackupSet::backupPathChanged, &BackupSet::backupStyleChanged})
            m_statusConnections.append(connect(node.get(), signal, this, &MainWindow::updateCommands));
    }
}

QString MainWindow::statusText() const
{
    // Worked out from the selection as it is now: a message never outlives
    // the set it spoke of, nor the set's own change.
    const QList<BackupSetPtr>& selected = m_controller.treeController().selectedSets();
    if (selected.size() == 1) {
        const BackupSet& node = *selected.first();
        // A folder that is ready shows nothing, while a single set shows its own message whether
        // it is ready or not.
        return node.isFolder() && node.readyToBackup() ? QString() : node.statusMessage();
    }
    // With several selected, the first that is not ready gives the text: if A is ready, B is
    // running and C is not ready, the line speaks of B. When all are ready the loop ends and the
    // text is empty.
    for (const BackupSetPtr& node : selected) {
        if (node->readyToBackup())
            continue;
        // A running set is not ready either, but it gets its own sentence, so it does not read
        // like a fault.
        if (node->runningBackup())
            return tr("“%1” is running.").arg(node->name());
        // Name and message go into one arg call, so a name that contains “%2” is shown as it is.
        // In two chained calls the second would put the message into the name.
        return node->statusMessage().isEmpty() ? tr("“%1” cannot be run now.").arg(node->name())
                                               : tr("“%1” cannot be run now: %2").arg(node->name(), node->statusMessage());
    }
    return {};
}

void MainWindow::updateStatusBar()
{
    // An empty text is set too, which clears what was said about an earlier selection.
    m_statusLabel->setText(statusText());
}

void MainWindow::showBrowser()
{
    const QList<BackupSetPtr>& selected = m_controller.treeController().selectedSets();
    m_restoreBrowser->showBrowser(selected.size() == 1 ? selected.first().get() : nullptr);
}

void MainWindow::showSetLog()
{
    const QList<BackupSetPtr>& selected = m_controller.treeController().selectedSets();
    m_logView->setLogDataToTextView(selected.size() == 1 ? selected.first().get() : nullptr);
}

void MainWindow::updateCommands()
{
    // Everything is worked out anew from the tree and the controller, so a caller need not say
    // what has changed.
    const BackupSetTreeController& tree = m_controller.treeController();
    const QList<BackupSetPtr>& selected = tree.selectedSets();
    const BackupSet* first = firstSelected();
    const bool one = selected.size() == 1;
    // Each selected node is first turned into the sets it stands for, so a folder is asked through
    // its sets and not by its own state.
    const bool anyRunning = std::any_of(selected.begin(), selected.end(), [](const BackupSetPtr& node) {
        return std::ranges::any_of(BackupSetTreeController::arrayOfBackupSetsInArray({node}),
                                   [](const BackupSetPtr& set) { return set->runningBackup(); });
    });
    // Undo puts earlier copies of the sets in place: never under a run.
    const bool runs = m_controller.numberOfRunningBackup() > 0;
    action(Command::Backup)->setEnabled(!selected.isEmpty() && tree.canRunBackup());
    action(Command::Stop)->setEnabled(anyRunning);
    action(Command::Duplicate)->setEnabled(!selected.isEmpty());
    // Removing waits for runs among the selected sets, whereas Undo and Redo below wait for every
    // run, since they can touch sets that are not selected.
    action(Command::Remove)->setEnabled(!selected.isEmpty() && !anyRunning);
    action(Command::Undo)->setEnabled(tree.canUndo() && !runs);
    action(Command::Redo)->setEnabled(tree.canRedo() && !runs);
    action(Command::Export)->setEnabled(!tree.backupSets().isEmpty());
    // oneSet includes that first is not null. The lines below test it before they use first, and
    // that order has to stay.
    const bool oneSet = one && first && !first->isFolder();
    // A folder can be shown once it is chosen (whether it is there is told when asked).
    const auto chosen = [](const QString& path) { return !path.isEmpty() && path != BackupSet::notSelectedPathText(); };
    action(Command::RevealSource)->setEnabled(oneSet && chosen(first->originalPath()));
    // The destination of an FTP set is chosen as an account and not as a local folder, as in
    // chooseDestination, so there is no folder here to show or to exchange with the source.
    action(Command::RevealDestination)->setEnabled(oneSet && !first->isFTPBackup() && chosen(first->backupPath()));
    action(Command::SwitchDirectory)->setEnabled(oneSet && !first->isFTPBackup() && !first->runningBackup());
    action(Command::Attributes)->setEnabled(oneSet);
    action(Command::Preview)->setEnabled(oneSet && !first->isFTPBackup() && first->backupStyle() != 3
                                         && first->backupStyle() != 5);
    m_labelMenu->setEnabled(!selected.isEmpty());
    // Entry 30, Do Nothing, is compared with the controller's status number, while the others are
    // asked for one by one. The loop does not assume that just one of them is on.
    for (auto item = m_finishActions.cbegin(); item != m_finishActions.cend(); ++item)
        item.value()->setChecked(item.key() == 30 ? m_controller.quitMenuStatus() == 30
                                                  : m_controller.quitMenuItemIsOn(item.key()));
    updateStatusBar();
}

void MainWindow::previewSelected()
{
    BackupSet* set = firstSelected();
    if (!set || set->isFolder() || m_controller.treeController().selectedSets().size() != 1)
        return;
    auto* preview = new PreviewWindow(*set, this);
    // With a parent alone the widget would be drawn inside this window. The flag makes it a window
    // of its own that is still destroyed with its parent.
    preview->setWindowFlag(Qt::Window);
    connect(preview, &PreviewWindow::runRequested, this, [this](BackupSet* chosen) {
        // The preview hands back a plain pointer, while the run is started with the tree's own
        // BackupSetPtr, so the tree is searched for the one that holds it. If the set has been
        // removed meanwhile, nothing matches and nothing runs.
        for (const BackupSetPtr& node : m_controller.treeController().arrayOfBackupSets()) {
            if (node.get() == chosen)
                m_controller.runBackup(node);
        }
    });
    preview->show();
}

void MainWindow::newSet(bool folder)
{
    m_controller.treeController().add(folder);
    // The tabs and then the Settings tab have to be in front before focusName, because a field on
    // a hidden page does not receive the keys.
    showEmptyStateWhenNoSets();
    m_tabs->setCurrentIndex(SettingsTab);
    // A new set (or folder) is named first.
    m_editor->focusName();
}

void MainWindow::removeSelection()
{
    BackupSetTreeController& tree = m_controller.treeController();
    // The tree takes a function that answers yes or no. The two texts it passes are left unused,
    // because the box words its own question from the number of selected sets.
    tree.setConfirmation([this](const QString&, const QString&) {
        const qsizetype count = m_controller.treeController().selectedSets().size();
        QMessageBox box(QMessageBox::Warning, tr("Remove Set"),
                        count == 1 ? tr("Remove the set “%1”?").arg(firstSelected()->name())
                                   : tr("Remove %1 sets?").arg(count),
                        QMessageBox::NoButton, this);
        box.setObjectName(QStringLiteral("RemoveQuestion"));
        // Removing is undone like any other edit of the tree.
        const QString undo = QKeySequence(QKeySequence::Undo).toString(QKeySequence::NativeText);
        box.setInformativeText(count == 1 ? tr("The backed-up files stay where they are. Edit ▸ Undo (%1) brings the set back.").arg(undo)
                                          : tr("The backed-up files stay where they are. Edit ▸ Undo (%1) brings the sets back.").arg(undo));
        QPushButton* remove = box.addButton(tr("Remove"), QMessageBox::DestructiveRole);
        box.addButton(QMessageBox::Cancel);
        // Cancel is the default, so pressing Enter without reading removes nothing.
        box.setDefaultButton(QMessageBox::Cancel);
        box.exec();
        // Just a click on Remove counts as yes. Escape and closing the box give another button and
        // so mean no.
        return box.clickedButton() == remove;
    });
    tree.removeSelection();
}

void MainWindow::importSets()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Import Sets"), FileDialogs::startFolder(),
                                                      tr("Backup sets (*.%1)").arg(QLatin1String(BackupSetStore::kExportExtension)));
    if (path.isEmpty())
        return;
    // Done after the test for an empty path, so a cancelled dialog leaves the remembered place as
    // it was.
    FileDialogs::remember(path);
    // Read and checked off the main thread; a refusal comes back as importRefused.
    m_controller.openFiles({path});
}

void MainWindow::exportSets()
{
    const BackupSetTreeController& tree = m_controller.treeController();
    // With nothing selected all sets are exported. The list is a copy, because the dialog below
    // runs an event loop in which the selection can change.
    const QList<BackupSetPtr> sets = tree.selectedSets().isEmpty() ? tree.backupSets() : tree.selectedSets();
    const QString extension = QLatin1String(BackupSetStore::kExportExtension);
    QString path = QFileDialog::getSaveFileName(this, tr("Export Sets"), FileDialogs::startPath(tr("Backup sets.%1").arg(extension)),
                                                tr("Backup sets (*.%1)").arg(extension));
    if (path.isEmpty())
        return;
    FileDialogs::remember(path);
    // The case of letters is ignored: with an extension of “ext”, “sets” becomes “sets.ext”, while
    // “sets.EXT” is kept.
    if (!path.endsWith(QLatin1Char('.') + extension, Qt::CaseInsensitive))
        path += QLatin1Char('.') + extension;
    if (!BackupSetStore::exportDataArray(sets, path))
        QMessageBox::warning(this, tr("Export Sets"), tr("The sets could not be written to “%1”.").arg(path));
}

bool MainWindow::revealInFileManager(const QString& path)
{
    const QFileInfo info(path);
    // The desktop's file manager shows the item selected; without one the
    // folder opens in whatever opens folders.
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    // The connection is tested first, because interface() gives null without one. A file manager
    // that is installed but has not registered the service also takes the fallback below.
    if (bus.isConnected() && bus.interface()->isServiceRegistered(service)) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"), service,
                                                           QStringLiteral("ShowItems"));
        // ShowItems takes a list of URIs and a startup ID, for which an empty text is allowed.
        // Both have to be given, or the call does not match the method's signature.
        call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString()} << QString();
        // The answer is not awaited, so a slow file manager cannot freeze the window. The true
        // returned here therefore means that the request was sent, not that the item is shown.
        bus.asyncCall(call);
        return true;
    }
    // A folder is opened itself and a file through the folder it lies in: /a/b.txt opens /a.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.isDir() ? info.absoluteFilePath() : info.absolutePath()));
}

void MainWindow::revealOrSay(QWidget* parent, const QString& path)
{
    if (revealInFileManager(path))
        return;
    auto* box = new QMessageBox(QMessageBox::Information, tr("Show in Files"),
                                tr("No file manager answered. The item is here:"), QMessageBox::Ok, parent);
    box->setInformativeText(path);
    // The path can be marked and copied, which is the way left to reach the item when nothing
    // could open it.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void MainWindow::reveal(bool destination)
{
    const BackupSet* set = firstSelected();
    if (!set || m_controller.treeController().selectedSets().size() > 1)
        return;
    const QString path = destination ? set->backupPath() : set->originalPath();
    // updateCommands enables the command for any chosen path without looking at the disk. A folder
    // on a disk that is not mounted, or a destination not made yet, is therefore caught here.
    if (!QFileInfo::exists(path)) {
        QMessageBox::information(this, tr("Show in Files"), tr("“%1” does not exist (yet).").arg(path));
        return;
    }
    revealOrSay(this, path);
}

void MainWindow::switchDirectory()
{
    BackupSet* set = firstSelected();
    if (!set)
        return;
    // From the fields, as the user sees them (an empty field is a path not chosen yet).
    const QString source = m_editor->sourceField()->lineEdit()->text();
    const QString destination = m_editor->destinationField()->lineEdit()->text();
    // The destination is passed first and the source second: with /a as source and /b as
    // destination the call gets /b, then /a. Each empty field is replaced by the path kept in the
    // set.
    m_controller.switchDirectory(*set, destination.isEmpty() ? set->backupPath() : destination,
                                 source.isEmpty() ? set->originalPath() : source);
}

void MainWindow::changeLabelColor(int tag)
{
    BackupSet* set = firstSelected();
    if (!set)
        return;
    // The colour is set by key, the way the set's other edited values are written. RGBAColor is
    // not a type QVariant has a constructor for, so fromValue wraps it.
    set->setValueForKey(QStringLiteral("labelColor"), QVariant::fromValue(BackupSet::colorForTag(tag)));
    m_controller.setsEdited();
}

void MainWindow::openColorPanel()
{
    BackupSet* set = firstSelected();
    if (!set)
        return;
    const QColor chosen = QColorDialog::getColor(toQColor(set->labelColor()), this, tr("Label Colour"));
    // A cancelled dialog returns an invalid colour, and the label stays as it was.
    if (!chosen.isValid())
        return;
    // The parts come as fractions, so 255 is 1.0. The dialog is opened without a choice of
    // opacity, so the label is stored fully opaque.
    const RGBAColor color{chosen.redF(), chosen.greenF(), chosen.blueF(), 1.0};
    set->setValueForKey(QStringLiteral("labelColor"), QVariant::fromValue(color));
    m_controller.setsEdited();
}

void MainWindow::chooseSource()
{
    if (!m_editor->backupSet())
        return;
    const QString current = m_editor->backupSet()->originalPath();
    const QString path = QFileDialog::getExistingDirectory(this, tr("Choose the Source Folder"), FileDialogs::startFolder(current));
    if (path.isEmpty())
        return;
    FileDialogs::remember(path);
    // Written through the binder and not straight to the set, so choosing a folder counts as an
    // edit just like typing in the field, and the field follows.
    m_editor->binder().write(QStringLiteral("originalPath"), path);
}

void MainWindow::chooseDestination()
{
    BackupSet* set = m_editor->backupSet();
    if (!set)
        return;
    // An FTP set has no local folder to pick, so its destination is asked for by a signal and the
    // folder dialog is not opened.
    if (set->isFTPBackup()) {
        emit ftpAccountRequested(set);
        return;
    }
    const QString current = set->backupPath();
    const QString path = QFileDialog::getExistingDirectory(this, tr("Choose the Destination Folder"), FileDialogs::startFolder(current));
    if (path.isEmpty())
        return;
    FileDialogs::remember(path);
    m_editor->binder().write(QStringLiteral("backupPath"), path);
}

void MainWindow::stopSelected()
{
    // Read once before the loop, so all the sets are stopped in the same way even if the key is
    // let go meanwhile.
    const bool shift = QApplication::keyboardModifiers().testFlag(Qt::ShiftModifier);
    // The loop runs over a copy, because stopping a set can send signals, and a change to the
    // tree's own list would break the iteration. Copying the BackupSetPtr entries also keeps them
    // at hand until the loop ends.
    for (const BackupSetPtr& node : QList<BackupSetPtr>(m_controller.treeController().selectedSets())) {
        for (const BackupSetPtr& set : BackupSetTreeController::arrayOfBackupSetsInArray({node})) {
            if (set->runningBackup())
                set->stopBackupWork(shift);
        }
    }
}

void MainWindow::showLogNotification(qint64 backupSetID)
{
    // The set is looked up by its ID, since it can have been removed after the notification was
    // made. In that case nothing happens and the window stays where it is.
    const BackupSetPtr set = m_controller.treeController().backupSetWithID(backupSetID);
    if (!set)
        return;
    m_treeView->selectNode(set.get());
    m_tabs->setCurrentIndex(LogTab);
    // Needed when this set is already selected and the log tab is already open: neither call above
    // then sends a change signal, and the view would keep the log of an earlier run.
    showSetLog();
    show();
    raise();
    activateWindow();
}

void MainWindow::bringToFront()
{
    // show() would leave a minimized window minimized. showNormal() is kept for that case, because
    // it would also take a maximized window back to its smaller size.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
    // A window manager that keeps the focus where it is shows the request instead.
    QApplication::alert(this);
}

void MainWindow::showAddButtonState(bool shift)
{
    // With Shift held the add command makes a set folder.
    QAction* add = action(Command::NewSet);
    add->setIcon(Icons::named(shift ? QStringLiteral("folder-new") : QStringLiteral("document-new")));
    // The icon text is what the toolbar button shows. The menu entry keeps the action's own text,
    // so it still reads New Set while Shift is held.
    add->setIconText(shift ? tr("New Folder") : tr("New Set"));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Shift anywhere in the application, also while a field has the keys.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Shift)
            showAddButtonState(event->type() == QEvent::KeyPress);
    } else if (event->type() == QEvent::ApplicationStateChange) {
        // If Shift is held while the user changes to another program, its release is never seen
        // here, and the button would keep offering a folder. Any change of the application's state
        // therefore puts it back to a set.
        showAddButtonState(false);
    }
    // The filter just watches: the base class's answer lets the event go on, so Shift keeps its
    // effect in text fields and elsewhere.
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // A close takes two passes. The first is ignored and turned into closeRequested, and a later
    // one is accepted once m_closeAllowed is set, after the window's state has been saved while it
    // is still open.
    if (m_closeAllowed) {
        saveWindowState();
        event->accept();
        return;
    }
    // Closing the window is the user's quit: the application asks when runs go on.
    event->ignore();
    emit closeRequested();
}
