// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/CopyFilters.h"

#include "engine/finder/SpecialItems.h"
#include "ftp/FTPListing.h"

#include "engine/BackupUnit.h"
#include "engine/finder/FileManagerUtility.h"
#include "engine/finder/SparseCopy.h"
#include "engine/finder/FinderInfo.h"
#include "util/SystemLog.h"
#include "util/FileName.h"
#include "util/PathUtility.h"

#include <QFile>
#include <QFileInfo>

#include <sys/statvfs.h>

namespace {

using PathUtility::joined;

// The texts are looked up once per key (a walk asks for the same few for every item).
QString reason(const char* key)
{
    // The key is the pointer, not the characters, so callers must pass string literals, whose
    // address stays valid. One table per thread needs no lock; a text stays as first looked up for
    // the life of its thread.
    thread_local QHash<const char*, QString> known;
    const auto found = known.constFind(key);
    if (found != known.constEnd())
        return found.value();
    return known.insert(key, BackupUnit::message(QString::fromLatin1(key))).value();
}

QStringList tagTexts(const QVariantList& entries)
{
    QStringList texts;
    for (const QVariant& entry : entries)
        texts.append(entry.toMap().value(QStringLiteral("tag")).toString());
    return texts;
}

constexpr qint64 kThreeSecondsNs = 3'000'000'000;

} // namespace

// Copies the set's choices once, so that a walk does not go back to the set for each item. The
// dates and attributes comparisons are not filled in here: they keep the values FilterSettings
// starts with until a caller sets them.
FilterSettings FilterSettings::fromSet(const BackupSet& set)
{
    FilterSettings settings;
    settings.copySubFolder = set.copySubFolder();
    settings.copyInvisibleFile = set.copyInvisibleFile();
    settings.copyInvisibleFolder = set.copyInvisibleFolder();
    settings.exceptAlias = set.exceptAlias();
    settings.minFileSize = set.minFileSize();
    settings.maxFileSize = set.maxFileSize();
    // Lowered here because needToCopyFile lowers the item's extension before it compares: "JPG" in
    // the set excludes "photo.jpg". Names and name fragments keep their case and are compared
    // exactly.
    for (const QString& extension : set.exceptExtensions())
        settings.exceptExtensions.append(extension.toLower());
    settings.exceptNames = set.exceptNames();
    settings.exceptCompleteNames = set.exceptCompleteNames();
    settings.exceptionPathArray = set.exceptionPathArray();
    settings.forceCopyPathArray = set.forceCopyPathArray();
    settings.exceptionTags = tagTexts(set.exceptionTagArray());
    settings.forceCopyTags = tagTexts(set.forceCopyTagArray());
    const bool labels[8] = {set.label0(), set.label1(), set.label2(), set.label3(),
                            set.label4(), set.label5(), set.label6(), set.label7()};
    // One chosen label is enough to turn label checks on. With none chosen, no label is read for
    // the exclusions.
    for (int i = 0; i < 8; ++i) {
        settings.labelStatus[i] = labels[i];
        settings.needToCheckLabel = settings.needToCheckLabel || labels[i];
    }
    settings.checkOnlyLabel = set.checkOnlyLabel();
    settings.backupStyle = set.backupStyle();
    return settings;
}

// The two folder flags read m_settings, not the moved-from parameter, so m_settings must stay
// declared before them in the class. They decide what folderFacts reads. freeSpace may be
// replaced; when it is empty, the free space check is left out.
CopyFilters::CopyFilters(FilterSettings settings, FileSystem& files)
    : freeSpace(&CopyFilters::volumeFreeSpace)
    , m_settings(std::move(settings))
    , m_files(files)
    , m_needsFolderLabels(m_settings.needToCheckLabel)
    , m_needsFolderTags(!m_settings.exceptionTags.isEmpty())
{
}

