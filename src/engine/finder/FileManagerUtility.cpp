// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/finder/FileManagerUtility.h"

#include "engine/finder/ArchiveInput.h"
#include "engine/finder/FileSystem.h"
#include "engine/finder/FinderInfo.h"
#include "util/SystemLog.h"
#include "util/FileName.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QScopeGuard>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cstring>
#include <ftw.h>
#include <memory>
#include <grp.h>
#include <pwd.h>
#include <utility>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace FileManagerUtility {

// True for a folder that is to be entered like one. QFileInfo::isDir follows symbolic links, so a
// link to a folder counts too. A name with a package extension makes the answer false; "iPhoto
// Library" is tested first, so it stays a folder whatever the extension test says of it.
bool fileIsDirectory(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!info.isDir())
        return false;
    return info.fileName() == QLatin1String("iPhoto Library") || !FinderInfo::isPackageExtension(info.fileName());
}

// Answers 1 when a is newer, -1 when b is, 0 when both are the same age. A missing or empty a
// gives 0 even when b exists; only then is b looked up, and a missing b gives 1.
int compareModificationDate(const QString& a, const QString& b)
{
    FileSystem& files = FileSystem::standard();
    const auto first = a.isEmpty() ? std::nullopt : files.itemInfo(a);
    if (!first)
        return 0;
    const auto second = b.isEmpty() ? std::nullopt : files.itemInfo(b);
    if (!second)
        return 1;
    // Two comparisons instead of a difference of the nanosecond values, which might not fit an
    // int. With a at 200 and b at 100 this is 1 - 0 = 1.
    return (first->modifiedNs > second->modifiedNs) - (first->modifiedNs < second->modifiedNs);
}

// Makes the folder itself, with its missing parents, and gives it the source's attributes and
// Finder info; the contents are not copied. The answer tells only whether the folder is there:
// what the two attribute copies report is not passed on.
bool copyFolderFrom(const QString& source, const QString& destination)
{
    if (!QDir().mkpath(destination))
        return false;
    FileSystem::standard().copyAttributes(source, destination);
    FinderInfo::copyFinderInfo(source, destination);
    return true;
}

// Creates each missing folder from the top down, path itself included: "/a/b" tries "/a", then
// "/a/b". A relative path stays relative, as the built name then starts empty. Nothing is
// returned, so a caller that depends on the folder has to look for it.
void makeFoldersToPath(const QString& path)
{
    if (path.isEmpty() || FileSystem::standard().exists(path))
        return;
    QString built = path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
    for (const QString& component : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        built += component;
        if (!FileSystem::standard().exists(built))
            FileSystem::standard().createDirectory(built);
        built += QLatin1Char('/');
    }
}

namespace {

// Deleters for std::unique_ptr, so that each early return while unpacking still frees the
// libarchive handle.
struct ArchiveReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct ArchiveWriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};

} // namespace

