/*
 * Hands the text to ShowError under ApplicationCaption.
 */
#include "app/MessageBox.h"

void ShowFatalError(MessageBox& box, std::string_view text) {
    box.ShowError(ApplicationCaption, text);
}
