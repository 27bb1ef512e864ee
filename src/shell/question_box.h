// Message boxes whose buttons answer to their keys: the first letter of each
// button's text (Y, N for the default texts) and Escape for Cancel, or for No
// when the question has no Cancel.
#pragma once

#include <QMessageBox>
#include <QString>

#include "core/ui_texts.h"

namespace kavio::shell {

// Puts a question with the IDS_YES / IDS_NO (/ IDS_CANCEL) buttons; returns
// QMessageBox::Yes, No or Cancel.
QMessageBox::StandardButton AskQuestion(QWidget* parent, const core::UiTexts& texts, const QString& caption,
                                        const QString& text, bool with_cancel);

// Gives each button of a box the plain-letter key of its text's first letter.
void KeyButtonsByInitial(QMessageBox& box);

}  // namespace kavio::shell