namespace {

// A member's path as the archive names it, without "./" in front or "/" behind.
QString normalizedMember(const char* pathname)
{
    // A missing name becomes an empty one, which leadsOut then turns down. Both loops take off
    // repeats: "././a//" becomes "a". The size test keeps a lone "/" as it is, so that it is still
    // seen as an absolute path.
    QString member = FileName::decoded(pathname ? pathname : "");
    while (member.startsWith(QLatin1String("./")))
        member.remove(0, 2);
    while (member.size() > 1 && member.endsWith(QLatin1Char('/')))
        member.chop(1);
    return member;
}

bool leadsOut(const QString& member)
{
    // Only whole ".." components count, so "..a" and "a..b" pass. "a/../b" is turned down although
    // it would end inside the folder: no path is resolved here. Links are tested by the same rule.
    return member.isEmpty() || member.startsWith(QLatin1Char('/')) || member == QLatin1String("..")
        || member.startsWith(QLatin1String("../")) || member.contains(QLatin1String("/../"))
        || member.endsWith(QLatin1String("/.."));
}

QString errorOf(archive* a)
{
    // libarchive has no text when no error was set on the handle, and QString must not hide that
    // as an empty reason.
    const char* text = archive_error_string(a);
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error");
}

// Where a member goes; nothing when it is not part of the item.
std::optional<QString> placeOf(const QString& member, const QString& wanted, const QString& into)
{
    // With nothing wanted the whole archive is unpacked, so each member has a place below the
    // folder and the answer is never empty.
    if (wanted.isEmpty())
        return into + QLatin1Char('/') + member;
    if (member == wanted)
        return into;
    // The member is longer than the wanted name here, since equality was handled above, so at()
    // stays in range. The "/" test keeps out names that merely start alike: with "home/a" wanted
    // and "/r/x" as the target, "home/a/b" goes to "/r/x/b", while "home/ab" has no place.
    if (member.startsWith(wanted) && member.at(wanted.size()) == QLatin1Char('/'))
        return into + member.mid(wanted.size());
    return std::nullopt;
}

// Kinds no backup of this system holds, which a restore never makes.
std::optional<QString> refusedKind(archive_entry* entry)
{
    // Gives the reason only; the decision is unpack's. It lets devices and FIFOs through in one
    // narrow case, but a socket in none.
    switch (archive_entry_filetype(entry)) {
    case AE_IFCHR:
    case AE_IFBLK:
        return QStringLiteral("it is a device");
    case AE_IFIFO:
        return QStringLiteral("it is a FIFO");
    case AE_IFSOCK:
        return QStringLiteral("it is a socket");
    default:
        return std::nullopt;
    }
}

// Only the user's own attributes come back (tags, comments, labels): no
// capability, security label or trusted attribute. Answers whether any other
// attribute was dropped.
bool keepUserAttributesOnly(archive_entry* entry)
{
    // The reset both rewinds the list for the loop below and returns its length, so a member
    // without attributes is left untouched.
    if (archive_entry_xattr_reset(entry) == 0)
        return false;
    QList<std::pair<QByteArray, QByteArray>> kept;
    const char* name = nullptr;
    const void* value = nullptr;
    size_t size = 0;
    bool dropped = false;
    while (archive_entry_xattr_next(entry, &name, &value, &size) == ARCHIVE_OK) {
        // Name and value are copied, because the pointers belong to the entry and the clear below
        // ends their life. The attributes are collected, cleared and added again since the entry's
        // list is emptied only as a whole.
        if (name && std::strncmp(name, "user.", 5) == 0)
            kept.append({QByteArray(name), QByteArray(static_cast<const char*>(value), qsizetype(size))});
        else
            dropped = true;
    }
    archive_entry_xattr_clear(entry);
    for (const auto& [keptName, keptValue] : std::as_const(kept))
        archive_entry_xattr_add_entry(entry, keptName.constData(), keptValue.constData(), size_t(keptValue.size()));
    return dropped;
}

// The owner and group a member would get, as the standard lookup finds
// them: by name when the name is known here, else by number.
std::pair<uid_t, gid_t> ownerOf(archive_entry* entry)
{
    uid_t uid = uid_t(archive_entry_uid(entry));
    gid_t gid = gid_t(archive_entry_gid(entry));
    // One buffer serves both lookups: the id is taken out of the first result before the second
    // overwrites the strings.
    std::vector<char> buffer(16384);
    if (const char* name = archive_entry_uname(entry); name && *name) {
        struct passwd user {};
        struct passwd* found = nullptr;
        // A name not known here is no error to the call: it returns 0 and leaves found null. In
        // that case, as when the lookup fails, the archive's number stays.
        if (::getpwnam_r(name, &user, buffer.data(), buffer.size(), &found) == 0 && found)
            uid = found->pw_uid;
    }
    if (const char* name = archive_entry_gname(entry); name && *name) {
        struct group group {};
        struct group* found = nullptr;
        if (::getgrnam_r(name, &group, buffer.data(), buffer.size(), &found) == 0 && found)
            gid = found->gr_gid;
    }
    return {uid, gid};
}

QString notMadeBySet()
{
    return QStringLiteral("the archive is not one this set made");
}

// Does one unpacking; make a new object for each. run() opens the archive, settles what may be
// restored, then sends each member through unpack(). Hard links to members outside the wanted item
// are gathered on the way and filled by a second read. Refusing a member notes it in the result
// and goes on, while any End other than Whole stops the reading. The writer is closed after both
// reads, and the ACLs are checked last.
class Unpacker {
public:
    Unpacker(const QString& archivePath, const QString& wanted, const QString& into, bool othersRefused,
             const UnpackLimits& limits)
        : m_archivePath(archivePath), m_input(archivePath), m_wanted(wanted), m_into(into), m_othersRefused(othersRefused), m_limits(limits)
        , m_volume(wanted.isEmpty() ? into : QFileInfo(into).path())
    {
    }