// Counts the blocks open to ordinary users, not those reserved for root: 1,000 blocks of 4,096
// bytes give 4,096,000. A failed call gives no value, and needToCopyFile then refuses nothing for
// lack of space.
std::optional<qint64> CopyFilters::volumeFreeSpace(const QString& path)
{
    struct statvfs info {};
    if (::statvfs(FileName::encoded(path).constData(), &info) != 0)
        return std::nullopt;
    return static_cast<qint64>(info.f_bavail) * static_cast<qint64>(info.f_frsize);
}

// Only a later source counts, and only from the full margin on. Against a reference of 10 s, an
// item of 12.9 s is unchanged, one of 13 s is changed, and one of 5 s gives a negative difference
// and is unchanged.
bool CopyFilters::isChanged(qint64 itemModifiedNs, qint64 referenceNs)
{
    return itemModifiedNs - referenceNs >= kThreeSecondsNs;
}

// Asks the volume at most about once a second for the same destination, since a walk asks for each
// file. The answer can therefore lag behind the copies of the last second. A failed reading is
// kept just as long; another destination is read at once.
std::optional<qint64> CopyFilters::currentFreeSpace(const QString& destinationRoot)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (destinationRoot != m_freeSpacePath || now - m_freeSpaceReadMs >= 1000) {
        m_freeSpace = freeSpace(destinationRoot);
        m_freeSpacePath = destinationRoot;
        m_freeSpaceReadMs = now;
    }
    return m_freeSpace;
}

// The reference points into the hash, and the next call may insert or clear: use it before asking
// for another folder. Label and tags are read only when the settings exclude by them, and
// otherwise keep their defaults. Facts stay as first read until the table is emptied.
const CopyFilters::FolderFacts& CopyFilters::folderFacts(const QString& path)
{
    const auto found = m_folderFacts.constFind(path);
    if (found != m_folderFacts.constEnd())
        return found.value();
    if (m_folderFacts.size() > 4096)
        m_folderFacts.clear(); // a walk needs only the chain of the current folder
    FolderFacts facts;
    // A folder of exactly this name counts as a plain folder, so its contents are not refused as
    // contents of a package.
    facts.isPackage = FinderInfo::isFilePackageAtPath(path) && QFileInfo(path).fileName() != u"iPhoto Library";
    if (m_needsFolderLabels)
        facts.label = FinderInfo::finderLabelForPath(path);
    if (m_needsFolderTags)
        facts.tags = FinderInfo::tagsForPath(path);
    return m_folderFacts.insert(path, facts).value();
}

// Gives the folders strictly between the root and the item: with root "/src" and components a, b,
// c it gives "/src/a" and "/src/a/b". With one component or none, the list is empty.
QStringList CopyFilters::enclosingFolders(const QString& sourceRoot, const QStringList& components) const
{
    QStringList folders;
    QString folder = sourceRoot;
    for (qsizetype i = 0; i + 1 < components.size(); ++i) {
        folder += QLatin1Char('/') + components.at(i);
        folders.append(folder);
    }
    return folders;
}

// Splits a relative path into the item's name and the folders around it: "a/b/c.txt" below "/src"
// gives the name "c.txt", the names a and b, and the paths "/src/a" and "/src/a/b". Siblings share
// a parent, so the chain is rebuilt only when the parent or root changes. The result is a
// reference to m_chain, which the next call may overwrite.
const CopyFilters::Chain& CopyFilters::chainOf(const QString& sourceRoot, const QString& relativePath, QString* name)
{
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    // Only a view, so a hit on the kept chain copies no parent text; it is turned into a string of
    // its own below, when the chain is rebuilt.
    const QStringView parent = slash < 0 ? QStringView() : QStringView(relativePath).left(slash);
    *name = slash < 0 ? relativePath : relativePath.mid(slash + 1);
    if (name->isEmpty() && slash >= 0) {
        // A path that ends in a separator: its last named component is the item.
        const QStringList components = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // This branch leaves parent and sourceRoot as they were, so the chain must not match at
        // the next call. For "a/b/" the name is b and the only enclosing folder is a.
        m_chain.valid = false;
        *name = components.isEmpty() ? QString() : components.last();
        m_chain.enclosingNames = components.mid(0, std::max<qsizetype>(0, components.size() - 1));
        m_chain.enclosing = enclosingFolders(sourceRoot, components);
        return m_chain;
    }
    if (m_chain.valid && m_chain.parent == parent && m_chain.sourceRoot == sourceRoot)
        return m_chain;
    m_chain.valid = true;
    m_chain.sourceRoot = sourceRoot;
    m_chain.parent = parent.toString();
    m_chain.enclosingNames = m_chain.parent.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    m_chain.enclosing.clear();
    QString folder = sourceRoot;
    for (const QString& component : std::as_const(m_chain.enclosingNames)) {
        folder += QLatin1Char('/') + component;
        m_chain.enclosing.append(folder);
    }
    return m_chain;
}

