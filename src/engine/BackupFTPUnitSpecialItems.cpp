// SPDX-License-Identifier: GPL-3.0-or-later
// Items of the FTP styles that hold no data of their own: symbolic links,
// FIFOs and devices.
#include "engine/BackupFTPUnit.h"

#include "engine/finder/SpecialItems.h"
#include "ftp/FTPController.h"

#include <QCoreApplication>

// Sorts out the source items a server cannot take and reports the symbolic links among them. When
// the check returns true the entry is left untouched; on false the entry is filled for the log,
// and a link also raises the shared count m_linksNotKept. The report turns that count into one
// line and clears it, so it belongs after the last item has been checked.
bool BackupFTPUnit::serverHolds(const ItemInfo& item, const QString& relative, QueueEntry* entry)
{
    const SpecialItems::Kind kind = SpecialItems::kindOf(item);
    if (kind == SpecialItems::Kind::SymbolicLink) {
        if (m_myFTP && m_myFTP->remoteProtocol() == RemoteProtocol::SFTP)
            return true; // made on the server with the same text
        // Without an account (m_myFTP is null) a link is counted here too, as on plain FTP.
        ++m_linksNotKept;
        entry->LogStatus = ProgressOnly;
        entry->item = relative;
        return false;
    }
    if (kind == SpecialItems::Kind::FIFO || kind == SpecialItems::Kind::Device) {
        entry->LogStatus = NotCopyable;
        entry->item = relative;
        entry->reason = QCoreApplication::translate("Vantory3", " is a FIFO or a device: a server cannot hold one, so it is not copied");
        return false;
    }
    return true;
}

void BackupFTPUnit::reportLinksNotKept()
{
    if (m_linksNotKept == 0)
        return;
    const QString said = m_linksNotKept == 1
        ? QCoreApplication::translate("Vantory3", "1 symbolic link of the source was not kept: an FTP server cannot hold "
                                                  "links (an SFTP server can).")
        : QCoreApplication::translate("Vantory3", "%1 symbolic links of the source were not kept: an FTP server cannot "
                                                  "hold links (an SFTP server can).")
              .arg(m_linksNotKept);
    addLog(said + QLatin1Char('\n'), RunLog::Color::Black);
    // With 3 links the first call logs one line; a second call finds 0 and adds nothing.
    m_linksNotKept = 0;
}
