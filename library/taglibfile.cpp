/*
 * Wraps a TagLib FileRef to read and write an audio file's basic tags, named properties, embedded
 * pictures and audio properties. The file is opened once, in the constructor. Each member first
 * checks isOpen: getters then give a null string, an empty list, 0 or false, and setters do
 * nothing. Pictures and bit depth are found by testing the concrete TagLib file or properties type
 * in turn. Changes stay in TagLib's memory until save writes them.
 */
#include "library/taglibfile.h"

#include "text/scantext.h"

#include <QFile>

#include <iterator>

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>
#include <taglib/mp4file.h>
#include <taglib/mp4properties.h>
#include <taglib/apeproperties.h>
#include <taglib/wavpackproperties.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

namespace quenlet::tags {

namespace {

QString toQt(const TagLib::String &text)
{
    // toCString(true) gives the text as UTF-8 bytes, which are read back as UTF-8.
    return QString::fromUtf8(text.toCString(true));
}

TagLib::String toTagLib(const QString &text)
{
    // The encoding is given explicitly, so the UTF-8 bytes are not read as Latin-1.
    return TagLib::String(text.toUtf8().constData(), TagLib::String::UTF8);
}

// The names of the ID3v2 picture types, which FLAC and Xiph pictures share.
QString pictureTypeName(int type)
{
    static const char *const names[] = {"Other",
                                        "File Icon",
                                        "Other File Icon",
                                        "Front Cover",
                                        "Back Cover",
                                        "Leaflet Page",
                                        "Media",
                                        "Lead Artist",
                                        "Artist",
                                        "Conductor",
                                        "Band",
                                        "Composer",
                                        "Lyricist",
                                        "Recording Location",
                                        "During Recording",
                                        "During Performance",
                                        "Movie Screen Capture",
                                        "Coloured Fish",
                                        "Illustration",
                                        "Band Logo",
                                        "Publisher Logo"};
    // Types outside the table, negative or 21 and above, get a null name. For example, 3 gives
    // "Front Cover" and 20 gives "Publisher Logo".
    if (type < 0 || type >= int(std::size(names)))
        return QString();
    return QString::fromLatin1(names[type]);
}

QByteArray toQt(const TagLib::ByteVector &bytes)
{
    // Copies exactly size() bytes, so zero bytes inside the picture data are kept.
    return QByteArray(bytes.data(), int(bytes.size()));
}

void addFlacPictures(const TagLib::List<TagLib::FLAC::Picture *> &list, QList<TagLibFile::Picture> &out)
{
    for (const TagLib::FLAC::Picture *picture : list)
        out.append({pictureTypeName(picture->type()), toQt(picture->data())});
}

void addId3Pictures(const TagLib::ID3v2::Tag *tag, QList<TagLibFile::Picture> &out)
{
    if (!tag)
        return;
    for (const TagLib::ID3v2::Frame *frame : tag->frameList("APIC")) {
        // Frames with the APIC id that are not picture frames are skipped.
        if (const auto *apic = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame *>(frame))
            out.append({pictureTypeName(apic->type()), toQt(apic->picture())});
    }
}

void addXiphPictures(TagLib::Ogg::XiphComment *comment, QList<TagLibFile::Picture> &out)
{
    if (comment)
        addFlacPictures(comment->pictureList(), out);
}

} // namespace

TagLibFile::TagLibFile(const QString &path)
{
    // The path goes through longPathW and then encodeName, giving the local 8-bit form that
    // FileRef's char* constructor takes.
    const QByteArray native = QFile::encodeName(quenlet::text::longPathW(path));
    // true reads the audio properties as well, at Average accuracy; sampleRate, lengthMs and the
    // bit depth depend on this.
    m_ref = std::make_unique<TagLib::FileRef>(native.constData(), true, TagLib::AudioProperties::Average);
}

TagLibFile::TagLibFile(const QString &path, TagsOnly)
{
    const QByteArray native = QFile::encodeName(quenlet::text::longPathW(path));
    // Audio properties are not read here, so sampleRate and lengthMs give 0 and isAlac gives false
    // for a file opened this way.
    m_ref = std::make_unique<TagLib::FileRef>(native.constData(), false);
}

TagLibFile::~TagLibFile() = default;

QList<TagLibFile::Picture> TagLibFile::pictures() const
{
    QList<Picture> out;
    if (!isOpen())
        return out;
    TagLib::File *file = m_ref->file();
    // A file has one concrete type, so at most one branch matches. A type not listed here gives an
    // empty list.
    if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file)) {
        addFlacPictures(flac->pictureList(), out);
        // A FLAC file may carry the front in an ID3v2 tag as well; its own blocks come first.
        if (flac->hasID3v2Tag())
            addId3Pictures(flac->ID3v2Tag(), out);
    } else if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file)) {
        if (mpeg->hasID3v2Tag())
            addId3Pictures(mpeg->ID3v2Tag(), out);
    } else if (auto *aiff = dynamic_cast<TagLib::RIFF::AIFF::File *>(file)) {
        // For AIFF, tag() is itself the ID3v2 tag.
        if (aiff->hasID3v2Tag())
            addId3Pictures(aiff->tag(), out);
    } else if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file)) {
        if (wav->hasID3v2Tag())
            addId3Pictures(wav->ID3v2Tag(), out);
    } else if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file)) {
        TagLib::MP4::Tag *tag = mp4->tag();
        if (tag && tag->contains("covr")) {
            for (const TagLib::MP4::CoverArt &art : tag->item("covr").toCoverArtList())
                out.append({QString(), toQt(art.data())});
        }
    } else if (auto *vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File *>(file)) {
        addXiphPictures(vorbis->tag(), out);
    } else if (auto *opus = dynamic_cast<TagLib::Ogg::Opus::File *>(file)) {
        addXiphPictures(opus->tag(), out);
    } else if (auto *oggFlac = dynamic_cast<TagLib::Ogg::FLAC::File *>(file)) {
        addXiphPictures(oggFlac->tag(), out);
    } else if (auto *speex = dynamic_cast<TagLib::Ogg::Speex::File *>(file)) {
        addXiphPictures(speex->tag(), out);
    }
    return out;
}

