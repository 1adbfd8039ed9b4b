/*
 * Tests the parser that turns a mountinfo table into VolumeMounts, each holding a mount point
 * path, an identity in uuid and an inner folder. The fixture builds a fake dev folder and a
 * by-uuid folder of relative links inside one temporary dir, so volumeMountsFrom can be fed both
 * sources without the real system. The expected lists show the rules: the root mount gets an empty
 * path, proc, sysfs and cgroup2 lines give no entry, escaped spaces are decoded, and network
 * sources keep their source text as identity. A bind mount of a subfolder fills inner.
 * setVolumeSources redirects the default sources, and cleanup restores them after every test.
 */
#include "core/desktop/volumes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using quenlet::desktop::VolumeMount;
using quenlet::desktop::VolumeMounts;

namespace {

QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Flattens a list into "[path|uuid|inner]" entries joined by spaces, so a failed QCOMPARE prints
// readable text; the order of the entries counts in the comparison.
QString describe(const VolumeMounts &list)
{
    QStringList parts;
    for (const VolumeMount &m : list)
        parts.append(QStringLiteral("[%1|%2|%3]").arg(m.path, m.uuid, m.inner));
    return parts.join(QLatin1Char(' '));
}

} // namespace

class TestVolumes : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString &rel) const { return m_dir.filePath(rel); }

    // A fake block device with a by-uuid link to it, as udev makes them.
    void makeDevice(const QString &name, const QString &uuid)
    {
        QVERIFY(writeFile(path(QStringLiteral("dev/") + name), QByteArray()));
        // The link target "../dev/name" is relative to the by-uuid folder, so a UUID is found only
        // if the target is resolved from the link's own folder.
        QVERIFY(QFile::link(QStringLiteral("../dev/") + name, path(QStringLiteral("by-uuid/") + uuid)));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(path(QStringLiteral("dev"))));
        QVERIFY(QDir().mkpath(path(QStringLiteral("by-uuid"))));
        makeDevice(QStringLiteral("vda1"), QStringLiteral("1111-ROOT"));
        makeDevice(QStringLiteral("sdb1"), QStringLiteral("2222-USB"));
        makeDevice(QStringLiteral("sdc1"), QStringLiteral("3333-OTHER"));
        // A device reached through a link of its own (as /dev/mapper names are) still finds its UUID.
        QVERIFY(QFile::link(path(QStringLiteral("dev/sdc1")), path(QStringLiteral("dev/mapper-music"))));
    }

    // Runs after every test, so a redirect made by sourcesCanBeRedirected cannot reach
    // theSystemsOwnTableHasItsRoot.
    void cleanup() { quenlet::desktop::setVolumeSources(QString(), QString()); }

    void readsTheMountTable()
    {
        const QString dev = path(QStringLiteral("dev"));
        const QByteArray table =
            QStringLiteral(
                "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
                "22 27 0:21 / /sys rw,relatime - sysfs sysfs rw\n"
                "27 1 254:0 / / rw,relatime shared:1 - ext4 %1/vda1 rw\n"
                "30 27 0:27 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
                "40 27 8:17 / /media/u/My\\040Disk rw,relatime shared:5 master:2 - ext4 %1/sdb1 rw\n"
                "41 27 8:17 /Music /srv/music rw,relatime - ext4 %1/sdb1 rw\n"
                "42 27 0:50 / /mnt/nas rw,relatime - nfs4 nas.local:/export/Music rw\n"
                "43 27 0:51 / /mnt/share rw,relatime - cifs //Server/Share rw\n"
                "44 27 253:0 / /mnt/crypt rw,relatime - ext4 %1/mapper-music rw\n"
                "45 27 7:0 / /mnt/loop rw,relatime - squashfs /dev/loop0 ro\n"
                "46 40 0:52 / /media/u/My\\040Disk/cg rw - cgroup2 cgroup2 rw\n")
                .arg(dev)
                .toUtf8();
        QVERIFY(writeFile(path(QStringLiteral("mountinfo")), table));

        const VolumeMounts got =
            quenlet::desktop::volumeMountsFrom(path(QStringLiteral("mountinfo")), path(QStringLiteral("by-uuid")));
        // Mount 41 shares device 8:17 with mount 40 but has root /Music, so it gets 2222-USB and
        // inner "/Music". mapper-music links to sdc1 and so gets 3333-OTHER. The escape "\040"
        // becomes a space. The proc, sysfs and cgroup2 lines give no entry.
        const VolumeMounts want = {
            {QString(), s("1111-ROOT"), QString()},
            {s("/dev/shm"), QString(), QString()},
            {s("/media/u/My Disk"), s("2222-USB"), QString()},
            {s("/srv/music"), s("2222-USB"), s("/Music")},
            {s("/mnt/crypt"), s("3333-OTHER"), QString()},
            {s("/mnt/loop"), QString(), QString()},
            {s("/mnt/nas"), s("nas.local:/export/Music"), QString()},
            {s("/mnt/share"), s("//Server/Share"), QString()},
        };
        QCOMPARE(describe(got), describe(want));
    }

    void laterMountOnTheSamePointHidesTheEarlier()
    {
        const QString dev = path(QStringLiteral("dev"));
        const QByteArray table = QStringLiteral("27 1 254:0 / / rw - ext4 %1/vda1 rw\n"
                                                "40 27 8:17 / /mnt/usb rw - ext4 %1/sdb1 rw\n"
                                                "50 27 8:33 / /mnt/usb rw - ext4 %1/sdc1 rw\n")
                                     .arg(dev)
                                     .toUtf8();
        QVERIFY(writeFile(path(QStringLiteral("mountinfo2")), table));
        const VolumeMounts got =
            quenlet::desktop::volumeMountsFrom(path(QStringLiteral("mountinfo2")), path(QStringLiteral("by-uuid")));
        // Both mounts sit on /mnt/usb; only the later one, id 50 on sdc1, is kept, so the entry
        // carries 3333-OTHER.
        QCOMPARE(describe(got), s("[|1111-ROOT|] [/mnt/usb|3333-OTHER|]"));
    }

    void damagedLinesAreSkipped_data()
    {
        QTest::addColumn<QByteArray>("line");
        // Each row is one broken line placed before a valid root line; only the root entry may
        // come out, so a bad line is skipped without ending the parse.
        QTest::addRow("no separator") << QByteArray("40 27 8:17 / /mnt/a rw ext4 /dev/sdb1 rw");
        QTest::addRow("separator without type") << QByteArray("40 27 8:17 / /mnt/a rw -");
        QTest::addRow("too few fields") << QByteArray("40 27 / /mnt/a");
        QTest::addRow("relative mount point") << QByteArray("40 27 8:17 / mnt/a rw - ext4 /dev/sdb1 rw");
        QTest::addRow("empty") << QByteArray();
    }

    void damagedLinesAreSkipped()
    {
        QFETCH(QByteArray, line);
        QVERIFY(writeFile(path(QStringLiteral("bad")), line + "\n27 1 254:0 / / rw - ext4 /dev/vda rw\n"));
        const VolumeMounts got =
            quenlet::desktop::volumeMountsFrom(path(QStringLiteral("bad")), path(QStringLiteral("by-uuid")));
        QCOMPARE(describe(got), s("[||]"));
    }

    void missingSourcesGiveNothing()
    {
        // A missing mountinfo gives an empty list rather than a failure.
        QVERIFY(quenlet::desktop::volumeMountsFrom(path(QStringLiteral("absent")), path(QStringLiteral("by-uuid")))
                    .isEmpty());
        // Without a by-uuid folder the mounts are still listed, without identity.
        QVERIFY(writeFile(path(QStringLiteral("one")), "27 1 254:0 / / rw - ext4 /dev/vda rw\n"));
        QCOMPARE(describe(quenlet::desktop::volumeMountsFrom(path(QStringLiteral("one")), path(QStringLiteral("nope")))),
                 s("[||]"));
    }

    void sourcesCanBeRedirected()
    {
        const QString dev = path(QStringLiteral("dev"));
        QVERIFY(writeFile(path(QStringLiteral("moved")),
                          QStringLiteral("1 0 8:17 / /elsewhere rw - ext4 %1/sdb1 rw\n").arg(dev).toUtf8()));
        quenlet::desktop::setVolumeSources(path(QStringLiteral("moved")), path(QStringLiteral("by-uuid")));
        // mountInfoFile reports the redirected table here; reset with empty strings, it reports
        // "/proc/self/mountinfo" again.
        QCOMPARE(quenlet::desktop::mountInfoFile(), path(QStringLiteral("moved")));
        QCOMPARE(describe(quenlet::desktop::volumeMounts()), s("[/elsewhere|2222-USB|]"));

        quenlet::desktop::setVolumeSources(QString(), QString());
        QCOMPARE(quenlet::desktop::mountInfoFile(), s("/proc/self/mountinfo"));
    }

    void theSystemsOwnTableHasItsRoot()
    {
        const VolumeMounts got = quenlet::desktop::volumeMounts();
        // On the real system the root mount must appear as an entry with an empty path; no path
        // may end in a slash, and inner must be empty or absolute.
        const bool hasRoot =
            std::any_of(got.cbegin(), got.cend(), [](const VolumeMount &m) { return m.path.isEmpty(); });
        QVERIFY2(hasRoot, qPrintable(describe(got)));
        for (const VolumeMount &m : got) {
            QVERIFY(!m.path.endsWith(QLatin1Char('/')));
            QVERIFY(m.inner.isEmpty() || m.inner.startsWith(QLatin1Char('/')));
        }
    }
};

QTEST_GUILESS_MAIN(TestVolumes)
#include "tst_volumes.moc"