// The caller names the reason for the item itself, as files and folders word it differently. An
// item below an excluded path gets the same reason in both cases.
std::optional<QString> CopyFilters::excludedPathReason(const QString& source, const char* itselfReason) const
{
    for (const QString& excluded : m_settings.exceptionPathArray) {
        if (source == excluded)
            return reason(itselfReason);
        if (FinderInfo::isSubdirectory(excluded, source))
            return reason(" is Contents of Excepted Name Folder");
    }
    return std::nullopt;
}

// A fragment matches anywhere in a name: "tmp" excludes "mytmp2". Fragments are tried in the order
// of the settings, each against the enclosing folders first, so an item that matches both ways is
// reported as contents of the folder.
std::optional<QString> CopyFilters::nameFragmentReason(const QStringList& enclosingNames, const QString& ownName,
                                                       const char* enclosedReason, const char* ownReason) const
{
    for (const QString& fragment : m_settings.exceptNames) {
        // An empty fragment is contained in every name and would exclude the whole source.
        if (fragment.isEmpty())
            continue;
        for (const QString& component : enclosingNames) {
            if (component.contains(fragment))
                return reason(enclosedReason);
        }
        if (ownName.contains(fragment))
            return reason(ownReason);
    }
    return std::nullopt;
}

// The folder tags are there to compare because the constructor asks for them under the same
// condition as the early return here. The item's own tags are read once, and not at all when no
// tag is excluded.
std::optional<QString> CopyFilters::excludedTagReason(const QStringList& enclosing, const QString& source,
                                                      const char* ownReason)
{
    if (m_settings.exceptionTags.isEmpty())
        return std::nullopt;
    const QStringList ownTags = FinderInfo::tagsForPath(source);
    for (const QString& tag : m_settings.exceptionTags) {
        // Each entry looks at the enclosing folders again from the source root.
        for (const QString& folder : enclosing) {
            if (tagsContain(folderFacts(folder).tags, tag))
                return reason(" is Contents of Excepted Tag Folder");
        }
        if (tagsContain(ownTags, tag))
            return reason(ownReason);
    }
    return std::nullopt;
}

// The range check guards the array: a label outside 0 to 7 excludes nothing.
bool CopyFilters::labelExcluded(int label) const
{
    return m_settings.needToCheckLabel && label >= 0 && label < 8 && m_settings.labelStatus[label];
}

// A part of a tag is enough: "Red" matches the tag "Dark Red".
bool CopyFilters::tagsContain(const QStringList& tags, const QString& text)
{
    return std::any_of(tags.begin(), tags.end(), [&](const QString& tag) { return tag.contains(text); });
}

