#ifndef STYLESHEETS_H
#define STYLESHEETS_H

#include <QString>

class QWidget;

// Style texts shared by more than one window. There is no application-wide
// style sheet: every page sets these on its own widgets.
extern const QString numberPattern;
extern const QString buttonStyle;
extern const QString buttonActiveStyle;
extern const QString headerViewStyle;
extern const QString labelStyle;
extern const QString menuStyle;
extern const QString menuBarStyle;
extern const QString hScrollBarStyle;
extern const QString vScrollBarStyle;
extern const QString headerSectionStyle;
extern const QString darkTableStyle;
extern const QString spinButtonStyle;

extern const QString lineEditStyle;
extern const QString pageBackgroundStyle;
extern const QString textEditStyle;
extern const QString textBrowserStyle;
extern const QString comboLineEditStyle;
extern const QString comboBoxStyle;
extern const QString comboPopupStyle;

// Restyles every combo box below the widget that exists now; boxes created
// later keep Qt's look, so callers run it once their combo boxes exist.
void applyComboBoxStyle(QWidget* widget);

// The common button look, 30 pixels high at least, for every button below the
// widget that exists now.
void applyButtonStyle(QWidget* widget);

#endif // STYLESHEETS_H