    // Errors are returned in the result, not thrown. What was written before a stop stays on disk,
    // so a caller that wants all or nothing has to unpack into a folder it can remove.
    Extraction run()
    {
        const std::unique_ptr<archive, ArchiveReadCloser> reader(archive_read_new());
        archive_read_support_format_tar(reader.get());
        if (!m_input.openOn(reader.get())) {
            m_result.why = m_input.error();
            return m_result;
        }
        struct stat facts {};
        // Without the callback, or without facts about the open archive, the archive counts as
        // foreign and the stricter rules hold. This must be settled before the writer's options
        // are set, as they depend on m_restoresAll.
        m_madeBySet = m_limits.madeBySet && m_input.facts(&facts) && m_limits.madeBySet(facts);
        m_restoresAll = m_asRoot && m_madeBySet;
        const std::unique_ptr<archive, ArchiveWriteCloser> writer(archive_write_disk_new());
        // Owners only where all the archive holds comes back: otherwise items
        // belong to the one restoring them.
        archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_XATTR
                                                         | ARCHIVE_EXTRACT_ACL | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                                                         | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                                         | (m_restoresAll ? ARCHIVE_EXTRACT_OWNER : 0));
        // Makes the writer turn owner names into ids by the system's user and group tables.
        // ownerOf follows the same rule, so that what it counts as withheld matches what would
        // have been set.
        archive_write_disk_set_standard_lookup(writer.get());
        m_reader = reader.get();
        m_writer = writer.get();
        end(readMembers());
        // The second read waits for a whole first one: only then are all the links known, and only
        // then has the archive been checked to its end.
        if (m_result.end == End::Whole && !m_linksToOthers.isEmpty())
            end(readLinkedData());
        // Folders get their times, modes and ACLs here, before anyone renames them.
        if (archive_write_close(writer.get()) == ARCHIVE_WARN)
            m_result.withheld.add(Withheld::Other, errorOf(writer.get()));
        // After the close, because folders get their ACLs only there; asked earlier, folders would
        // be counted as having lost theirs.
        checkAccessLists();
        return m_result;
    }

private:
    using End = Extraction::End;
    // Members restored as hard links to a member outside the item, by that member.
    struct LinkToOther {
        QString member;
        QString place;
    };

    // Sets both fields together, so that readable is true exactly when the end is Whole.
    void end(End how) { m_result.end = how; m_result.readable = how == End::Whole; }

    // The next member's header: End::Whole with `*entry` set, or with it
    // null at the archive's end; any other end when reading must stop.
    End nextHeader(archive_entry** entry)
    {
        // The end of the archive has to be told apart before afterRead sees the status:
        // ARCHIVE_EOF is positive, and would pass there as a good read with a stale entry.
        const int status = archive_read_next_header(m_reader, entry);
        if (status == ARCHIVE_EOF) {
            *entry = nullptr;
            return End::Whole;
        }
        return afterRead(status);
    }

    // What a read of the archive answered: End::Whole to go on.
    End afterRead(int status)
    {
        // libarchive's codes fall as they get worse, so this catches failed and fatal reads while
        // a mere warning goes on.
        if (status < ARCHIVE_WARN) {
            m_result.why = errorOf(m_reader);
            return End::Damaged;
        }
        // Asked after each header and each data block, so a long member can be stopped in the
        // middle.
        if (m_limits.shouldStop && m_limits.shouldStop())
            return End::Stopped;
        return End::Whole;
    }

    End readMembers()
    {
        archive_entry* entry = nullptr;
        for (;;) {
            if (const End read = nextHeader(&entry); read != End::Whole)
                return read;
            if (!entry)
                break;
            const End member = unpack(entry);
            if (member != End::Whole)
                return member;
        }
        // The tar end marker is not the file's end: the rest is read and
        // checked too (a gzip trailer holds the checksum of everything).
        if (!m_input.finish()) {
            m_result.why = m_input.error();
            return End::Damaged;
        }
        return End::Whole;
    }