// Only the last extension goes, and a leading dot starts none: "a.tar.gz" becomes "a.tar", while
// ".bashrc" stays whole.
QString CopyFilters::withoutExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// Gives the reason to leave a folder out, or no value when it is to be copied. The first rule that
// applies gives the reason, so the order of the checks decides what is reported. Forced paths and
// tags are not consulted here, only in needToCopyFile.
std::optional<QString> CopyFilters::needToCopyFolder(const QString& sourceRoot, const QString& destinationRoot,
                                                     const QString& relativePath)
{
    const QString source = joined(sourceRoot, relativePath);
    QString name;
    const Chain& chain = chainOf(sourceRoot, relativePath, &name);
    const QStringList& enclosing = chain.enclosing;
    const QStringList& enclosingNames = chain.enclosingNames;

    if (!m_settings.copySubFolder)
        return reason(" is Sub Folder");
    if (m_settings.needToCheckLabel && labelExcluded(FinderInfo::finderLabelForPath(source)))
        return reason(" has Excepted Label Folder");
    // Only the folders around this one are tested for being a package: a package itself passes
    // this loop, and a folder inside it is refused.
    for (const QString& folder : enclosing) {
        const FolderFacts& facts = folderFacts(folder);
        if (facts.isPackage)
            return reason(" is Contents of Package");
        if (labelExcluded(facts.label))
            return reason(" is Contents of Excepted Label Folder");
    }
    // The whole name must match once its extension is gone: "Cache" excludes "Cache" and
    // "Cache.d", but not "Caches".
    for (const QString& excluded : m_settings.exceptCompleteNames) {
        for (const QString& component : enclosingNames) {
            if (withoutExtension(component) == excluded)
                return reason(" is Contents of Package");
        }
        if (withoutExtension(name) == excluded)
            return reason(" has Excepted Name Folder");
    }
    if (auto excluded = nameFragmentReason(enclosingNames, name, " is Contents of Package", " has Excepted Name Folder"))
        return excluded;
    if (auto excluded = excludedPathReason(source, " has Excepted Name Folder"))
        return excluded;
    if (auto excluded = excludedTagReason(enclosing, source, " has Excepted Tagg Folder"))
        return excluded;
    if (!m_settings.copyInvisibleFolder) {
        if (name.startsWith(QLatin1Char('.')))
            return reason(" is Invisible Folder");
        if (std::any_of(enclosingNames.begin(), enclosingNames.end(),
                        [](const QString& component) { return component.startsWith(QLatin1Char('.')); }))
            return reason("Folder is Contents of Invisible Folder");
    }
    // A side effect of the question: a folder that passed each rule above has its label carried
    // over here, while a refused one returned earlier.
    if (m_settings.checkOnlyLabel)
        FinderInfo::copyLabelIfNeeded(source, joined(destinationRoot, relativePath));
    return std::nullopt;
}

