// Parameter values in and out of a run: offered from the options, kept in
// the component options file of the home directory, and exported to the
// parameters files that the packages' scripts read during the installation.

#include "params/ParamManager.h"

#include "common/ComponentOptionsFile.h"
#include "common/Log.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "components/ComponentSettings.h"
#include "components/ZuComponent.h"
#include "catalog/Build.h"
#include "messages/MessageFormat.h"
#include "params/ParamTypes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

const char* const optionsFileName = ".morvane/options.ini";

bool isStaticOrHidden(const Param& param)
{
    return dynamic_cast<const ParamStatic*>(&param) != nullptr || dynamic_cast<const ParamHidden*>(&param) != nullptr;
}

/// Passwords and secure parameters: their values never reach a log line, an
/// error text or the component options file.
bool isSecret(const Param& param)
{
    return dynamic_cast<const ParamPassword*>(&param) != nullptr || param.getBehaviour() == Param::secure;
}

std::string shownValue(const Param& param, const std::string& value)
{
    return isSecret(param) ? std::string("***") : value;
}

std::string productOf(const Param& param)
{
    return param.getComponents().front()->getProductId();
}

/// A path the export may write: absolute, without a ".." component.
bool isSafeExportPath(const std::string& path)
{
    return !path.empty() && path[0] == '/' && !fileops::hasParentComponent(path);
}

/// The sections of the component options file as it is now; empty when
/// there is none or when it cannot be read, which is logged.
ParamManager::ParamFileSaver::file_sections_t readOldSections(const std::string& path)
{
    ParamManager::ParamFileSaver::file_sections_t sections;
    if (!fileops::exists(path)) {
        return sections;
    }
    try {
        std::ifstream in(path.c_str());
        if (!in) {
            throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << formatMessage("err_fileread2", {path, std::strerror(errno)});
        }
        readComponentOptionsSections(in, [&sections](const std::string& productId, const std::string& name,
                                                     const std::string& value, int) {
            auto& entries = sections[productId];
            auto same = std::find_if(entries.begin(), entries.end(), [&name](const auto& e) { return e.first == name; });
            if (same != entries.end()) {
                same->second = value;
            } else {
                entries.emplace_back(name, value);
            }
        });
    } catch (const error& e) {
        Log::Line(Log::warning) << "Warning: cannot merge the old component options file: " << trimRight(e.text());
        sections.clear();
    }
    return sections;
}

}  // namespace

void ParamManager::ParamLoader::visit(const std::shared_ptr<Param>& param)
{
    Log::Line(Log::debug) << "ParamManager::ParamLoader::visit: entry";
    if (isStaticOrHidden(*param)) {
        return;
    }
    const std::string productId = productOf(*param);
    if (productId.empty()) {
        throw internalError("ParamManager", 447);
    }
    const auto section = options.find(productId);
    if (section == options.end()) {
        return;
    }
    const auto entry = section->second.find(param->getId());
    if (entry == section->second.end()) {
        return;
    }
    const std::string& value = entry->second;
    const std::string shown = shownValue(*param, value);
    const auto storedNames = stored.find(productId);
    std::map<std::string, int>::const_iterator storedLine;
    const bool isStored = storedNames != stored.end() &&
                          (storedLine = storedNames->second.find(param->getId())) != storedNames->second.end();
    auto refusal = [&]() {
        // A definition without an error message and a kind that gives no
        // reason leave the reason empty: then the sentence ends at the value.
        const std::string reason = param->getFullErrorMessage();
        return formatMessage("err_param_invalid", {param->getId(), shown}) + (reason.empty() ? "" : " : " + reason);
    };
    if (param->is_readonly()) {
        Log::Line(Log::info) << "DEBUG: ParamLoader: skip of set read-only option: [" << productId << "]["
                             << param->getId() << "]=" << shown;
        // Not used in this run, but a refused value would stay in the file
        // unseen until the component is reinstalled and then fail that run.
        if (isStored && !param->validate(value)) {
            dropStored(*param, productId, storedLine->second, refusal());
        }
        return;
    }
    Log::Line(Log::info) << "DEBUG: ParamLoader: set component from option: [" << productId << "][" << param->getId()
                         << "]=" << shown;
    if (!param->setValue(value)) {
        Log::Line(Log::debug) << "DEBUG: ParamLoader: Set param error: " << param->getFullErrorMessage();
        if (!isStored) {
            collector += refusal() + "\n";
            return;
        }
        // A value kept from an earlier run (or written by hand) that this
        // build no longer accepts would otherwise fail every later run.
        dropStored(*param, productId, storedLine->second, refusal() + "\nThe setting keeps its default.");
    }
}