bool TagLibFile::isOpen() const
{
    // FileRef is null when TagLib could not open or recognise the file; every other member checks
    // this through isOpen or hasTag.
    return !m_ref->isNull();
}

bool TagLibFile::hasTag() const
{
    return isOpen() && m_ref->tag() != nullptr;
}

QString TagLibFile::title() const
{
    // An open file with no tag gives a null string, the same as an unopened one.
    return hasTag() ? toQt(m_ref->tag()->title()) : QString();
}

QString TagLibFile::artist() const
{
    return hasTag() ? toQt(m_ref->tag()->artist()) : QString();
}

QString TagLibFile::album() const
{
    return hasTag() ? toQt(m_ref->tag()->album()) : QString();
}

QString TagLibFile::genre() const
{
    return hasTag() ? toQt(m_ref->tag()->genre()) : QString();
}

void TagLibFile::setTitle(const QString &text)
{
    // Changes only TagLib's copy in memory; nothing reaches the file until save.
    if (hasTag())
        m_ref->tag()->setTitle(toTagLib(text));
}

void TagLibFile::setArtist(const QString &text)
{
    if (hasTag())
        m_ref->tag()->setArtist(toTagLib(text));
}

void TagLibFile::setAlbum(const QString &text)
{
    if (hasTag())
        m_ref->tag()->setAlbum(toTagLib(text));
}

void TagLibFile::setGenre(const QString &text)
{
    if (hasTag())
        m_ref->tag()->setGenre(toTagLib(text));
}

QStringList TagLibFile::property(const QString &name) const
{
    QStringList out;
    if (!isOpen())
        return out;
    // Searches the file's whole property map for the one name given and returns all of its values,
    // in TagLib's order.
    const TagLib::PropertyMap map = m_ref->file()->properties();
    const auto it = map.find(toTagLib(name));
    if (it == map.end())
        return out;
    for (const TagLib::String &value : it->second)
        out.append(toQt(value));
    return out;
}

void TagLibFile::setProperty(const QString &name, const QStringList &values)
{
    if (!isOpen())
        return;
    // Reads the whole map, changes one key and writes the whole map back. An empty list removes
    // the key; otherwise the key's values are replaced.
    TagLib::PropertyMap map = m_ref->file()->properties();
    if (values.isEmpty()) {
        map.erase(toTagLib(name));
    } else {
        TagLib::StringList list;
        for (const QString &value : values)
            list.append(toTagLib(value));
        map.replace(toTagLib(name), list);
    }
    m_ref->file()->setProperties(map);
}

int TagLibFile::sampleRate() const
{
    const TagLib::AudioProperties *audio = isOpen() ? m_ref->audioProperties() : nullptr;
    // 0 both for an unopened file and for one opened without audio properties.
    return audio ? audio->sampleRate() : 0;
}

qint64 TagLibFile::lengthMs() const
{
    const TagLib::AudioProperties *audio = isOpen() ? m_ref->audioProperties() : nullptr;
    return audio ? audio->lengthInMilliseconds() : 0;
}

bool TagLibFile::isAlac() const
{
    if (!isOpen())
        return false;
    const auto *mp4 = dynamic_cast<const TagLib::MP4::Properties *>(m_ref->audioProperties());
    // Only MP4 properties carry a codec, so any other format gives false.
    return mp4 && mp4->codec() == TagLib::MP4::Properties::ALAC;
}

int TagLibFile::bitsPerSample() const
{
    if (!isOpen())
        return 0;
    const TagLib::AudioProperties *p = m_ref->audioProperties();
    // Formats not listed here, such as MPEG or Ogg Vorbis, give 0.
    if (const auto *flac = dynamic_cast<const TagLib::FLAC::Properties *>(p))
        return flac->bitsPerSample();
    if (const auto *wav = dynamic_cast<const TagLib::RIFF::WAV::Properties *>(p))
        return wav->bitsPerSample();
    if (const auto *aiff = dynamic_cast<const TagLib::RIFF::AIFF::Properties *>(p))
        return aiff->bitsPerSample();
    if (const auto *mp4 = dynamic_cast<const TagLib::MP4::Properties *>(p))
        return mp4->bitsPerSample();
    if (const auto *wv = dynamic_cast<const TagLib::WavPack::Properties *>(p))
        return wv->bitsPerSample();
    if (const auto *ape = dynamic_cast<const TagLib::APE::Properties *>(p))
        return ape->bitsPerSample();
    return 0;
}

bool TagLibFile::save()
{
    // Writes the changes in memory to the file; false when the file is not open or when TagLib's
    // save fails.
    return isOpen() && m_ref->save();
}

} // namespace quenlet::tags
