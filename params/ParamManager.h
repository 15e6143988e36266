#ifndef PARAMS_PARAMMANAGER_H
#define PARAMS_PARAMMANAGER_H

#include "components/ComponentParamsLoader.h"
#include "params/Param.h"

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

class TiXmlElement;

/// The parameters of one run (or of one state of the web wizard's
/// selection): the top-level parameters in creation order, the walk over
/// their tree for a visitor, the expansion of defaults and the counts the
/// wizards show. The most recently constructed manager is the current one,
/// which expands the defaults of every parameter.
class ParamManager : public ComponentParamsLoader {
public:
    using params_t = std::vector<std::shared_ptr<Param>>;

    /// Walks the parameters. Every call but visit does nothing by default.
    class Visitor {
    public:
        virtual ~Visitor();
        virtual void begin() {}
        virtual void visit(const std::shared_ptr<Param>& param) = 0;
        virtual void enterSubParams(const std::shared_ptr<Param>&) {}
        virtual void enterBranch(const std::shared_ptr<Param>&, const std::string&) {}
        virtual void leaveBranch(const std::shared_ptr<Param>&, const std::string&) {}
        virtual void leaveSubParams(const std::shared_ptr<Param>&) {}
        virtual void finish() {}
    };

    /// Empty; becomes the current manager.
    ParamManager();
    ParamManager(const ParamManager&) = delete;
    ParamManager& operator=(const ParamManager&) = delete;
    ~ParamManager() override;

    /// The most recently constructed manager still alive, or null.
    static ParamManager* current;

    /// Nothing to prepare yet; the run modes call it after construction.
    void prepare() {}

    /// Makes a parameter of every declaration of a component's settings
    /// element, in document order. Throws error (class 1) or tinybind::err for
    /// a faulty declaration; the parameters made before it stay.
    void loadComponentParams(ZuComponent* component, TiXmlElement* settings) override;
    /// Drops the top-level parameters the component owns, with their sub-parameters.
    void dropComponentParams(const ZuComponent* component) override;
    /// Makes the parameter of a group or setting element, attaches it to
    /// parent's branch (the manager's list when parent is empty) and reads
    /// its sub-declarations.
    void create(ZuComponent* component, TiXmlElement* element, const std::shared_ptr<Param>& parent,
                const std::string& branchValue);
    /// The parameter of a setting element, not yet attached.
    std::shared_ptr<Param> createSetting(ZuComponent* component, TiXmlElement* element);
    /// The text of element's children of tag in the current language: the
    /// last child whose lang is the locale, else the first non-empty text.
    static std::string get_localized_text_from_subnode(TiXmlElement* element, const std::string& tag);

    /// Walks the tree for visitor from the start parameter (from the first
    /// one when start is empty): enclosing levels of the start parameter get
    /// their leave calls only. onlyVisible skips hidden and read-only
    /// top-level parameters with everything under them.
    void accept(Visitor& visitor, const std::shared_ptr<Param>& start, bool onlyVisible);

    /// text with built-in keys and references "[id]" to top-level parameters
    /// replaced by their values or expanded defaults. A reference met again
    /// while its own expansion is in progress stays as written.
    std::string expandDefault(const std::string& text);
    /// The default of the parameter id expanded, the parameter counting as in progress.
    std::string expandDefaultOf(const std::string& id, const std::string& text);

    /// Components whose visible top-level parameters are all set (at least one).
    int countConfiguredComponents() const;
    /// Distinct owners of the visible top-level parameters.
    int countComponentsWithParams() const;

    const params_t& getParams() const { return params; }
    const std::vector<std::string>& getExportFiles() const { return exportFiles; }

private:
    void visitParam(Visitor& visitor, const std::shared_ptr<Param>& param, const std::shared_ptr<Param>& start,
                    bool& started);
    /// Whether the parameter is visible for the counts (read-only asked first).
    static bool isVisible(const Param& param);
    const Param* findTopLevel(const std::string& id) const;

    params_t params;
    std::vector<std::string> exportFiles;
    /// Ids whose defaults are being expanded, innermost last.
    std::set<std::string> expanding;
    /// Nesting of expandDefault calls.
    std::size_t expansionDepth = 0;
    /// References replaced since the outermost expansion began.
    std::size_t replacements = 0;
};

#endif
