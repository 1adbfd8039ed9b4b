#pragma once

// Shared by the location tests: drives that can be plugged in, moved and pulled out without root
// (a mountinfo-shaped file and a by-uuid folder that the volume layer is pointed at), and the
// schema ladder with the location-key steps in their place.

#include "core/desktop/volumes.h"
#include "library/locations/locations.h"
#include "library/schema/schema.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <mutex>
#include <vector>

namespace lfx {

inline QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The ladder with steps 49 to 54, spliced in when the program's own ladder does not have them yet.
inline const std::vector<quenlet::schema::Step> &ladder()
{
    static const std::vector<quenlet::schema::Step> steps = [] {
        std::vector<quenlet::schema::Step> out;
        bool has = false;
        for (const quenlet::schema::Step &step : quenlet::schema::ladder())
            has = has || step.version == 49;
        for (const quenlet::schema::Step &step : quenlet::schema::ladder()) {
            if (step.version == 55 && !has) {
                for (const quenlet::schema::Step &mine : quenlet::libint::locationSteps())
                    out.push_back(mine);
            }
            out.push_back(step);
        }
        return out;
    }();
    return steps;
}

inline bool climb(const QSqlDatabase &db, int target, QString *error = nullptr)
{
    return quenlet::schema::runLadder(db, ladder(), target, {}, error, {});
}

// Fake block devices with by-uuid links, and a mount table that says where each one is mounted.
class Drives
{
public:
    struct Mount
    {
        QString point; // absolute; "/" for the root
        QString uuid;  // a device with this UUID is made on first use; empty: no identity
        QString root = QStringLiteral("/");
        QString type = QStringLiteral("ext4");
    };

    // Files live in `folder` (created when missing).
    explicit Drives(const QString &folder)
        : m_folder(folder)
    {
        QDir().mkpath(m_folder + QStringLiteral("/dev"));
        QDir().mkpath(m_folder + QStringLiteral("/by-uuid"));
    }
    ~Drives() { quenlet::desktop::setVolumeSources(QString(), QString()); }

    // Replaces the mount table and points the volume layer at it.
    void mount(const QList<Mount> &mounts)
    {
        QByteArray table;
        int id = 20;
        for (const Mount &m : mounts) {
            static const QStringList network = {QStringLiteral("nfs"),   QStringLiteral("nfs4"),
                                                QStringLiteral("cifs"),  QStringLiteral("smb3"),
                                                QStringLiteral("sshfs"), QStringLiteral("fuse.sshfs"),
                                                QStringLiteral("9p")};
            // A network mount is known by its source; a local one by its device's UUID.
            QString source = QStringLiteral("none");
            if (network.contains(m.type))
                source = m.uuid;
            else if (!m.uuid.isEmpty())
                source = device(m.uuid);
            table += QStringLiteral("%1 1 8:%1 %2 %3 rw,relatime shared:1 - %4 %5 rw\n")
                         .arg(QString::number(id++), escaped(m.root), escaped(m.point), m.type, escaped(source))
                         .toUtf8();
        }
        QFile f(m_folder + QStringLiteral("/mountinfo"));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(table);
        f.close();
        quenlet::desktop::setVolumeSources(f.fileName(), m_folder + QStringLiteral("/by-uuid"));
    }

private:
    QString device(const QString &uuid)
    {
        const QString dev = m_folder + QStringLiteral("/dev/") + uuid;
        if (!QFile::exists(dev)) {
            QFile f(dev);
            if (f.open(QIODevice::WriteOnly))
                f.close();
            QFile::link(QStringLiteral("../dev/") + uuid, m_folder + QStringLiteral("/by-uuid/") + uuid);
        }
        return dev;
    }

    static QString escaped(QString text)
    {
        text.replace(QLatin1Char('\\'), QLatin1String("\\134"));
        text.replace(QLatin1Char(' '), QLatin1String("\\040"));
        return text;
    }

    QString m_folder;
};

// Makes each folder (and its parents).
inline bool makeFolders(const QStringList &folders)
{
    for (const QString &f : folders) {
        if (!QDir().mkpath(f))
            return false;
    }
    return true;
}

// Collects every log line (from any thread) while it lives; the lines still reach the test's output.
class LogCapture
{
public:
    LogCapture()
    {
        std::lock_guard guard(state().lock);
        state().lines.clear();
        state().previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        std::lock_guard guard(state().lock);
        qInstallMessageHandler(state().previous);
    }
    QStringList lines() const
    {
        std::lock_guard guard(state().lock);
        return state().lines;
    }
    bool has(const QString &line) const { return lines().contains(line); }
    int count(const QString &line) const { return int(lines().count(line)); }
    // Lines that begin with the text.
    QStringList starting(const QString &text) const
    {
        QStringList out;
        for (const QString &l : lines()) {
            if (l.startsWith(text))
                out.append(l);
        }
        return out;
    }

private:
    struct State
    {
        std::mutex lock;
        QStringList lines;
        QtMessageHandler previous = nullptr;
    };
    static State &state()
    {
        static State s;
        return s;
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        QtMessageHandler previous = nullptr;
        {
            std::lock_guard guard(state().lock);
            state().lines.append(message);
            previous = state().previous;
        }
        if (previous)
            previous(type, context, message);
    }
};

} // namespace lfx
