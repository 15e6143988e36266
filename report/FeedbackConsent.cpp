/*
 * Keeps the consent as two marker files whose presence, not content, is the answer, and the
 * product and group as small value files beside them. feedbackState() turns the markers into one
 * number that the other queries build on. Two process-wide flags, neither written to disk, then
 * decide in isFeedbackEnabled() whether that answer counts.
 */
#include "report/FeedbackConsent.h"

#include "common/SystemPaths.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "messages/MessageFormat.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

const std::size_t maxProductFile = 1 << 20;

// Both start off, so isFeedbackEnabled() is false until feedbackAllowed(true) is called, even with
// a consent on disk.
bool allowed = false;
bool defaultOn = false;

std::string feedbackFile(const char* name)
{
    return std::string(paths::feedbackDirectory) + "/" + name;
}

/// The directory of the files, made when missing; something else in its
/// place fails as a directory that cannot be made.
void makeFeedbackDirectory()
{
    const std::string directory = paths::feedbackDirectory;
    fileops::create_directory(directory);
    if (!fileops::is_directory(directory)) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_mkdir", {directory, std::strerror(ENOTDIR)});
    }
}

void writeValue(const char* name, const std::string& value)
{
    makeFeedbackDirectory();
    fileops::tryWriteFileAtomically(feedbackFile(name), value, 0644);
}

}  // namespace

void feedbackAllowed(bool value)
{
    allowed = value;
}

void setFeedbackDefaultOn()
{
    defaultOn = true;
}

void setFeedbackEnabled(bool on)
{
    fileops::create_directory(paths::feedbackDirectory);
    const std::string enabled = feedbackFile("feedback-enabled");
    const std::string disabled = feedbackFile("feedback-disabled");
    // The order matters because a refusal wins. When refusing, its marker is made first, so a
    // failure to remove the other one still leaves the state at 1. When consenting, the refusal
    // must go, or the new marker would have no effect.
    if (on) {
        if (fileops::exists(disabled)) {
            fileops::remove(disabled);
        }
        fileops::touch(enabled);
    } else {
        fileops::touch(disabled);
        if (fileops::exists(enabled)) {
            fileops::remove(enabled);
        }
    }
}

int feedbackState()
{
    if (fileops::exists(feedbackFile("feedback-disabled"))) {
        return 1;
    }
    return fileops::exists(feedbackFile("feedback-enabled")) ? 0 : 2;
}

bool isFeedbackUndecided()
{
    return feedbackState() == 2;
}

bool isFeedbackOn()
{
    return feedbackState() == 0;
}

bool isFeedbackEnabled()
{
    if (!allowed) {
        return false;
    }
    // Read once, so both tests below judge the same state even if the markers change meanwhile.
    const int state = feedbackState();
    return state == 0 || (state == 2 && defaultOn);
}

std::string readFeedbackProduct()
{
    // The file is the administrator's; only its first megabyte is read.
    std::ifstream file(feedbackFile("feedback-product"), std::ios::binary);
    // The buffer is cut to the bytes really read. A missing file reads none and so ends up as
    // "quarn", as does one with only blanks.
    std::string product(maxProductFile, '\0');
    file.read(&product[0], static_cast<std::streamsize>(product.size()));
    product.resize(static_cast<std::size_t>(file.gcount()));
    product = trim(product);
    return product.empty() ? std::string("quarn") : product;
}

void writeFeedbackProduct(const std::string& product)
{
    writeValue("feedback-product", product);
}

void writeFeedbackGroupId(const std::string& groupId)
{
    writeValue("feedback-group-id", groupId);
}

std::vector<std::string> feedbackValueFiles()
{
    return {feedbackFile("feedback-product"), feedbackFile("feedback-group-id")};
}