    // One member; End::Whole to go on (also for a member refused).
    End unpack(archive_entry* entry)
    {
        const char* raw = archive_entry_pathname(entry);
        const QString member = normalizedMember(raw);
        const std::optional<QString> place = placeOf(member, m_wanted, m_into);
        if ((raw && raw[0] == '/') || leadsOut(member))
            return refuse(member, QStringLiteral("it leads out of the folder"));
        if (!place) {
            // A member outside the wanted item is either noted as refused or passed over in
            // silence, as the caller chose. Its data need no reading here: the next header call
            // skips them.
            if (m_othersRefused)
                return refuse(member, QStringLiteral("it is not below %1").arg(m_wanted));
            return End::Whole;
        }
        const auto type = archive_entry_filetype(entry);
        // Sockets are left out on purpose: they are refused outright, while these three kinds
        // still have the conditions below.
        const bool special = type == AE_IFCHR || type == AE_IFBLK || type == AE_IFIFO;
        if (const auto kind = refusedKind(entry)) {
            if (!special)
                return refuse(member, *kind);
            if (!m_restoresAll || !m_limits.intoChosenFolder)
                return refuse(member, *kind + QStringLiteral(" (devices and FIFOs come back only as root, into a folder "
                                                             "chosen for the restore, from an archive this set made)"));
        }
        // Hard links name another member: it must be one unpacked with this one.
        if (const char* hardlink = archive_entry_hardlink(entry)) {
            // A link has three outcomes. With "disk/home/a" wanted, a link to "disk/home/a/x" is
            // made at once, one to "disk/home/b" is kept for the second read since both start with
            // "disk", and one to "other/x" is refused. When the whole archive is unpacked the
            // second case cannot arise.
            const QString linked = normalizedMember(hardlink);
            if (hardlink[0] == '/' || leadsOut(linked))
                return refuse(member, QStringLiteral("its link leads out of the folder"));
            const std::optional<QString> linkedPlace = placeOf(linked, m_wanted, m_into);
            if (!linkedPlace) {
                // The data are in a member of the same item not restored: read
                // again for it (readLinkedData). Another item's is none of its.
                if (linked.section(QLatin1Char('/'), 0, 0) != m_wanted.section(QLatin1Char('/'), 0, 0))
                    return refuse(member, QStringLiteral("it is a link to %1, which is not part of %2")
                                              .arg(linked, m_wanted.section(QLatin1Char('/'), 0, 0)));
                // Returns before anything is withheld or counted: the owners and attributes are
                // judged once, on the member holding the data, in writeLinkedData.
                m_linksToOthers[linked].append({member, *place});
                return End::Whole;
            }
            // The writer looks for the link's target on disk, so the archive's name for it is
            // replaced by the place it was unpacked to.
            archive_entry_set_hardlink(entry, FileName::encoded(*linkedPlace).constData());
        }
        // Has to come before the header is written, as it changes the entry's mode and attributes.
        // The note below then tells the mode that is really asked for. Symbolic links are left out
        // of that note because their own mode bits usually read 0777 and grant nothing.
        withholdWhatMayNotComeBack(entry, type);
        if (type != AE_IFLNK && (archive_entry_perm(entry) & S_IWOTH))
            m_result.notes.append(QStringLiteral("%1 (writable by every user, mode %2, as the archive holds it)")
                                      .arg(member)
                                      .arg(archive_entry_perm(entry) & 07777, 4, 8, QLatin1Char('0')));
        const qint64 size = archive_entry_size(entry);
        // Asked before the header, so that a member without room does not leave an empty file
        // behind.
        if (size > 0 && !hasRoomFor(size)) {
            m_result.member = member;
            return End::NoFreeSpace;
        }
        archive_entry_set_pathname(entry, FileName::encoded(*place).constData());
        // A warning passes. Anything worse costs only this member: it is refused with the writer's
        // text and the next one is read.
        if (archive_write_header(m_writer, entry) < ARCHIVE_WARN)
            return refuse(member, errorOf(m_writer));
        const End data = size > 0 ? copyData(size) : End::Whole;
        // The entry is finished even when its data broke off, and only then is the broken copy
        // reported. A warning here means that some metadata was not set, which is counted as
        // withheld while the member stays.
        if (archive_write_finish_entry(m_writer) == ARCHIVE_WARN)
            m_result.withheld.add(Withheld::Other, errorOf(m_writer));
        // Remembered by place on disk, because the entry is reused for the next member and the
        // check comes only after the close.
        if (archive_entry_acl_count(entry, ARCHIVE_ENTRY_ACL_TYPE_ACCESS) > 0
            || archive_entry_acl_count(entry, ARCHIVE_ENTRY_ACL_TYPE_DEFAULT) > 0)
            m_withAccessLists.push_back({*place, archive_entry_acl_count(entry, ARCHIVE_ENTRY_ACL_TYPE_ACCESS) > 0,
                                         archive_entry_acl_count(entry, ARCHIVE_ENTRY_ACL_TYPE_DEFAULT) > 0});
        if (data != End::Whole) {
            m_result.member = member;
            return data;
        }
        ++m_result.extracted;
        return End::Whole;
    }