void ParamManager::ParamLoader::dropStored(const Param& param, const std::string& productId, int line,
                                           const std::string& refusal)
{
    Log::Line(Log::notice) << ignoredOptionLineWarning(line, refusal);
    dropped[productId].insert(param.getId());
}

ParamManager::ParamFileSaver::ParamFileSaver(std::ostream& out, file_sections_t old,
                                             std::map<std::string, std::set<std::string>> dropped)
    : out(out), old(std::move(old)), dropped(std::move(dropped))
{
}

void ParamManager::ParamFileSaver::visit(const std::shared_ptr<Param>& param)
{
    if (isStaticOrHidden(*param)) {
        return;
    }
    // The flag itself: a boolean or choice keeps its value even when a
    // sub-parameter of its branch is unset. Passwords are asked again in the
    // next run, whatever their behaviour, so the file never holds one.
    if (!param->isValueSetFlag() || param->getBehaviour() != Param::regular ||
        dynamic_cast<const ParamPassword*>(param.get()) != nullptr) {
        return;
    }
    const std::string productId = productOf(*param);
    if (productId.empty()) {
        Log::Line(Log::notice) << "ERROR: ParamManager: param " << param->getId() << " without product ID";
        return;
    }
    // The options would refuse to read such a name back, and with it the whole file.
    if (!isRcName(param->getId())) {
        Log::Line(Log::warning) << "Warning: parameter '" << param->getId() << "' of product " << productId
                                << " is not saved: its id cannot be read back from options.ini";
        return;
    }
    sections[productId].push_back(param);
}

ParamManager::ParamFileSaver::~ParamFileSaver()
{
    std::set<std::string> productIds;
    for (const auto& section : sections) {
        productIds.insert(section.first);
    }
    for (const auto& section : old) {
        productIds.insert(section.first);
    }
    if (productIds.empty()) {
        Log::Line(Log::debug) << "ParamManager::ParamFileSaver::~ParamFileSaver: nothing to dump";
        return;
    }
    for (const std::string& productId : productIds) {
        std::string lines;
        std::set<std::string> written;
        const auto own = sections.find(productId);
        if (own != sections.end()) {
            for (const auto& param : own->second) {
                lines += param->getId() + "=" + quoteString(param->getValue()) + "\n";
                written.insert(param->getId());
            }
        }
        const auto kept = old.find(productId);
        const auto gone = dropped.find(productId);
        if (kept != old.end()) {
            for (const auto& entry : kept->second) {
                if (written.count(entry.first) != 0 ||
                    (gone != dropped.end() && gone->second.count(entry.first) != 0)) {
                    continue;
                }
                lines += entry.first + "=" + quoteString(entry.second) + "\n";
            }
        }
        if (!lines.empty()) {
            out << "[" << productId << "]\n" << lines << "\n\n\n";
        }
    }
}

ParamManager::ParamFileExport::file_t::file_t(const std::string& productId, const std::string& path)
    : productId(productId), path(path), o(new std::ostringstream)
{
    struct stat st;
    if (path.empty()) {
        Log::Line(Log::warning) << "Warning: the build of product " << productId
                                << " defines no parameters file; its parameter values are not exported";
        refused = true;
    } else if (!isSafeExportPath(path)) {
        Log::Line(Log::notice) << "ERROR: unsafe parameters file path " << path;
        refused = true;
    } else if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            Log::Line(Log::notice) << "ERROR: can't rewrite non-regular file " << path;
            refused = true;
        } else {
            Log::Line(Log::warning) << "Warning: replacing existing parameters file " << path;
        }
    }
    Log::Line(Log::debug) << "DEBUG: ParamManager::ParamFileExport::file_t::file_t create "
                          << static_cast<const void*>(o.get());
}

ParamManager::ParamFileExport::file_t::~file_t()
{
    Log::Line(Log::debug) << "ParamManager::ParamFileExport::file_t::~file_t: o = "
                          << static_cast<const void*>(o.get());
}

void ParamManager::ParamFileExport::file_t::close()
{
    if (closed) {
        return;
    }
    closed = true;
    if (refused) {
        return;
    }
    try {
        fileops::writeFileAtomically(path, static_cast<std::ostringstream&>(*o).str(), 0600);
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0) {
            written = true;
            device = st.st_dev;
            inode = st.st_ino;
        }
    } catch (const error&) {
        Log::Line(Log::notice) << "ERROR: " << formatMessage("err_file_create", {path});
    }
}

ParamManager::ParamFileExport::~ParamFileExport()
{
    close();
}

void ParamManager::ParamFileExport::close()
{
    for (const auto& file : files) {
        file->close();
    }
}

