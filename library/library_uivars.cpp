// Interface variables: the window's own state under "ui/<name>" in the settings store. Writes land
// in a cache that reads consult first; the store is written by one worker thread 500 ms after the
// last write of a burst, and once more at quit.

#include "library/library.h"

#include "core/settings.h"
#include "library/guistall.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QVariant>

#include <memory>

namespace {

struct UiVarState
{
    QHash<QString, QVariant> valueCache;    // every value written this run; GUI thread
    QHash<QString, QVariant> pendingWrites; // written since the last flush; GUI thread
    QPointer<QTimer> saveTimer;             // child of the Library that made it
    QThreadPool writerPool;                 // one thread that never expires: writes stay in order
    std::unique_ptr<quenlet::Settings> reader; // reads of names not written this run; GUI thread

    UiVarState()
    {
        writerPool.setMaxThreadCount(1);
        writerPool.setExpiryTimeout(-1);
    }
};

UiVarState &uiState()
{
    static UiVarState state;
    return state;
}

QString uiKey(const QString &key)
{
    return QStringLiteral("ui/") + key;
}

void writeUiVars(const QHash<QString, QVariant> &values)
{
    quenlet::Settings settings;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
}

} // namespace

QVariant Library::uiVar(const QString &key, const QVariant &def) const
{
    UiVarState &state = uiState();
    const QString full = uiKey(key);
    const auto it = state.valueCache.constFind(full);
    if (it != state.valueCache.cend())
        return it.value();
    if (!state.reader)
        state.reader = std::make_unique<quenlet::Settings>();
    return state.reader->value(full, def);
}

bool Library::uiBool(const QString &key, bool def) const
{
    const QVariant v = uiVar(key);
    if (!v.isValid())
        return def;
    const QString text = v.toString().trimmed().toLower();
    if (text == u"false" || text == u"0")
        return false;
    if (text == u"true" || text == u"1")
        return true;
    return def;
}

int Library::uiInt(const QString &key, int def) const
{
    return uiVar(key, def).toInt();
}

void Library::setUiVar(const QString &key, const QVariant &value)
{
    GuiStallTimer stall("setUiVar");
    UiVarState &state = uiState();
    const QString full = uiKey(key);
    state.valueCache.insert(full, value);
    state.pendingWrites.insert(full, value);
    if (!state.saveTimer) {
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(500);
        connect(timer, &QTimer::timeout, this, &Library::flushUiVars);
        if (QCoreApplication *app = QCoreApplication::instance())
            connect(app, &QCoreApplication::aboutToQuit, this, &Library::flushUiVarsAtQuit);
        state.saveTimer = timer;
    }
    state.saveTimer->start();
}

void Library::setUiInt(const QString &key, int value)
{
    setUiVar(key, QVariant(value));
}

void Library::setVersionsShelf(bool v)
{
    m_versionsShelf = v;
    setUiVar(QStringLiteral("versionsShelf"), QVariant(v));
}

void Library::setShowComposers(bool v)
{
    m_showComposers = v;
    setUiVar(QStringLiteral("showComposers"), QVariant(v));
}

void Library::uiMark(const QString &what)
{
    qInfo().noquote() << QStringLiteral("[ui] mark: %1").arg(what);
}

void Library::flushUiVars()
{
    UiVarState &state = uiState();
    if (state.pendingWrites.isEmpty())
        return;
    QHash<QString, QVariant> taken;
    taken.swap(state.pendingWrites);
    state.writerPool.start([taken] { writeUiVars(taken); });
}

void Library::flushUiVarsAtQuit()
{
    UiVarState &state = uiState();
    if (state.saveTimer)
        state.saveTimer->stop();
    flushUiVars();
    state.writerPool.waitForDone(3000);
}
