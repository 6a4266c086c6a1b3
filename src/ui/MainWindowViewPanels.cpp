#include "ui/MainWindowViewState.h"

// The speech panel and the settings modal come with the speech and provider work; the full view
// already leaves them their place.
void DrawSpeechConfiguration(MainWindowView::Implementation& /*view*/) {}
void DrawSettingsModal(MainWindowView::Implementation& /*view*/) {}
