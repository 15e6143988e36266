// doc_probe: the web wizard's documents made by the real catalog, component
// and parameter code, for comparison with golden files.
//
//   doc_probe components TREE-OPTIONS [--exclude PRODUCT]... [--product P]
//                        [--install A,B] [--remove C]
//       the component tree answer (with the resolved requests, when given)
//   doc_probe dependencies TREE-OPTIONS [--product P] [--install A,B] [--remove C]
//       the answer telling what the rules added to the requests
//   doc_probe params TREE-OPTIONS [--product P] [--install A,B] [--value ID=VALUE]...
//       the parameter answer after installing the components and offering the values
//   doc_probe examine TREE-OPTIONS [--product P] [--install A,B] [--remove C]
//       the examination answer after running the selection's pre-installation
//       examinations from the catalog
//   doc_probe read READER REQUEST-FILE
//       what a request reader makes of a request; READER is one of
//       product_selection, component_selection, examine, component_params,
//       preferences, locale, icon, size
//
// TREE-OPTIONS are those of `components_probe tree` (--catalog DIR,
// --release ID, --installed CACHE, --available CACHE, --os ...). Documents
// are printed in the compact form the back end sends, without the
// declaration; failures print "error: " with the error's class, repeat,
// state and support digits and its text, or "xml error: " and the message.

#include "../../components/probe/ProbeCommands.h"

#include "common/Log.h"
#include "common/error.h"
#include "common/tinybind.h"
#include "components/ComponentManager.h"
#include "components/ComponentsExamine.h"
#include "components/MarkComponentsByName.h"
#include "messages/Messages.h"
#include "packages/FileFetcher.h"
#include "params/ParamManager.h"
#include "webui/BackendProtocol.h"

#include <tinyxml.h>

#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::cerr << "usage: doc_probe components|dependencies|params|examine TREE-OPTIONS [--exclude P]... [--product P]\n"
                 "                 [--install A,B] [--remove C] [--value ID=VALUE]...\n"
                 "       doc_probe read READER REQUEST-FILE\n";
    return 2;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const auto& item : items) {
        text += (text.empty() ? "" : ",") + item;
    }
    return text.empty() ? "-" : text;
}

void printAnswer(BackendProtocol& protocol)
{
    std::cout << protocol.root() << "\n";
}

struct Requests {
    std::set<std::string> excluded;
    std::string product;
    std::vector<std::string> install;
    std::vector<std::string> remove;
    std::vector<std::pair<std::string, std::string>> values;
};

/// Writes the requests as the administrator's own into changeset and resolves it.
bool resolveRequests(ComponentManager& manager, const Requests& requests, ComponentsChangeset& changeset)
{
    using CS = ComponentsChangeset;
    CS::MarkComponentsByName removals(&changeset, requests.product, requests.remove, CS::REQ_REMOVE, true);
    manager.accept(removals);
    CS::MarkComponentsByName installs(&changeset, requests.product, requests.install, CS::REQ_INSTALL, true);
    manager.accept(installs);
    return manager.resolveComponents(&changeset);
}

/// Offers value to the parameter id, wherever it stands in the tree.
void offerValue(ParamManager& params, const std::string& id, const std::string& value)
{
    struct Finder : ParamManager::Visitor {
        void visit(const std::shared_ptr<Param>& param) override
        {
            if (param->getId() == id && !found) {
                found = param;
            }
        }
        std::string id;
        std::shared_ptr<Param> found;
    } finder;
    finder.id = id;
    params.accept(finder, nullptr, false);
    if (!finder.found) {
        throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportNone)
            << "no parameter " << id;
    }
    finder.found->setValue(value);
}

int send(const std::string& sender, LoadedTree& tree, const Requests& requests)
{
    ComponentManager& manager = tree.manager;
    BackendProtocol protocol;
    protocol.reset();
    ComponentsChangeset changeset;
    const bool requested = !requests.install.empty() || !requests.remove.empty();
    if (sender == "components") {
        if (requested) {
            resolveRequests(manager, requests, changeset);
        }
        protocol.sendComponents(&manager, requests.excluded, requested ? &changeset : nullptr);
    } else if (sender == "dependencies") {
        resolveRequests(manager, requests, changeset);
        protocol.sendComponentsDependenciesInfo(&manager, changeset);
    } else if (sender == "examine") {
        resolveRequests(manager, requests, changeset);
        manager.applyChangeset(&changeset);
        FileFetcher fetcher(tree.fetcher);
        ComponentsExamine examine(manager, fetcher);
        examine.doPreExamine();
        protocol.sendExamine(examine.getPreResults());
    } else {
        if (requested) {
            resolveRequests(manager, requests, changeset);
            manager.applyChangeset(&changeset);
        }
        for (const auto& value : requests.values) {
            offerValue(*ParamManager::current, value.first, value.second);
        }
        protocol.sendComponentParams(ParamManager::current);
    }
    printAnswer(protocol);
    return 0;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << "cannot read " << path;
    }
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

