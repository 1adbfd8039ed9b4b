/*
 * Opens a read-only album database connection under a per-thread name and unregisters that name
 * when destroyed.
 */
#include "librarian/mbconnection.h"

#include "albumdb/matcher/opening.h"

#include <QThread>

namespace quenlet::librarian {

MbConnection::MbConnection(const QString &name, const QString &path)
    : m_name(name)
{
    if (QSqlDatabase::contains(m_name))
        m_name += QStringLiteral("-%1").arg(quintptr(QThread::currentThreadId()), 0, 16);
    m_open = mb::openAlbumDatabase(m_db, m_name, path, mb::OpenMode::ReadOnly, &m_error);
}

MbConnection::~MbConnection()
{
    m_db.close();
    // The handle is released first, because Qt warns on removeDatabase while a handle still uses
    // the name.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

} // namespace quenlet::librarian
