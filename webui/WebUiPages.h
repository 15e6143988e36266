#ifndef WEBUI_WEBUIPAGES_H
#define WEBUI_WEBUIPAGES_H

#include <string>
#include <vector>

/// Where the administrator stands in the web wizard: the page ids visited
/// since the last reset, in order; the last one is the current page. The
/// front end redirects to the current page after every form, and commands
/// check that their page was reached. Going back is a reset followed by the
/// pages the wizard's state reaches again.
class WebUiPages {
public:
    /// Empties the list, then appends "summary".
    void reset();
    /// Appends the id and makes it current, unless the list holds it already:
    /// then nothing changes, so setting an earlier page never moves back.
    void setCurrent(const std::string& page);
    /// The last id; "" for the empty list (before the first turn).
    std::string current() const;
    /// Exact, case-sensitive.
    bool contains(const std::string& page) const;

    const std::vector<std::string>& list() const { return pages; }

private:
    std::vector<std::string> pages;
};

#endif
