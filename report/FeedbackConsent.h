#ifndef REPORT_FEEDBACKCONSENT_H
#define REPORT_FEEDBACKCONSENT_H

#include <string>
#include <vector>

/// The administrator's consent to error reports, kept in marker files under
/// /var/nordavine so that it holds for every later run, and the product and
/// group the host's reports speak for. The consent is read from the files
/// on every call, never cached.

/// Whether the loaded builds allow error reports at all; false until a build
/// loading says otherwise.
void feedbackAllowed(bool allowed);
/// Makes an undecided consent count as given for the rest of the process.
void setFeedbackDefaultOn();
/// Gives (on) or refuses the consent. Raises the file errors of creating the
/// directory (err_mkdir) or a marker (err_filewrite1).
void setFeedbackEnabled(bool on);
/// 0 given, 1 refused (a refusal wins over a consent), 2 undecided.
int feedbackState();
bool isFeedbackUndecided();
bool isFeedbackOn();
/// Whether a report may be sent now: allowed, and the consent given or
/// undecided while undecided counts as given.
bool isFeedbackEnabled();
/// The recorded product, trimmed; "quarn" when none is recorded.
std::string readFeedbackProduct();
/// Write the value as it is, without a line end. A directory that cannot be
/// made raises err_mkdir; a file that cannot be written stays as it was.
void writeFeedbackProduct(const std::string& product);
void writeFeedbackGroupId(const std::string& groupId);
/// The files the two writers above replace whole.
std::vector<std::string> feedbackValueFiles();

#endif