    // What of the member's owners, set-ID bits and attributes this restore
    // may not bring back is taken off it, and counted.
    void withholdWhatMayNotComeBack(archive_entry* entry, int type)
    {
        if (m_restoresAll)
            return;
        const auto [uid, gid] = ownerOf(entry);
        const uid_t user = ::geteuid();
        const gid_t group = ::getegid();
        // Without the owner option, new items belong to the effective user and group. A difference
        // in either one counts the member once.
        if (uid != user || gid != group)
            m_result.withheld.add(Withheld::Owners, m_asRoot ? notMadeBySet()
                                                             : QStringLiteral("only root may give items to other users"));
        const mode_t setId = mode_t(archive_entry_perm(entry)) & (S_ISUID | S_ISGID);
        // Folders keep their bits, since on a folder the set-group-ID bit passes on the group and
        // runs nothing.
        if (type != AE_IFDIR && setId != 0) {
            // A user's own set-ID items of the set's own archive stay so.
            mode_t kept = 0;
            if (m_madeBySet && uid == user)
                kept |= setId & S_ISUID;
            if (m_madeBySet && gid == group)
                kept |= setId & S_ISGID;
            if (kept != setId) {
                // Only the bits not kept are cleared. For mode 06755 in the set's own archive,
                // with the user's own uid but another group, kept is 04000 and the mode becomes
                // 04755. The member is counted once, even when both bits go.
                archive_entry_set_perm(entry, (archive_entry_perm(entry) & ~setId) | kept);
                m_result.withheld.add(Withheld::SetIdBits, m_madeBySet ? QStringLiteral("a user keeps them only on items of their own")
                                                                       : notMadeBySet());
            }
        }
        if (keepUserAttributesOnly(entry))
            m_result.withheld.add(Withheld::SystemAttributes, m_asRoot ? notMadeBySet() : QStringLiteral("only root may set them"));
    }

    // An ACL the file system did not take (one without ACLs says nothing).
    void checkAccessLists()
    {
        // With a size of 0, lgetxattr only tells the value's length, so nothing is read; an answer
        // of 0 or below means that the ACL is not there. A member that lost both its lists is
        // still counted once.
        for (const auto& [place, withAccess, withDefault] : m_withAccessLists) {
            const QByteArray encoded = FileName::encoded(place);
            const bool access = !withAccess || ::lgetxattr(encoded.constData(), "system.posix_acl_access", nullptr, 0) > 0;
            const bool defaults = !withDefault || ::lgetxattr(encoded.constData(), "system.posix_acl_default", nullptr, 0) > 0;
            if (!access || !defaults)
                m_result.withheld.add(Withheld::AccessLists, QStringLiteral("the file system does not take them"));
        }
    }

    // The files restored as hard links to members outside the item: the
    // archive is read once more, and each such member's data written at the
    // first of its names restored, the others linked to it.
    End readLinkedData()
    {
        // A tar stream is read forwards only, and a link's data may stand before the link, so the
        // archive is opened afresh.
        ArchiveInput input(m_archivePath);
        const std::unique_ptr<archive, ArchiveReadCloser> reader(archive_read_new());
        archive_read_support_format_tar(reader.get());
        if (!input.openOn(reader.get())) {
            m_result.why = input.error();
            return End::Damaged;
        }
        // The same file as the first read, or what it may bring back was
        // decided for another: an archive put in its place meanwhile is not read.
        struct stat first {};
        struct stat again {};
        if (!m_input.facts(&first) || !input.facts(&again) || first.st_dev != again.st_dev || first.st_ino != again.st_ino
            || first.st_size != again.st_size || first.st_mtim.tv_sec != again.st_mtim.tv_sec
            || first.st_mtim.tv_nsec != again.st_mtim.tv_nsec) {
            m_result.why = QStringLiteral("the archive changed while it was read");
            return End::Damaged;
        }
        // nextHeader, afterRead and copyData all read through m_reader, so it is switched for this
        // pass. The guard is declared after the new reader and therefore runs before that reader
        // is freed: m_reader never points at a dead handle.
        archive* const firstReader = std::exchange(m_reader, reader.get());
        const auto restore = qScopeGuard([&] { m_reader = firstReader; });
        archive_entry* entry = nullptr;
        // Ends as soon as the last waiting link is served; the rest of the archive was already
        // checked by the first read.
        while (!m_linksToOthers.isEmpty()) {
            if (const End read = nextHeader(&entry); read != End::Whole)
                return read;
            if (!entry)
                break;
            // Looked up in the same normal form in which unpack stored the keys, so "./a/b" finds
            // "a/b". A match that is itself a hard link, or no regular file, holds no data to
            // write and leaves the links waiting.
            const auto names = m_linksToOthers.constFind(normalizedMember(archive_entry_pathname(entry)));
            if (names == m_linksToOthers.constEnd() || archive_entry_hardlink(entry) != nullptr
                || archive_entry_filetype(entry) != AE_IFREG)
                continue;
            // The list is taken out before the erase, which destroys the one in the hash and makes
            // the iterator invalid.
            const QList<LinkToOther> links = *names;
            m_linksToOthers.erase(names);
            const End written = writeLinkedData(entry, links);
            if (written != End::Whole)
                return written;
        }
        // What still waits at the archive's end names no regular file in it, so each link is
        // refused with its target as the reason.
        for (auto it = m_linksToOthers.cbegin(); it != m_linksToOthers.cend(); ++it) {
            for (const LinkToOther& link : it.value())
                refuse(link.member, QStringLiteral("it is a link to %1, which is not a file of the archive").arg(it.key()));
        }
        return End::Whole;
    }

