#pragma once

// Four colours taken from a cover: a dark, muted base and three accents, for the interface to paint
// with. The work runs on the global thread pool; answers are kept per cover (at most 256), and the
// two fallback colours given with a request stand in when the picture has no usable colour.

#include <QColor>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <condition_variable>
#include <mutex>

class CoverPalette : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList colours READ colours NOTIFY changed)
    Q_PROPERTY(bool fromCover READ fromCover NOTIFY changed)

public:
    struct Entry {
        QColor base;
        QColor accent1;
        QColor accent2;
        QColor accent3;
        int found = 0; // accents the picture gave; 0: the fallbacks stand in for everything
    };

    explicit CoverPalette(QObject *parent = nullptr);
    ~CoverPalette() override;

    // A cover as a file URL or a path; empty shows the fallbacks.
    Q_INVOKABLE void request(const QString &cover, const QString &fallbackBase, const QString &fallbackAccent);

    QVariantList colours() const;
    bool fromCover() const { return m_fromCover; }

    static Entry extract(const QImage &image);

signals:
    void changed();

private:
    void apply(const Entry &entry);
    void store(const QString &path, int generation, const Entry &entry);
    static void runJob(CoverPalette *self, const QString &path, int generation);

    QString m_cover;
    QString m_fallbackBase;
    QString m_fallbackAccent;
    int m_generation = 0;
    bool m_fromCover = false;
    QColor m_base;
    QColor m_accent1;
    QColor m_accent2;
    QColor m_accent3;
    int m_found = 0;
    QHash<QString, Entry> m_cache;
    QStringList m_recency;

    std::mutex m_lock;
    std::condition_variable m_idle;
    int m_inFlight = 0;
};
