/*
 * Keeps a process-wide ring of time-stamped log lines behind one mutex. appendReportLog stamps a
 * line, pushes it at the back and trims from the front, and reportLogLines copies the ring under
 * the same lock.
 */
#include "core/reportlog.h"

#include <QDateTime>

#include <deque>
#include <mutex>

namespace {

constexpr qsizetype kMaxLines = 6000;
constexpr qsizetype kMaxChars = 2097152;

struct Ring
{
    std::mutex mutex;
    std::deque<QString> lines;
    // Running total of the sizes of the held lines, changed on every push and every pop.
    qsizetype chars = 0;
};

Ring &ring()
{
    static Ring r;
    return r;
}

} // namespace

void appendReportLog(const QString &line)
{
    QString stamped = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) + line;
    Ring &r = ring();
    std::lock_guard lock(r.mutex);
    r.chars += stamped.size();
    r.lines.push_back(std::move(stamped));
    // Trims until both limits hold. A single line longer than kMaxChars is itself dropped, which
    // leaves the ring empty.
    while (!r.lines.empty() && (qsizetype(r.lines.size()) > kMaxLines || r.chars > kMaxChars)) {
        r.chars -= r.lines.front().size();
        r.lines.pop_front();
    }
}

QStringList reportLogLines()
{
    Ring &r = ring();
    std::lock_guard lock(r.mutex);
    return QStringList(r.lines.begin(), r.lines.end());
}