    // The first link's place gets the data and the others become hard links to it. For the places
    // A, B and C, A is written, B and C are linked to A, and extracted grows by 3. If A cannot be
    // created all three are refused and the reading goes on.
    End writeLinkedData(archive_entry* entry, const QList<LinkToOther>& links)
    {
        // The data member's owners, set-ID bits and attributes as this restore may give them back.
        withholdWhatMayNotComeBack(entry, AE_IFREG);
        const qint64 size = archive_entry_size(entry);
        if (size > 0 && !hasRoomFor(size)) {
            m_result.member = links.front().member;
            return End::NoFreeSpace;
        }
        archive_entry_set_pathname(entry, FileName::encoded(links.front().place).constData());
        if (archive_write_header(m_writer, entry) < ARCHIVE_WARN) {
            for (const LinkToOther& link : links)
                refuse(link.member, errorOf(m_writer));
            return End::Whole;
        }
        const End data = size > 0 ? copyData(size) : End::Whole;
        archive_write_finish_entry(m_writer);
        if (data != End::Whole) {
            m_result.member = links.front().member;
            return data;
        }
        ++m_result.extracted;
        for (qsizetype i = 1; i < links.size(); ++i) {
            // A clone keeps the mode, times and owner of the data member and leaves the reader's
            // own entry alone.
            const std::unique_ptr<archive_entry, void (*)(archive_entry*)> link(archive_entry_clone(entry), archive_entry_free);
            archive_entry_set_pathname(link.get(), FileName::encoded(links[i].place).constData());
            archive_entry_set_hardlink(link.get(), FileName::encoded(links.front().place).constData());
            // The names share data already written. An entry with a size would announce data of
            // its own, which never follow.
            archive_entry_set_size(link.get(), 0);
            if (archive_write_header(m_writer, link.get()) < ARCHIVE_WARN) {
                refuse(links[i].member, errorOf(m_writer));
                continue;
            }
            archive_write_finish_entry(m_writer);
            ++m_result.extracted;
        }
        return End::Whole;
    }

    // Returns Whole so that a caller can refuse a member and go on to the next in one statement.
    End refuse(const QString& member, const QString& why)
    {
        m_result.refused.append({member, why});
        return End::Whole;
    }

    bool hasRoomFor(qint64 bytes) const
    {
        if (!m_limits.freeSpace)
            return true;
        const std::optional<qint64> free = m_limits.freeSpace(m_volume);
        // No answer and an answer of 0 are both taken as "not known" and let the write go ahead.
        // For 500 bytes, 400 free says no, while 0 free says yes.
        return !free || *free == 0 || *free >= bytes;
    }

