#ifndef REPORT_COMPONENTSREPORTER_H
#define REPORT_COMPONENTSREPORTER_H

#include "common/checked_pointer.h"
#include "params/ParamManager.h"
#include "report/Reporter.h"

#include <iosfwd>
#include <memory>
#include <string>

class BuildManager;
class ComponentManager;
class Repository;
class ZuComponent;

/// The components of the selected releases with their installation state:
/// a flat text list, each component optionally followed by its settings
/// (--show-options), or a tree of releases and components in the status
/// document. The tree must have its installed state detected.
class ComponentsReporter : public Reporter {
public:
    /// Prints the settings one component owns, with their current or
    /// default values, indenting each branch's sub-settings by two more.
    class OptionsPrinter : public ParamManager::Visitor {
    public:
        OptionsPrinter(const ZuComponent* component, std::ostream& os) : component(component), os(os) {}
        void visit(const std::shared_ptr<Param>& param) override;
        void enterBranch(const std::shared_ptr<Param>& param, const std::string& value) override;
        void leaveBranch(const std::shared_ptr<Param>& param, const std::string& value) override;

        /// The settings printed so far.
        int count = 0;

    private:
        void valueLine(const Param& param);

        const ZuComponent* component;
        std::ostream& os;
        std::size_t indent = 4;
        /// The last setting visited belongs to the component.
        bool printing = false;
    };

    /// None is owned; all must outlive the report. The repository is held
    /// for the listing's callers and not read.
    ComponentsReporter(Repository* repository, BuildManager* catalog, ComponentManager* components,
                       ParamManager* params);
    ~ComponentsReporter() override;

    /// XML output with --show-options raises an internal error before
    /// anything is printed.
    std::ostream& put(std::ostream& os) const override;

private:
    std::ostream& putText(std::ostream& os) const;
    std::ostream& putTree(std::ostream& os) const;

    checked_pointer<Repository> repository;
    checked_pointer<BuildManager> catalog;
    checked_pointer<ComponentManager> components;
    checked_pointer<ParamManager> params;
};

#endif
