// Arbitrary bytes through the fold, the words, the scripts and the skeleton, and the two halves of
// the input through name similarity. The fold's shape is checked on every input: runs of letters
// and digits with single blanks between them, and words in byte order, each once.

#include "albumdb/foldsim.h"
#include "albumdb/mbtext.h"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

bool wellShaped(const std::string &folded)
{
    if (folded.empty())
        return true;
    return folded.front() != ' ' && folded.back() != ' ' && folded.find("  ") == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);

    const std::string folded = mbtext::foldUtf8(bytes);
    require(wellShaped(folded));
    require(mbtext::foldUtf8(folded) == folded);

    const std::vector<std::string> words = mbtext::wordsOf(bytes);
    require(std::is_sorted(words.begin(), words.end()));
    require(std::adjacent_find(words.begin(), words.end()) == words.end());

    const int script = mbtext::scriptOfFolded(bytes);
    require(script >= 0 && script <= 4);
    require((mbtext::scriptFlags(bytes) & 1) == 0);
    require(wellShaped(mbtext::skeleton(bytes)));

    const std::u32string decoded = mbtext::decodeUtf8(bytes);
    require(mbtext::decodeUtf8(mbtext::encodeUtf8(decoded)) == decoded);

    const QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    const qsizetype half = text.size() / 2;
    const auto similarity = quenlet::mb::foldedSimilarity(text.left(half), text.mid(half));
    require(similarity.first >= 0.0 && similarity.first <= 1.0);
    require(similarity.second >= 0.0 && similarity.second <= similarity.first + 1e-12);
    quenlet::mb::nameWords(text);
    quenlet::mb::foldSkeleton(text);
    return 0;
}
