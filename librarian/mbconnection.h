#pragma once

// A step's own read-only connection to the album database in use, opened as the matcher opens its
// own (read-only, structure checked) and removed when the step is done with it. Queries on it must
// be gone before it is.

#include <QSqlDatabase>
#include <QString>

namespace quenlet::librarian {

class MbConnection final
{
public:
    // Opens the file under the name; another thread already holding the name gets a name of its own.
    MbConnection(const QString &name, const QString &path);
    ~MbConnection();
    MbConnection(const MbConnection &) = delete;
    MbConnection &operator=(const MbConnection &) = delete;

    bool isOpen() const { return m_open; }
    const QSqlDatabase &database() const { return m_db; }
    QString error() const { return m_error; }

private:
    QString m_name;
    QSqlDatabase m_db;
    QString m_error;
    bool m_open = false;
};

} // namespace quenlet::librarian
