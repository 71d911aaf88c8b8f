#pragma once

#include "formatter/format/meaning/meaning_check.h"
#include "formatter/format/meaning/preprocessing_tokens.h"

#include <QStringList>
#include <string>
#include <vector>

namespace tarvelin::testing {

// The texts of the tokens of `ranges` in `tokens`, each range's one space apart.
inline QStringList textsOf(const formatter::PpTokens& tokens,
                           const std::vector<formatter::TokenRange>& ranges) {
    QStringList texts;
    for (const formatter::TokenRange& range : ranges) {
        QStringList words;
        for (std::size_t i = range.first; i <= range.last; ++i) {
            words << QString::fromStdString(std::string(tokens.text(i)));
        }
        texts << words.join(' ');
    }
    return texts;
}

} // namespace tarvelin::testing
