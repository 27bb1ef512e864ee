/*
 * Asks a modal Yes/No or Yes/No/Cancel question. The buttons carry the UI texts, each button gets
 * its first letter as a plain-key shortcut, and every way of closing the box is turned into one of
 * the box's own buttons.
 */
#include "shell/question_box.h"

#include <QAbstractButton>
#include <QKeySequence>

#include "shell/text_convert.h"

namespace kavio::shell {

// Ampersands are dropped so "&Yes" still keys by Y. Buttons whose text is empty or starts with
// punctuation get no key. Two buttons with the same initial both get that key.
void KeyButtonsByInitial(QMessageBox& box) {
    for (QAbstractButton* button : box.buttons()) {
        QString text = button->text();
        text.remove(QLatin1Char('&'));
        if (text.isEmpty() || !text.at(0).isLetterOrNumber()) continue;
        // QMessageBox presses a button whose shortcut is the plain key typed.
        button->setShortcut(QKeySequence(text.at(0).toUpper()));
    }
}

QMessageBox::StandardButton AskQuestion(QWidget* parent, const core::UiTexts& texts, const QString& caption,
                                        const QString& text, bool with_cancel) {
    QMessageBox box(QMessageBox::Question, caption, text,
                    QMessageBox::Yes | QMessageBox::No | (with_cancel ? QMessageBox::Cancel : QMessageBox::NoButton),
                    parent);
    box.button(QMessageBox::Yes)->setText(TextToQt(texts.UiText("IDS_YES")));
    box.button(QMessageBox::No)->setText(TextToQt(texts.UiText("IDS_NO")));
    if (with_cancel) box.button(QMessageBox::Cancel)->setText(TextToQt(texts.UiText("IDS_CANCEL")));
    box.setEscapeButton(with_cancel ? QMessageBox::Cancel : QMessageBox::No);
    // This runs after the texts are set at 26–28 because it reads them; run earlier, it would key
    // the buttons by Qt's default texts.
    KeyButtonsByInitial(box);
    const int answer = box.exec();
    if (answer == QMessageBox::Yes || answer == QMessageBox::No) return QMessageBox::StandardButton(answer);
    // Any other result of exec() is answered as the escape button chosen above, so callers only
    // ever see Yes, No or Cancel.
    return with_cancel ? QMessageBox::Cancel : QMessageBox::No;
}

}  // namespace kavio::shell
