// SPDX-License-Identifier: GPL-3.0-or-later
// Help ▸ User Guide: the guide the build writes, found beside the programs
// and opened in the desktop's browser (here a stand-in that records it).
#include "ui/MainWindow.h"
#include "ui/UserGuide.h"

#include "app/Vantory3Controller.h"
#include "platform/UserDefaults.h"
#include "support/TestEnvironment.h"
#include "support/WindowTests.h"

#include <QAction>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Takes the URLs the desktop would open.
class UrlRecorder : public QObject {
    Q_OBJECT
public slots:
    // Called by name through the meta-object system, so it has to stay a slot taking one QUrl;
    // that is also why the class needs Q_OBJECT and the moc file at the end.
    void open(const QUrl& url) { opened.append(url); }

public:
    QList<QUrl> opened;
};

class UserGuideTest : public VantoryTest {};

} // namespace

TEST_F(UserGuideTest, TheBuildWritesOnePageWithEverySectionItLinksAndEveryScreenshotItShows)
{
    const QString page = UserGuide::location();
    ASSERT_FALSE(page.isEmpty()) << "the build writes the guide beside the programs";
    const QString html = QString::fromUtf8(TestSupport::readFile(page));
    static const QRegularExpression link(QStringLiteral("href=\"#([^\"]+)\""));
    int links = 0;
    for (const QRegularExpressionMatch& match : link.globalMatch(html)) {
        ++links;
        // A link href="#backup" needs id="backup" somewhere in the page; the captured name is what
        // stands between "#" and the closing quote.
        EXPECT_TRUE(html.contains(QStringLiteral("id=\"%1\"").arg(match.captured(1)))) << match.captured(1).toStdString();
    }
    // Without this a page with no links would pass, since the loop above would check nothing.
    EXPECT_GT(links, 0) << "the contents link to the sections";
    static const QRegularExpression image(QStringLiteral("src=\"([^\"]+)\""));
    // Image paths are taken relative to the page's own folder, as a browser resolves them.
    for (const QRegularExpressionMatch& match : image.globalMatch(html))
        EXPECT_TRUE(QFileInfo(QFileInfo(page).dir().filePath(match.captured(1))).isFile()) << match.captured(1).toStdString();
}

TEST_F(UserGuideTest, HelpUserGuideOpensThePageInTheBrowser)
{
    // Set before the controller is made, so that it starts with /bin/true, which does nothing and
    // reports success, in place of both programs.
    UserDefaults::standardUserDefaults().setObject("SystemctlProgram", "/bin/true");
    UserDefaults::standardUserDefaults().setObject("CrontabProgram", "/bin/true");
    Vantory3Controller controller(std::make_unique<TestSupport::NoQuestions>());
    controller.startUp(false);
    MainWindow window(controller);
    window.show();
    UrlRecorder recorder;
    // From here file URLs go to the recorder and no browser opens. The handler is global to the
    // process, so it is taken away again once the action has run.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    QAction* guide = nullptr;
    for (QAction* menu : window.menuBar()->actions()) {
        if (menu->menu() && menu->text() == "&Help") {
            for (QAction* item : menu->menu()->actions()) {
                if (item->text() == "User &Guide")
                    guide = item;
            }
        }
    }
    ASSERT_NE(guide, nullptr) << "Help has User Guide";
    EXPECT_EQ(guide->shortcut(), QKeySequence(QKeySequence::HelpContents));
    guide->trigger();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ASSERT_EQ(recorder.opened.size(), 1);
    EXPECT_EQ(recorder.opened.first().toLocalFile(), UserGuide::location());
    window.allowClose();
}

#include "UserGuideTest.moc"
