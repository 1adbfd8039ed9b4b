#include "library/taglibfile.h"

#include "text/scantext.h"

#include <QFile>

#include <taglib/fileref.h>
#include <taglib/mp4file.h>
#include <taglib/mp4properties.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

namespace quenlet::tags {

namespace {

QString toQt(const TagLib::String &text)
{
    return QString::fromUtf8(text.toCString(true));
}

TagLib::String toTagLib(const QString &text)
{
    return TagLib::String(text.toUtf8().constData(), TagLib::String::UTF8);
}

} // namespace

TagLibFile::TagLibFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(quenlet::text::longPathW(path));
    m_ref = std::make_unique<TagLib::FileRef>(native.constData(), true, TagLib::AudioProperties::Average);
}

TagLibFile::~TagLibFile() = default;

bool TagLibFile::isOpen() const
{
    return !m_ref->isNull();
}

bool TagLibFile::hasTag() const
{
    return isOpen() && m_ref->tag() != nullptr;
}

QString TagLibFile::title() const
{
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
    return mp4 && mp4->codec() == TagLib::MP4::Properties::ALAC;
}

bool TagLibFile::save()
{
    return isOpen() && m_ref->save();
}

} // namespace quenlet::tags