    End copyData(qint64 size)
    {
        // 8 MiB. Other programs may fill the volume during a long copy, so the space is asked
        // again at this interval. Members smaller than this rely on the question asked before
        // their header.
        constexpr qint64 kSpaceCheckEvery = qint64(8) << 20;
        qint64 sinceSpaceCheck = 0;
        const void* block = nullptr;
        size_t length = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int status = archive_read_data_block(m_reader, &block, &length, &offset);
            if (status == ARCHIVE_EOF)
                return End::Whole;
            if (const End read = afterRead(status); read != End::Whole)
                return read;
            // Counts over all members, so many small ones add up too. The test below needs both
            // limits passed: the floor spares small archives, whose ratio alone says little.
            m_written += qint64(length);
            // The set's own archive holds what its source held, files of
            // zeros (disk images) among them: only others' are suspect.
            if (!m_madeBySet && m_written > kExpansionFloor && m_written > kExpansionRatio * m_input.fileBytesRead()) {
                m_result.why = QStringLiteral("%1 bytes would come out of %2 bytes of the archive")
                                   .arg(m_written)
                                   .arg(m_input.fileBytesRead());
                return End::OutOfProportion;
            }
            sinceSpaceCheck += qint64(length);
            if (sinceSpaceCheck >= kSpaceCheckEvery) {
                sinceSpaceCheck = 0;
                // Asks only for what is left, counted from the start of this block, which is not
                // yet written. For a 20 MiB member at offset 8 MiB that is 12 MiB.
                if (!hasRoomFor(size - qint64(offset)))
                    return End::NoFreeSpace;
            }
            // The offset is handed on, so that gaps between the blocks of a sparse file stay at
            // their places.
            if (archive_write_data_block(m_writer, block, length, offset) < ARCHIVE_WARN) {
                m_result.why = errorOf(m_writer);
                return End::WriteFailed;
            }
        }
    }

    const QString m_archivePath;
    ArchiveInput m_input;
    const QString m_wanted;
    const QString m_into;
    const bool m_othersRefused;
    // A reference, not a copy: the caller's limits must live until run() has returned.
    const UnpackLimits& m_limits;
    const QString m_volume; // where free space is asked
    archive* m_reader = nullptr;
    archive* m_writer = nullptr;
    qint64 m_written = 0;
    Extraction m_result;
    const bool m_asRoot = ::geteuid() == 0;
    bool m_madeBySet = false;
    bool m_restoresAll = false; // as root from the set's own archive
    struct AccessListed {
        QString place;
        bool withAccess = false;
        bool withDefault = false;
    };
    std::vector<AccessListed> m_withAccessLists;
    QHash<QString, QList<LinkToOther>> m_linksToOthers; // by the member holding the data
};

} // namespace

// With nothing wanted, into is an existing folder to fill. Otherwise it is the item's own future
// path, and only its parent has to exist.
Extraction unpackItem(const QString& archivePath, const QString& wanted, const QString& into, bool othersRefused,
                      const UnpackLimits& limits)
{
    // Members are written below the folder's real path (no link in it), so
    // that the symbolic-link check applies to the members' own components.
    const QString folder = wanted.isEmpty() ? into : QFileInfo(into).path();
    if (!QFileInfo::exists(archivePath) || !QFileInfo(folder).isDir()) {
        Extraction missing;
        missing.why = QStringLiteral("the archive or the folder is missing");
        return missing;
    }
    // Comes after the check above, because canonicalFilePath is empty for a missing folder. With
    // into "/home/u/l/doc", where "l" is a link to "/data", the item is written to "/data/doc".
    const QString real = QFileInfo(folder).canonicalFilePath();
    const QString target = wanted.isEmpty() ? real : real + QLatin1Char('/') + QFileInfo(into).fileName();
    return Unpacker(archivePath, wanted, target, othersRefused, limits).run();
}

void Withheld::add(What what, const QString& because)
{
    // The count before the increment is tested, so the first reason stays and later ones only
    // raise the count.
    if (items[what]++ == 0)
        why[what] = because;
}

void Withheld::add(const Withheld& other)
{
    for (int what = 0; what < Count; ++what) {
        // The reason has to be taken over before the counts are added, while a 0 here still shows
        // that this side has none of its own.
        if (other.items[what] > 0 && items[what] == 0)
            why[what] = other.why[what];
        items[what] += other.items[what];
    }
}

bool Withheld::any() const
{
    return std::any_of(items.begin(), items.end(), [](qint64 count) { return count > 0; });
}

QString Withheld::line() const
{
    // Indexed by the same numbers as items and why, so the order must follow the values of What,
    // and a new value needs its text here.
    static const std::array<const char*, Count> kWhat{
        "the owners of %1", "the set-user-ID and set-group-ID bits of %1",
        "the attributes outside \"user.\" (file capabilities, security labels) of %1", "the ACLs of %1",
        "part of the metadata of %1"};
    QStringList parts;
    for (int what = 0; what < Count; ++what) {
        if (items[what] == 0)
            continue;
        const QString count = items[what] == 1 ? QStringLiteral("1 item") : QStringLiteral("%1 items").arg(items[what]);
        // The reason is appended after arg() has run. It may be text from libarchive, and a "%1"
        // in it must not be taken for the place of the count.
        parts.append(QCoreApplication::translate("Vantory3", kWhat[what]).arg(count) + QStringLiteral(" (") + why[what]
                     + QLatin1Char(')'));
    }
    if (parts.isEmpty())
        return {};
    return QCoreApplication::translate("Vantory3", "Restored without %1.").arg(parts.join(QStringLiteral("; ")));
}

// Without limits the archive is treated as not the set's own: foreign owners and set-ID bits are
// withheld, and what was withheld or refused is not handed back.
bool unarchiveFile(const QString& archivePath, const QString& folder)
{
    return unarchiveFile(archivePath, folder, {}, nullptr, nullptr);
}

