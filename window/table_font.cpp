/*
 * Turns a requested font into a QFont drawn with an installed family. The charset number picks a
 * writing system, which narrows the installed families; the family is then looked up among those
 * in falling order of preference. Size and a plain style go onto a copy of the base font, so the
 * caller's font is unchanged.
 */
#include "window/table_font.h"

#include <QStringList>

namespace tarvelin::window {
namespace {

// Families that stand in for a Song-style font, best first.
const QStringList& songFamilies() {
    static const QStringList families = {
        QStringLiteral("宋体"),
        QStringLiteral("SimSun"),
        QStringLiteral("NSimSun"),
        QStringLiteral("Noto Serif CJK SC"),
        QStringLiteral("Source Han Serif SC"),
        QStringLiteral("AR PL UMing CN"),
        QStringLiteral("AR PL SungtiL GB"),
    };
    return families;
}

// Whether `name` reads like the name of a Song-style (serif) family.
bool looksSongStyle(const QString& name) {
    // "Sans" anywhere in the name outweighs a match: "Noto Serif CJK TC" passes through "Serif",
    // while "Sans Serif" is refused.
    for (const char* word : {"Serif", "Song", "Sung", "Ming", "宋"}) {
        if (name.contains(QString::fromUtf8(word), Qt::CaseInsensitive) &&
            !name.contains(QStringLiteral("Sans"), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

} // namespace

QFontDatabase::WritingSystem writingSystemOfCharset(int charset) {
    switch (charset) {
    case 134:
        return QFontDatabase::SimplifiedChinese;
    case 136:
        return QFontDatabase::TraditionalChinese;
    case 128:
        return QFontDatabase::Japanese;
    case 129:
        return QFontDatabase::Korean;
    default:
        return QFontDatabase::Any;
    }
}

QString resolveFamily(const QString& family, QFontDatabase::WritingSystem system) {
    const QStringList installed = QFontDatabase::families(system);
    if (installed.contains(family, Qt::CaseInsensitive)) {
        return family;
    }
    for (const QString& candidate : songFamilies()) {
        if (installed.contains(candidate, Qt::CaseInsensitive)) {
            return candidate;
        }
    }
    for (const QString& candidate : installed) {
        if (looksSongStyle(candidate)) {
            return candidate;
        }
    }
    return installed.isEmpty() ? family : installed.front();
}

QFont tableFont(const FontSpec& wanted, const QFont& base) {
    QFont font = base;
    // A null family keeps the base font's families, and its charset is then not looked at.
    if (wanted.family != nullptr) {
        const QString family =
            resolveFamily(QString::fromUtf8(wanted.family), writingSystemOfCharset(wanted.charset));
        font.setFamilies({family});
    }
    // Qt takes only sizes above zero, so zero or less keeps the base font's size.
    if (wanted.points > 0) {
        font.setPointSizeF(wanted.points);
    }
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

} // namespace tarvelin::window
