#ifndef COMMON_CONSOLETEXT_H
#define COMMON_CONSOLETEXT_H

#include <cstddef>
#include <string>
#include <vector>

/// Columns a terminal gives the character: 0 for combining marks, format
/// characters (the direction marks among them) and controls, 2 for East Asian
/// wide and full-width characters, 1 for every other character.
int characterWidth(char32_t character);

/// Chinese and Japanese characters, which separate their words by no blank
/// and may part between any two of them. Korean separates words by blanks.
bool isIdeographic(char32_t character);

/// The last character of the UTF-8 text; 0 for none, U+FFFD for a byte that
/// ends no valid sequence.
char32_t lastCharacter(const std::string& text);

/// The project's own Thai words, each a word where the system's Thai
/// dictionary would cut it (loanwords it does not know).
const std::vector<std::string>& thaiWords();

/// Columns the UTF-8 text takes on a terminal; a byte that starts no valid
/// sequence counts as one column.
std::size_t displayWidth(const std::string& text);

/// The paragraph broken into lines of at most width columns. A line ends
/// after a blank (which it keeps, as the option help always has) or before
/// one, between two characters where Chinese or Japanese text may break, or
/// where a Thai word ends (as the system's Thai dictionary tells). A run of
/// Thai or Lao letters, which have no blanks between their words, is cut
/// elsewhere only when its line holds no such place, and then between two letters,
/// never inside one: not before a combining mark or a vowel written after its
/// consonant, nor after one written before it. Any other word is never cut: a
/// word longer than the line stands whole on a line of its own, wider than
/// width. A line after the first drops one leading blank unless a second one
/// follows. A width of 0, or a paragraph that fits, gives the paragraph as its
/// only line.
std::vector<std::string> wrapParagraph(const std::string& paragraph, std::size_t width);

/// As above, with a first line of at most firstWidth columns: the rest of a
/// row that already holds text. When firstWidth is less than width, a word
/// that does not fit there moves on whole: the first line is empty.
std::vector<std::string> wrapParagraph(const std::string& paragraph, std::size_t width, std::size_t firstWidth);

/// The longest start of the text that takes at most width columns and ends
/// between two characters, never inside one (a combining mark or a Thai vowel
/// stays with the letter it belongs to).
std::string cutToWidth(const std::string& text, std::size_t width);

/// The line with each tab replaced by the blanks up to the next multiple of
/// eight columns, as a terminal shows it.
std::string expandTabs(const std::string& line);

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
