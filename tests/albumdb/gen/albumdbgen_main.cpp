// albumdbgen OUT.db [--releases N] [--seed S] [--no-lookup-indexes] [--no-meta]
//           [--schema V|--no-schema] [--distill V|--no-distill] [--data-version V|--no-data-version]
//           [--id-epoch V|--no-id-epoch] [--fold V|--no-fold]
// Writes a test album database and prints what it made.
#include "albumdbgen.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTextStream>

// Turns the command line into AlbumDbOptions and one output path, has writeAlbumDb build the file,
// and prints the release and album counts with the seconds taken. Each argument is tried against
// the fixed switches first, then against the metas table, which pairs each meta key's --name V and
// --no-name switches with its optional field. It exits with 2 for an unknown switch, a second path
// or no path at all, with 1 when writing fails, and with 0 otherwise.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    QTextStream out(stdout);
    QTextStream err(stderr);
    quenlet::testing::AlbumDbOptions options;
    QString path;
    struct MetaSwitch
    {
        const char *name;
        std::optional<QString> *value;
    };
    const MetaSwitch metas[] = {{"schema", &options.schema},
                                {"distill", &options.distill},
                                {"data-version", &options.dataVersion},
                                {"id-epoch", &options.idEpoch},
                                {"fold", &options.fold}};
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        // A switch that needs a value but comes last is left unhandled, and because it starts with
        // "--" it is reported as unknown: "out.db --seed" exits with 2.
        const bool hasValue = i + 1 < args.size();
        bool handled = false;
        if (a == QLatin1String("--releases") && hasValue) {
            // Text that is not a number gives 0 here.
            options.releases = args.at(++i).toInt();
            handled = true;
        } else if (a == QLatin1String("--seed") && hasValue) {
            options.seed = args.at(++i).toULongLong();
            handled = true;
        } else if (a == QLatin1String("--no-lookup-indexes")) {
            options.lookupIndexes = false;
            handled = true;
        } else if (a == QLatin1String("--no-meta")) {
            options.withMeta = false;
            handled = true;
        }
        // Checking handled inside the loop skips the meta scan once a fixed switch matched, and
        // stops the scan after the first meta match.
        for (const MetaSwitch &m : metas) {
            if (handled)
                break;
            // "--fold abc" stores "abc", and ++i consumes the value so it is not taken as the
            // path.
            if (a == QLatin1String("--") + QLatin1String(m.name) && hasValue) {
                *m.value = args.at(++i);
                handled = true;
            } else if (a == QLatin1String("--no-") + QLatin1String(m.name)) {
                // A reset value leaves the key out of the meta table.
                m.value->reset();
                handled = true;
            }
        }
        if (!handled) {
            // Anything still unhandled is the path, unless it looks like a switch or a path was
            // already given.
            if (a.startsWith(QLatin1String("--")) || !path.isEmpty()) {
                err << "albumdbgen: what is " << a << "?\n";
                return 2;
            }
            path = a;
        }
    }
    if (path.isEmpty()) {
        err << "usage: albumdbgen OUT.db [--releases N] [--seed S] [--no-lookup-indexes] ...\n";
        return 2;
    }
    // The timer starts after parsing, so only the writing is timed.
    QElapsedTimer timer;
    timer.start();
    QString error;
    quenlet::testing::AlbumDbFacts facts;
    if (!quenlet::testing::writeAlbumDb(path, options, &error, &facts)) {
        err << "albumdbgen: " << error << '\n';
        return 1;
    }
    // elapsed() counts milliseconds, so 2350 ms prints as 2.35 s.
    out << path << ": " << facts.releases << " releases in " << facts.albums << " albums, "
        << timer.elapsed() / 1000.0 << " s\n";
    return 0;
}