// Answers like needToCopyFolder: a reason to skip the file, or no value to copy it. The steps run
// in their numbered order, and the first that applies ends the call. On the way it may also fill
// the caller's recordedDates and attributesDiffer, and carry a label to an unedited copy.
std::optional<QString> CopyFilters::needToCopyFile(const QString& sourceRoot, const QString& destinationRoot,
                                                   const QString& relativePath, const FileQuestion& question)
{
    const QString source = joined(sourceRoot, relativePath);
    const QString destination = joined(destinationRoot, relativePath);
    QString name;
    const Chain& chain = chainOf(sourceRoot, relativePath, &name);
    // An empty relative path means the source root is the item itself: for "/data/docs" the name
    // checks then work on "docs".
    if (name.isEmpty())
        name = QFileInfo(sourceRoot).fileName();
    const QStringList& enclosing = chain.enclosing;
    const QStringList& enclosingNames = chain.enclosingNames;
    // What the caller has already read is used, to spare a second read. The item may be missing,
    // so each use below has to test it first.
    const std::optional<ItemInfo> item = question.sourceInfo ? *question.sourceInfo : m_files.itemInfo(source);
    const bool remote = question.remoteEntry != nullptr;

    // 1. the destination's folder must exist for callers that ask
    if (question.checkParent && !remote && !m_files.exists(QFileInfo(destination).path()))
        return reason("Super folder does not exist.");
    // 2, 3. forced copies win over every exclusion
    if (m_settings.forceCopyPathArray.contains(source))
        return std::nullopt;
    // A forced item returns before the date, size and free space checks too, so it is copied even
    // when nothing in it changed.
    if (!m_settings.forceCopyTags.isEmpty()) {
        const QStringList tags = FinderInfo::tagsForPath(source);
        for (const QString& tag : m_settings.forceCopyTags) {
            if (tagsContain(tags, tag))
                return std::nullopt;
        }
    }
    // 4, 5. labels and packages
    if (m_settings.needToCheckLabel && labelExcluded(FinderInfo::finderLabelForPath(source)))
        return reason(" has Excepted Label");
    for (const QString& folder : enclosing) {
        const FolderFacts& facts = folderFacts(folder);
        if (facts.isPackage)
            return reason(" is Contents of Package");
        if (labelExcluded(facts.label))
            return reason(" is Contents of Excepted Label Folder");
    }
    // 6, 7. invisible items
    if (name.startsWith(QLatin1Char('.')) && !m_settings.copyInvisibleFile)
        return reason(" is Invisible File");
    if (!m_settings.copyInvisibleFolder
        && std::any_of(enclosingNames.begin(), enclosingNames.end(),
                       [](const QString& component) { return component.startsWith(QLatin1Char('.')); }))
        return reason(" is Contents of Invisible Folder");
    // 8. locked items are copied (unlocked for the copy), and noted
    if (item && item->locked)
        SystemLog::write(QStringLiteral("File is locked!") + QStringLiteral(" %1").arg(source));
    // 9. the modification check
    bool unchanged = false;
    // When this block is skipped, or finds no reference date, nothing is held to be unedited and
    // the remaining rules alone decide. The date is looked for first among the known dates, then
    // on the copy itself or in the server's entry. With a known date, a local copy is not read at
    // all.
    if (question.compareDates && m_settings.backupStyle != 3) {
        std::optional<qint64> referenceNs;
        std::optional<qint64> referenceSize; // of the copy, when a file
        std::optional<ItemInfo> copyFacts;   // the copy itself, when read
        QDateTime reference;
        if (question.knownDates && question.knownDates->contains(relativePath)) {
            reference = question.knownDates->value(relativePath).toDateTime();
        } else if (!remote) {
            // Once the caller says it has read the destination, an empty destinationInfo means
            // there is no copy, and nothing is read again. Otherwise the caller's lookup is asked
            // before the file system.
            const auto copy = question.destinationRead
                ? (question.destinationInfo ? std::optional<ItemInfo>(*question.destinationInfo) : std::nullopt)
                : question.destinationLookup ? question.destinationLookup->itemInfo(destination)
                                             : m_files.itemInfo(destination);
            if (copy) {
                copyFacts = copy;
                referenceNs = copy->modifiedNs;
                if (copy->kind == ItemInfo::Kind::File)
                    referenceSize = copy->sizeBytes;
                // The recorded date holds only milliseconds: 5,123,456,789 ns becomes 5,123 ms.
                // The comparison with a copy read now uses the full value in referenceNs, which is
                // why that is set separately.
                reference = QDateTime::fromMSecsSinceEpoch(copy->modifiedNs / 1'000'000, Qt::UTC);
            }
        } else if (question.remoteEntry->contains(QStringLiteral("kCFFTPResourceModDate"))) {
            reference = question.remoteEntry->value(QStringLiteral("kCFFTPResourceModDate"))
                            .toDateTime()
                            .addMSecs(static_cast<qint64>(question.remoteTimeOffsetSeconds * 1000));
        }
        // For known dates and server dates, which come as a QDateTime; a copy's own nanoseconds
        // are not overwritten.
        if (!referenceNs && reference.isValid())
            referenceNs = reference.toMSecsSinceEpoch() * 1'000'000;
        // Taken from the entry even when the date came from the known dates, so a change of size
        // can still be noticed.
        if (remote && question.remoteEntry->value(QStringLiteral("kCFFTPResourceType")).toInt() == 8
            && question.remoteEntry->contains(QStringLiteral("kCFFTPResourceSize")))
            referenceSize = question.remoteEntry->value(QStringLiteral("kCFFTPResourceSize")).toLongLong();
        if (referenceNs) {
            // Records the reference, not the source's date, and does so whether or not the item
            // turns out to be changed.
            if (question.recordedDates)
                question.recordedDates->insert(relativePath, reference);
            // An item that could not be read is dated 0, which isChanged sees as older than a
            // reference after 1970, and so as unchanged.
            const qint64 itemNs = item ? item->modifiedNs : 0;
            // Dates within the margin say nothing when the sizes differ: a
            // file written again in the seconds after its copy was made is
            // not the copy. (Only when the source is the later one: a copy
            // that is newer is never replaced on this.)
            const bool resized = referenceSize && item && item->kind == ItemInfo::Kind::File
                && item->sizeBytes != *referenceSize && itemNs > *referenceNs;
            // Against the copy read now, or against the date recorded at the last copy.
            // An item of another kind in the copy's place (a link where the
            // file was, or the reverse), or a link whose text changed, is no
            // copy (a two-way copy goes by the dates: the newer side wins).
            const bool otherItem = remote
                ? item && !question.remoteEntry->isEmpty()
                    && item->isSymbolicLink()
                        != (question.remoteEntry->value(QStringLiteral("kCFFTPResourceType")).toInt() == FTPListing::kLinkType)
                : copyFacts && item && m_settings.dates.setBackIsChange
                    && (!SpecialItems::sameKindAndTarget(source, *item, destination, *copyFacts)
                        || m_settings.attributes.specialItemDiffers(*item, *copyFacts));
            // Another kind of item outweighs the dates. Example on a server: the copy is of 10 s
            // with 100 bytes, the source of 11.5 s with 120 bytes. The difference of 1.5 s is
            // within the margin, so changed is false, but resized is true and the file goes on to
            // the remaining rules.
            const bool changed = otherItem ? true
                : remote                   ? isChanged(itemNs, *referenceNs)
                : copyFacts             ? (item ? m_settings.dates.isChanged(*item, *copyFacts) : isChanged(itemNs, *referenceNs))
                                        : m_settings.dates.isChangedSinceRecorded(itemNs, *referenceNs);
            if (!resized && !changed) {
                // Unedited data can still come with another mode, owner or attribute. The
                // differences must be handed over before the return below, which ends the call for
                // a local copy.
                if (question.attributesDiffer && !remote && item)
                    *question.attributesDiffer = attributeDifferences(destination, source, *item, copyFacts, question);
                if (m_settings.checkOnlyLabel && !remote)
                    FinderInfo::copyLabelIfNeeded(source, destination);
                // A local item ends here, so one that is also excluded by name further down is
                // reported as not edited. For a server the answer waits until step 18, and the
                // rules in between can give their own reason first.
                if (!remote)
                    return reason(" is not Edited");
                unchanged = true;
            }
        }
    }
    // 10, 11. names
    const QString bareName = withoutExtension(name);
    // The enclosing names lose their extension as well: the excluded name "build" also stops
    // "build.old/x.c".
    for (const QString& component : enclosingNames) {
        if (m_settings.exceptCompleteNames.contains(withoutExtension(component)))
            return reason(" is Contents of Excepted Name Folder");
    }
    if (m_settings.exceptCompleteNames.contains(bareName))
        return reason(" has Excepted Name");
    // The file's own name is searched without its extension, so the fragment "tmp" does not
    // exclude "notes.tmp"; that is left to the extension rule. Enclosing folders are searched with
    // their full names.
    if (auto excluded =
            nameFragmentReason(enclosingNames, bareName, " is Contents of Excepted Name Folder", " has Excepted Name"))
        return excluded;
    // 12. excluded paths, respecting folder boundaries
    if (auto excluded = excludedPathReason(source, " has Excepted Name"))
        return excluded;
    // 13. excluded tags
    if (auto excluded = excludedTagReason(enclosing, source, " has Excepted Tag"))
        return excluded;
    // 14. extensions
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "photo.JPG" gives "JPG", which is lowered for the comparison. ".profile" and "name." have no
    // extension and pass.
    const QString extension = dot > 0 ? name.mid(dot + 1) : QString();
    if (!extension.isEmpty() && m_settings.exceptExtensions.contains(extension.toLower()))
        return reason(" has Excepted Extension");
    // 15. sizes: of files and packages (a link, a FIFO or a device holds no data)
    const bool holdsData = !item || item->kind == ItemInfo::Kind::File || item->isFolder();
    // A folder that gets this far is measured as one item, with the size of its contents. An item
    // that could not be read has size 0 and still counts as holding data, so the checks for empty
    // and small items apply to it.
    const bool isPackage = item && item->isFolder();
    const qint64 size = isPackage ? static_cast<qint64>(FileManagerUtility::calcSizeOfDirectory(source))
                                  : (item ? item->sizeBytes : 0);
    // The settings are in units of 1,024 bytes: a maximum of 10 becomes 10,240.
    const auto maximum = static_cast<qint64>(m_settings.maxFileSize * 1024);
    const auto minimum = static_cast<qint64>(m_settings.minFileSize * 1024);
    // A minimum of 0 refuses empty items as well; only a negative one lets them through. An empty
    // file with the extension "MYD" passes here, but a positive minimum still refuses it below as
    // too small.
    if (holdsData && size == 0 && minimum >= 0 && m_settings.minFileSize >= 0 && extension != u"MYD")
        return reason(" is Empty");
    // 0 means no maximum, and the limit itself is already too large: with 10,240, a file of 10,239
    // bytes passes and one of 10,240 does not.
    if (holdsData && maximum != 0 && size >= maximum)
        return reason(" is too Large");
    // 0 turns this off, and the limit itself is too small: with a minimum of 1,024 bytes, 1,025 is
    // the first size that passes.
    if (holdsData && minimum != 0 && size <= minimum)
        return reason(" is too Small");
    // 16. free space of the destination volume
    if (freeSpace) {
        // No reading, or a reading of 0, refuses nothing. Example: a local file of 10 GB with 1 GB
        // of data blocks passes with 2 GB free, while for a server the same file is refused, as
        // there the full size counts.
        const auto free = currentFreeSpace(destinationRoot);
        // A file with holes needs only its data blocks (its copy keeps the holes).
        if (free && *free != 0 && *free < size && (isPackage || remote || *free < SparseCopy::allocatedBytes(source, size)))
            return reason("Not enough free space for ");
    }
    // 17. aliases
    if (m_settings.exceptAlias && item && (item->isSymbolicLink() || FinderInfo::isAliasPath(source)))
        return reason(" is Alias");
    // Items no copy can hold: a socket, a device where this process may not make one
    if (item && SpecialItems::kindOf(*item) == SpecialItems::Kind::Socket)
        return reason(" is Socket");
    // Asked only for a local destination; for a server this test does not refuse a device.
    if (item && SpecialItems::kindOf(*item) == SpecialItems::Kind::Device && !remote && !SpecialItems::mayMakeDevices())
        return reason(" is Device");
    // 18. unchanged on the server
    if (unchanged)
        return reason(" is not Edited");
    return std::nullopt;
}

// Called for an unedited item with a local copy. With no attribute chosen for comparison it
// returns at once, without reading the copy.
AttributeComparison::Differences CopyFilters::attributeDifferences(const QString& destination, const QString& source,
                                                                   const ItemInfo& item,
                                                                   const std::optional<ItemInfo>& copyRead,
                                                                   const FileQuestion& question)
{
    if (!m_settings.attributes.any())
        return {};
    // Setting a mode or owner moves the inode's change time but not the data's: an item modified
    // at 100 s and changed at 250 s has its copy read here, while one with both at 100 s does not.
    std::optional<ItemInfo> copy = copyRead;
    // Compared against the cache's date, the copy was not read: it is for an
    // item whose inode changed after its data did (a mode, owner or
    // attribute set since).
    if (!copy && item.changedNs > item.modifiedNs)
        copy = question.destinationLookup ? question.destinationLookup->itemInfo(destination) : m_files.itemInfo(destination);
    // A copy that was not read, or could not be, gives no differences, so an empty result does not
    // prove that the two are alike.
    return copy ? m_settings.attributes.differences(source, item, destination, *copy) : AttributeComparison::Differences{};
}
