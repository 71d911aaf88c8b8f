/*
 * Translates the values of a layout row into what Qt draws with: pixel geometry, palette colours,
 * a font and rich text for a caption. The functions keep no changing state between calls, and
 * applyColours is the one that alters a widget; the others return values. Colours pass from a
 * specification through resolveColour into the palette roles that colourRoles picks for the
 * control's kind. Fonts pass from charset to writing system to installed family before tableFont
 * sets size and style.
 */
#include "window/table_rendering.h"

#include <QApplication>
#include <QStringList>
#include <QWidget>
#include <cmath>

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
    for (const char* word : {"Serif", "Song", "Sung", "Ming", "宋"}) {
        if (name.contains(QString::fromUtf8(word), Qt::CaseInsensitive) &&
            !name.contains(QStringLiteral("Sans"), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

} // namespace

int twipsToPixels(int twips, qreal dpi) {
    // `dpi` is floating point, so nothing is cut off before the rounding: 1000 twips at 96 dpi
    // give 66.67, hence 67 pixels. Halves round away from zero.
    return static_cast<int>(std::lround(twips * dpi / kTwipsPerInch));
}

QRect twipsToPixels(const TwipRect& rect, qreal dpi) {
    // Position and size are rounded separately, so a right edge can differ by a pixel from the
    // rounded sum: at 96 dpi a left of 22 and a width of 22 give 1 + 1 = 2, while 44 twips give 3.
    return QRect(twipsToPixels(rect.left, dpi), twipsToPixels(rect.top, dpi),
                 twipsToPixels(rect.width, dpi), twipsToPixels(rect.height, dpi));
}

QColor menuTextColour() {
    return QApplication::palette("QMenu").color(QPalette::Active, QPalette::WindowText);
}

QColor resolveColour(const ColourSpec& wanted, const QColor& styleColour) {
    switch (wanted.source) {
    case ColourSource::Rgb:
        return QColor(wanted.red, wanted.green, wanted.blue);
    case ColourSource::MenuText:
        return menuTextColour();
    // Leaves the switch for the shared return, which also covers a value outside the enumerators.
    case ColourSource::Style:
        break;
    }
    return styleColour;
}

ColourRoles colourRoles(ControlKind kind) {
    switch (kind) {
    case ControlKind::TextBox:
    case ControlKind::FileListBox:
        return {QPalette::Text, QPalette::Base};
    case ControlKind::Button:
    case ControlKind::GraphicalButton:
        return {QPalette::ButtonText, QPalette::Button};
    case ControlKind::Label:
        break;
    }
    return {QPalette::WindowText, QPalette::Window};
}

void applyColours(QWidget& widget, ControlKind kind, const ColourSpec& foreground,
                  const ColourSpec& background) {
    const ColourRoles roles = colourRoles(kind);
    // A copy that still holds the widget's present colours. A Style colour resolves to these, so a
    // colour set by an earlier call stays when a later one asks for Style.
    QPalette palette = widget.palette();
    // Every colour group, so the control keeps its colours when its window is inactive.
    palette.setColor(roles.foreground, resolveColour(foreground, palette.color(roles.foreground)));
    palette.setColor(roles.background, resolveColour(background, palette.color(roles.background)));
    widget.setPalette(palette);
    // A label paints nothing behind its text unless told to.
    if (roles.background == QPalette::Window && background.source != ColourSource::Style) {
        // This is only ever switched on here; a later call with a Style background leaves it on.
        widget.setAutoFillBackground(true);
    }
}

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
    // With no family for the writing system there is no first entry to take, so the requested name
    // goes back unchanged.
    return installed.isEmpty() ? family : installed.front();
}

QFont tableFont(const FontSpec& wanted, const QFont& base) {
    QFont font = base;
    if (wanted.family != nullptr) {
        const QString family =
            resolveFamily(QString::fromUtf8(wanted.family), writingSystemOfCharset(wanted.charset));
        // Replaces the base font's whole family list, so none of its families remains as a
        // fallback ahead of the matcher's own choice.
        font.setFamilies({family});
    }
    if (wanted.points > 0) {
        font.setPointSizeF(wanted.points);
    }
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

QString tightLines(const QString& caption, int pitch) {
    // The pitch is filled in first and the caption last, so a "%1" inside the caption stays plain
    // text. Escaping keeps "<" and "&" from being read as markup, and the fixed line height type
    // holds the pitch even when the font is taller.
    return QStringLiteral("<p style=\"margin:0; line-height:%1px; -qt-line-height-type:fixed\">"
                          "%2</p>")
        .arg(pitch)
        .arg(caption.toHtmlEscaped());
}

} // namespace tarvelin::window
