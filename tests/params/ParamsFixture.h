#ifndef TESTS_PARAMS_PARAMSFIXTURE_H
#define TESTS_PARAMS_PARAMSFIXTURE_H

#include "params/ParamManager.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <memory>
#include <string>

namespace paramtest {

/// A parsed settings element; the parameters keep no pointer into it.
class Settings {
public:
    explicit Settings(const std::string& xml)
    {
        document.Parse(xml.c_str());
        if (document.Error()) {
            ADD_FAILURE() << "fixture does not parse: " << document.ErrorDesc();
        }
    }
    TiXmlElement* root() { return document.RootElement(); }

private:
    TiXmlDocument document;
};

/// Loads the declarations of xml (a settings element) for component.
inline void load(ParamManager& manager, ZuComponent* component, const std::string& xml)
{
    Settings settings(xml);
    manager.loadComponentParams(component, settings.root());
}

/// The top-level or nested parameter of that id (the first one met in a
/// walk of everything), or null.
inline std::shared_ptr<Param> find(ParamManager& manager, const std::string& id)
{
    struct Finder : ParamManager::Visitor {
        std::string id;
        std::shared_ptr<Param> found;
        void visit(const std::shared_ptr<Param>& param) override
        {
            if (!found && param->getId() == id) {
                found = param;
            }
        }
    } finder;
    finder.id = id;
    manager.accept(finder, nullptr, false);
    return finder.found;
}

}  // namespace paramtest

#endif
