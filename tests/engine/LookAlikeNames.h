// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Items of the user's whose names only begin like a copy in the making.
#include "CopyStylesFixture.h"

namespace LookAlikeNames {

inline const QString kNotes = QString::fromLatin1(FileName::kPartialPrefix) + "notes.txt";
inline const QString kDrafts = QString::fromLatin1(FileName::kPartialPrefix) + "drafts";
inline const QString kMine = QString::fromLatin1(FileName::kPartialPrefix) + "mine.txt";

inline void putFile(const QString& path, const QByteArray& contents, qint64 modified)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(contents);
    file.close();
    setModified(path, modified);
}

// A note and a folder of drafts in the source, and a file the user put into
// the destination by hand, all an hour old.
inline void putLookAlikes(const QString& source, const QString& destination)
{
    const qint64 hourAgo = QDateTime::currentSecsSinceEpoch() - 3600;
    putFile(source + "/" + kNotes, "my notes", hourAgo);
    putFile(source + "/" + kDrafts + "/chapter.txt", "chapter one", hourAgo);
    setModified(source + "/" + kDrafts, hourAgo);
    putFile(destination + "/" + kMine, "put there by hand", hourAgo);
}

// After a run: the source's look-alikes are still there and backed up; the
// one of the destination is there unless the run removes what the source lacks.
inline void expectBackedUp(const QString& source, const QString& destination, bool removesWhatTheSourceLacks,
                           const QString& log)
{
    EXPECT_EQ(TestSupport::readFile(source + "/" + kNotes), "my notes");
    EXPECT_EQ(TestSupport::readFile(source + "/" + kDrafts + "/chapter.txt"), "chapter one");
    EXPECT_EQ(TestSupport::readFile(destination + "/" + kNotes), "my notes") << log.toStdString();
    EXPECT_EQ(TestSupport::readFile(destination + "/" + kDrafts + "/chapter.txt"), "chapter one");
    EXPECT_EQ(QFileInfo::exists(destination + "/" + kMine), !removesWhatTheSourceLacks) << log.toStdString();
}

} // namespace LookAlikeNames
