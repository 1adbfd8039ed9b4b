// Arbitrary bytes through the decoding of text files, the repair of misread texts and the name
// patterns the scan applies to what the decoded text holds.

#include "text/discnames.h"
#include "text/placeholders.h"
#include "text/scantext.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace quenlet;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = text::decodeTextFile(bytes);

    // The same bytes as a tag text read in Latin-1 and in each hinted script.
    const QString latin1 = QString::fromLatin1(bytes);
    for (int hint = 0; hint <= 7; ++hint)
        text::repairMojibake(latin1, text::Script(hint));
    text::repairMojibake(text, text::dominantScript(text));
    text::plausibility(text, text::Script::Greek);
    text::stripWebAddresses(text);
    text::looksGarbled(text);

    names::isPlaceholderTitle(text);
    QString artist;
    QString title;
    scan::splitFolderName(text, latin1, artist, title);
    scan::discFolderNumber(text, &title);
    scan::titledDiscFolderNumber(text, &title);
    scan::dropDiscTag(text);
    scan::dropDiscTag(text, scan::DiscTagCut::TagsOnly);
    scan::dropDiscWords(text);
    scan::dropFormatWord(text);
    const qsizetype half = text.size() / 2;
    scan::bareTrackTitle(text, text.left(half), text.mid(half));
    return 0;
}
