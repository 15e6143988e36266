#ifndef CONSOLE_DIALOG_H
#define CONSOLE_DIALOG_H

#include <string>

/// What a wizard page's run answers. The driver treats forward, back and quit
/// specially and shows the current page again for any other code; yes and no
/// are read by the code that asked the question.
enum DialogResult : int {
    DLG_FORWARD = 200,
    DLG_BACK = 201,
    DLG_QUIT = 202,
    DLG_YES = 203,
    DLG_NO = 204,
    DLG_DONE = 205
};

/// One page of the wizard. The models below hold what a page shows and
/// decides; the console classes derived from them draw the page and read the
/// answer. Pages are deleted through this class by whoever created them.
class Dialog {
public:
    virtual ~Dialog();
    /// Shows the page, reads the answer and returns a DialogResult.
    virtual int run() = 0;
};

/// The welcome page.
class DlgHello : public Dialog {
};

/// A yes/no question; with defaultYes an empty answer means yes.
class DlgYesNo : public Dialog {
public:
    DlgYesNo(const std::string& text, bool defaultYes) : text(text), defaultYes(defaultYes) {}

    std::string text;
    bool defaultYes;
    /// The text is one catalog text of prose: its line breaks, made for 80
    /// columns, may give way on a narrower terminal.
    bool prose = false;
};

/// A text shown once; run returns DLG_DONE.
class DlgMessage : public Dialog {
public:
    explicit DlgMessage(const std::string& text) : text(text) {}

    std::string text;
};

/// A one-line question with a default; run stores the answer (the default
/// for an empty line) and returns DLG_DONE.
class DlgPrompt : public Dialog {
public:
    DlgPrompt(const std::string& question, const std::string& defaultValue)
        : question(question), defaultValue(defaultValue)
    {
    }

    std::string question;
    std::string defaultValue;
    std::string answer;
};

#endif