void ParamManager::ParamFileExport::visit(const std::shared_ptr<Param>& param)
{
    if (!param->isValueSetFlag()) {
        return;
    }
    for (const auto& owner : param->getComponents()) {
        const std::string productId = owner->getProductId();
        auto file = std::find_if(files.begin(), files.end(),
                                 [&productId](const std::shared_ptr<file_t>& f) { return f->productId == productId; });
        if (file == files.end()) {
            files.push_back(std::make_shared<file_t>(productId, owner->getBuild()->getParametersFile()));
            file = files.end() - 1;
        }
        const std::string quoted = quoteString(param->getValue());
        Log::Line(Log::debug) << "DEBUG: export to file param " << param->getId() << "="
                              << (isSecret(*param) ? std::string("***") : quoted);
        Log::Line(Log::debug) << " file " << static_cast<const void*>((*file)->o.get());
        *(*file)->o << param->getId() << "=" << quoted << "\n";
        (*file)->o->flush();
    }
}

void ParamManager::loadFromOptions()
{
    ParamLoader loader(componentSettings::componentOptions, componentSettings::storedComponentOptions);
    accept(loader, nullptr, false);
    // Reported once: later managers of this process (the web wizard makes
    // one per selection) no longer see the value.
    for (const auto& [productId, ids] : loader.getDropped()) {
        for (const std::string& id : ids) {
            componentSettings::componentOptions[productId].erase(id);
            componentSettings::storedComponentOptions[productId].erase(id);
            droppedOptions[productId].insert(id);
        }
    }
    if (!loader.getErrors().empty()) {
        throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportNone)
            << loader.getErrors();
    }
}

void ParamManager::save()
{
    // The destructor saves: nothing may leave here.
    try {
        saveOptionsFile();
    } catch (const error& e) {
        Log::Line(Log::notice) << "ERROR: " << trimRight(e.text());
    } catch (const std::exception& e) {
        Log::Line(Log::notice) << "ERROR: " << e.what();
    }
}

void ParamManager::saveOptionsFile()
{
    const std::string path = componentOptionsIniPath();
    const std::string dir = fileops::dirname(path);
    if (fileops::exists(dir) && !fileops::is_directory(dir)) {
        Log::Line(Log::notice) << "ERROR: path " << dir << " exists, but it is not directory";
        return;
    }
    if (!fileops::exists(dir)) {
        try {
            fileops::create_directory(dir);
        } catch (const error& e) {
            Log::Line(Log::notice) << "ERROR: " << e.lines.back();
            return;
        }
        // The file holds what administrators typed; only root reads it.
        ::chmod(dir.c_str(), 0700);
    }

    // Old entries of this run's secrets go, whichever component had them,
    // and so do the stored values this run refused.
    std::map<std::string, std::set<std::string>> secrets = droppedOptions;
    struct SecretIds : Visitor {
        std::map<std::string, std::set<std::string>>& ids;
        explicit SecretIds(std::map<std::string, std::set<std::string>>& ids) : ids(ids) {}
        void visit(const std::shared_ptr<Param>& param) override
        {
            if (isSecret(*param)) {
                ids[productOf(*param)].insert(param->getId());
            }
        }
    } secretIds(secrets);
    accept(secretIds, nullptr, false);

    std::ostringstream content;
    {
        ParamFileSaver saver(content, readOldSections(path), secrets);
        accept(saver, nullptr, true);
    }
    try {
        fileops::writeFileAtomically(path, content.str(), 0600);
    } catch (const error&) {
        Log::Line(Log::notice) << "ERROR: " << formatMessage("err_file_create", {optionsFileName});
    }
}

void ParamManager::exportParams()
{
    std::vector<ExportedFile> written;
    {
        ParamFileExport exporter;
        accept(exporter, nullptr, true);
        exporter.close();
        for (const auto& file : exporter.files) {
            if (file->written) {
                written.push_back({file->path, file->device, file->inode});
            }
        }
    }
    // Files of an earlier export that this one did not write again would
    // otherwise outlive the run with their values.
    for (const ExportedFile& earlier : exported) {
        const bool again = std::any_of(written.begin(), written.end(),
                                       [&earlier](const ExportedFile& f) { return f.path == earlier.path; });
        if (!again) {
            removeExported(earlier);
        }
    }
    exported = written;
    exportFiles.clear();
    for (const ExportedFile& file : exported) {
        exportFiles.push_back(file.path);
    }
}

void ParamManager::removeExported(const ExportedFile& file)
{
    struct stat st;
    if (::lstat(file.path.c_str(), &st) != 0) {
        return;
    }
    if (st.st_dev != file.device || st.st_ino != file.inode) {
        Log::Line(Log::warning) << "Warning: parameters file " << file.path
                                << " was replaced by another file, not removed";
        return;
    }
    try {
        fileops::remove(file.path);
    } catch (const error& e) {
        Log::Line(Log::notice) << trimRight(e.text());
    }
}
