#pragma once

// The one place TagLib is used: a music file opened for its tags, its property map and its audio
// properties. Texts cross as UTF-8. Not thread-safe per object; each thread opens its own.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace TagLib {
class FileRef;
}

namespace quenlet::tags {

class TagLibFile final
{
public:
    // Opens the file with its audio properties read in the average style.
    explicit TagLibFile(const QString &path);
    // Tags only: the audio properties are not read (cheap on large files); they answer 0.
    enum class TagsOnly { Yes };
    TagLibFile(const QString &path, TagsOnly);
    ~TagLibFile();
    TagLibFile(const TagLibFile &) = delete;
    TagLibFile &operator=(const TagLibFile &) = delete;

    // The file opened and TagLib knows its kind.
    bool isOpen() const;
    // It has a tag to read and write.
    bool hasTag() const;

    QString title() const;
    QString artist() const;
    QString album() const;
    QString genre() const;
    void setTitle(const QString &text);
    void setArtist(const QString &text);
    void setAlbum(const QString &text);
    void setGenre(const QString &text);

    // The values of one entry of the property map ("ALBUMARTIST", "CUESHEET"); empty when none.
    QStringList property(const QString &name) const;
    // Replaces one entry of the property map; an empty list erases it. Other entries stay.
    void setProperty(const QString &name, const QStringList &values);

    // Audio properties; 0 / false when the file has none.
    int sampleRate() const;
    qint64 lengthMs() const;
    bool isAlac() const; // an MP4 file whose codec is ALAC
    // Bits per sample of FLAC, WAV, AIFF, MP4 (ALAC), WavPack and APE files; 0 for other kinds.
    int bitsPerSample() const;

    // A picture stored in the tags: its type as named ("Front Cover", "Back Cover", "Media",
    // "Leaflet Page"; empty where the format keeps no type) and the picture file's bytes.
    struct Picture {
        QString type;
        QByteArray data;
    };
    // The pictures in the order the tags hold them: FLAC picture blocks, ID3v2 APIC frames (MP3,
    // AIFF, WAV), MP4 "covr" items, and the Xiph METADATA_BLOCK_PICTURE of Ogg files.
    QList<Picture> pictures() const;

    // Writes the changes into the file; false when TagLib could not.
    bool save();

private:
    std::unique_ptr<TagLib::FileRef> m_ref;
};

} // namespace quenlet::tags
