#ifndef TESTS_PACKAGES_REPOSITORYFIXTURE_H
#define TESTS_PACKAGES_REPOSITORYFIXTURE_H

#include "common/error.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "packages/Source.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace repofixture {

/// An open stream over text, closed when the holder goes.
class TextStream {
public:
    explicit TextStream(const std::string& text) : file(std::tmpfile())
    {
        std::fwrite(text.data(), 1, text.size(), file);
        std::rewind(file);
    }
    ~TextStream() { std::fclose(file); }
    TextStream(const TextStream&) = delete;
    TextStream& operator=(const TextStream&) = delete;
    std::FILE* get() const { return file; }

private:
    std::FILE* file;
};

/// One cache record: "name version [arch]" followed by relation lines such
/// as "P:foo = 1.0" or "R:bar"; the type letter and source come from the read.
inline std::string record(const std::string& name, const std::string& version, const std::string& arch = "x86_64",
                          const std::vector<std::string>& lines = {})
{
    std::string r = "N:" + name + "\nV:" + version + "\nA:" + arch + "\n";
    for (const std::string& l : lines) {
        r += l + "\n";
    }
    return r + "X:\n";
}

inline void addCache(Repository& repo, const std::string& text, Package::type_t type = Package::TYPE_UPDATE,
                     Repository::dups_mode_t mode = Repository::dups_add_all, Source* source = nullptr)
{
    TextStream f(text);
    repo.addFromCache(f.get(), type, mode, source);
}

/// "name-version.arch" of every record of a list, joined by blanks.
template <class Range>
std::string names(const Range& range)
{
    std::ostringstream os;
    bool first = true;
    for (const Package* p : range) {
        os << (first ? "" : " ") << *p;
        first = false;
    }
    return os.str();
}

/// The record of the repository printed as printedForm ("name-version.arch");
/// a test failure and null when there is none.
inline Package* byText(Repository& repo, const std::string& printedForm)
{
    for (Package* p : repo.getPackages()) {
        std::ostringstream os;
        os << *p;
        if (os.str() == printedForm) {
            return p;
        }
    }
    ADD_FAILURE() << "no record " << printedForm;
    return nullptr;
}

/// A source that adds given cache text in its brief and full passes and
/// counts them; it may be told to fail its brief pass.
class ScriptedSource : public Source {
public:
    explicit ScriptedSource(Repository& repository, std::string briefText = std::string(),
                            std::string fullText = std::string())
        : Source(repository), brief(std::move(briefText)), full(std::move(fullText))
    {
    }

    int briefRuns = 0;
    int fullRuns = 0;
    bool failBrief = false;
    bool remote = false;
    std::vector<std::string> downloaded;

    bool isRemote() const override { return remote; }
    void downloadPackage(Package* package) override { downloaded.push_back(package->getName()); }

protected:
    void doGetBrief() override
    {
        ++briefRuns;
        if (failBrief) {
            throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << "brief read failed";
        }
        if (!brief.empty()) {
            addCache(repository(), brief, Package::TYPE_UPDATE, Repository::dups_add_all, this);
        }
    }
    void doGetFull() override
    {
        ++fullRuns;
        if (!full.empty()) {
            addCache(repository(), full, Package::TYPE_UPDATE, Repository::dups_replace_same_source, this);
        }
    }

private:
    std::string brief;
    std::string full;
};

/// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : variable(name)
    {
        const char* old = std::getenv(name);
        had = old != nullptr;
        if (had) {
            previous = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (had) {
            ::setenv(variable.c_str(), previous.c_str(), 1);
        } else {
            ::unsetenv(variable.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string variable;
    std::string previous;
    bool had = false;
};

}  // namespace repofixture

#endif
