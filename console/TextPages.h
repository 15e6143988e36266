#ifndef CONSOLE_TEXTPAGES_H
#define CONSOLE_TEXTPAGES_H

#include "console/Dialog.h"
#include "console/DlgAdvSettings.h"
#include "console/TextDialog.h"

#include <initializer_list>
#include <string>

/// The welcome page: forward (F, N, Enter) or quit (Q).
class TextDlgHello : public DlgHello, public TextDialog {
public:
    int run() override;
    void printPage();
};

/// The advanced settings, shown only: back (B, P, Enter) or quit (Q); with
/// the quit-only flag only quit (Q, Enter).
class TextDlgAdvSettings : public DlgAdvSettings, public TextDialog {
public:
    using DlgAdvSettings::DlgAdvSettings;
    int run() override;
    void printPage();
};

/// A text with a pause; answers DLG_DONE.
class TextDlgMessage : public DlgMessage, public TextDialog {
public:
    using DlgMessage::DlgMessage;
    int run() override;
};

/// A one-line question; stores the answer and answers DLG_DONE.
class TextDlgPrompt : public DlgPrompt, public TextDialog {
public:
    using DlgPrompt::DlgPrompt;
    int run() override;
};

/// A yes/no question, asked until the answer is y, yes, n or no in any case
/// (or an empty line when the default is yes).
class TextDlgYesNo : public DlgYesNo, public TextDialog {
public:
    using DlgYesNo::DlgYesNo;
    int run() override;
};

/// Writes the legend: its header, one line per catalog text, an empty line
/// and the prompt text, which the action prompt then follows.
void printLegend(std::initializer_list<const char*> keys, const char* prompt);

#endif
