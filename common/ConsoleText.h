#ifndef COMMON_CONSOLETEXT_H
#define COMMON_CONSOLETEXT_H

#include <cstddef>
#include <string>
#include <vector>

/// Columns a terminal gives the character: 0 for combining marks, format
/// characters (the direction marks among them) and controls, 2 for East Asian
/// wide and full-width characters, 1 for every other character.
int characterWidth(char32_t character);

/// Columns the UTF-8 text takes on a terminal; a byte that starts no valid
/// sequence counts as one column.
std::size_t displayWidth(const std::string& text);

/// The paragraph broken into lines of at most width columns. A line ends
/// after a blank (which it keeps, as the option help always has) or before
/// one, or between two characters where East Asian text may break; a word is
/// cut only when its line holds no such place, and then between two
/// characters, never inside one nor before a combining mark. A line after the
/// first drops one leading blank unless a second one follows. A width of 0, or
/// a paragraph that fits, gives the paragraph as its only line.
std::vector<std::string> wrapParagraph(const std::string& paragraph, std::size_t width);

/// The text for plain-text output: the character references the catalog's
/// texts may hold ("&lt;", "&gt;", "&amp;", "&quot;", "&apos;", "&#N;",
/// "&#xH;") become their characters; any other "&" stays as it is.
std::string consoleText(const std::string& text);

/// The bidirectional formatting characters: the left-to-right, right-to-left
/// and Arabic letter marks, the embeddings, overrides and isolates and their ends.
bool isDirectionMark(char32_t character);

/// The text without the direction marks at its start and at its end.
std::string trimDirectionMarks(const std::string& text);

#endif