bool unarchiveFile(const QString& archivePath, const QString& folder, const UnpackLimits& given, Withheld* withheld,
                   QList<Extraction::Refusal>* refusedMembers)
{
    if (!QFileInfo::exists(archivePath) || !QFileInfo(folder).isDir())
        return false;
    // Built under a hidden name in the folder, and moved out of it only when
    // the archive was read whole: a damaged archive leaves nothing half made.
    const QString building = FileSystem::partialNameBeside(folder + QStringLiteral("/item"));
    // mkdir fails when the name exists already, so the folder removed at the end is one made here
    // and holds nothing of anyone else's.
    if (!QDir().mkdir(building))
        return false;
    // A copy, so that the question about free space can be filled in without changing the caller's
    // limits.
    UnpackLimits limits = given;
    if (!limits.freeSpace)
        limits.freeSpace = [](const QString& path) -> std::optional<qint64> {
            struct statvfs info {};
            if (::statvfs(FileName::encoded(path).constData(), &info) != 0)
                return std::nullopt;
            // The blocks open to ordinary users times the fragment size, the unit they are counted
            // in: 1000 blocks of 4096 bytes are 4096000 bytes.
            return qint64(info.f_bavail) * qint64(info.f_frsize);
        };
    const Extraction extraction = unpackItem(archivePath, QString(), building, false, limits);
    // Added before the outcome is judged, so a failed run still reports what it withheld.
    if (withheld)
        withheld->add(extraction.withheld);
    QStringList problems;
    for (const Extraction::Refusal& refused : extraction.refused) {
        problems.append(QStringLiteral("%1 (%2)").arg(refused.member, refused.why));
        if (refusedMembers)
            refusedMembers->append(refused);
    }
    bool placed = true;
    if (extraction.end == Extraction::End::Whole) {
        FileResult listed;
        // Only the top level is listed, as moving a folder takes its contents along. An archive
        // with no members at all counts as placed.
        const QStringList names = FileSystem::standard().contentsOfDirectory(building, &listed);
        // Nothing to put in place when every member was refused.
        placed = listed.ok() && (!names.isEmpty() || extraction.refused.isEmpty());
        for (const QString& name : names) {
            const FileResult moved = FileSystem::standard().moveItem(building + QLatin1Char('/') + name,
                                                                     folder + QLatin1Char('/') + name);
            // One name that cannot be moved does not hold back the others, but it makes the answer
            // false.
            if (!moved) {
                placed = false;
                problems.append(QStringLiteral("%1 (%2)").arg(name, moved.message()));
            }
        }
    } else {
        problems.append(QStringLiteral("%1 (%2)").arg(extraction.member.isEmpty() ? archivePath : extraction.member,
                                                      extraction.why));
    }
    // Runs for each outcome. It takes away a partial unpacking, and also the items that could not
    // be moved out.
    FileSystem::standard().removeItem(building);
    for (const QString& problem : std::as_const(problems))
        SystemLog::write(QStringLiteral("Vantory3 did not unpack %1 of %2").arg(problem, archivePath));
    // A refused member alone does not make this false as long as another was placed. A caller that
    // must know of it reads refusedMembers.
    return extraction.end == Extraction::End::Whole && placed;
}

namespace {

// nftw hands its callback no argument of the caller's, so the sum has to live outside it. One per
// thread keeps walks running at the same time apart.
thread_local quint64 t_sizeSum = 0;

int addSize(const char*, const struct stat* info, int, struct FTW* position)
{
    // Level 0 is the starting folder, whose own size is left out; subfolders add theirs. Returning
    // 0 tells nftw to go on.
    if (position->level > 0)
        t_sizeSum += static_cast<quint64>(info->st_size);
    return 0;
}

} // namespace

// Answers 0 for a missing path and the plain size for a file. For a folder it sums apparent sizes,
// not the blocks used: a file with two hard links inside counts twice.
quint64 calcSizeOfDirectory(const QString& path)
{
    const auto info = FileSystem::standard().itemInfo(path);
    if (!info)
        return 0;
    if (!info->isFolder())
        return static_cast<quint64>(info->sizeBytes);
    // FTW_PHYS: links are counted, not followed; no FTW_CHDIR: other threads
    // rely on the process's current folder.
    t_sizeSum = 0;
    ::nftw(FileName::encoded(path).constData(), addSize, 32, FTW_PHYS);
    return t_sizeSum;
}

} // namespace FileManagerUtility
