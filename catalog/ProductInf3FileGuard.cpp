#include "catalog/ProductInf3FileGuard.h"

#include "common/Log.h"
#include "common/Md5.h"
#include "common/Termination.h"
#include "common/error.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "packages/ProgressValueRender.h"

#include <exception>

bool newBuildAvailable = false;

ProductInf3FileGuard::ProductInf3FileGuard(const FileFetcher& runFetcher, const std::string& name)
    : fetcher(runFetcher), name(name), exceptionsAtConstruction(std::uncaught_exceptions())
{
    localPath = fetcher.fetchDocument(name);
    md5 = md5HexOfFile(localPath);
    if (md5.empty()) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_md5_pre", {localPath});
    }
}

ProductInf3FileGuard::~ProductInf3FileGuard()
{
    // A run that ends by an error or an interrupt has no use for the check,
    // and must not wait for a download on its way out. An interrupt still
    // pending is left for the run to raise: the download would raise it here,
    // where nothing may leave, and the run would end as if none had come.
    if (terminationRequests() > 0 || std::uncaught_exceptions() > exceptionsAtConstruction) {
        return;
    }
    try {
        checkForNewBuild();
    } catch (const error& e) {
        std::string text = e.text();
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        Log::Line(Log::warning) << "ProductInf3FileGuard: unable to check " << name << ": " << text;
    } catch (const std::exception& e) {
        Log::Line(Log::warning) << "ProductInf3FileGuard: unable to check " << name << ": " << e.what();
    } catch (...) {
        // Nothing may leave a destructor; there is nothing more to say.
    }
}

void ProductInf3FileGuard::checkForNewBuild()
{
    if (fetcher.progressRenderer()) {
        fetcher.progressRenderer()->quiet = true;
    }
    const std::string path = fetcher.fetchDocument(name);
    const std::string current = md5HexOfFile(path);
    if (current.empty()) {
        Log::Line(Log::notice) << Messages::getMessage("err_chk_md5") << path;
        return;
    }
    const char* result;
    if (current == md5) {
        // Another guard may have seen a change already; the run as a whole has a new build then.
        result = newBuildAvailable ? "changed" : "didn't change";
    } else {
        Log::Line(Log::notice) << Messages::getMessage("new_build_avail");
        newBuildAvailable = true;
        result = "changed";
    }
    Log::Line(Log::info) << "ProductInf3FileGuard destroyed. Build " << result;
}
