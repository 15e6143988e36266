#include "patches/MUPatch.h"

#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/SystemPaths.h"
#include "common/Termination.h"
#include "common/error.h"
#include "common/fileops.h"
#include "messages/Messages.h"
#include "packages/ProgressValueRender.h"
#include "patches/MUInstalledDB.h"

#include <sstream>

std::vector<std::string> patchedFiles;

MUEntity::MUEntity(const std::shared_ptr<Progress>& progress) : status(NEW), progress(progress) {}

MUEntity::~MUEntity() = default;

MUEntityCmd::MUEntityCmd(const std::string& command, const std::shared_ptr<Progress>& progress)
    : MUEntity(progress), command(command)
{
}

void MUEntityCmd::check()
{
    progress->set(progress->current, progress->total + 1);
    status = CHECKED;
}

void MUEntityCmd::prepare()
{
    status = PREPARED;
}

bool MUEntityCmd::revertible() const
{
    return status != APPLIED && status != FAILED;
}

void MUEntityCmd::apply()
{
    progress->step(Messages::getMessage("mu_executing") + Messages::getMessage("mu_total_progress") + command);
    std::istringstream noInput;
    std::ostringstream output;
    std::ostringstream errorOutput;
    std::unique_ptr<ChildProcess> child = ChildProcess::create(command, &noInput, &output, &errorOutput);
    // An interrupt stops the command and everything it started; the cancel
    // then ends the patch like any error of an item.
    child->terminateOnInterrupt = true;
    child->wait(false);
    child.reset();
    checkTermination();
    // Only the error output tells: installers of old patches exit 0 after
    // complaining, and some tools exit non-zero with nothing to report.
    status = errorOutput.str().empty() ? APPLIED : FAILED;
    Log::Line(Log::debug) << output.str() << errorOutput.str();
}

MUPatch::MUPatch(const std::string& productId, const std::string& productVersion, const std::string& version,
                 const std::string& timestamp, bool security, bool forced, const std::string& type)
    : productId(productId),
      productVersion(productVersion),
      version(version),
      timestamp(timestamp),
      security(security),
      forced(forced),
      type(type)
{
}

std::string MUPatch::label() const
{
    return productId + "-" + productVersion + "~patch" + version.toFullString();
}

std::string MUPatch::notAppliedLine() const
{
    return "Patch " + label() + " was not applied; the next run of the installer applies it again.";
}

namespace {

/// Printed after the cause, as the last line of the error; an interrupt
/// says all there is to say by itself.
void addNotApplied(error& e, const MUPatch& patch)
{
    if (!wasTerminated()) {
        e.addTrailer(error::unset, error::unset, error::unset, error::unset);
        e.lines.front() = patch.notAppliedLine();
    }
}

}  // namespace

void MUPatch::runPass(void (MUEntity::*pass)(), const char* what)
{
    for (const auto& item : items) {
        try {
            ((*item).*pass)();
        } catch (error& e) {
            e.wrap(error::unset, error::unset, error::unset, error::unset)
                << "error during " << what << " patch " << label();
            addNotApplied(e, *this);
            throw;
        }
    }
}

void MUPatch::revertItems(std::size_t count)
{
    while (count > 0) {
        items[--count]->revert();
    }
    // The files put back are the very files that were there, contexts and all.
    patchedFiles.clear();
}

void MUPatch::check()
{
    runPass(&MUEntity::check, "check");
}

void MUPatch::prepare()
{
    runPass(&MUEntity::prepare, "prepare");
}

void MUPatch::apply()
{
    applyUncommitted();
    commit();
}

void MUPatch::applyUncommitted()
{
    unsigned applied = 0;
    unsigned skipped = 0;
    unsigned failed = 0;
    std::size_t reached = 0;
    try {
        for (; reached < items.size(); ++reached) {
            // A stop asked for while an item wrote its file ends the patch
            // between two items: the ones applied go back, and the patch is
            // applied whole by a later run.
            checkTermination();
            const auto& item = items[reached];
            item->apply();
            if (item->status == MUEntity::APPLIED) {
                ++applied;
            } else if (item->status == MUEntity::FAILED) {
                ++failed;
            } else {
                ++skipped;
            }
        }
        checkTermination();
        finalize();
    } catch (error& e) {
        revertItems(reached);
        e.wrap(error::unset, error::unset, error::unset, error::unset) << "can't apply patch " << label();
        addNotApplied(e, *this);
        throw;
    } catch (...) {
        revertItems(reached);
        throw;
    }
    Log::Line(Log::warning) << "Patch " << label() << " installation summary: " << applied << " items applied, "
                            << skipped << " items skipped, " << failed << " items failed.";
    MUInstalledDB::instance().setInstalled(*this);
}

void MUPatch::commit()
{
    for (const auto& item : items) {
        item->commit();
    }
}

void MUPatch::putBack()
{
    revertItems(items.size());
}

bool MUPatch::canBePutBack() const
{
    for (const auto& item : items) {
        if (!item->revertible()) {
            return false;
        }
    }
    return true;
}

void MUPatch::finalize()
{
    try {
        restoreSelinuxContexts();
    } catch (error& e) {
        e.wrap(error::unset, error::unset, error::unset, error::unset)
            << "can't finalize application of patch " << label();
        throw;
    }
}

void restoreSelinuxContexts()
{
    if (patchedFiles.empty()) {
        return;
    }
    // The list belongs to this finalization whatever happens below.
    std::vector<std::string> files;
    files.swap(patchedFiles);
    std::string program;
    if (fileops::exists(paths::restorecon)) {
        program = paths::restorecon;
    } else if (fileops::exists(paths::restoreconUsr)) {
        program = paths::restoreconUsr;
    }
    if (program.empty()) {
        return;
    }
    Log::Line(Log::info) << "Restoring SELinux security context for patched files";
    std::string list;
    for (const std::string& file : files) {
        list += file + "\n";
    }
    std::istringstream input(list);
    std::ostringstream output;
    std::ostringstream errorOutput;
    std::unique_ptr<ChildProcess> child = ChildProcess::create(program + " -i -f -", &input, &output, &errorOutput);
    child->wait(false);
    Log::Line(Log::debug) << output.str() << errorOutput.str();
}