int read(const std::string& reader, const std::string& path)
{
    TiXmlDocument request;
    TiXmlElement* root = BackendProtocol::parseRequest(readText(path), request);
    std::cout << "command: " << BackendProtocol::commandName(root) << "\n";
    BackendProtocol protocol;
    protocol.reset();
    if (reader == "product_selection") {
        webuiSettings::setFeedbackEnabled = [](bool on) { std::cout << "consent: " << (on ? "on" : "off") << "\n"; };
        for (const auto& p : protocol.parseProductSelection(root)) {
            std::cout << "product=" << p.productId << " release=" << p.releaseId << " type=" << p.installationType
                      << " customize=" << (p.customize ? "true" : "false") << "\n";
        }
    } else if (reader == "component_selection") {
        for (const auto& p : protocol.parseComponentSelection(root)) {
            std::cout << "product=" << p.productId << " install=" << joined(p.install)
                      << " remove=" << joined(p.remove) << "\n";
        }
        bool confirm = false;
        const bool present = protocol.parseReinstallOldPatch(root, confirm);
        std::cout << "reinstall_old_patch: " << (present ? (confirm ? "confirmed" : "not confirmed") : "absent")
                  << "\n";
    } else if (reader == "examine") {
        const bool ignore = protocol.parseExamine(root, {{"disk", "12% free", "low disk space", false}});
        std::cout << "ignore: " << (ignore ? "true" : "false") << "\n";
        printAnswer(protocol);
    } else if (reader == "component_params") {
        for (const auto& product : protocol.parseComponentParams(root)) {
            for (const auto& setting : product.second) {
                std::cout << product.first << ": " << setting.first << "=" << setting.second << "\n";
            }
        }
    } else if (reader == "preferences") {
        BackendProtocol::Preferences settings{"http://old/", "/old", "", 3128, "", ""};
        const bool accepted = protocol.parsePreferences(settings, tinybind::child(root, "preferences").get());
        std::cout << "accepted: " << (accepted ? "true" : "false") << "\nsource=" << settings.source
                  << " target=" << settings.target << " proxy=" << settings.proxyHost << ":" << settings.proxyPort
                  << " user=" << settings.proxyUser << "\n";
        printAnswer(protocol);
    } else if (reader == "locale") {
        std::cout << "locale: " << BackendProtocol::parseLocale(root) << "\n";
    } else if (reader == "icon") {
        const BackendProtocol::ProductIconRequest icon = BackendProtocol::parseProductIcon(root);
        std::cout << "product=" << icon.productId << " enabled=" << (icon.enabled ? "true" : "false") << "\n";
    } else if (reader == "size") {
        std::cout << "size: " << BackendProtocol::parseCommandSize(root) << "\n";
    } else {
        return usage();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        return usage();
    }
    Messages::setLocale("en_US.UTF-8");
    Log::consoleLevel = Log::warning;
    try {
        if (args[0] == "read") {
            return args.size() == 3 ? read(args[1], args[2]) : usage();
        }
        if (args[0] != "components" && args[0] != "dependencies" && args[0] != "params" && args[0] != "examine") {
            return usage();
        }
        Requests requests;
        const auto option = [&requests](const std::vector<std::string>& argv, std::size_t& i) {
            const bool hasValue = i + 1 < argv.size();
            if (argv[i] == "--exclude" && hasValue) {
                requests.excluded.insert(argv[++i]);
            } else if (argv[i] == "--product" && hasValue) {
                requests.product = argv[++i];
            } else if (argv[i] == "--install" && hasValue) {
                requests.install = splitCommaFields(argv[++i]);
            } else if (argv[i] == "--remove" && hasValue) {
                requests.remove = splitCommaFields(argv[++i]);
            } else if (argv[i] == "--value" && hasValue) {
                const std::string pair = argv[++i];
                const std::size_t equals = pair.find('=');
                requests.values.emplace_back(pair.substr(0, equals),
                                             equals == std::string::npos ? "" : pair.substr(equals + 1));
            } else {
                return false;
            }
            return true;
        };
        const std::string sender = args[0];
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        return loadTree(
            rest, [&](LoadedTree& tree) { return send(sender, tree, requests); }, option);
    } catch (const error& e) {
        // The revision and the line of an internal error change with every build.
        static const std::regex changing("rev\\.\\S+ (\\S+), line [0-9]+");
        std::cout << "error: " << e.e_class << e.repeat << e.sysState << e.support << " "
                  << std::regex_replace(e.text(), changing, "rev.* $1, line *");
    } catch (const tinybind::err& e) {
        std::cout << "xml error: " << e.message << "\n";
    }
    return 1;
}
