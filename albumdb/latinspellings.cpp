#include "albumdb/latinspellings.h"

#include "albumdb/mbtext.h"

namespace mbtext {

namespace {

// The letters that have a Latin skeleton of their own.
constexpr int nonLatinScripts = (1 << kGreek) | (1 << kCyrillic) | (1 << kHebrew) | (1 << kArabic);

std::vector<std::string> latinSpellingsUtf8(std::string_view text, unsigned modeBits)
{
    // Every mode reads a non-Latin text through its skeleton; Latin texts have no rules yet.
    static_cast<void>(modeBits);
    if ((scriptFlags(text) & nonLatinScripts) == 0)
        return {};
    std::string key = skeleton(text);
    if (key.empty())
        return {};
    return {std::move(key)};
}

} // namespace

QStringList latinSpellings(const QString &text, const QList<int> &modes)
{
    unsigned bits = 0;
    for (int mode : modes) {
        if (mode >= 0 && mode < 32)
            bits |= 1u << unsigned(mode);
    }
    const QByteArray utf8 = text.toUtf8();
    QStringList out;
    for (const std::string &spelling : latinSpellingsUtf8(std::string_view(utf8.constData(), size_t(utf8.size())), bits)) {
        const QString shown = QString::fromStdString(spelling);
        if (!out.contains(shown))
            out.append(shown);
    }
    return out;
}

} // namespace mbtext
